// The player: skumring's own command line, what it says at start-up, the keys
// while the show plays (pause, seek, full screen, mute, overlay) and the
// run's figures. The recorder runs the same program body without it: then
// every function here leaves the show exactly as it was.
#pragma once

#include <string>
#include <vector>

#include "device/d3d9.h"
#include "platform/win32.h"
#include "shell/cue.h"

struct PlayerOptions {
    bool active = false;  // the player runs the show (skumring's own main)
    bool window = false;  // a decorated, resizable window instead of full screen
    int window_width = 1280;
    int window_height = 960;
    double from = 0.0;  // seconds of music to start at
    double to = -1.0;   // frame time to end at; below 0: the show's end
    bool loop = false;  // start again at --from after the end
    std::string audio;  // "", "sdl", "virtual" or "none"
    bool headless = false;
    std::string data;  // --data as given
    bool stats = false;
};

// What the command line asked for; exit_code is -1 to run the show, else the
// process's exit code (help or version printed: 0; a usage error: 2).
struct PlayerCommand {
    PlayerOptions options;
    int exit_code = -1;
    std::string out;  // for standard output (help, version)
    std::string err;  // for standard error (the error line and the usage hint)
};
PlayerCommand player_parse(int argc, const char* const* argv);

// Where the show's content is looked for without --data, in this order.
std::vector<std::string> player_data_candidates(const std::string& program_dir);
// Chooses the content source from --data or the candidates: sets the data
// layer's sources and returns "" or, when nothing is found, the reason.
std::string player_choose_data(const PlayerOptions& options, const std::string& program_dir);
// The folder of the running program (/proc/self/exe), "" when unknown.
std::string player_program_dir();

// skumring's main: parses, prepares and runs the show; returns the exit code.
int player_main(int argc, char** argv);

extern PlayerOptions player_options;
// Where the content was taken from, for messages; why none was found ("" when
// it was).
extern std::string player_data_description;
extern std::string player_data_missing;

// --- called by the program body (all no-ops unless the player is active) ---
// The window the device is made with: full screen or not.
bool player_full_screen();
// After the greeting box closed (its time is not start-up time).
void player_greeting_answered(double seconds_open);
// The device and sound are made: the start-up line.
void player_started();
// Content is loaded: the start state is remembered and --from applied.
void player_content_loaded();
// A failure that ends the run: one more line on stderr that says why (the
// shell's failure note while the player runs).
void player_failure_note(const char* message);

// --- called by the main loop ---
// Before a frame: applies pending seeks, pause and resume; returns the music
// time the frame is drawn at.
float player_frame_music();
// After timeline_draw: the end of the show (quit, or loop), the overlay.
void player_frame_drawn(IDirect3DDevice9* device, const FrameClock& clock);
// After Present.
void player_frame_presented();
// A key message (WM_KEYDOWN or WM_SYSKEYDOWN).
void player_key(UINT message, WPARAM key, LPARAM flags);
// The main loop has ended: --stats figures.
void player_finished();
