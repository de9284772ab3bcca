// The remote control's protocol, without the socket (ipc.h carries it): the
// JSON lines of mpv's IPC, so that scripts written for mpv drive the show.
//
// A request is one JSON object a line:
//   {"command": ["seek", 10, "relative"], "request_id": 1}
// and its reply one line:
//   {"error": "success", "request_id": 1}
// with "data" where there is a value, and an error other than "success"
// otherwise: "invalid parameter" (not JSON, nested too deep, not a command,
// arguments of the wrong type or out of range), "property not found",
// "property unavailable" (the show has not started), "unknown command …",
// or the player's own reason for refusing a command ("the show has not
// started yet"). The request_id is given back as it came (0 without one).
// A line that does not start with "{" is a command in words ("seek 10
// absolute", "cycle pause"), run without a reply; empty lines and lines
// starting with "#" are skipped.
//
// Commands: seek N [relative|absolute|absolute-percent|relative-percent],
// get_property NAME, get_property_string NAME, set_property NAME VALUE (also
// set_property_string and set), observe_property ID NAME,
// unobserve_property ID, and the player's command words (command.h: cycle
// pause, cycle mute, add volume N, add chapter ±1, frame-step, screenshot,
// quit, …). Properties: ipc_property_names(). Events: "property-change" for
// each observed property whose value changed, "seek" after every jump
// however made, "shutdown" when the player ends.
//
// Everything the remote asks goes through the host (PlayerHost): its
// commands through host.run, its readings from host.status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/command.h"

// Bytes of one line with its end: a longer line ends the connection.
constexpr std::size_t kIpcLineLimit = 64 * 1024;
// Arrays and objects inside each other in one request.
constexpr int kIpcDepthLimit = 50;
// Properties one connection observes at a time.
constexpr std::size_t kIpcObserveLimit = 64;

struct IpcObservation {
    std::int64_t id = 0;
    int property = 0;     // its row in the property table
    bool sent = false;    // its first value has gone out
    PlayerStatus last{};  // the reading the last value sent came from
};

// One connection's side of the conversation.
struct IpcSession {
    std::string input;  // bytes received and not yet handled
    std::vector<IpcObservation> observed;
    bool seeks_known = false;  // `seeks` holds a reading
    std::uint64_t seeks = 0;
};

enum class IpcInput {
    idle,      // no complete line waits: more input is welcome
    more,      // complete lines wait (a limit stopped this round)
    too_long,  // a line longer than kIpcLineLimit: end the connection
};

// Handles the complete lines at the start of session->input (removing them),
// until max_lines are done or the replies have added output_budget bytes;
// replies are appended to `out`, a line each.
IpcInput ipc_session_run(IpcSession* session, const PlayerHost& host, std::size_t max_lines, std::size_t output_budget,
                         std::string* out);
// One line, without its end.
void ipc_session_line(IpcSession* session, const std::string& line, const PlayerHost& host, std::string* out);
// The events since the last call, from the reading `status`: the observed
// properties that changed (each one's first value once), and a jump.
void ipc_session_events(IpcSession* session, const PlayerStatus& status, std::string* out);
// The line that says the player ends.
std::string ipc_shutdown_event();
// The properties get_property knows, in the order of their table.
std::vector<std::string> ipc_property_names();
