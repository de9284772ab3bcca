// The player at run time: the body's hooks (player.h), from the greeting to
// the end. Commands are control.cpp's, what is drawn over the show
// overlay.cpp's, the figures figures.cpp's.
#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/sound.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "platform/dsound.h"
#include "platform/page.h"
#include "player/controller.h"
#include "player/ipc.h"
#include "player/keys.h"
#include "player/mpris.h"
#include "player/player_state.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"
#include "show/show.h"

PlayerOptions player_options;
PlayerState player;

namespace {

ShellContent player_content;  // where the content is taken from
std::string player_missing;   // why none was found ("" when it was)

// --- the hooks --------------------------------------------------------------------------

void greeting_answered(void*, double seconds_open) { player.greeting_seconds = seconds_open; }

// --resolution native (and auto): the body set the size for the window the
// show started in; the player follows the window when it changes its size
// or goes full screen.
bool following_window = false;

// The graphics driver cannot draw at the window's size: the picture stays at
// the size it has, and no longer follows.
void stop_following(int w, int h, UINT have_w, UINT have_h)
{
    std::fprintf(stderr, "skumring: the picture cannot be drawn at %dx%d here; it stays at %ux%u\n", w, h, have_w,
                 have_h);
    std::fflush(stderr);
    following_window = false;
}

void follow_window_size()
{
    int w = 0, h = 0;
    if (!following_window || !display.device || !render_window_size(display.window, &w, &h))
        return;
    UINT have_w = 0, have_h = 0;
    device_render_size(display.device, &have_w, &have_h);
    if (static_cast<int>(have_w) == w && static_cast<int>(have_h) == h)
        return;
    if (FAILED(device_set_render_size(display.device, static_cast<UINT>(w), static_cast<UINT>(h),
                                      player_options.render.samples)))
        stop_following(w, h, have_w, have_h);
    player.skip_interval = true;
    shell_request_redraw();  // a pause shows its picture at the new size
}

void started(void*)
{
    player.full_screen = !player_options.window;
    if (player_options.volume != 100)
        platform_audio_set_volume(player_options.volume);
    player.cursor_shown = !player.full_screen;  // as the body made the window
    D3DDISPLAYMODE mode{};
    const bool have_mode =
        !platform_headless() && display.d3d && SUCCEEDED(display.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode));
    if (have_mode && mode.RefreshRate > 0)
        player.refresh_ms = 1000.0 / mode.RefreshRate;
    std::string what;
    if (platform_headless()) {
        what = std::string("headless (") + platform_headless_reason() + ")";
        if (player_options.window && !player_options.headless)
            what += " instead of a window";
    } else {
        what = player_window_words();
    }
    UINT w = 640, h = 480;
    if (display.device)
        device_render_size(display.device, &w, &h);
    const int samples = player_options.render.samples;
    if (w != 640 || h != 480 || samples > 1)
        what += ", the picture drawn at " + std::to_string(w) + "x" + std::to_string(h) +
                (samples > 1 ? " with " + std::to_string(samples) + " samples a pixel" : "");
    std::fprintf(stderr, "skumring: %s, sound on %s\n", what.c_str(), platform_audio_description().c_str());
    std::fflush(stderr);
    // The body drew at the show's own size when the window's was refused.
    int want_w = 0, want_h = 0;
    following_window = render_follows_window(player_options.render);
    if (following_window && render_window_size(display.window, &want_w, &want_h) &&
        (static_cast<int>(w) != want_w || static_cast<int>(h) != want_h))
        stop_following(want_w, want_h, w, h);
    ipc_poll();  // what came while the greeting waited: refused, the show not yet playing
}

void content_loaded(void*)
{
    if (player_options.from > 0) {
        std::int64_t cursor = show_cursor_for_music(player_options.from);
        show_seek_state(cursor, kSeekGrid);
        music_seek(cursor);
        player.last_cursor = cursor;  // where it stands for the remotes before the first frame
    }
    player.started = true;
    player.previews = player_content.previews;
    mpris_open(player_host(), mpris_art_url(shell_share_dir(shell_program_dir())));
}

bool failure(void*, ShellFailure kind, const char*)
{
    player_keep_screen_awake(false);
    ipc_close();
    mpris_close();
    if (kind == ShellFailure::no_device) {
        const char* why = device_last_error();
        std::fprintf(stderr,
                     "skumring: OpenGL 3.3 core cannot be had%s%s; without a graphics driver for it, try Mesa's "
                     "software rasteriser (LIBGL_ALWAYS_SOFTWARE=1) or record the show with skumring-record\n",
                     *why ? ": " : "", why);
        std::fflush(stderr);
        return false;
    }
    DataRequest request = data_last_request();
    if (kind != ShellFailure::content_file || !*request.name)
        return false;
    if (!player_missing.empty())
        std::fprintf(stderr, "skumring: cannot load %s: %s\n", request.name, player_missing.c_str());
    else
        std::fprintf(stderr, "skumring: %s %s %s\n", request.name,
                     request.found ? "is damaged (it does not load) in" : "is missing from",
                     player_content.description.c_str());
    std::fflush(stderr);
    return false;
}

// What the controller shows differs from what the last call saw: it came,
// went, fades, is hovered or dragged elsewhere, or its preview's pictures
// have arrived (a paused picture is drawn again then).
bool controller_changed()
{
    static ControllerView last;
    static bool last_previews = false;
    if (!player_options.controller)
        return false;
    const ControllerView v = controller_view(player_now(), player_status().duration);
    int pitch = 0;
    const bool previews = v.preview && player_preview_cell(0, &pitch) != nullptr;
    const bool changed = v.opacity != last.opacity || v.hover != last.hover || v.dragging != last.dragging ||
                         v.pointer_x != last.pointer_x || v.preview != last.preview ||
                         v.preview_time != last.preview_time || v.have_drag_time != last.have_drag_time ||
                         v.drag_time != last.drag_time || previews != last_previews;
    last = v;
    last_previews = previews;
    return changed;
}

float frame_music(void*, bool* still)
{
#if defined(__EMSCRIPTEN__)
    player_page_commands();
#endif
    // Before every frame, and every tenth of a second while a paused show waits.
    ipc_poll();
    mpris_poll();
    player_window_watch();
    player_controller_frame();
    const std::uint64_t seeks = player.seeks;
    player_apply_seek();
    const bool sought = player.seeks != seeks;
    const bool message_gone = player_message_expired();
    const bool over_changed = controller_changed();
    if (player.paused) {
        // The same frame (drawn again only when something changed: a seek, a
        // message gone, the controller), from the state it was first drawn from.
        show_state_restore();
        *still = !sought && !message_gone && !over_changed;
        return music_seconds(player.paused_cursor);
    }
    show_state_save();
    // The music clock's own reading (music_time), from its position in whole
    // sound frames, so that the frame's exact time is known (a screenshot).
    player.last_cursor = music_position();
    return music_seconds(player.last_cursor);
}

bool show_ended(void*, const FrameClock&)
{
    if (!player_options.loop) {
        player.ended = true;
        return false;
    }
    player_request_seek(show_cursor_for_music(player_options.from));
    return true;
}

void frame_drawn(void*, IDirect3DDevice9* device, const FrameClock& clock) { player_overlay_draw(device, clock); }

void frame_presented(void*, IDirect3DDevice9*, const FrameClock& clock)
{
    follow_window_size();  // the window may have changed its size or gone full screen
#if defined(__EMSCRIPTEN__)
    page_frame_shown(static_cast<double>(clock.t), clock.cue_index);
    player_page_status();
#else
    (void)clock;
#endif
    PlayerClock::time_point now = PlayerClock::now();
    if (!player.presented) {
        player.presented = true;
        player.first_frame_at = player_now();
        player_keep_screen_awake(!player.paused);
        double age = player_process_age_ms();
        player.startup_ms = age >= 0 ? age - player.greeting_seconds * 1000.0 : -1;
    } else if (!player.skip_interval && !player.paused) {
        player_figures_note_interval(std::chrono::duration<double, std::milli>(now - player.last_present).count());
    }
    player.skip_interval = false;
    player.last_present = now;
}

void key_pressed(void*, UINT message, WPARAM key, LPARAM flags)
{
    const bool alt = message == WM_SYSKEYDOWN || (flags & KF_ALTDOWN_BIT);
    const auto input = static_cast<PlayerInput>(key);
    if (player_options.kiosk) {
        // An exhibition's keyboard does nothing but end the show (Escape is the body's).
        if (input == 'Q')
            player_run(Command{CommandKind::quit, 0.0});
        return;
    }
    if (alt && keys_binding(input + kInputAlt))
        player_input(input + kInputAlt);
    else
        player_input(input);
}

void pointer_message(void*, UINT message, WPARAM wparam, LPARAM lparam) { player_pointer(message, wparam, lparam); }

void finished(void*)
{
    player_controller_release();
    player_keep_screen_awake(false);
    ipc_close();
    mpris_close();
    player_overlay_release();
    if (player_options.stats)
        player_figures_print();
}

}  // namespace

float player_end_time() { return player_options.to >= 0 ? static_cast<float>(player_options.to) : kShowEnd; }

std::int64_t player_shown_cursor() { return player.paused ? player.paused_cursor : player.last_cursor; }

std::int64_t player_current_cursor() { return player.seek_pending ? player.seek_cursor : player_shown_cursor(); }

void player_request_seek(std::int64_t cursor)
{
    player.seek_pending = true;
    player.seek_cursor = cursor < 0 ? 0 : cursor;
}

void player_apply_seek()
{
    if (!player.seek_pending)
        return;
    player.seek_pending = false;
    show_seek(player.seek_cursor);
    ++player.seeks;
    // The picture at the seek is the one shown now (paused, the one kept).
    if (player.paused)
        player.paused_cursor = player.seek_cursor;
    else
        player.last_cursor = player.seek_cursor;
    show_state_save();
    player.skip_interval = true;
}

void player_toggle_full_screen()
{
    const ShellWindowSize window = player_window_size();
    if (platform_set_full_screen(display.window, !player.full_screen, window.width, window.height))
        player.full_screen = !player.full_screen;
}

ShellHooks player_hooks()
{
    ShellHooks hooks;
    hooks.greeting_answered = greeting_answered;
    hooks.started = started;
    hooks.content_loaded = content_loaded;
    hooks.frame_music = frame_music;
    hooks.show_ended = show_ended;
    hooks.frame_drawn = frame_drawn;
    hooks.frame_presented = frame_presented;
    hooks.key = key_pressed;
    hooks.pointer = pointer_message;
    hooks.failure = failure;
    hooks.finished = finished;
    return hooks;
}

void player_set_content(const ShellContent& found, const std::string& missing)
{
    player_content = found;
    player_missing = missing;
}
