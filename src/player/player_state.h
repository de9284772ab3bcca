// Inside the player: the state its files share (one instance, `player`),
// and what they call of each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "device/d3d9.h"
#include "player/command.h"
#include "shell/shell.h"
#include "show/clock.h"

constexpr int kGraphFrames = 120;      // frames in the overlay's graph
constexpr int kHistogramBins = 20000;  // frame times in 0.1 ms steps up to 2 s

using PlayerClock = std::chrono::steady_clock;

struct PlayerState {
    bool started = false;  // the content is loaded and the show plays
    bool ended = false;    // past the end, not looping
    bool paused = false;
    // The frames by their music position in whole sound frames,
    // from which their time follows exactly: the one a pause shows, the one drawn last.
    std::int64_t paused_cursor = 0;
    std::int64_t last_cursor = 0;
    bool seek_pending = false;
    std::int64_t seek_cursor = 0;
    std::uint64_t seeks = 0;  // seeks done
    bool full_screen = true;
    bool overlay = false;

    // The pointer: where it was on the screen (a message at the same place is
    // no movement), and whether the cursor is shown.
    bool pointer_known = false;
    POINT pointer_at{0, 0};
    bool cursor_shown = true;
    // The seek bar's previews: read when the controller first shows, or a few
    // seconds after the first frame (not while the show starts).
    std::string previews;
    double first_frame_at = 0;  // player_now()

    // The message on screen and until when.
    std::string message;
    PlayerClock::time_point message_until;

    // Figures.
    double greeting_seconds = 0.0;
    bool presented = false;
    double startup_ms = 0.0;
    PlayerClock::time_point last_present;
    bool skip_interval = true;  // the next interval spans a seek or a pause
    float graph[kGraphFrames] = {};
    int graph_next = 0;
    int graph_count = 0;
    unsigned histogram[kHistogramBins + 1] = {};
    std::uint64_t intervals = 0;
    std::uint64_t dropped = 0;
    double refresh_ms = 1000.0 / 60.0;
};

extern PlayerState player;

// The frame time the show ends at (--to, or its own end).
float player_end_time();
// The cursor of the picture shown, and of the one about to be (a seek asked for: its target).
std::int64_t player_shown_cursor();
std::int64_t player_current_cursor();
// Moves the show to `cursor` before the next frame (paused, it stays paused there).
void player_request_seek(std::int64_t cursor);
// Does a seek asked for now instead of before the next frame (a screenshot
// right after a seek is of the frame it went to).
void player_apply_seek();
void player_toggle_full_screen();
// The screen is kept awake while the show plays: from its first frame to its
// end, not while paused.
void player_keep_screen_awake(bool playing);

// The section playing at show time t (show.h's index).
int player_section_at(double t);

// Seconds on the player's steady clock, for the controller.
double player_now();
// A pointer message (the body's hook) and, once a frame, the controller's
// frame work (a drag's seek, hiding) and the cursor: shown in a window, and
// in full screen only while the controller is.
void player_pointer(UINT message, WPARAM wparam, LPARAM lparam);
void player_controller_frame();
// The controller and its preview over the frame, in the batch of ui.h begun.
void player_controller_draw();
void player_controller_release();

// The seek bar's previews (show/previews.h): read from `path` on a thread of
// their own (the first call; later ones do nothing); a cell's top-left pixel
// (rows `pitch` pixels apart) once they are there, else null.
void player_previews_load(const std::string& path);
const std::uint32_t* player_preview_cell(int k, int* pitch);
void player_previews_release();

// The window: what the start-up line says of it ("a window of 816x612 on
// wayland", "full screen 1366x768 on x11 (Wayland cannot be used: ...)", with
// its own lines before it for a window made smaller or a screen not there),
// its size on its screen (out of full screen), and a line once it has kept a
// new size for a moment (window.cpp).
std::string player_window_words();
ShellWindowSize player_window_size();
void player_window_watch();

// Shows a short message on screen for about a second.
void player_message(const std::string& text);
// True once, when the message's time is up: it is taken off (the picture
// under it is to be drawn again).
bool player_message_expired();

// The overlay and the message, over the frame just drawn.
void player_overlay_draw(IDirect3DDevice9* device, const FrameClock& clock);
void player_overlay_release();

// The picture shown, without the overlay, written as skumring-T.png; the
// file's name, or "" with the reason in `error`.
std::string player_screenshot(std::string* error);

#if defined(__EMSCRIPTEN__)
// The page's controller (page_bindings.cpp): runs the commands the page has
// queued, before a frame is drawn; tells the page the status, after it is shown.
void player_page_commands();
void player_page_status();
#endif

// Figures: a frame interval shown, and the summary --stats prints.
void player_figures_note_interval(double ms);
void player_figures_print();
// Milliseconds since the process started, -1 when unknown.
double player_process_age_ms();
