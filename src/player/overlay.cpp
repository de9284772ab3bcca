// What the player draws over the show: the figures overlay (Tab) and the
// message a command leaves on screen.
#include <algorithm>
#include <cstdio>

#include "image/text.h"
#include "platform/dsound.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/ui.h"
#include "show/content.h"
#include "show/show.h"

namespace {

// The two flags let text_init run once: success and failure both stop another try, so a failed
// setup is not repeated every frame.
bool text_ready = false;
bool text_failed = false;

bool text_available(IDirect3DDevice9* device)
{
    if (!text_ready && !text_failed) {
        text_ready = text_init(device) != 0;
        text_failed = !text_ready;
    }
    return text_ready;
}

void draw_figures(const FrameClock& clock)
{
    const float x = 8, y = 8;
    text_box(x, y, 272, 100, 0xB0000000u);

    char line[96];
    std::snprintf(line, sizeof line, "TIME %7.2f / %.2f", static_cast<double>(clock.t),
                  static_cast<double>(player_end_time()));
    text_print(x + 8, y + 8, line, 0xFFFFFFFFu, 1);
    std::snprintf(line, sizeof line, "CUE %3d  %s", clock.cue_index, show_section(clock.cue_index).name);
    text_print(x + 8, y + 20, line, 0xFFFFFFFFu, 1);

    float sum = 0;
    // Averages at most the 30 newest intervals, walking back from the slot before graph_next.
    // Adding kGraphFrames keeps the index from going negative: with graph_next 0, the newest is (0
    // - 1 + 120) % 120 = 119.
    int n = std::min(player.graph_count, 30);
    for (int i = 0; i < n; ++i)
        sum += player.graph[(player.graph_next - 1 - i + kGraphFrames) % kGraphFrames];
    // Frames over their total milliseconds: 30 frames in 500 ms give 60. With nothing measured yet
    // it shows 0 instead of dividing by zero.
    double fps = n > 0 && sum > 0 ? 1000.0 * n / sum : 0.0;
    std::snprintf(line, sizeof line, "FPS %5.1f%s%s", fps, player.paused ? "  PAUSED" : "",
                  platform_audio_muted() ? "  MUTED" : "");
    text_print(x + 8, y + 32, line, 0xFFFFFFFFu, 1);

    // Frame times, newest on the right; the line marks one display refresh.
    const float gx = x + 8, gy = y + 92, scale = 1.2f;  // pixels per millisecond
    text_box(gx, gy - static_cast<float>(player.refresh_ms) * scale, 2.0f * kGraphFrames, 1, 0xFF40C040u);
    for (int i = 0; i < player.graph_count; ++i) {
        // Oldest first. Once the ring is full, graph_next is itself the oldest slot: at 5, i = 0
        // gives (5 - 120 + 120) % 120 = 5.
        int at = (player.graph_next - player.graph_count + i + kGraphFrames) % kGraphFrames;
        // Caps the bar at 48 pixels; the colour below still judges the uncapped time, red above 25
        // ms at 60 Hz.
        float ms = std::min(player.graph[at], 40.0f);
        D3DCOLOR colour = player.graph[at] > 1.5 * player.refresh_ms ? 0xFFFF5040u : 0xFFE0E0E0u;
        float left = gx + 2.0f * static_cast<float>(kGraphFrames - player.graph_count + i);
        text_box(left, gy - ms * scale, 1, ms * scale, colour);
    }
}

// A command's message, in the controller's look: white on a dark round box at the top right.
void draw_message()
{
    const float width = ui_text_width(player.message.c_str(), UiFont::message) + 24;
    const float x = 640 - 16 - width, y = 14, height = 28;
    ui_round_box(x, y, width, height, 6.0f, 0xD0161616u);
    ui_text(x + 12, y + height / 2, player.message.c_str(), UiFont::message, 0xFFFFFFFFu);
}

}  // namespace

void player_message(const std::string& text)
{
    if (player_options.kiosk)
        return;
    // A newer message replaces the old one and restarts its second; an empty text just takes the
    // old one off.
    player.message = text;
    player.message_until = PlayerClock::now() + std::chrono::milliseconds(1000);
}

bool player_message_expired()
{
    if (player.message.empty() || PlayerClock::now() < player.message_until)
        return false;
    // Clearing the text is what makes this true only once per message; frame_music then has a
    // paused picture drawn again.
    player.message.clear();
    return true;
}

void player_overlay_draw(IDirect3DDevice9* device, const FrameClock& clock)
{
    const bool message = !player.message.empty() && PlayerClock::now() < player.message_until;
    const bool controller = player_options.controller && controller_view(player_now(), 0).opacity > 0;
    if (!(player.overlay || message || controller))
        return;
    device->SetRenderTarget(0, content.back_buffer);
    // Tested in this order, the text is not set up until the overlay is first shown.
    if (player.overlay && text_available(device)) {
        text_begin();
        draw_figures(clock);
        text_flush(device);
    }
    // Controller and message share one batch, the message added last.
    if ((message || controller) && ui_begin(device)) {
        player_controller_draw();
        if (message)
            draw_message();
        ui_flush(device);
    }
}

void player_overlay_release()
{
    if (text_ready)
        text_release();
    text_ready = false;
    ui_release();
}
