// The screenshot: the picture just shown, without the overlay, drawn once
// more from the state it was drawn from (which the player keeps for a pause),
// read back and written as skumring-T.png, T its exact frame time. The state
// is where it was.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "codec/png_write.h"
#include "device/device_ext.h"
#include "platform/page.h"
#include "player/player.h"
#include "player/player_state.h"
#include "show/frame.h"
#include "show/seek.h"

std::string player_screenshot(std::string* error)
{
    IDirect3DDevice9* device = display.device;
    if (!device) {
        *error = "no picture is shown";
        return "";
    }
    player_apply_seek();
    const std::int64_t cursor = player_shown_cursor();
    show_state_restore();
    const FrameClock clock = show_frame_clock(music_seconds(cursor));
    show_frame_draw(device, clock);
    device->EndScene();
    show_frame_done(clock);
    UINT px_width = 0, px_height = 0;  // at the size it was drawn
    device_render_size(device, &px_width, &px_height);
    const auto width = static_cast<int>(px_width), height = static_cast<int>(px_height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(px_width) * px_height);
    if (device_read_back_buffer(device, pixels.data()) != D3D_OK) {
        *error = "the picture could not be read";
        return "";
    }
    const std::string dir = player_options.screenshots.empty() ? "." : player_options.screenshots;
    const std::string stem = dir + "/skumring-" + show_time_text(cursor);
    std::string path;
    bool written = false;
    // Never over a file that is there: skumring-T-1.png, skumring-T-2.png, …
    for (int n = 0; n < 10000 && !written; ++n) {
        path = stem + (n ? "-" + std::to_string(n) : std::string()) + ".png";
        written = png_write_frame(path.c_str(), pixels.data(), width, height, error, true);
        if (!written && errno != EEXIST)
            break;
    }
    if (!written)
        return "";
#if defined(__EMSCRIPTEN__)
    page_offer_file(path.c_str());  // the page downloads it
#endif
    return path;
}
