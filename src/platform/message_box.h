// Inside the platform: a message box of the program's own, for a desktop
// where the platform's cannot be shown (SDL's box on Wayland needs zenity or
// kdialog).
#pragma once

#include <string>

// A window of its own with the caption as its title, the text and an OK
// button, answered by Return (or Space, Escape), a click or a tap on OK, or
// by closing it; waits for the answer. False when it cannot be shown (no
// font, no window): nothing was asked then. Texts in UTF-8. Needs SDL's video.
bool platform_own_message_box(const std::string& caption, const std::string& text, int screen);

// An answered box's window stays on the screen until the next window has
// shown a picture, when this is called: SDL 2.26 on Wayland (with libdecor's
// decorations) crashes when a window is made while the one shown last is gone.
// Nothing happens without such a window.
void platform_own_message_box_release();
bool platform_own_message_box_kept();
