/*
 * Ties a StandInPlayer to a PlayerHost through the host's user pointer, which run and status cast
 * back, so commands change the same struct that later status calls copy out. The host only borrows
 * that pointer: the StandInPlayer must outlive it and stay where it is. A command is recorded
 * first, and quit is taken before the check for a started show.
 */
#include "stand_in_player.h"

#include <algorithm>
#include <cmath>

namespace {

CommandResult run(void* user, const Command& command)
{
    auto* player = static_cast<StandInPlayer*>(user);
    PlayerStatus& s = player->status;
    player->commands.push_back(command);
    if (command.kind == CommandKind::quit) {
        player->quit = true;
        return {true, "Quitting"};
    }
    if (!s.started)
        return {false, "the show has not started yet"};
    switch (command.kind) {
    case CommandKind::seek:
    case CommandKind::seek_to:
        // A plain seek counts from the position, seek_to from 0: at 100 s, a seek of +100 gives
        // 200 and is held at 193.
        s.position =
            std::clamp((command.kind == CommandKind::seek ? s.position : 0.0) + command.value, 0.0, s.duration);
        ++s.seeks;
        break;
    // Only the sign of the value counts, so 0 steps forward too.
    case CommandKind::section: s.section = std::max(0, s.section + (command.value < 0 ? -1 : 1)); break;
    case CommandKind::pause: s.paused = true; break;
    case CommandKind::play: s.paused = false; break;
    case CommandKind::toggle_pause: s.paused = !s.paused; break;
    case CommandKind::mute: s.muted = !s.muted; break;
    case CommandKind::volume:
    case CommandKind::volume_to:
        s.volume = static_cast<int>(
            std::lround(std::clamp((command.kind == CommandKind::volume ? s.volume : 0) + command.value, 0.0, 100.0)));
        break;
    case CommandKind::full_screen: s.full_screen = !s.full_screen; break;
    default: break;
    }
    return {true, "done"};
}

PlayerStatus status(void* user) { return static_cast<StandInPlayer*>(user)->status; }

}  // namespace

StandInPlayer stand_in_player()
{
    StandInPlayer player;
    player.status.started = true;
    player.status.position = 100;
    player.status.duration = 193;
    player.status.volume = 80;
    player.status.section = 4;
    return player;
}

PlayerHost stand_in_host(StandInPlayer* player)
{
    PlayerHost host;
    host.user = player;
    host.run = run;
    host.status = status;
    return host;
}
