// The page around the program in the browser (tools/web/site/page.js): its
// message box, its frames and its full-screen switch. Only the browser build
// has these; win32.cpp uses them where a desktop has windows of its own.
#pragma once

#if defined(__EMSCRIPTEN__)

// Shows the page's overlay with the caption and text and waits until it is
// answered (OK, a click or Enter). A box without a caption is an error: the
// page shows it as the reason the show stopped and returns at once.
void page_message_box(const char* text, const char* caption);
// Hands control to the browser until it draws its next frame (the canvas
// shows what was drawn, events and sound are served meanwhile). The page
// decides when that is: it also fits the canvas to its displayed size, and
// holds the program while the tab is hidden or its picture is being restored.
void page_next_frame();
// Hands control to the browser for about this long.
void page_sleep(unsigned milliseconds);
// True on the browser's main thread (the one that must hand control back).
bool page_main_thread();
// Tells the page the show time and cue of the frame just shown (for the link
// to the moment, and for starting again at that time when the browser takes
// the WebGL context away).
void page_frame_shown(double show_time, int cue);
// True for a program the page started again after its WebGL context was
// lost: it skips the start-up warming, so the picture is back sooner (the
// warming changes no picture, only when a section's first frame builds its
// programs).
bool page_wants_cold_start();
// Hands a file the program wrote (a screenshot) to the person as a download;
// the page then removes it from the program's files.
void page_offer_file(const char* path);

#endif
