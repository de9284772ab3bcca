// The remote control for party screens and exhibitions: a Unix socket that
// speaks mpv's JSON IPC (ipc_protocol.h), so that a playlist system or a
// laptop at the side drives the show as it would drive mpv
// (--input-ipc-server=PATH; nowhere by default).
//
// The socket has no password: its file mode (0600) and its folder (one only
// this user can enter, such as $XDG_RUNTIME_DIR) are its lock. It is made
// under a name of its own beside PATH and moved into place, so that PATH is
// never half made; a PATH that is there is replaced only when it is a socket
// of this user's that nobody answers on (one left behind by a run that was
// killed). At most kIpcClientLimit programs are connected at a time; a line
// longer than kIpcLineLimit, or a client that lets more than
// kIpcOutputLimit bytes of replies and events wait unread, is disconnected.
#pragma once

#include <cstddef>
#include <string>

#include "player/command.h"

struct pollfd;

constexpr int kIpcClientLimit = 16;
constexpr std::size_t kIpcOutputLimit = 256 * 1024;

// Listens at `path` for the host's commands. False, with the reason in
// `error` (a sentence naming the path), when the folder can be entered by
// others, PATH is there and is not a stale socket, or the socket cannot be
// made; nothing is changed then.
bool ipc_open(const std::string& path, const PlayerHost& host, std::string* error);
// Takes new connections, reads and answers what has come, sends the events;
// never waits. Called once a frame.
void ipc_poll();
// What to wait on for ipc_poll to have work (the socket, the connections;
// a connection whose lines wait for the next poll asks to write, which is
// ready at once): fills at most `capacity` entries, returns how many (0 when
// not open).
int ipc_poll_fds(pollfd* fds, int capacity);
// Says "shutdown" to the connections, closes them and removes the socket
// (when it is still the one made here). Does nothing when not open.
void ipc_close();
