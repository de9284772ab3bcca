// The browser build: a page has no session bus, so no MPRIS.
#include "player/mpris.h"

bool mpris_open(const PlayerHost&, const std::string&) { return false; }

void mpris_poll() {}

int mpris_poll_fds(pollfd*, int) { return 0; }

void mpris_close() {}

std::string mpris_bus_name() { return ""; }

std::string mpris_art_url(const std::string&) { return ""; }
