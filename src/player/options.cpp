// skumring's command line, and the body's configuration it asks for.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

#include "platform/page.h"
#include "player/ipc.h"
#include "player/keys.h"
#include "player/player.h"
#include "shell/shell.h"
#include "show/show.h"
#include "skumring_version.h"

namespace {

const char* const kFooter =
    "MBTN_LEFT_DBL is a double click, MBTN_RIGHT a right click, WHEEL_UP and WHEEL_DOWN the wheel.\n"
    "Moving the mouse (or a tap) shows the controller: play/pause, sound and volume, the time, full\n"
    "screen, and the seek bar (a click or a drag seeks there; hovering shows the picture at that time,\n"
    "from previews.png beside data.dat).\n"
    "A screenshot is the picture shown (no overlay) as skumring-T.png, T its exact show time\n"
    "(skumring-record --frames DIR --at T draws the same picture), never over a file that is there\n"
    "(skumring-T-1.png, ...).\n"
    "mute mutes the stream at the sound server (its mixer shows it muted); on SDL audio, where there\n"
    "is no sound server, silence is sent.\n"
    "\n"
    "Media keys, the desktop's player widgets and playerctl reach the show over MPRIS 2 on the\n"
    "session bus (org.mpris.MediaPlayer2.skumring). The screensaver is held off from the show's\n"
    "first frame to its end, not while it is paused.\n"
    "\n"
    "Content: the file or folder given with --data, else the first of ./data.dat, ./data, data.dat\n"
    "beside the program, and ../share/skumring/data.dat from the program's folder (an installed one).\n"
    "Drawn larger than 640x480, the pictures come from data-hd.dat beside that data.dat (drawn at\n"
    "twice their size), where it is there.\n"
    "\n"
    "Environment: SKUMRING_HEADLESS=1 (as --headless), SKUMRING_AUDIO=sdl|virtual|none (as --audio),\n"
    "SKUMRING_SPEED=N (the show N times faster than real time, on the virtual output).\n"
    "Without GLIBC_TUNABLES the program starts itself once more with huge pages for its heap\n"
    "(glibc.malloc.hugetlb=1: a faster start); set GLIBC_TUNABLES, even empty, to keep it as it is.\n"
    "\n"
    "Remote control (--input-ipc-server), as mpv's JSON IPC: one JSON object a line, such as\n"
    "{\"command\": [\"seek\", 10, \"relative\"], \"request_id\": 1}, answered with one line\n"
    "({\"error\": \"success\", \"request_id\": 1}, with \"data\" where there is a value). Commands: seek N\n"
    "[relative|absolute|absolute-percent], get_property, set_property (pause, volume, mute, fullscreen,\n"
    "time-pos), observe_property ID NAME, unobserve_property ID, cycle pause, add volume N, add chapter 1,\n"
    "quit, and the command words of input.conf. Properties: time-pos, duration, pause, volume, mute,\n"
    "chapter (the section), chapter-list, and more (playback-time, percent-pos, time-remaining, chapters,\n"
    "fullscreen, eof-reached).\n"
    "\n"
    "Exit codes: 0 the show ended or was quit, 1 a failure (the reason on standard error),\n"
    "2 a bad command line.\n";

PlayerCommand usage_error(const std::string& message)
{
    PlayerCommand command;
    command.exit_code = 2;
    command.err = "skumring: " + message + "\nRun 'skumring --help' for the options and keys.\n";
    return command;
}

bool parse_size(const std::string& text, int* width, int* height)
{
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 160 || h < 120 || w > 16384 || h > 16384)
        return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace

PlayerCommand player_parse(int argc, const char* const* argv)
{
    PlayerCommand command;
    PlayerOptions& o = command.options;
    CLI::App app{"skumring: a real-time audiovisual show. It greets you with a message box, then plays full "
                 "screen with its music, from 0 to 193 seconds.",
                 "skumring"};
    app.set_version_flag("--version", "skumring " SKUMRING_VERSION_TEXT);
    app.footer("Keys while it plays:\n" + keys_help() + "\n" + kFooter);
    std::string window_text;
    CLI::Option* window =
        app.add_option("--window", window_text,
                       "a decorated, resizable window of W x H pixels (default 1280x960) instead of full screen; "
                       "the picture keeps its shape with black bars")
            ->expected(0, 1)
            ->type_name("[=WxH]");
    bool full_screen = false;
    CLI::Option* full = app.add_flag("--fullscreen", full_screen, "full screen (the default)");
    window->excludes(full);
    CLI::Option* from =
        app.add_option("--from", o.from, "start S seconds into the show (music and picture)")->type_name("S");
    CLI::Option* to = app.add_option("--to", o.to, "end S seconds into the show")->type_name("S");
    app.add_flag("--loop", o.loop, "start again at --from (or 0) after the end (or --to)");
    app.add_option("--audio", o.audio,
                   "sound output: sdl (default; the virtual clock with a notice when no device opens), virtual "
                   "(the clock, no sound), none (as virtual, and no sound device is opened)")
        ->check(CLI::IsMember({"sdl", "virtual", "none"}))
        ->type_name("OUTPUT");
    app.add_flag("--headless", o.headless, "no window even with a display (the picture is drawn off screen)");
    app.add_option("--data", o.data, "the content: a data.dat file, or a data folder (or one holding data.dat)")
        ->check(CLI::ExistingPath)
        ->type_name("PATH");
    app.add_option("--screenshots", o.screenshots,
                   "the folder screenshots (S, F12) are written to (default: the working folder)")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    std::string resolution;
    app.add_option("--resolution", resolution,
                   "draw the picture with W x H pixels (4:3: 640x480, 1280x960, 1440x1080, 2560x1920, ...; "
                   "default 640x480, the show's own), or native: the largest 4:3 size of the window's or the "
                   "screen's own pixels, again whenever the window changes size")
        ->type_name("WxH|native");
    app.add_option("--msaa", o.msaa, "anti-aliasing: 2, 4 or 8 samples a pixel (as many as the graphics driver has)")
        ->check(CLI::IsMember({1, 2, 4, 8, 16}))
        ->type_name("N");
    app.add_option("--anisotropy", o.anisotropy,
                   "anisotropic filtering of pictures seen at a slant (the corridors' floors): 2 to 16 samples "
                   "(as many as the graphics driver has; default 1, none)")
        ->check(CLI::Range(1, 16))
        ->type_name("N");
    app.add_option("--input-ipc-server", o.ipc_server,
                   "remote control: mpv's JSON IPC on a Unix socket made at PATH (mode 0600; its folder must be "
                   "one only you can enter, such as $XDG_RUNTIME_DIR), removed at the end")
        ->type_name("PATH");
    app.add_flag("--stats", o.stats, "at the end, print the start-up time and a frame-time summary to standard error");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        command.exit_code = 0;
        command.out = app.help();
        return command;
    } catch (const CLI::CallForVersion& e) {
        command.exit_code = 0;
        command.out = std::string(e.what()) + "\n";
        return command;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    if (resolution == "native") {
        o.native = true;
    } else if (!resolution.empty()) {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(resolution.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 160 || w > 7680 || w % 4 != 0 ||
            h * 4 != w * 3)
            return usage_error("--resolution: WxH of the show's shape, 4:3 with W a multiple of 4, from 160x120 to "
                               "7680x5760, or native: " +
                               resolution);
        o.render_width = w;
        o.render_height = h;
    }
    o.window = window->count() > 0;
    if (o.window && !window_text.empty() && !parse_size(window_text, &o.window_width, &o.window_height))
        return usage_error("--window: the size must be WxH, from 160x120 to 16384x16384: " + window_text);
    const double end = kShowEnd;
    if (from->count() && !(std::isfinite(o.from) && o.from >= 0 && o.from < end))
        return usage_error("--from: the show plays from 0 to 193 seconds: " + std::to_string(o.from));
    if (to->count()) {
        if (!(std::isfinite(o.to) && o.to > 0 && o.to <= end))
            return usage_error("--to: the show plays from 0 to 193 seconds: " + std::to_string(o.to));
        if (o.to <= o.from)
            return usage_error("--to must lie after --from");
    }
    return command;
}

ShellConfig player_config(const PlayerOptions& options, const ShellConfig& environment)
{
    ShellConfig config = environment;
    config.headless = config.headless || options.headless;
    if (options.audio == "sdl")
        config.audio = PlatformAudioOutput::sdl;
    else if (options.audio == "virtual" || options.audio == "none")
        config.audio = PlatformAudioOutput::virtual_output;
    config.full_screen = !options.window;
    if (options.window) {
        config.window_width = options.window_width;
        config.window_height = options.window_height;
    }
    if (options.to > 0)
        config.end_time = static_cast<float>(options.to);
    // native: the player sets the size once the window is there (and again when it changes).
    config.render_width = options.render_width;
    config.render_height = options.render_height;
    config.samples = options.msaa;
    config.anisotropy = static_cast<float>(options.anisotropy);
    return config;
}

int player_main(int argc, char** argv)
{
    PlayerCommand command = player_parse(argc, argv);
    if (command.exit_code >= 0) {
        std::fputs(command.out.c_str(), stdout);
        std::fputs(command.err.c_str(), stderr);
        return command.exit_code;
    }
    player_options = command.options;
    // The remote control before anything else: a PATH it cannot use ends the
    // run at once, with no greeting, window or sound opened.
    std::string ipc_error;
    if (!player_options.ipc_server.empty() && !ipc_open(player_options.ipc_server, player_host(), &ipc_error)) {
        std::fprintf(stderr, "skumring: --input-ipc-server: %s\n", ipc_error.c_str());
        return 1;
    }
    ShellConfig config = player_config(player_options, shell_config_from_environment());
    // Without content the show still starts; its first load then says why (player_set_content).
    const std::string missing = shell_find_content(player_options.data, shell_program_dir(), &config.content);
    player_set_content(config.content, missing);
#if defined(__EMSCRIPTEN__)
    // Started again by the page after a lost WebGL context: no warming.
    if (page_wants_cold_start())
        config.warm = false;
#endif
    return shell_run(config, player_hooks());
}
