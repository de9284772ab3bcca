// Inside the platform: whether SDL may be handed the Wayland display.
#pragma once

#include <string>

struct PlatformWaylandCheck {
    bool reachable = false;  // a compositor answers at the display's socket
    bool usable = false;     // and offers what SDL needs (an input seat, desktop windows)
    std::string why;         // why not, for people: "the compositor at wayland-1 has no input seat"
};

// Connects to the display libwayland would (WAYLAND_DISPLAY, else
// wayland-0), looks at what its compositor offers, and leaves again; waits
// two seconds at most. SDL 2.26 crashes inside SDL_Init on a compositor
// without an input seat, so it is asked first.
PlatformWaylandCheck platform_wayland_check();
