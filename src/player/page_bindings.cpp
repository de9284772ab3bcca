// The page's controller (tools/web/site/controller.js) and the player: the
// page asks in the player's own words (command.h: "seek-to 96.5",
// "toggle-pause", "volume 70"), and the player tells the page what it is
// doing. Only the browser build has this file.
//
// The page's buttons do not call into the program while their events run: a
// command such as a pause waits for the sound thread to stop, which on the
// browser's main thread means handing control back to the browser, and the
// program is already waiting there for its next frame then. So the page
// queues the words; the player takes them once a frame, before the frame is
// drawn (where a key's command runs too), answers each with its result, and
// after every frame shown tells the page its status.
#include <emscripten.h>

#include <string>

#include "player/player.h"
#include "player/player_state.h"
#include "show/show.h"

namespace {

bool sections_told = false;

// The JavaScript inside these macros is not C++: the formatter keeps off it.
// clang-format off

// The next words the page has queued, copied into `words` (at most size − 1
// bytes); their length in bytes (more than fit: too long), or -1 for none.
EM_JS(int, page_take_command_js, (char* words, int size), {
    const page = Module.skumringPage;
    const text = page.takeCommand ? page.takeCommand() : null;
    if (typeof text !== 'string')
        return -1;
    const length = lengthBytesUTF8(text);
    if (length < size)
        stringToUTF8(text, words, size);
    return length;
});

EM_JS(void, page_command_done_js, (int done, const char* message), {
    if (Module.skumringPage.commandDone)
        Module.skumringPage.commandDone(done !== 0, UTF8ToString(message));
});

EM_JS(void, page_section_js, (int index, int count, const char* name, double start), {
    if (Module.skumringPage.section)
        Module.skumringPage.section(index, count, UTF8ToString(name), start);
});

EM_JS(void, page_status_js, (int started, int ended, double position, double duration, int paused, int muted, int volume,
                             int section, double seeks), {
    if (Module.skumringPage.status)
        Module.skumringPage.status({ started: started !== 0, ended: ended !== 0, position, duration, paused: paused !== 0,
                                     muted: muted !== 0, volume, section, seeks });
});

// clang-format on

}  // namespace

void player_page_commands()
{
    char words[kCommandTextLimit + 1];
    for (;;) {
        const int length = page_take_command_js(words, static_cast<int>(sizeof words));
        if (length < 0)
            return;
        // Too long to have been copied: the reader's own refusal of a text that long.
        const std::string text =
            static_cast<std::size_t>(length) < sizeof words ? std::string(words) : std::string(sizeof words, ' ');
        Command command;
        std::string error;
        if (!command_parse(text, &command, &error)) {
            page_command_done_js(0, error.c_str());
            continue;
        }
        const CommandResult result = player_run(command);
        player_message(result.message);
        page_command_done_js(result.done ? 1 : 0, result.message.c_str());
    }
}

void player_page_status()
{
    if (!sections_told) {
        // The seek bar's marks and names, once.
        sections_told = true;
        const int count = show_section_count();
        for (int i = 0; i < count; ++i)
            page_section_js(i, count, show_section_at(i).name,
                            static_cast<double>(show_section_start(show_section_at(i))));
    }
    const PlayerStatus s = player_status();
    page_status_js(s.started ? 1 : 0, s.ended ? 1 : 0, s.position, s.duration, s.paused ? 1 : 0, s.muted ? 1 : 0,
                   s.volume, s.section, static_cast<double>(s.seeks));
}
