// The size of the show's window on the screen it opens on.
#include <algorithm>

#include "shell/shell.h"

ShellWindowSize shell_window_fit(int asked_width, int asked_height, int usable_width, int usable_height)
{
    if (usable_width <= 0 || usable_height <= 0)  // no screen to fit: as asked, or the largest default
        return asked_width > 0 && asked_height > 0 ? ShellWindowSize{asked_width, asked_height, false}
                                                   : ShellWindowSize{4 * kShellWindowStep, 3 * kShellWindowStep, false};
    if (asked_width <= 0 || asked_height <= 0) {
        // The largest 4:3 size within four fifths of the screen's usable part.
        const int k = std::clamp(std::min(usable_width * 4 / 5 / 4, usable_height * 4 / 5 / 3), 1, kShellWindowStep);
        return ShellWindowSize{4 * k, 3 * k, false};
    }
    if (asked_width <= usable_width && asked_height <= usable_height)
        return ShellWindowSize{asked_width, asked_height, false};
    // Shrunk to the usable part, keeping its shape.
    const double scale =
        std::min(static_cast<double>(usable_width) / asked_width, static_cast<double>(usable_height) / asked_height);
    return ShellWindowSize{std::max(1, static_cast<int>(asked_width * scale)),
                           std::max(1, static_cast<int>(asked_height * scale)), true};
}
