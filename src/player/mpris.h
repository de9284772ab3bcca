// The player on the desktop's session bus as an MPRIS 2 media player
// (org.mpris.MediaPlayer2.skumring at /org/mpris/MediaPlayer2): media keys,
// the desktop's player widgets, headset buttons and playerctl reach the show
// through it. Everything it is asked is a command of the player's vocabulary
// (command.h) run through the host it is handed; what it announces it learns
// by comparing one status reading with the last (a seek however made: the
// Seeked signal; the playback status, the volume and the metadata:
// PropertiesChanged). Built on libsystemd's sd-bus, which has no main loop of
// its own: the player calls mpris_poll, which never blocks.
#pragma once

#include <string>

#include "player/command.h"

struct pollfd;

// The bus name and the track's id on it.
constexpr const char* kMprisBusName = "org.mpris.MediaPlayer2.skumring";
constexpr const char* kMprisTrackId = "/net/skumring/show";

// Joins the session bus and asks for the name (one more player already
// holding it: org.mpris.MediaPlayer2.skumring.instancePID). `art_url` is the
// picture the widgets show for the show ("": none). Without a session bus
// the player plays as it is and this says once on standard error why there
// are no media keys; false then.
bool mpris_open(const PlayerHost& host, const std::string& art_url);
// Answers what the bus asks and announces what changed since the last call:
// once a frame, and when a waiting player wakes. Does nothing when closed.
void mpris_poll();
// What to wait on for mpris_poll to have work (the bus connection, for
// reading and, while messages wait to go out, writing): fills at most
// `capacity` entries, returns how many (0 when closed).
int mpris_poll_fds(pollfd* fds, int capacity);
// Leaves the bus (the last changes announced first). Safe to call when closed.
void mpris_close();

// The name the player holds on the bus ("" until the bus daemon has given it).
std::string mpris_bus_name();

// The show's picture for the widgets: the icon an install puts in its shared
// files (shell_share_dir), icons/hicolor/256x256/apps/skumring.png, as a
// file:// URL; "" when there is none.
std::string mpris_art_url(const std::string& share_dir);
