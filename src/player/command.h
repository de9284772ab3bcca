// What a person, or a program, can ask of the player: one small vocabulary
// for the keys, the pointer and touch, input.conf and the remote interfaces
// (MPRIS, the JSON socket), all handled in one place (player_run), so that a
// key, a click and a remote call can never do different things.
//
// In words, as input.conf and the remote interfaces spell them:
//   seek ±S          S seconds of show time back or forward ("seek -5", "seek +60")
//   seek-to S        the frame at show time S ("seek-to 96.5")
//   section ±1       the next section, or the previous one (the start of this one
//                    when more than two seconds into it)
//   frame-step ±1    one 60 Hz frame forward or back, paused
//   pause, play, toggle-pause
//   mute             sound off and on
//   volume ±N        N percent louder or quieter; volume N: N percent (0 to 100)
//   full-screen      full screen or window
//   overlay          the figures overlay on and off
//   screenshot       the picture shown, as a PNG file
//   quit             end the show
#pragma once

#include <cstdint>
#include <string>

enum class CommandKind {
    seek,        // value: seconds, relative
    seek_to,     // value: show time in seconds
    section,     // value: +1 or -1
    frame_step,  // value: +1 or -1
    pause,
    play,
    toggle_pause,
    mute,
    volume,     // value: percent, relative
    volume_to,  // value: percent, 0 to 100
    full_screen,
    overlay,
    screenshot,
    quit,
};

struct Command {
    CommandKind kind = CommandKind::toggle_pause;
    double value = 0.0;
};

// Reads a command in words. False with the reason in `error` ("unknown
// command …", "seek needs a number of seconds", …) for anything else; the
// text is at most kCommandTextLimit bytes.
constexpr std::size_t kCommandTextLimit = 256;
bool command_parse(const std::string& text, Command* command, std::string* error);
// The words for a command ("seek +5", "volume 70", "toggle-pause").
std::string command_text(const Command& command);

// Show time for people: "1:23" (minutes and whole seconds, truncated).
std::string command_time_text(double seconds);

// What the player is doing: for the controller, the messages on screen and
// the remote interfaces, which compare one reading with the next to tell
// what changed.
struct PlayerStatus {
    bool started = false;  // the show plays (false during the greeting and the loading)
    bool ended = false;    // past its end and not looping: the run is ending
    double position = 0;   // show time of the frame shown, in seconds
    double duration = 0;   // the show time it ends at (193, or --to)
    bool paused = false;
    bool muted = false;
    int volume = 100;  // percent
    int section = 0;   // index of the section shown (show.h)
    bool full_screen = false;
    std::uint64_t seeks = 0;  // counts every jump however made: a change is a seek
};

// What came of a command: done, with the words the screen shows for it
// ("Paused", "+5 s", "Volume 70 %"), or refused, with the reason ("the show
// has not started yet").
struct CommandResult {
    bool done = false;
    std::string message;
};

// How a source of commands reaches the player: the remote interfaces are
// handed this, so that they can be tried against a stand-in.
struct PlayerHost {
    void* user = nullptr;
    CommandResult (*run)(void* user, const Command& command) = nullptr;
    PlayerStatus (*status)(void* user) = nullptr;
};
