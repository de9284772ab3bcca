// The player at run time: keys, pause and seek, the overlay, the figures.
#include "player/player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "audio/sound.h"
#include "codec/png_write.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "image/text.h"
#include "platform/dsound.h"
#include "platform/page.h"
#include "player/player.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"
#include "show/show.h"

PlayerOptions player_options;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSeekStep = 5.0;      // Left and Right, seconds
constexpr double kSectionGrace = 2.0;  // PageUp within this of a section start goes to the one before
constexpr int kGraphFrames = 120;      // frames in the overlay's graph
constexpr int kHistogramBins = 20000;  // frame times in 0.1 ms steps up to 2 s

struct PlayerState {
    bool paused = false;
    // The frames by their music position in whole sound frames (1/44100 s),
    // from which their time follows exactly: the one a pause shows, the one drawn last.
    std::int64_t paused_cursor = 0;
    std::int64_t last_cursor = 0;
    bool seek_pending = false;
    std::int64_t seek_cursor = 0;
    bool full_screen = true;
    bool overlay = false;
    bool overlay_ready = false;
    bool overlay_failed = false;

    // Figures.
    double greeting_seconds = 0.0;
    bool presented = false;
    double startup_ms = 0.0;
    Clock::time_point last_present;
    bool skip_interval = true;  // the next interval spans a seek or a pause
    float graph[kGraphFrames] = {};
    int graph_next = 0;
    int graph_count = 0;
    unsigned histogram[kHistogramBins + 1] = {};
    std::uint64_t intervals = 0;
    std::uint64_t dropped = 0;
    double refresh_ms = 1000.0 / 60.0;
};

PlayerState player;
ShellContent player_content;     // where the content is taken from
std::string player_missing;      // why none was found ("" when it was)

float end_time() { return player_options.to >= 0 ? static_cast<float>(player_options.to) : kShowEnd; }

std::int64_t cursor_for_music(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    return std::llround(seconds * static_cast<double>(kShowSoundRate));
}

void request_seek(std::int64_t cursor)
{
    player.seek_pending = true;
    player.seek_cursor = cursor < 0 ? 0 : cursor;
}

std::int64_t current_cursor() { return player.paused ? player.paused_cursor : player.last_cursor; }

float current_music() { return show_cursor_music(current_cursor()); }

// Milliseconds since the process started (its start time in /proc/self/stat
// against the boot clock), -1 when unknown.
double process_age_ms()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the name: state is field 3, start time field 22.
    const char* p = text.c_str() + close + 1;
    unsigned long long start_ticks = 0;
    int field = 2;
    while (*p && field < 22) {
        while (*p == ' ')
            ++p;
        ++field;
        if (field == 22) {
            start_ticks = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
    }
    long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (field != 22 || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks);
}

void seek_to_section(int index)
{
    const ShowSection& s = show_section_at(index);
    request_seek(s.first_cue == 0 ? 0 : show_cursor_after(cue_table[s.first_cue - 1]));
}

void toggle_pause()
{
    if (!player.paused) {
        player.paused = true;
        player.paused_cursor = player.last_cursor;
        music_pause();
    } else {
        player.paused = false;
        music_start();
    }
    player.skip_interval = true;
}

void toggle_full_screen()
{
    if (platform_set_full_screen(display.window, !player.full_screen, player_options.window_width,
                                 player_options.window_height))
        player.full_screen = !player.full_screen;
}

void draw_overlay(IDirect3DDevice9* device, const FrameClock& clock)
{
    if (!player.overlay_ready) {
        if (player.overlay_failed)
            return;
        player.overlay_ready = text_init(device) != 0;
        player.overlay_failed = !player.overlay_ready;
        if (!player.overlay_ready)
            return;
    }
    device->SetRenderTarget(0, content.back_buffer);
    text_begin();
    const float x = 8, y = 8;
    text_box(x, y, 272, 100, 0xB0000000u);

    char line[96];
    std::snprintf(line, sizeof line, "TIME %7.2f / %.2f", static_cast<double>(clock.t),
                  static_cast<double>(end_time()));
    text_print(x + 8, y + 8, line, 0xFFFFFFFFu, 1);
    std::snprintf(line, sizeof line, "CUE %3d  %s", clock.cue_index, show_section(clock.cue_index).name);
    text_print(x + 8, y + 20, line, 0xFFFFFFFFu, 1);

    float sum = 0;
    int n = std::min(player.graph_count, 30);
    for (int i = 0; i < n; ++i)
        sum += player.graph[(player.graph_next - 1 - i + kGraphFrames) % kGraphFrames];
    double fps = n > 0 && sum > 0 ? 1000.0 * n / sum : 0.0;
    std::snprintf(line, sizeof line, "FPS %5.1f%s%s", fps, player.paused ? "  PAUSED" : "",
                  platform_audio_muted() ? "  MUTED" : "");
    text_print(x + 8, y + 32, line, 0xFFFFFFFFu, 1);

    // Frame times, newest on the right; the line marks one display refresh.
    const float gx = x + 8, gy = y + 92, scale = 1.2f;  // pixels per millisecond
    text_box(gx, gy - static_cast<float>(player.refresh_ms) * scale, 2.0f * kGraphFrames, 1, 0xFF40C040u);
    for (int i = 0; i < player.graph_count; ++i) {
        int at = (player.graph_next - player.graph_count + i + kGraphFrames) % kGraphFrames;
        float ms = std::min(player.graph[at], 40.0f);
        D3DCOLOR colour = player.graph[at] > 1.5 * player.refresh_ms ? 0xFFFF5040u : 0xFFE0E0E0u;
        float left = gx + 2.0f * static_cast<float>(kGraphFrames - player.graph_count + i);
        text_box(left, gy - ms * scale, 1, ms * scale, colour);
    }
    text_flush(device);
}

// The picture just shown, without the overlay: drawn once more from the state
// it was drawn from (which the player keeps for a pause), read back and
// written as skumring-T.png, T its exact frame time. The state is where it was.
void take_screenshot()
{
    IDirect3DDevice9* device = display.device;
    if (!device)
        return;
    const std::int64_t cursor = current_cursor();
    show_state_restore();
    const FrameClock clock = show_frame_clock(show_cursor_music(cursor));
    show_frame_draw(device, clock);
    device->EndScene();
    show_frame_done(clock);
    UINT px_width = 0, px_height = 0;  // at the size it was drawn
    device_render_size(device, &px_width, &px_height);
    const auto width = static_cast<int>(px_width), height = static_cast<int>(px_height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(px_width) * px_height);
    if (device_read_back_buffer(device, pixels.data()) != D3D_OK) {
        std::fprintf(stderr, "skumring: no screenshot: the picture could not be read\n");
        return;
    }
    const std::string dir = player_options.screenshots.empty() ? "." : player_options.screenshots;
    const std::string stem = dir + "/skumring-" + show_time_text(cursor);
    std::string path, error;
    bool written = false;
    // Never over a file that is there: skumring-T-1.png, skumring-T-2.png, …
    for (int n = 0; n < 10000 && !written; ++n) {
        path = stem + (n ? "-" + std::to_string(n) : std::string()) + ".png";
        written = png_write_frame(path.c_str(), pixels.data(), width, height, &error, true);
        if (!written && errno != EEXIST)
            break;
    }
    if (written)
        std::fprintf(stderr, "skumring: screenshot %s\n", path.c_str());
#if defined(__EMSCRIPTEN__)
    if (written)
        page_offer_file(path.c_str());  // the page downloads it
#endif
    else
        std::fprintf(stderr, "skumring: no screenshot: %s\n", error.c_str());
    std::fflush(stderr);
}

void note_interval(double ms)
{
    player.graph[player.graph_next] = static_cast<float>(ms);
    player.graph_next = (player.graph_next + 1) % kGraphFrames;
    player.graph_count = std::min(player.graph_count + 1, kGraphFrames);
    int bin = static_cast<int>(ms * 10.0);
    player.histogram[std::clamp(bin, 0, kHistogramBins)]++;
    ++player.intervals;
    long refreshes = std::lround(ms / player.refresh_ms);
    if (refreshes > 1)
        player.dropped += static_cast<std::uint64_t>(refreshes - 1);
}

double histogram_quantile(double q)
{
    if (player.intervals == 0)
        return 0;
    auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(player.intervals)));
    if (rank < 1)
        rank = 1;
    std::uint64_t seen = 0;
    for (int bin = 0; bin <= kHistogramBins; ++bin) {
        seen += player.histogram[bin];
        if (seen >= rank)
            return (bin + 0.5) / 10.0;
    }
    return kHistogramBins / 10.0;
}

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
}

void started(void*)
{
    player.full_screen = !player_options.window;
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
    } else if (player.full_screen) {
        what = "full screen";
        if (have_mode)
            what += " " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height);
    } else {
        what = "a window of " + std::to_string(player_options.window_width) + "x" +
               std::to_string(player_options.window_height);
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
}

void content_loaded(void*)
{
    if (player_options.from > 0) {
        std::int64_t cursor = cursor_for_music(player_options.from);
        show_seek_state(cursor, kSeekFps);
        music_seek(cursor);
    }
}

bool failure(void*, ShellFailure kind, const char*)
{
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

float frame_music(void*, bool* still)
{
    if (player.seek_pending) {
        player.seek_pending = false;
        show_seek(player.seek_cursor);
        if (player.paused) {
            player.paused_cursor = player.seek_cursor;
            show_state_save();
        }
        player.skip_interval = true;
    }
    if (player.paused) {
        // The same frame again, from the state it was first drawn from.
        show_state_restore();
        *still = true;
        return show_cursor_music(player.paused_cursor);
    }
    show_state_save();
    // The music clock's own reading (music_time), from its position in whole
    // sound frames, so that the frame's exact time is known (a screenshot).
    player.last_cursor = music_position();
    return show_cursor_music(player.last_cursor);
}

bool show_ended(void*, const FrameClock&)
{
    if (!player_options.loop)
        return false;
    request_seek(cursor_for_music(player_options.from));
    return true;
}

void frame_drawn(void*, IDirect3DDevice9* device, const FrameClock& clock)
{
    if (player.overlay)
        draw_overlay(device, clock);
}

void frame_presented(void*, IDirect3DDevice9*, const FrameClock& clock)
{
    follow_window_size();  // the window may have changed its size or gone full screen
#if defined(__EMSCRIPTEN__)
    page_frame_shown(static_cast<double>(clock.t), clock.cue_index);
#else
    (void)clock;
#endif
    Clock::time_point now = Clock::now();
    if (!player.presented) {
        player.presented = true;
        double age = process_age_ms();
        player.startup_ms = age >= 0 ? age - player.greeting_seconds * 1000.0 : -1;
    } else if (!player.skip_interval && !player.paused) {
        note_interval(std::chrono::duration<double, std::milli>(now - player.last_present).count());
    }
    player.skip_interval = false;
    player.last_present = now;
}

void key_pressed(void*, UINT message, WPARAM key, LPARAM flags)
{
    const int cue = cue_index();
    switch (key) {
    case 'Q': PostQuitMessage(0); break;
    case VK_SPACE: toggle_pause(); break;
    case VK_LEFT:
    case VK_RIGHT: {
        double target = current_music() + (key == VK_LEFT ? -kSeekStep : kSeekStep);
        target = std::clamp(target, 0.0, static_cast<double>(end_time()));
        request_seek(cursor_for_music(target));
        break;
    }
    case VK_PRIOR: {
        int index = show_section_index(cue);
        double into = current_music() + 0.05 - show_section_start(show_section_at(index));
        seek_to_section(into > kSectionGrace ? index : index - 1);
        break;
    }
    case VK_NEXT:
        if (show_section_index(cue) + 1 < show_section_count())
            seek_to_section(show_section_index(cue) + 1);
        break;
    case VK_HOME: request_seek(0); break;
    case 'F':
    case VK_F11: toggle_full_screen(); break;
    case VK_RETURN:
        if (message == WM_SYSKEYDOWN || (flags & KF_ALTDOWN_BIT))
            toggle_full_screen();
        break;
    case 'M': platform_audio_set_muted(!platform_audio_muted()); break;
    case VK_TAB: player.overlay = !player.overlay; break;
    case 'S':
    case VK_F12: take_screenshot(); break;
    default: break;
    }
}

void finished(void*)
{
    if (player.overlay_ready)
        text_release();
    player.overlay_ready = false;
    if (!player_options.stats)
        return;
    if (player.startup_ms >= 0)
        std::fprintf(stderr, "start-up: %.0f ms\n", player.startup_ms);
    else
        std::fprintf(stderr, "start-up: unknown\n");
    std::fprintf(stderr, "frames: %llu, median %.1f ms, p99 %.1f ms, dropped %llu (at %.0f Hz)\n",
                 static_cast<unsigned long long>(player.intervals + (player.presented ? 1 : 0)),
                 histogram_quantile(0.5), histogram_quantile(0.99), static_cast<unsigned long long>(player.dropped),
                 1000.0 / player.refresh_ms);
    std::fflush(stderr);
}

}  // namespace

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
    hooks.failure = failure;
    hooks.finished = finished;
    return hooks;
}

void player_set_content(const ShellContent& found, const std::string& missing)
{
    player_content = found;
    player_missing = missing;
}
