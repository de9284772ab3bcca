// The player's window on its screen: what the start-up line says of it, the
// size it goes back to from full screen, and a line once it changed size.
#include <cstdio>
#include <string>

#include "device/device_ext.h"
#include "player/player.h"
#include "player/player_state.h"

namespace {

struct WindowWatch {
    int width = 0, height = 0;  // the size said last
    int seen_width = 0, seen_height = 0;
    PlayerClock::time_point seen_at;
};

WindowWatch watch;

// A size change is said once the window has kept its new size this long (a
// drag changes it many times a second).
constexpr auto kSettled = std::chrono::milliseconds(300);

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

bool client_size(int* width, int* height)
{
    RECT r{};
    if (platform_headless() || !GetClientRect(display.window, &r))
        return false;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

// "a window of 816x612", "full screen 1366x768" (the start-up line adds the backend).
std::string window_text(int width, int height)
{
    return (player.full_screen ? "full screen " : "a window of ") + size_text(width, height);
}

}  // namespace

ShellWindowSize player_window_size()
{
    RECT usable{};
    if (!platform_screen_area(nullptr, &usable))
        usable = RECT{};
    return shell_window_fit(player_options.window_width, player_options.window_height, usable.right - usable.left,
                            usable.bottom - usable.top);
}

std::string player_window_words()
{
    if (player_options.screen != platform_screen() && platform_screen_count() > 0)
        std::fprintf(stderr, "skumring: there is no screen %d here (screens 0 to %d): playing on screen %d\n",
                     player_options.screen, platform_screen_count() - 1, platform_screen());
    int width = 0, height = 0;
    if (!client_size(&width, &height))
        return "";
    if (!player.full_screen && player_options.window_width > 0 && player_window_size().shrunk) {
        RECT usable{};
        platform_screen_area(nullptr, &usable);
        std::fprintf(stderr, "skumring: a window of %s is larger than the screen (%s for windows): it opens at %s\n",
                     size_text(player_options.window_width, player_options.window_height).c_str(),
                     size_text(usable.right - usable.left, usable.bottom - usable.top).c_str(),
                     size_text(width, height).c_str());
    }
    watch = WindowWatch{width, height, width, height, PlayerClock::now()};
    // On which backend, and why not on Wayland where it was wanted.
    std::string words = window_text(width, height) + " on " + platform_video_backend();
    if (*platform_video_note())
        words += std::string(" (") + platform_video_note() + ")";
    return words;
}

void player_window_watch()
{
    int width = 0, height = 0;
    if (!client_size(&width, &height))
        return;
    const PlayerClock::time_point now = PlayerClock::now();
    if (width != watch.seen_width || height != watch.seen_height) {
        watch.seen_width = width;
        watch.seen_height = height;
        watch.seen_at = now;
        return;
    }
    if ((width == watch.width && height == watch.height) || now - watch.seen_at < kSettled)
        return;
    watch.width = width;
    watch.height = height;
    std::string line = "skumring: " + window_text(width, height) + " now";
    UINT w = 0, h = 0;
    if (render_follows_window(player_options.render) && display.device) {
        device_render_size(display.device, &w, &h);
        line += ", the picture drawn at " + size_text(static_cast<int>(w), static_cast<int>(h));
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
