// skumring's command line as a table: what each line asks for, or its exit
// code and message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "player/player.h"

namespace {

// No settings files but the tests' own (settings_test.cpp).
struct NoSettings : ::testing::Environment {
    // googletest runs this before the first test. The final 1 overwrites a value already in the
    // environment, so a developer's own settings cannot change what the option tables expect.
    void SetUp() override { setenv("XDG_CONFIG_HOME", "/nonexistent/skumring-tests", 1); }
};
// The initializer registers the environment while the program's globals are set up, before the
// tests start. googletest takes ownership and deletes the object, so this pointer must not be
// freed.
const auto* const no_settings = ::testing::AddGlobalTestEnvironment(new NoSettings);

// The exit code decides which fields are used: rows with 0 or 2 need text, and rows with -1 need
// check, because calling an empty function would throw.
struct OptionCase {
    std::vector<const char*> args;
    int exit_code;     // -1: the show runs
    const char* text;  // must appear in stdout (exit 0) or stderr (exit 2); null: nothing checked
    std::function<bool(const PlayerOptions&)> check;  // for runs
};

// Puts the program's name in front, as main would receive it, so {"--from", "5"} is parsed with a
// count of 3. The pointers go to string literals, which outlive the local argv; the array has no
// null after its last entry, so the count alone marks the end.
PlayerCommand parse(const std::vector<const char*>& args)
{
    std::vector<const char*> argv = {"skumring"};
    argv.insert(argv.end(), args.begin(), args.end());
    return player_parse(static_cast<int>(argv.size()), argv.data());
}

// Rebuilds the command line for failure messages: {"--from", "5"} gives "skumring --from 5".
std::string line_of(const std::vector<const char*>& args)
{
    std::string line = "skumring";
    for (const char* a : args)
        line += std::string(" ") + a;
    return line;
}

// Each row is parsed on its own. A row holds one text to look for, so the same line appears
// several times, as --help does, to check several parts of the output.
TEST(PlayerOptions, CommandLines)
{
    // The refused values sit near the limits: --from 193, --to 0 and --to 194. --window also takes
    // its size from the next argument, so "--window --fullscreen" must name --fullscreen in its
    // message. 644x483 is exactly 4:3, but 644 / 8 is 80.5, which makes it the row for the rule
    // about multiples of 8.
    const OptionCase cases[] = {
        {{},
         -1,
         nullptr,
         [](const PlayerOptions& o) {
             // The defaults. A negative to stands for no --to given, which a real one cannot be
             // mistaken for, since even 0 is refused.
             return !o.window && o.from == 0 && o.to < 0 && !o.loop && o.audio.empty() && !o.headless &&
                    o.data.empty() && !o.stats && o.ipc_server.empty();
         }},
        {{"--help"}, 0, "--window", nullptr},
        {{"-h"}, 0, "Exit codes", nullptr},
        {{"--help"}, 0, "PGUP", nullptr},
        {{"--help"}, 0, "SKUMRING_HEADLESS", nullptr},
        {{"--help"}, 0, "usage: skumring [--window[=WxH] | --fullscreen]", nullptr},
        {{"--help"}, 0, "--input-ipc-server PATH", nullptr},
        {{"--help"}, 0, "\"command\": [\"seek\", 10, \"relative\"]", nullptr},
        {{"--version"}, 0, "skumring ", nullptr},
        {{"--window"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.window && o.window_width == 1280 && o.window_height == 960; }},
        {{"--window=800x600"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.window && o.window_width == 800 && o.window_height == 600; }},
        {{"--window", "1024x768", "--from", "5"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.window_width == 1024 && o.window_height == 768 && o.from == 5; }},
        {{"--fullscreen"}, -1, nullptr, [](const PlayerOptions& o) { return !o.window; }},
        {{"--from", "120", "--to", "150", "--loop"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.from == 120 && o.to == 150 && o.loop; }},
        {{"--from=0.5"}, -1, nullptr, [](const PlayerOptions& o) { return o.from == 0.5; }},
        {{"--audio", "none", "--headless", "--stats"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.audio == "none" && o.headless && o.stats; }},
        {{"--input-ipc-server=/run/user/1000/skumring"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.ipc_server == "/run/user/1000/skumring"; }},
        {{"--input-ipc-server"}, 2, "--input-ipc-server", nullptr},
        {{"--audio=virtual"}, -1, nullptr, [](const PlayerOptions& o) { return o.audio == "virtual"; }},
        {{"--audio", "sdl"}, -1, nullptr, [](const PlayerOptions& o) { return o.audio == "sdl"; }},
        {{"--data", "/"}, -1, nullptr, [](const PlayerOptions& o) { return o.data == "/"; }},
        {{"--bogus"}, 2, "unknown option --bogus", nullptr},
        {{"--bogus"}, 2, "skumring --help", nullptr},
        {{"play"}, 2, "play", nullptr},
        {{"--window=800"}, 2, "WxH", nullptr},
        {{"--window=10x10"}, 2, "WxH", nullptr},
        {{"--window=800x600x2"}, 2, "WxH", nullptr},
        {{"--window", "--fullscreen"}, 2, "--fullscreen", nullptr},
        {{"--from"}, 2, "--from", nullptr},
        {{"--from", "abc"}, 2, "--from", nullptr},
        {{"--from", "-1"}, 2, "--from", nullptr},
        {{"--from", "193"}, 2, "--from", nullptr},
        {{"--from", "500"}, 2, "--from", nullptr},
        {{"--from", "nan"}, 2, "--from", nullptr},
        {{"--to", "0"}, 2, "--to", nullptr},
        {{"--to", "194"}, 2, "--to", nullptr},
        {{"--from", "20", "--to", "10"}, 2, "--to must lie after --from", nullptr},
        {{"--audio", "alsa"}, 2, "--audio", nullptr},
        {{"--audio"}, 2, "--audio", nullptr},
        {{"--data", "/no/such/place/data.dat"}, 2, "--data", nullptr},
        {{"--loop=maybe"}, 2, "--loop", nullptr},
        {{"--resolution", "1280x960", "--msaa", "4", "--anisotropy", "8"},
         -1,
         nullptr,
         [](const PlayerOptions& o) {
             return o.render.size == RenderSize::fixed && o.render.width == 1280 && o.render.height == 960 &&
                    o.render.samples == 4 && o.render.anisotropy == 8;
         }},
        {{"--resolution=native"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.render.size == RenderSize::native; }},
        {{"--resolution", "auto"},
         -1,
         nullptr,
         [](const PlayerOptions& o) { return o.render.size == RenderSize::automatic; }},
        {{},
         -1,
         nullptr,
         [](const PlayerOptions& o) {
             // The same empty command line as the first row, here for the drawing options: size
             // own, one sample and anisotropy 1.
             return o.render.size == RenderSize::own && o.render.samples == 1 && o.render.anisotropy == 1;
         }},
        {{"--resolution", "1280x720"}, 2, "bad --resolution 1280x720", nullptr},
        {{"--resolution", "1282x961"}, 2, "--resolution", nullptr},
        {{"--resolution", "644x483"}, 2, "W a multiple of 8", nullptr},
        {{"--resolution", "big"}, 2, "--resolution", nullptr},
        {{"--msaa", "3"}, 2, "bad --msaa 3: 1, 2, 4, 8 or 16", nullptr},
        {{"--anisotropy", "0"}, 2, "--anisotropy", nullptr},
        {{"--anisotropy", "17"}, 2, "bad --anisotropy 17: 1 to 16", nullptr},
    };
    for (const OptionCase& c : cases) {
        PlayerCommand command = parse(c.args);
        // Adds the command line to any failure in this round of the loop; the checks themselves do
        // not all say which row they belong to.
        SCOPED_TRACE(line_of(c.args));
        // Printing err explains the commonest failure, a line refused that should have run.
        EXPECT_EQ(command.exit_code, c.exit_code) << command.err;
        if (c.exit_code == 0) {
            // Help and version go to stdout alone, so their output can be piped without an error
            // text beside it.
            EXPECT_TRUE(command.err.empty()) << command.err;
            EXPECT_NE(command.out.find(c.text), std::string::npos) << command.out;
        } else if (c.exit_code == 2) {
            EXPECT_TRUE(command.out.empty());
            // One line saying what is wrong, one with the usage hint.
            EXPECT_EQ(command.err.rfind("skumring: ", 0), 0u) << command.err;
            // Counting the newlines holds the message to two lines and also requires the second to
            // end with one.
            EXPECT_EQ(std::count(command.err.begin(), command.err.end(), '\n'), 2) << command.err;
            EXPECT_NE(command.err.find(c.text), std::string::npos) << command.err;
            EXPECT_NE(command.err.find("--help"), std::string::npos) << command.err;
        } else {
            // A line that runs the show says nothing on either stream; only then are the parsed
            // options worth looking at.
            EXPECT_TRUE(command.out.empty() && command.err.empty()) << command.out << command.err;
            EXPECT_TRUE(c.check(command.options));
        }
    }
}

// The recorder says the same of the options both have (tests/record).
TEST(PlayerOptions, HelpHasTheSharedWordsForHowThePictureIsDrawn)
{
    // The constants must appear in the help word for word, line breaks included, so rewording or
    // rewrapping one in the help alone fails here.
    const std::string help = parse({"--help"}).out;
    for (const char* words : {kRenderSizeHelp, kRenderWindowSizeHelp, kRenderSamplesHelp, kRenderAnisotropyHelp})
        EXPECT_NE(help.find(words), std::string::npos) << words;
}

TEST(PlayerOptions, ContentIsLookedForHereThenBesideTheProgramThenInTheShareFolder)
{
    // The order is the order of preference, so the whole list is compared. The last entry swaps
    // bin for share/skumring: /opt/show/bin leads to /opt/show/share/skumring/data.dat.
    std::vector<std::string> c = shell_content_candidates("/opt/show/bin");
    std::vector<std::string> expected = {"./data.dat", "./data", "/opt/show/bin/data.dat",
                                         "/opt/show/share/skumring/data.dat"};
    EXPECT_EQ(c, expected);
    // With the program's folder unknown, two of the four places are left.
    EXPECT_EQ(shell_content_candidates("").size(), 2u);
}

// The options go over what the environment asked for; nothing else changes.
TEST(PlayerOptions, OptionsGoOverTheEnvironmentsConfiguration)
{
    // Each value differs from what an empty ShellConfig gives in the first row, so one that was
    // reset rather than kept would show.
    ShellConfig headless_env;
    headless_env.headless = true;
    headless_env.audio = PlatformAudioOutput::virtual_output;
    headless_env.speed = 4.0;
    // Each row pairs a command line with the configuration it is laid over. The row with --audio
    // sdl on headless_env shows both halves at once: audio is replaced, while headless, not
    // mentioned, stays.
    const struct {
        std::vector<const char*> args;
        ShellConfig environment;
        std::function<bool(const ShellConfig&)> check;
    } cases[] = {
        {{},
         ShellConfig{},
         [](const ShellConfig& c) {
             // No option and no environment: full screen, normal speed, warm set. The negative to
             // of the options comes out as end_time 0, not as a negative time.
             return !c.headless && c.audio == PlatformAudioOutput::automatic && c.full_screen && c.end_time == 0 &&
                    c.speed == 1.0 && c.warm;
         }},
        {{},
         headless_env,
         [](const ShellConfig& c) {
             // An absent option must not count as a request for its default; otherwise an empty
             // command line would undo the environment's settings.
             return c.headless && c.audio == PlatformAudioOutput::virtual_output && c.speed == 4.0;
         }},
        {{"--headless"}, ShellConfig{}, [](const ShellConfig& c) { return c.headless; }},
        {{"--audio", "sdl"},
         headless_env,
         [](const ShellConfig& c) { return c.headless && c.audio == PlatformAudioOutput::sdl; }},
        {{"--audio", "none"},
         ShellConfig{},
         [](const ShellConfig& c) { return c.audio == PlatformAudioOutput::virtual_output; }},
        {{"--window=800x600"},
         ShellConfig{},
         [](const ShellConfig& c) { return !c.full_screen && c.window_width == 800 && c.window_height == 600; }},
        {{"--to", "12.5"}, ShellConfig{}, [](const ShellConfig& c) { return c.end_time == 12.5f; }},
        {{"--resolution", "native", "--msaa", "2", "--anisotropy", "4"},
         ShellConfig{},
         [](const ShellConfig& c) {
             // All three drawing options have to arrive together, each with a value other than its
             // default.
             return c.render.size == RenderSize::native && c.render.samples == 2 && c.render.anisotropy == 4;
         }},
    };
    for (const auto& c : cases) {
        PlayerCommand command = parse(c.args);
        // An ASSERT, since the options of a refused line mean nothing to player_config; the test
        // stops here and names the line.
        ASSERT_EQ(command.exit_code, -1) << line_of(c.args);
        EXPECT_TRUE(c.check(player_config(command.options, c.environment))) << line_of(c.args);
    }
}

}  // namespace
