// The player's commands, handled in one place: whatever asks (a key, the
// pointer, input.conf, a remote interface), the same command does the same.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sound.h"
#include "platform/dsound.h"
#include "player/keys.h"
#include "player/player.h"
#include "player/player_state.h"
#include "show/seek.h"
#include "show/show.h"

namespace {

// Carries out a Command against the running show. player_run is the way in: player_input passes it
// what an input is bound to, and player_host wraps it for the remote interfaces. Quit and the
// started and ended checks come first, then a switch hands the work to a helper or does it on the
// spot. Positions are sound cursors, counted at kSoundRate; jumps go through player_request_seek
// and pausing through set_paused. The outcome comes back as a CommandResult, while player_status
// gives a reading of the shared player state.
constexpr double kSectionGrace = 2.0;  // section -1 within this of a section's start goes to the one before

double time_of(std::int64_t cursor) { return static_cast<double>(show_cursor_time(cursor)); }

std::int64_t last_cursor() { return show_cursor_for_time(player_end_time()); }

std::int64_t clamp_cursor(std::int64_t cursor) { return std::clamp<std::int64_t>(cursor, 0, last_cursor()); }

std::string position_text(std::int64_t cursor)
{
    return command_time_text(time_of(cursor)) + " / " + command_time_text(player_end_time());
}

// Worked out from the cue before the section's first one. A section that begins with cue 0 has
// none before it, so it starts at cursor 0 and the table is not read at -1.
std::int64_t section_cursor(int index)
{
    const ShowSection& s = show_section_at(index);
    return s.first_cue == 0 ? 0 : show_cursor_after(cue_table[s.first_cue - 1]);
}

void set_paused(bool paused)
{
    // Repeating the present state does nothing: a second pause must not move paused_cursor or
    // touch the music again.
    if (paused == player.paused)
        return;
    player.paused = paused;
    if (paused) {
        player.paused_cursor = player.last_cursor;
        music_pause();
    } else {
        music_start();
    }
    if (player.presented)
        player_keep_screen_awake(!paused);
    player.skip_interval = true;
}

CommandResult done(const std::string& message) { return CommandResult{true, message}; }
CommandResult refused(const std::string& reason) { return CommandResult{false, reason}; }

CommandResult seek_to_cursor(std::int64_t cursor, const std::string& what)
{
    // A target before 0 or past the end lands on that end instead of being refused. The message
    // reads seek_cursor back, so the request has to come first.
    player_request_seek(clamp_cursor(cursor));
    return done(what.empty() ? position_text(player.seek_cursor) : what + "  " + position_text(player.seek_cursor));
}

CommandResult step_frame(int direction)
{
    // Frames of the 60 Hz grid a seek assumes: the recorder's stills at 60 frames a second.
    const std::int64_t cursor = player_current_cursor();
    std::int64_t n = kSeekGrid.frame_at(cursor);
    // The new frame must lie strictly beyond the cursor, or the step would show the same one
    // again. With the cursor between frames 10 and 11, a step forward goes to 11 and one back to
    // 10; exactly on 10, they go to 11 and 9.
    if (direction > 0) {
        while (kSeekGrid.cursor(n) <= cursor)
            ++n;
    } else {
        while (n > 0 && kSeekGrid.cursor(n) >= cursor)
            --n;
        if (kSeekGrid.cursor(n) >= cursor)
            return refused("this is the first frame");
    }
    const std::int64_t target = kSeekGrid.cursor(n);
    if (target > last_cursor())
        return refused("this is the last frame");
    // Only after both refusals, so that a step that cannot be made leaves a playing show playing.
    set_paused(true);
    player_request_seek(target);
    char text[64];
    std::snprintf(text, sizeof text, "Frame %.3f", time_of(target));
    return done(text);
}

CommandResult change_section(int direction)
{
    const std::int64_t cursor = player_current_cursor();
    const double t = time_of(cursor);
    const int index = show_section_index(cue_advance(0, show_cursor_time(cursor)));
    int target = index + direction;
    // Ten seconds into section 3, -1 goes to the start of 3; one second in, it goes to 2. The
    // grace lets repeated presses walk back through the sections instead of landing on the same
    // start each time.
    if (direction < 0 && t - static_cast<double>(show_section_start(show_section_at(index))) > kSectionGrace)
        target = index;
    if (target >= show_section_count())
        return refused("this is the last section");
    target = std::max(target, 0);
    // The end time may lie before a later section's start. Clamping, as a plain seek does, would
    // jump to the end, so this refuses instead.
    if (section_cursor(target) > last_cursor())
        return refused("the show ends before the next section");
    player_request_seek(section_cursor(target));
    return done(show_section_at(target).name);
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+g s", seconds);
    return text;
}

// Clamped before it is handed on, so a change of +10 from 95 gives 100. The message reads the
// level back from the output rather than repeating the request.
CommandResult set_volume(double percent)
{
    // The mixer scales what is handed to the sound output; the show's clock and a recording are untouched.
    platform_audio_set_volume(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
    return done("Volume " + std::to_string(platform_audio_volume()) + " %");
}

}  // namespace

int player_section_at(double t) { return show_section_index(cue_advance(0, static_cast<float>(t))); }

CommandResult player_run(const Command& command)
{
    shell_request_redraw();  // what it changes may show: a message, the overlay, a paused picture
    // Ahead of the checks below, so the player can be quit before the show has started and after
    // it has ended.
    if (command.kind == CommandKind::quit) {
        PostQuitMessage(0);
        return done("Quitting");
    }
    if (!player.started)
        return refused("the show has not started yet");
    if (player.ended)
        return refused("the show has ended");
    switch (command.kind) {
    case CommandKind::seek: {
        const std::int64_t step = std::llround(command.value * static_cast<double>(kSoundRate));
        return seek_to_cursor(player_current_cursor() + step, seconds_text(command.value));
    }
    case CommandKind::seek_to: return seek_to_cursor(show_cursor_for_time(command.value), "");
    case CommandKind::section: return change_section(command.value < 0 ? -1 : 1);
    case CommandKind::frame_step: return step_frame(command.value < 0 ? -1 : 1);
    case CommandKind::pause: set_paused(true); return done("Paused");
    case CommandKind::play: set_paused(false); return done("Playing");
    // set_paused has already run when the text is chosen, so it names the new state.
    case CommandKind::toggle_pause: set_paused(!player.paused); return done(player.paused ? "Paused" : "Playing");
    case CommandKind::mute:
        platform_audio_set_muted(!platform_audio_muted());
        return done(platform_audio_muted() ? "Muted" : "Sound on");
    case CommandKind::volume: return set_volume(platform_audio_volume() + command.value);
    case CommandKind::volume_to: return set_volume(command.value);
    case CommandKind::full_screen:
        if (!display.window || platform_headless())
            return refused("there is no window");
        player_toggle_full_screen();
        return done(player.full_screen ? "Full screen" : "Window");
    case CommandKind::overlay:
        if (player_options.kiosk)
            return refused("no overlay in kiosk mode");
        player.overlay = !player.overlay;
        return done(player.overlay ? "Overlay on" : "Overlay off");
    case CommandKind::screenshot: {
        // Where it went (or why not) is said on standard error too, for whoever started the player.
        std::string error;
        const std::string path = player_screenshot(&error);
        if (path.empty())
            std::fprintf(stderr, "skumring: no screenshot: %s\n", error.c_str());
        else
            std::fprintf(stderr, "skumring: screenshot %s\n", path.c_str());
        std::fflush(stderr);
        if (path.empty())
            return refused("No screenshot: " + error);
        return done("Screenshot " + path.substr(path.find_last_of('/') + 1));
    }
    case CommandKind::quit: break;
    }
    return refused("unknown command");
}

void player_keep_screen_awake(bool playing)
{
    // ES_CONTINUOUS makes the setting last until this thread's next such call; given alone it
    // drops the demand for the display, so the screen may sleep again.
    SetThreadExecutionState(playing ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}

PlayerStatus player_status()
{
    PlayerStatus status;
    status.started = player.started;
    status.ended = player.ended;
    status.position = time_of(player_current_cursor());
    status.duration = player_end_time();
    status.paused = player.paused;
    status.muted = platform_audio_muted();
    status.volume = platform_audio_volume();
    status.section = show_section_index(cue_advance(0, show_cursor_time(player_current_cursor())));
    status.full_screen = player.full_screen;
    status.seeks = player.seeks;
    return status;
}

PlayerHost player_host()
{
    PlayerHost host;
    // Lambdas without captures turn into the plain function pointers PlayerHost holds. Both ignore
    // user, which stays null, since the state they reach is global.
    host.run = [](void*, const Command& command) { return player_run(command); };
    host.status = [](void*) { return player_status(); };
    return host;
}

void player_input(PlayerInput input)
{
    // An input with no binding does nothing; otherwise the message is shown whether the command
    // was done or refused.
    if (const Command* command = keys_binding(input))
        player_message(player_run(*command).message);
}
