// The browser build: a page has no Unix sockets, so no remote control.
#include "player/ipc.h"

bool ipc_open(const std::string&, const PlayerHost&, std::string* error)
{
    *error = "there is no remote control in the browser";
    return false;
}

void ipc_poll() {}

int ipc_poll_fds(pollfd*, int) { return 0; }

void ipc_close() {}
