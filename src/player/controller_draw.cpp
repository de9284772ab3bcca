// The controller drawn over the frame (controller.h's layout, ui.h's kit):
// a shade at the bottom, the seek bar in one piece per section, play/pause,
// sound and volume, the time and the section's name, full screen; over the
// seek bar the preview of the time under the pointer with its time and
// section. Then the pointer's glue: its messages, and once a frame the drag's
// seek, hiding and the cursor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "device/device_ext.h"
#include "platform/dsound.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/ui.h"
#include "show/previews.h"
#include "show/show.h"

namespace {

constexpr D3DCOLOR kAccent = 0xFFFF8A3Du;  // the played part of the seek bar: dusk orange
constexpr D3DCOLOR kTrack = 0x59FFFFFFu;
constexpr D3DCOLOR kTrackHover = 0x40FFFFFFu;
constexpr D3DCOLOR kText = 0xFFFFFFFFu;
constexpr D3DCOLOR kTextDim = 0xC8FFFFFFu;
constexpr D3DCOLOR kIcon = 0xE6FFFFFFu;
constexpr D3DCOLOR kPanel = 0xE0161616u;
constexpr D3DCOLOR kFrame = 0xE6F0F0F0u;  // around a preview
constexpr int kPreviewTextureWidth = 256, kPreviewTextureHeight = 128;
constexpr float kLabelHeight = 18;
constexpr double kPreviewsAfter = 3.0;  // seconds after the first frame the previews are read, if not before

IDirect3DTexture9* preview_texture = nullptr;
int preview_cell = -1;  // the cell the texture holds

// The preview texture holding cell k; false while there is none.
bool preview_of(IDirect3DDevice9* device, int k)
{
    int pitch = 0;
    const std::uint32_t* cell = player_preview_cell(k, &pitch);
    if (!cell)
        return false;
    if (!preview_texture &&
        (FAILED(device->CreateTexture(kPreviewTextureWidth, kPreviewTextureHeight, 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, &preview_texture, nullptr)) ||
         !preview_texture)) {
        preview_texture = nullptr;
        return false;
    }
    if (k == preview_cell)
        return true;
    D3DLOCKED_RECT locked{};
    if (FAILED(preview_texture->LockRect(0, &locked, nullptr, 0)) || !locked.pBits)
        return false;
    for (int y = 0; y < kPreviewHeight; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
        const std::uint32_t* from = cell + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = 0; x < kPreviewWidth; ++x)
            line[x] = from[x] | 0xFF000000u;
    }
    preview_texture->UnlockRect(0);
    preview_cell = k;
    return true;
}

void draw_seek_bar(const ControllerView& view, const PlayerStatus& status)
{
    const ControllerLayout& l = controller_layout();
    const bool hot = view.hover == ControllerPart::seek_bar || view.dragging;
    const float thick = hot ? 6.0f : 4.0f;
    const float middle = l.track.y + l.track.h / 2, top = middle - thick / 2;
    const double position = view.have_drag_time ? view.drag_time : status.position;
    const float at = controller_x_of(position, status.duration);
    const float pointer = std::clamp(view.pointer_x, l.track.x, l.track.x + l.track.w);
    // One piece a section, a gap at each section's start.
    const int sections = show_section_count();
    for (int i = 0; i < sections; ++i) {
        const double start = show_section_start(show_section_at(i));
        if (start >= status.duration)
            break;
        const double end = i + 1 < sections
                               ? std::min<double>(show_section_start(show_section_at(i + 1)), status.duration)
                               : status.duration;
        float x0 = controller_x_of(start, status.duration), x1 = controller_x_of(end, status.duration);
        if (i > 0)
            x0 += 1.0f;
        if (end < status.duration)
            x1 -= 1.0f;
        if (x1 <= x0)
            continue;
        ui_box(x0, top, x1 - x0, thick, kTrack);
        if (hot && pointer > x0)
            ui_box(x0, top, std::min(x1, pointer) - x0, thick, kTrackHover);
        if (at > x0)
            ui_box(x0, top, std::min(x1, at) - x0, thick, kAccent);
    }
    ui_disc(at, middle, hot ? 6.0f : 4.0f, kAccent);
}

void draw_buttons(const ControllerView& view, const PlayerStatus& status)
{
    const ControllerLayout& l = controller_layout();
    auto colour = [&](ControllerPart part) { return view.hover == part ? 0xFFFFFFFFu : kIcon; };
    auto icon_at = [](const ControllerRect& r, UiIcon icon, D3DCOLOR c) {
        ui_icon(icon, r.x + (r.w - kUiIconSize) / 2, r.y + (r.h - kUiIconSize) / 2, c);
    };
    icon_at(l.play, status.paused ? UiIcon::play : UiIcon::pause, colour(ControllerPart::play));
    const bool silent = status.muted || status.volume == 0;
    icon_at(l.mute, silent ? UiIcon::muted : UiIcon::sound, colour(ControllerPart::mute));
    icon_at(l.full_screen, status.full_screen ? UiIcon::windowed : UiIcon::full_screen,
            colour(ControllerPart::full_screen));

    // The volume: a short slider, greyed while the sound is off.
    const ControllerRect& v = l.volume_track;
    const float level = v.w * static_cast<float>(std::clamp(status.volume, 0, 100)) / 100.0f;
    ui_box(v.x, v.y, v.w, v.h, kTrack);
    ui_box(v.x, v.y, level, v.h, status.muted ? 0x90FFFFFFu : 0xFFFFFFFFu);
    ui_disc(v.x + level, v.y + v.h / 2, view.hover == ControllerPart::volume ? 4.0f : 2.5f,
            status.muted ? 0xFFB0B0B0u : 0xFFFFFFFFu);
}

void draw_time(const ControllerView& view, const PlayerStatus& status)
{
    const ControllerLayout& l = controller_layout();
    const double position = view.have_drag_time ? view.drag_time : status.position;
    char text[48];
    std::snprintf(text, sizeof text, "%s / %s", command_time_text(position).c_str(),
                  command_time_text(status.duration).c_str());
    float x = ui_text(l.text_x, l.text_y, text, UiFont::label, kText);
    x += 9;
    ui_disc(x, l.text_y, 1.5f, kTextDim);
    x += 9;
    ui_text(x, l.text_y, show_section_at(player_section_at(position)).name, UiFont::label, kTextDim);
}

void draw_preview(IDirect3DDevice9* device, const ControllerView& view)
{
    const ControllerLayout& l = controller_layout();
    const double t = view.preview_time;
    char time[16];
    std::snprintf(time, sizeof time, "%s", command_time_text(t).c_str());
    const char* section = show_section_at(player_section_at(t)).name;
    UINT drawn_w = 640, drawn_h = 480;
    device_render_size(device, &drawn_w, &drawn_h);
    // The still point for point (at 640 × 480 exactly its pixels), enlarged by
    // whole pixels only on a large drawing.
    const int scale = std::max(1, static_cast<int>((drawn_w + 640) / 1280));
    const float width = static_cast<float>(kPreviewWidth * scale) / ui_scale();
    const float height = static_cast<float>(kPreviewHeight * scale) / ui_scale();
    const bool picture = preview_of(device, preview_nearest(t));
    // The picture in a thin light frame, its time and section in a dark label under it.
    const float text_w = ui_text_width(time, UiFont::small) + 10 + ui_text_width(section, UiFont::small);
    const float label_w = text_w + 16;
    const float frame = 2;
    const float box_w = picture ? std::max(width + 2 * frame, label_w) : label_w;
    const float x = std::clamp(view.pointer_x - box_w / 2, 6.0f, 634.0f - box_w);
    const float label_y = l.preview_bottom - kLabelHeight;
    if (picture) {
        const float px = x + (box_w - width) / 2, py = label_y - 3 - height;
        ui_box(px - frame, py - frame, width + 2 * frame, frame, kFrame);
        ui_box(px - frame, py + height, width + 2 * frame, frame, kFrame);
        ui_box(px - frame, py, frame, height, kFrame);
        ui_box(px + width, py, frame, height, kFrame);
        ui_picture(preview_texture, kPreviewTextureWidth, kPreviewTextureHeight, px, py, kPreviewWidth, kPreviewHeight,
                   scale);
    }
    const float lx = x + (box_w - label_w) / 2;
    ui_round_box(lx, label_y, label_w, kLabelHeight, 4.0f, kPanel);
    const float line = label_y + kLabelHeight / 2;
    const float at = ui_text(lx + 8, line, time, UiFont::small, kText) + 10;
    ui_text(at, line, section, UiFont::small, kTextDim);
}

}  // namespace

void player_controller_draw()
{
    if (!player_options.controller || !display.device)
        return;
    const PlayerStatus status = player_status();
    const ControllerView view = controller_view(player_now(), status.duration);
    if (view.opacity <= 0)
        return;
    ui_set_opacity(view.opacity);
    ui_shade(0, 392, 640, 46, 0x00000000u, 0x78000000u);
    ui_shade(0, 438, 640, 42, 0x78000000u, 0xC8000000u);
    draw_seek_bar(view, status);
    draw_buttons(view, status);
    draw_time(view, status);
    if (view.preview)
        draw_preview(display.device, view);
    ui_set_opacity(1);
}

void player_controller_release()
{
    if (preview_texture)
        preview_texture->Release();
    preview_texture = nullptr;
    preview_cell = -1;
    player_previews_release();
}

double player_now() { return std::chrono::duration<double>(PlayerClock::now().time_since_epoch()).count(); }

void player_pointer(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (player_options.kiosk)
        return;  // an exhibition's pointer does nothing
    const bool enabled = player_options.controller;
    const bool touch = enabled && (GetMessageExtraInfo() & kTouchSignatureMask) == kTouchSignature;
    bool moved = false;
    if (message == WM_MOUSEMOVE) {
        // Moved: the pointer is somewhere else on the screen (a window that
        // appears, moves or changes size under a still pointer is no movement).
        const DWORD pos = GetMessagePos();
        const POINT at{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
        moved = enabled && player.pointer_known && (at.x != player.pointer_at.x || at.y != player.pointer_at.y);
        player.pointer_known = true;
        player.pointer_at = at;
    }
    RECT client{0, 0, 640, 480};
    if (!display.window || !GetClientRect(display.window, &client))
        client = RECT{0, 0, 640, 480};
    float x = 0, y = 0;
    controller_to_show(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), client.right, client.bottom, &x, &y);
    const ControllerAction action =
        controller_pointer(message, wparam, moved, touch, x, y, player_now(), player_status().duration);
    if (controller_visible())
        player_previews_load(player.previews);  // once, on a thread: nothing waits for it
    if (action.kind == ControllerAction::Kind::command)
        player_message(player_run(action.command).message);
    else if (action.kind == ControllerAction::Kind::input)
        player_input(action.input);
}

void player_controller_frame()
{
    if (player_options.controller && !platform_headless() && player.presented &&
        player_now() - player.first_frame_at > kPreviewsAfter)
        player_previews_load(player.previews);
    if (player_options.controller) {
        const ControllerAction action = controller_frame(player_now());
        if (action.kind == ControllerAction::Kind::command)
            player_message(player_run(action.command).message);
    }
    // The cursor: always in a window; in full screen only with the controller; never in kiosk mode.
    const bool want = !player_options.kiosk && (!player.full_screen || controller_visible());
    if (want != player.cursor_shown && display.window && !platform_headless()) {
        ShowCursor(want ? TRUE : FALSE);
        player.cursor_shown = want;
    }
}
