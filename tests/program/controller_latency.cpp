// How soon the controller and a preview are on screen after the pointer
// moves: the player in a window on an X server of its own while it plays,
// the pointer moved through XTest, the screen read until the controller's
// seek bar (its played part, drawn opaque) or the preview's exact pixels
// (the cell of previews.png) are there. Prints the median and the largest of
// each over N tries.
//
//   controller_latency [--tries N] [--player PATH] [--data PATH]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/image_decode.h"
#include "player/controller.h"
#include "run_program.h"
#include "show/previews.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kAccent = 0xFF8A3D;  // the seek bar's played part

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

// Two motion events a pixel apart, to (x, y) of the window: the least a hand does.
void nudge(Display* d, Window w, int x, int y)
{
    int sx = 0, sy = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(d, -1, sx - 1, sy, 0);
    XTestFakeMotionEvent(d, -1, sx, sy, 0);
    XSync(d, False);
}

// Looks every millisecond (wait_for looks every 20).
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = steady::now() + timeout;
    while (steady::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("controller_latency: %s: no measurement\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("controller_latency: %s: median %.1f ms, largest %.1f ms (%zu tries)\n", what, ms[ms.size() / 2],
                ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int tries = 20;
    std::string program = build_program("skumring"), archive;
#ifdef SKUMRING_SHOW_ARCHIVE
    archive = SKUMRING_SHOW_ARCHIVE;
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tries")
            tries = std::atoi(argv[i + 1]);
        else if (a == "--player")
            program = argv[i + 1];
        else if (a == "--data")
            archive = argv[i + 1];
    }
    const std::vector<char> atlas_bytes = read_bytes((fs::path(archive).parent_path() / "previews.png").string());
    DecodedImage atlas;
    if (archive.empty() || atlas_bytes.empty() || !image_decode(atlas_bytes.data(), atlas_bytes.size(), atlas)) {
        std::fprintf(stderr, "controller_latency: no content with previews.png beside it: give --data PATH\n");
        return 2;
    }
    XServer server;
    Display* d = server.start() ? x_open(server.name) : nullptr;
    if (!d) {
        std::fprintf(stderr, "controller_latency: no X server\n");
        return 1;
    }
    const std::string dir = fresh_directory("skumring-latency");
    Player player;
    player.start(server.name, dir, {"--window=640x480", "--from", "75", "--loop", "--audio", "none", "--data", archive},
                 program);
    const Window show = answer_greeting_and_find_show(d, player);
    if (!show) {
        std::fprintf(stderr, "controller_latency: no show window\n%s", player.err().c_str());
        return 1;
    }
    const ControllerLayout& l = controller_layout();
    const int bar_y = static_cast<int>(l.track.y + l.track.h / 2);
    auto controller_shown = [&] {
        const Picture p = capture_part(d, show, static_cast<int>(l.track.x) + 2, bar_y, 1, 1);
        return !p.empty() && p.pixels[0] == kAccent;
    };

    // Hidden, then the pointer moves over the picture.
    std::vector<double> shown;
    for (int i = 0; i < tries; ++i) {
        if (!wait_for([&] { return !controller_shown(); }, 10s))
            break;
        std::this_thread::sleep_for(200ms);
        const auto moved = steady::now();
        nudge(d, show, 200 + 10 * i, 150);
        if (poll_until([&] { return controller_shown(); }, 5s))
            shown.push_back(ms_since(moved));
    }

    // Shown, then the pointer moves onto the seek bar: the preview of that time, point for point.
    std::vector<double> previews;
    int offset_x = 0, offset_y = 0;
    bool located = false;
    for (int i = 0; i < tries; ++i) {
        nudge(d, show, 320, 200);  // off the bar: no preview
        std::this_thread::sleep_for(300ms);
        const int x = 200 + 11 * i;
        float sx = 0, sy = 0;
        controller_to_show(x, bar_y, 640, 480, &sx, &sy);
        const int k = preview_nearest(controller_time_at(sx, kShowEnd));
        Picture cell;
        cell.width = kPreviewWidth;
        cell.height = kPreviewHeight;
        for (int row = 0; row < kPreviewHeight; ++row)
            for (int col = 0; col < kPreviewWidth; ++col)
                cell.pixels.push_back(
                    atlas.pixels[static_cast<std::size_t>(k / kPreviewColumns * kPreviewHeight + row) * atlas.width +
                                 k % kPreviewColumns * kPreviewWidth + col] &
                    0xFFFFFF);
        const auto moved = steady::now();
        nudge(d, show, x, bar_y);
        bool seen = false;
        if (!located) {
            // Where it stands against the pointer, looked for once on the whole screen.
            seen = wait_for(
                [&] {
                    const Picture p = capture(d, show);
                    for (int y = 0; y + kPreviewHeight <= p.height && !located; ++y)
                        for (int px = 0; px + kPreviewWidth <= p.width && !located; ++px)
                            if (picture_part(p, px, y, kPreviewWidth, 1) ==
                                    picture_part(cell, 0, 0, kPreviewWidth, 1) &&
                                picture_part(p, px, y, kPreviewWidth, kPreviewHeight) == cell) {
                                offset_x = px - x;
                                offset_y = y;
                                located = true;
                            }
                    return located;
                },
                5s);
            continue;  // the search's time is not the player's
        }
        seen = poll_until(
            [&] { return capture_part(d, show, x + offset_x, offset_y, kPreviewWidth, kPreviewHeight) == cell; }, 5s);
        if (seen)
            previews.push_back(ms_since(moved));
    }
    report("pointer moved to the controller on screen", shown);
    report("pointer onto the seek bar to the preview on screen", previews);
    press(d, show, XK_Escape);
    player.wait_exit(60s);
    XCloseDisplay(d);
    fs::remove_all(dir);
    return 0;
}
