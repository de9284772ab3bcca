// The player: skumring's own command line, what it says at start-up, the keys
// while the show plays (pause, seek, full screen, mute, overlay) and the
// run's figures. It runs the program body (shell.h) with its configuration
// and hooks, as the recorder does with its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "player/command.h"
#include "player/keys.h"
#include "shell/shell.h"

struct PlayerOptions {
    bool window = false;   // a decorated, resizable window instead of full screen
    int window_width = 0;  // its size (0: fitted to the screen, shell_window_fit)
    int window_height = 0;
    int screen = 0;     // --screen: the screen to play on (0 the first)
    double from = 0.0;  // seconds of music to start at
    double to = -1.0;   // frame time to end at; below 0: the show's end
    bool loop = false;  // start again at --from after the end
    std::string audio;  // "", "sdl", "virtual" or "none"
    bool headless = false;
    std::string data;         // --data as given
    std::string screenshots;  // --screenshots: the folder for S and F12 (default: the working folder)
    // --resolution, --msaa, --anisotropy: how the picture is drawn.
    RenderRequest render;
    bool stats = false;
    std::string ipc_server;  // --input-ipc-server: the remote control's socket ("": none)
    int volume = 100;        // --volume: percent at the start
    bool greeting = true;    // --no-greeting turns the greeting box off
    // --kiosk, for exhibitions: no cursor, controller, overlay or messages, no
    // keys but Escape and q, and round and round (--loop).
    bool kiosk = false;
    // The on-screen controller for the mouse and touch (controller.h); the
    // page has its own in the browser.
#if defined(__EMSCRIPTEN__)
    bool controller = false;
#else
    bool controller = true;
#endif
};

// What the command line asked for; exit_code is -1 to run the show, else the
// process's exit code (help or version printed: 0; a usage error: 2).
struct PlayerCommand {
    PlayerOptions options;
    int exit_code = -1;
    std::string out;  // for standard output (help, version)
    std::string err;  // for standard error (the error line and the usage hint)
    // From the settings files (settings.h): the bad lines, named, for
    // standard error, and input.conf's bindings.
    std::string notes;
    std::vector<std::pair<PlayerInput, Command>> bindings;
};
// Reads the settings files (unless --no-config is given), then the command
// line over them.
PlayerCommand player_parse(int argc, const char* const* argv);

// skumring's main: parses, prepares and runs the show; returns the exit code.
int player_main(int argc, char** argv);

// The options of the run in progress.
extern PlayerOptions player_options;

// The body's configuration and hooks for the options (the environment's
// configuration with the options over it). The hooks act on the player's own
// state (player.cpp).
ShellConfig player_config(const PlayerOptions& options, const ShellConfig& environment);
ShellHooks player_hooks();
// Where the content was taken from, and why none was found ("" when it was);
// for the messages of a failed load.
void player_set_content(const ShellContent& found, const std::string& missing);

// Runs a command (command.h): the one place where keys, the pointer,
// input.conf and the remote interfaces act on the show.
CommandResult player_run(const Command& command);
// What the player is doing now.
PlayerStatus player_status();
// The two above, for a remote interface.
PlayerHost player_host();
// A key or button: runs what it is bound to (keys.h) and shows the message.
void player_input(PlayerInput input);
