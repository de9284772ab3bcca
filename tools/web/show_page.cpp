// The show's side of the page in the browser build. Linked into the browser
// build of skumring only.
// - After every frame shown, the page learns the show time and cue it was
//   drawn at (for the link to the moment, L, and for starting again at that
//   time when the browser takes the picture's graphics context away). It uses
//   the program body's frame hook, which the player leaves free.
// - A program the page starts again after the browser took its WebGL context
//   away skips the start-up warming (Module.skumringPage.cold): the picture is
//   back in about a second instead of several, and the warming changes no
//   picture, only when the first frame of a section builds its programs.
#include <emscripten.h>

#include "shell/shell.h"

namespace {

// The JavaScript inside the macros is not C++: the formatter keeps off it.
// clang-format off
void tell_page(IDirect3DDevice9*, const FrameClock& clock, void*)
{
    EM_ASM({ Module.skumringPage.shown($0, $1); }, static_cast<double>(clock.t), clock.cue_index);
}

bool page_wants_cold() { return EM_ASM_INT({ return Module.skumringPage.cold ? 1 : 0; }) != 0; }
// clang-format on

bool hook_page()
{
    shell_set_frame_hook(tell_page, nullptr);
    if (page_wants_cold())
        shell_settings.cold = true;
    return true;
}

[[maybe_unused]] const bool hooked = hook_page();

}  // namespace
