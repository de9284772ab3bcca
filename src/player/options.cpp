// skumring's command line, and the body's configuration it asks for.
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/command_line.h"
#include "platform/page.h"
#include "player/keys.h"
#include "player/player.h"
#include "shell/shell.h"
#include "show/show.h"
#include "skumring_version.h"

namespace {

const char* const kFooter =
    "MBTN_LEFT_DBL is a double click, MBTN_RIGHT a right click, WHEEL_UP and WHEEL_DOWN the wheel.\n"
    "A screenshot is the picture shown (no overlay) as skumring-T.png, T its exact show time\n"
    "(skumring-record --frames DIR --at T draws the same picture), never over a file that is there\n"
    "(skumring-T-1.png, ...).\n"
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
    "Exit codes: 0 the show ended or was quit, 1 a failure (the reason on standard error),\n"
    "2 a bad command line.\n";

constexpr const char* kUsage =
    "usage: skumring [--window[=WxH] | --fullscreen] [--from S] [--to S] [--loop]\n"
    "                [--resolution WxH|native|auto] [--msaa N] [--anisotropy N]\n"
    "                [--audio OUTPUT] [--headless] [--data PATH] [--screenshots DIR] [--stats]";

constexpr int kSmallestWindow[2] = {160, 120};
constexpr int kLargestWindowSide = 16384;

PlayerCommand usage_error(const CLI::App& app, const std::string& message)
{
    PlayerCommand command;
    command.exit_code = 2;
    command.err = command_line_usage_error(app, message);
    return command;
}

}  // namespace

PlayerCommand player_parse(int argc, const char* const* argv)
{
    PlayerCommand command;
    PlayerOptions& o = command.options;
    CLI::App app{"", "skumring"};
    command_line_describe(app, kUsage,
                          "A real-time audiovisual show. It greets you with a message box, then plays full screen "
                          "with its music, from 0 to 193 seconds.");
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
    std::string resolution, samples, anisotropy;
    app.add_option("--resolution", resolution, std::string(kRenderSizeHelp) + "; " + kRenderWindowSizeHelp)
        ->type_name("WxH|native|auto");
    app.add_option("--msaa", samples, kRenderSamplesHelp)->type_name("N");
    app.add_option("--anisotropy", anisotropy, kRenderAnisotropyHelp)->type_name("N");
    app.add_flag("--stats", o.stats, "at the end, print the start-up time and a frame-time summary to standard error");

    const CommandLineOutcome outcome = command_line_read(app, argc, argv);
    if (outcome.exit_code >= 0) {
        command.exit_code = outcome.exit_code;
        command.out = outcome.out;
        command.err = outcome.err;
        return command;
    }

    using Parse = std::string (*)(const std::string&, RenderRequest*);
    const std::pair<const std::string*, Parse> render_values[] = {
        {&resolution, render_parse_size}, {&samples, render_parse_samples}, {&anisotropy, render_parse_anisotropy}};
    for (const auto& [text, parse] : render_values)
        if (!text->empty())
            if (const std::string error = parse(*text, &o.render); !error.empty())
                return usage_error(app, error);
    o.window = window->count() > 0;
    if (o.window && !window_text.empty() &&
        (!render_parse_wxh(window_text, &o.window_width, &o.window_height) || o.window_width < kSmallestWindow[0] ||
         o.window_height < kSmallestWindow[1] || o.window_width > kLargestWindowSide ||
         o.window_height > kLargestWindowSide))
        return usage_error(app, "--window: the size must be WxH, from 160x120 to 16384x16384: " + window_text);
    const double end = kShowEnd;
    if (from->count() && !(std::isfinite(o.from) && o.from >= 0 && o.from < end))
        return usage_error(app, "--from: the show plays from 0 to 193 seconds: " + std::to_string(o.from));
    if (to->count()) {
        if (!(std::isfinite(o.to) && o.to > 0 && o.to <= end))
            return usage_error(app, "--to: the show plays from 0 to 193 seconds: " + std::to_string(o.to));
        if (o.to <= o.from)
            return usage_error(app, "--to must lie after --from");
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
    // native and auto: the body sets the size once the window is there, the
    // player again whenever it changes.
    config.render = options.render;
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
