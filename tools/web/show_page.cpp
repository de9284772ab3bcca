// The show's side of the page in the browser build: after every frame shown,
// the page learns the show time and cue it was drawn at (for the link to the
// moment, L, and for starting again at that time when the browser takes the
// picture's graphics context away). Linked into the browser build of skumring
// only; it uses the program body's frame hook, which the player leaves free.
#include <emscripten.h>

#include "shell/shell.h"

namespace {

void tell_page(IDirect3DDevice9*, const FrameClock& clock, void*)
{
    // The JavaScript inside the macro is not C++: the formatter keeps off it.
    // clang-format off
    EM_ASM({ Module.skumringPage.shown($0, $1); }, static_cast<double>(clock.t), clock.cue_index);
    // clang-format on
}

[[maybe_unused]] const bool hooked = (shell_set_frame_hook(tell_page, nullptr), true);

}  // namespace
