// What the on-screen controller costs a frame: a headless device at 640x480
// (and 1280x960), each frame cleared and read back, drawn without anything
// over it, with the controller, and with the controller and a preview (the
// pointer on the seek bar); the medians of the frame times and the
// differences. The controller's text, icons and previews are made once, as
// in the player.
//
//   controller_bench [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/device_ext.h"
#include "player/controller.h"
#include "player/player_state.h"
#include "player/ui.h"
#include "shell/shell.h"
#include "support/headless_device.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Over { nothing, controller, preview };

double frame_ms(HeadlessDevice& device, Over over, std::vector<std::uint32_t>& pixels)
{
    const auto start = Clock::now();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF304060u, 1.0f, 0);
    device->BeginScene();
    if (over != Over::nothing && ui_begin(device.device)) {
        player_controller_draw();
        ui_flush(device.device);
    }
    device->EndScene();
    device_read_back_buffer(device.device, pixels.data());  // waits for the drawing
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 300;
    if (argc == 3 && std::string(argv[1]) == "--frames")
        frames = std::max(10, std::atoi(argv[2]));
    for (UINT width : {640u, 1280u}) {
        HeadlessDevice device;
        if (!device) {
            std::fprintf(stderr, "controller_bench: no headless device\n");
            return 1;
        }
        if (width != 640 && FAILED(device_set_render_size(device.device, width, width * 3 / 4)))
            return 1;
        display.device = device.device;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * (width * 3 / 4));
        // The previews, as the player reads them, when they are beside the content of this build.
        const char* binary_dir = std::getenv("SKUMRING_BINARY_DIR");
        player_previews_load(std::string(binary_dir ? binary_dir : ".") + "/bin/previews.png");
        std::vector<double> times[3];
        for (int i = 0; i < frames; ++i)
            for (int o = 0; o < 3; ++o) {
                const Over over = static_cast<Over>(o);
                controller_reset();
                if (over != Over::nothing) {
                    // The pointer moved onto the controller's ground, or onto the seek bar.
                    const ControllerLayout& l = controller_layout();
                    const float y = over == Over::preview ? l.track.y + 1 : l.band.y + l.band.h - 4;
                    controller_pointer(WM_MOUSEMOVE, 0, true, false, 400.0f + static_cast<float>(i % 100), y,
                                       player_now(), 193.0);
                }
                times[o].push_back(frame_ms(device, over, pixels));
            }
        const double bare = median(times[0]), controller = median(times[1]), preview = median(times[2]);
        std::printf("controller_bench %ux%u: frame %.3f ms bare, %.3f ms with the controller (+%.3f ms), %.3f ms with "
                    "a preview too (+%.3f ms), medians of %d\n",
                    width, width * 3 / 4, bare, controller, controller - bare, preview, preview - bare, frames);
        player_controller_release();
        ui_release();
        display.device = nullptr;
    }
    return 0;
}
