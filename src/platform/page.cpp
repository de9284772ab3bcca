/*
 * Passes calls from C++ to the page's JavaScript object, Module.skumringPage, or to Emscripten
 * itself. The message box, the frame wait and the sleep suspend the C++ caller while the browser
 * runs on; the others return at once.
 */
#include "platform/page.h"

#include <emscripten.h>
#include <emscripten/threading.h>

// The JavaScript inside these macros is not C++: the formatter keeps off it.
// clang-format off
EM_ASYNC_JS(void, page_message_box_js, (const char* text, const char* caption), {
    await Module.skumringPage.messageBox(UTF8ToString(text), UTF8ToString(caption));
});

EM_ASYNC_JS(void, page_next_frame_js, (), {
    await Module.skumringPage.nextFrame();
});

// The page may leave `shown` out; the frame is then not reported.
EM_JS(void, page_frame_shown_js, (double show_time, int cue), {
    if (Module.skumringPage.shown)
        Module.skumringPage.shown(show_time, cue);
});

// The path is turned into a JavaScript string before the call, so the page never holds a pointer
// into the program's memory.
EM_JS(void, page_offer_file_js, (const char* path), {
    if (Module.skumringPage.download)
        Module.skumringPage.download(UTF8ToString(path));
});

EM_JS(int, page_wants_cold_start_js, (), {
    return Module.skumringPage.cold ? 1 : 0;
});
// clang-format on

void page_message_box(const char* text, const char* caption) { page_message_box_js(text, caption ? caption : ""); }

void page_next_frame() { page_next_frame_js(); }

void page_sleep(unsigned milliseconds) { emscripten_sleep(milliseconds); }

bool page_main_thread() { return emscripten_is_main_browser_thread() != 0; }

void page_frame_shown(double show_time, int cue) { page_frame_shown_js(show_time, cue); }

bool page_wants_cold_start() { return page_wants_cold_start_js() != 0; }

void page_offer_file(const char* path) { page_offer_file_js(path); }
