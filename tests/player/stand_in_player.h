// A stand-in for the player behind the remote interfaces: its status, which
// the commands it is given change as the player's would (seeks kept within
// the show, pause, volume, mute, sections), the commands it was given, and
// the player's refusal while the show has not started.
#pragma once

#include <vector>

#include "player/command.h"

struct StandInPlayer {
    PlayerStatus status;
    std::vector<Command> commands;  // every command given, refused or done
    bool quit = false;
};

// A show of 193 s playing at 100 s, in section 4, volume 80, started.
StandInPlayer stand_in_player();
PlayerHost stand_in_host(StandInPlayer* player);
