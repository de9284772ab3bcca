// skumring's command line, and the body's configuration it asks for.
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/command_line.h"
#include "platform/page.h"
#include "player/ipc.h"
#include "player/keys.h"
#include "player/player.h"
#include "player/settings.h"
#include "shell/shell.h"
#include "show/show.h"
#include "skumring_version.h"

namespace {

// Turns the command line and the two settings files into the player's options, key bindings and
// shell configuration, and starts the show. player_parse lays the values over each other in a
// fixed order: the defaults, then skumring.conf, then the command line, with input.conf read last
// for the bindings. The command line and the lines of skumring.conf both go through read_words, so
// they share names and checks. Parsing gathers its text and exit code in a PlayerCommand;
// player_main prints them, stores the options in player_options, opens the remote control and
// hands over to shell_run.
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
    "\n";

// Comes after kFiles in the help, although it is defined before it; the OptionWords constructor
// puts the parts together.
const char* const kFooterEnd =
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

constexpr const char* kFiles =
    "Files:\n"
    "  ~/.config/skumring/skumring.conf  options, one a line as option=value (or a flag alone) with the command "
    "line's names without --: resolution=native, msaa=4, loop, screenshots=~/Pictures (~ is the home folder); "
    "# starts a comment; the command line goes over the file\n"
    "  ~/.config/skumring/input.conf     keys, one a line as KEY COMMAND with the names and commands above (RIGHT "
    "seek +10, p screenshot, Alt+ENTER full-screen), in place of what the key did or as a key more\n"
    "\n"
    "Settings: both files are in $XDG_CONFIG_HOME/skumring where XDG_CONFIG_HOME is set. A bad line in\n"
    "either is named with its file and line number on standard error and left out; --no-config reads\n"
    "neither.\n"
    "\n";

constexpr const char* kUsage =
    "usage: skumring [--window[=WxH] | --fullscreen] [--screen N] [--from S] [--to S] [--loop]\n"
    "                [--resolution WxH|native|auto] [--msaa N] [--anisotropy N]\n"
    "                [--audio OUTPUT] [--headless] [--data PATH] [--screenshots DIR] [--stats]\n"
    "                [--volume N] [--input-ipc-server PATH] [--kiosk] [--no-greeting] [--no-config]";

// Spelled once because three places must agree: the option's definition, the scan in
// asks_no_config and the refusal in read_options_file.
constexpr const char* kNoConfig = "--no-config";

// read_words spells these limits out again in its message for a bad --window, so both have to
// change together.
constexpr int kSmallestWindow[2] = {160, 120};
constexpr int kLargestWindowSide = 16384;
constexpr int kLargestScreen = 63;

// skumring's options, as the command line and skumring.conf give them: words
// read over options that may hold values already (the file's).
struct OptionWords {
    // Holds references to members below and to the PlayerOptions given to the constructor, so an
    // OptionWords must stay where it was built and must not be used after those options are gone.
    CLI::App app{"", "skumring"};
    std::string window_text, resolution, samples, anisotropy;
    bool full_screen = false;
    bool no_config = false;
    // These pointers are owned by app. read_words asks their count() to tell an option given now
    // from a value the options already held.
    CLI::Option* window = nullptr;
    CLI::Option* full = nullptr;
    CLI::Option* from = nullptr;
    CLI::Option* to = nullptr;
    CLI::Option* screen = nullptr;

    explicit OptionWords(PlayerOptions& o);
};

OptionWords::OptionWords(PlayerOptions& o)
{
    command_line_describe(app, kUsage,
                          "A real-time audiovisual show. It greets you with a message box, then plays full screen "
                          "with its music, from 0 to 193 seconds.");
    app.set_version_flag("--version", "skumring " SKUMRING_VERSION_TEXT);
    app.footer("Keys while it plays:\n" + keys_help() + "\n" + kFooter + kFiles + kFooterEnd);
    // expected(0, 1) allows --window without a size, which leaves window_text empty; read_words
    // then keeps the size the options already hold.
    window = app.add_option("--window", window_text,
                            "a decorated, resizable window of W x H pixels instead of full screen, in the middle of "
                            "the screen (default: the largest 4:3 size within four fifths of the screen, at most "
                            "1280x960; a size larger than the screen is made smaller); the picture keeps its shape "
                            "with black bars")
                 ->expected(0, 1)
                 ->type_name("[=WxH]");
    full = app.add_flag("--fullscreen", full_screen, "full screen (the default)");
    // Rules out the pair within one reading only. A window line in skumring.conf and --fullscreen
    // on the command line are read by separate OptionWords, and there the command line wins.
    window->excludes(full);
    screen = app.add_option("--screen", o.screen,
                            "the screen to play on, full screen or in a window: 0 the first, 1 the second, ... "
                            "(default 0)")
                 ->type_name("N");
    from = app.add_option("--from", o.from, "start S seconds into the show (music and picture)")->type_name("S");
    to = app.add_option("--to", o.to, "end S seconds into the show")->type_name("S");
    app.add_flag("--loop", o.loop, "start again at --from (or 0) after the end (or --to)");
    app.add_option("--audio", o.audio,
                   "sound output: by default the desktop's sound server (PulseAudio or PipeWire), else SDL audio, "
                   "else the virtual clock with a notice; server (the sound server, even without a window), sdl "
                   "(SDL audio, even where there is a sound server), virtual (the clock, no sound), none (as "
                   "virtual, and no sound device is opened)")
        ->check(CLI::IsMember({"server", "sdl", "virtual", "none"}))
        ->type_name("OUTPUT");
    app.add_flag("--headless", o.headless, "no window even with a display (the picture is drawn off screen)");
    app.add_option("--data", o.data, "the content: a data.dat file, or a data folder (or one holding data.dat)")
        ->check(CLI::ExistingPath)
        ->type_name("PATH");
    app.add_option("--screenshots", o.screenshots,
                   "the folder screenshots (S, F12) are written to (default: the working folder)")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    app.add_option("--resolution", resolution, std::string(kRenderSizeHelp) + "; " + kRenderWindowSizeHelp)
        ->type_name("WxH|native|auto");
    app.add_option("--msaa", samples, kRenderSamplesHelp)->type_name("N");
    app.add_option("--anisotropy", anisotropy, kRenderAnisotropyHelp)->type_name("N");
    app.add_option("--input-ipc-server", o.ipc_server,
                   "remote control: mpv's JSON IPC on a Unix socket made at PATH (mode 0600; its folder must be "
                   "one only you can enter, such as $XDG_RUNTIME_DIR), removed at the end")
        ->type_name("PATH");
    app.add_option("--volume", o.volume, "the volume at the start, 0 to 100 percent (default 100); 9 and 0 change it")
        ->check(CLI::Range(0, 100).description(""))
        ->type_name("N");
    app.add_flag(
        "--no-greeting", [&o](std::int64_t) { o.greeting = false; },
        "start without the greeting box (the show's own greeting is shown otherwise)");
    // Only the flag is stored here; player_parse draws the consequences for looping and the
    // controller once both sources are read.
    app.add_flag("--kiosk", o.kiosk,
                 "for exhibitions: no cursor, controller, overlay or messages, no keys but Escape and q, and "
                 "round and round as --loop (the greeting stays unless --no-greeting); remote control still works");
    app.add_flag("--stats", o.stats, "at the end, print the start-up time and a frame-time summary to standard error");
    app.add_flag(kNoConfig, no_config, "read neither settings file (skumring.conf, input.conf; see Files)");
}

// What reading words came to: exit_code -1 when they are good, else 0 with
// `out` (help, version) or 2 with the one line that says what is wrong.
struct Reading {
    int exit_code = -1;
    std::string out;
    std::string message;
    // Tells that the words just read held --from; o.from alone cannot, since it may carry the
    // file's value. player_parse needs this to decide which of two clashing times gives way.
    bool from_given = false;
    bool to_given = false;
};

// Works in two steps: CLI11 stores what it can check by itself, then the code here checks the
// values that need more. An error may leave o partly changed, so a caller that goes on afterwards
// must read into a copy, as read_options_file does.
Reading read_words(int argc, const char* const* argv, PlayerOptions& o)
{
    OptionWords words(o);
    const CommandLineOutcome outcome = command_line_read(words.app, argc, argv);
    Reading reading;
    if (outcome.exit_code >= 0) {
        reading.exit_code = outcome.exit_code;
        reading.out = outcome.out;
        reading.message = outcome.message;
        return reading;
    }
    auto bad = [&](const std::string& message) {
        reading.exit_code = 2;
        reading.message = message;
        return reading;
    };
    using Parse = std::string (*)(const std::string&, RenderRequest*);
    // Each parser stores its value in o.render and returns an empty string, or returns the reason
    // it refuses the text. The first refusal ends the reading, so a single error is reported.
    const std::pair<const std::string*, Parse> render_values[] = {{&words.resolution, render_parse_size},
                                                                  {&words.samples, render_parse_samples},
                                                                  {&words.anisotropy, render_parse_anisotropy}};
    for (const auto& [text, parse] : render_values)
        if (!text->empty())
            if (const std::string error = parse(*text, &o.render); !error.empty())
                return bad(error);
    if (words.full->count())
        o.window = false;
    if (words.window->count()) {
        o.window = true;
        int w = 0, h = 0;
        // 640x100 is refused for its height and 20000x600 for its width. A bare --window skips the
        // test and keeps an earlier size: with window=800x600 in the file, it stays 800x600.
        if (!words.window_text.empty() && (!render_parse_wxh(words.window_text, &w, &h) || w < kSmallestWindow[0] ||
                                           h < kSmallestWindow[1] || w > kLargestWindowSide || h > kLargestWindowSide))
            return bad("--window: the size must be WxH, from 160x120 to 16384x16384: " + words.window_text);
        if (!words.window_text.empty()) {
            o.window_width = w;
            o.window_height = h;
        }
    }
    if (words.screen->count() && (o.screen < 0 || o.screen > kLargestScreen))
        return bad("--screen: the screens are counted from 0 (the first) to " + std::to_string(kLargestScreen) + ": " +
                   std::to_string(o.screen));
    const double end = kShowEnd;
    reading.from_given = words.from->count() > 0;
    reading.to_given = words.to->count() > 0;
    // The start may be 0 but must lie before the show's end, and --to may be the end but not 0.
    // Whether the two fit each other is not tested here: one may come from the file and the other
    // from the command line, so callers ask to_after_from once both are in place.
    if (reading.from_given && !(std::isfinite(o.from) && o.from >= 0 && o.from < end))
        return bad("--from: the show plays from 0 to 193 seconds: " + std::to_string(o.from));
    if (reading.to_given && !(std::isfinite(o.to) && o.to > 0 && o.to <= end))
        return bad("--to: the show plays from 0 to 193 seconds: " + std::to_string(o.to));
    return reading;
}

// A negative to stands for no end given, which goes with any start. Equal times are refused: from
// 30 with to 30 would play nothing.
bool to_after_from(const PlayerOptions& o) { return o.to < 0 || o.to > o.from; }

// Where --from and --to came from when a settings line gave them ("" for
// the command line or nobody).
struct Origins {
    std::string from, to;
};

// index counts from 0 and editors count from 1, so index 11 of skumring.conf is shown as
// skumring.conf:12.
std::string where(const SettingsFile& file, std::size_t index)
{
    return file.path + ":" + std::to_string(index + 1) + ": ";
}

void note(std::string* notes, const std::string& text) { *notes += "skumring: " + text + "\n"; }

// Each line of a settings file through `take`, which returns "" when it took
// the line (or there was nothing on it) or why it did not: that is noted with
// the file and the line number.
template <typename Take> void read_lines(const SettingsFile& file, std::string* notes, Take take)
{
    // A problem with the file as a whole does not end the reading: whatever lines it did yield are
    // still taken.
    if (!file.problem.empty())
        note(notes, file.problem);
    for (std::size_t i = 0; i < file.lines.size(); ++i)
        if (const std::string problem = take(i, file.lines[i]); !problem.empty())
            note(notes, where(file, i) + problem + "; the line is left out");
}

// skumring.conf over the defaults: each line is taken whole or not at all.
void read_options_file(const SettingsFile& file, PlayerOptions& o, Origins& origins, std::string* notes)
{
    read_lines(file, notes, [&](std::size_t i, const std::string& line) -> std::string {
        SettingsOption option;
        if (std::string problem = settings_option_line(line, &option); !problem.empty() || option.empty)
            return problem;
        const std::string word = "--" + option.name;
        // Help and version would come back with exit code 0 and no message, which the code below
        // would take for a good line. --no-config would come too late, with the file already being
        // read.
        if (word == "--help" || word == "--version" || word == kNoConfig)
            return option.name + " belongs on the command line";
        PlayerOptions trial = o;
        if (!OptionWords(trial).app.get_option_no_throw(word))
            return "unknown option " + option.name;
        std::string value = option.value;
        // On a command line the shell turns ~ into the home folder. Nothing does that for a file,
        // so options that hold paths get it here, and a new path option has to join this list.
        if (option.name == "data" || option.name == "screenshots" || option.name == "input-ipc-server")
            value = settings_expand_home(value);
        // Joining name and value in one argument keeps the value whole, spaces included: msaa=4
        // becomes --msaa=4, and screenshots=/home/a b needs no quotes. args points into arg, so
        // arg has to live until read_words returns.
        const std::string arg = option.has_value ? word + "=" + value : word;
        const char* args[] = {"skumring", arg.c_str()};
        const Reading reading = read_words(2, args, trial);
        if (reading.exit_code >= 0)
            return reading.message;
        // The line that makes the pair impossible is the one dropped: after to=40, a line from=50
        // is refused and to stays 40.
        if (!to_after_from(trial))
            return "to must lie after from";
        if (reading.from_given)
            origins.from = where(file, i) + line;
        if (reading.to_given)
            origins.to = where(file, i) + line;
        o = trial;
        return "";
    });
}

// input.conf: bindings, each line whole or not at all.
void read_input_file(const SettingsFile& file, std::vector<std::pair<PlayerInput, Command>>* bindings,
                     std::string* notes)
{
    read_lines(file, notes, [&](std::size_t, const std::string& line) -> std::string {
        SettingsBinding binding;
        std::string problem = settings_binding_line(line, &binding);
        PlayerInput input = 0;
        Command command;
        // Each step runs only when the one before it succeeded. An empty line ends the chain
        // without a reason, which read_lines takes as nothing wrong.
        if (!problem.empty() || binding.empty || !keys_input_from_name(binding.key, &input, &problem) ||
            !command_parse(binding.command, &command, &problem))
            return problem;
        bindings->emplace_back(input, command);
        return "";
    });
}

// --no-config among the options (before a "--").
bool asks_no_config(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == kNoConfig)
            return true;
    }
    return false;
}

}  // namespace

PlayerCommand player_parse(int argc, const char* const* argv)
{
    PlayerCommand command;
    PlayerOptions& o = command.options;
    const bool no_config = asks_no_config(argc, argv);
    // An empty folder, whether from --no-config or from settings_folder, skips both files.
    const std::string folder = no_config ? std::string() : settings_folder();
    Origins origins;
    if (!folder.empty())
        read_options_file(settings_read(folder + "/skumring.conf"), o, origins, &command.notes);
    const Reading reading = read_words(argc, argv, o);
    if (reading.exit_code >= 0) {
        command.exit_code = reading.exit_code;
        command.out = reading.out;
        if (reading.exit_code != 0)
            command.err = "skumring: " + reading.message + "\n" + command_line_hint("skumring");
        return command;
    }
    // The lines kept from the file passed this same test, so a clash here involves a time from the
    // command line. With to=40 in the file, --from 60 puts to back to its default and adds a note;
    // with --from 60 --to 40 neither can give way and the exit code is 2.
    if (!to_after_from(o)) {
        // The command line goes over the file: a time from the file that does
        // not go with one from the command line is left out.
        if (reading.from_given && !reading.to_given && !origins.to.empty()) {
            note(&command.notes, origins.to + ": left out: --to must lie after --from");
            o.to = PlayerOptions{}.to;
        } else if (reading.to_given && !reading.from_given && !origins.from.empty()) {
            note(&command.notes, origins.from + ": left out: --to must lie after --from");
            o.from = PlayerOptions{}.from;
        } else {
            // Throws away everything gathered so far, the options and notes included, so that the
            // error is all that player_main prints.
            command = PlayerCommand{};
            command.exit_code = 2;
            command.err = "skumring: --to must lie after --from\n" + command_line_hint("skumring");
            return command;
        }
    }
    // Applied after both sources are merged, so kiosk works from either and no other option can
    // undo these two values.
    if (o.kiosk) {
        o.loop = true;
        o.controller = false;
    }
    if (!folder.empty())
        read_input_file(settings_read(folder + "/input.conf"), &command.bindings, &command.notes);
    return command;
}

ShellConfig player_config(const PlayerOptions& options, const ShellConfig& environment)
{
    ShellConfig config = environment;
    // Either the environment or the options can ask for headless, and neither can take it back.
    config.headless = config.headless || options.headless;
    // Without a choice in the options the environment's stays. virtual and none select the same
    // output here.
    if (options.audio == "server")
        config.audio = PlatformAudioOutput::server;
    else if (options.audio == "sdl")
        config.audio = PlatformAudioOutput::sdl;
    else if (options.audio == "virtual" || options.audio == "none")
        config.audio = PlatformAudioOutput::virtual_output;
    // Set in both cases, so the options decide whatever the environment held; the size is copied
    // only when there is a window to use it.
    config.full_screen = !options.window;
    config.screen = options.screen;
    if (options.window) {
        config.window_width = options.window_width;
        config.window_height = options.window_height;
    }
    // A to that was not given is negative and leaves end_time as it was. from and loop are not
    // passed on here; they stay in player_options.
    if (options.to > 0)
        config.end_time = static_cast<float>(options.to);
    // native and auto: the body sets the size once the window is there, the
    // player again whenever it changes.
    config.render = options.render;
    config.greeting = options.greeting;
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
    std::fputs(command.notes.c_str(), stderr);
    std::fflush(stderr);
    player_options = command.options;
    for (const auto& [input, bound] : command.bindings)
        keys_bind(input, bound);
    // The remote control before anything else: a PATH it cannot use ends the
    // run at once, with no greeting, window or sound opened.
    std::string ipc_error;
    // Ends with 1 rather than 2: the command line was well formed, but the socket could not be
    // opened.
    if (!player_options.ipc_server.empty() && !ipc_open(player_options.ipc_server, player_host(), &ipc_error)) {
        std::fprintf(stderr, "skumring: --input-ipc-server: %s\n", ipc_error.c_str());
        return 1;
    }
    // The environment is read first and the options are laid over it, so --audio sdl wins over
    // SKUMRING_AUDIO=virtual.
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
