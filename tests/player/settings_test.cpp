// The settings files as a person keeps them: skumring.conf and input.conf in
// a settings folder of the test's own, read by the player's own parse; each
// line as a table of what it does, the command line over the file, and files
// that are no text files at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "player/player.h"
#include "player/settings.h"

namespace fs = std::filesystem;

namespace {

// $XDG_CONFIG_HOME and $HOME of the test's own, with the files written there.
class Settings : public ::testing::Test {
protected:
    // The process id in the name keeps test programs running at once apart, and clearing the
    // folder first removes what an ended process of the same id left. Both variables must be set
    // before a parse, as the settings are looked for through them. The two shots folders must
    // exist because a screenshots line naming a folder that is not there is refused.
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("skumring-settings-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "config" / "skumring");
        fs::create_directories(root / "home" / "shots");
        fs::create_directories(root / "home" / "my shots");
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override
    {
        fs::remove_all(root);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string conf() const { return (root / "config" / "skumring" / "skumring.conf").string(); }
    std::string input() const { return (root / "config" / "skumring" / "input.conf").string(); }
    std::string home() const { return (root / "home").string(); }
    // Whatever stands at the path goes first: a test puts a folder and a pipe there, and opening a
    // pipe to write would wait for a reader. Binary mode keeps CR and NUL bytes as given.
    static void write(const std::string& path, const std::string& text)
    {
        fs::remove_all(path);
        std::ofstream(path, std::ios::binary) << text;
    }
    // The program's name takes argv[0] as it would in main. Called with no arguments, the outcome
    // comes from the defaults and the settings files alone.
    static PlayerCommand parse(const std::vector<const char*>& args = {})
    {
        std::vector<const char*> argv = {"skumring"};
        argv.insert(argv.end(), args.begin(), args.end());
        return player_parse(static_cast<int>(argv.size()), argv.data());
    }
    // The notes name the file and the line, one line each.
    static int note_lines(const std::string& notes)
    {
        return static_cast<int>(std::count(notes.begin(), notes.end(), '\n'));
    }
    fs::path root;
};

// check gets the home folder because a path written with ~ can only be compared once the test's
// own folder is known. line is a std::string since one case builds its text of 5000 bytes.
struct OptionLine {
    const char* label;
    std::string line;
    const char* note;  // part of the note about line 1; null: the line is taken without a note
    std::function<bool(const PlayerOptions&, const std::string& home)> check;
};

// Compares with a default-made PlayerOptions, so a changed default needs no change here; stats
// alone is held to a fixed value, false. An option added to the player is watched only once it
// joins this comparison.
bool untouched(const PlayerOptions& o, const std::string&)
{
    const PlayerOptions d;
    return o.window == d.window && o.from == d.from && o.to == d.to && o.loop == d.loop && o.audio == d.audio &&
           o.data == d.data && o.screenshots == d.screenshots && o.render.size == d.render.size &&
           o.render.samples == d.render.samples && o.render.anisotropy == d.render.anisotropy && !o.stats;
}

TEST_F(Settings, EachLineOfSkumringConfIsTakenWholeOrNamedAndLeftOut)
{
    // Columns in the notes count from 1: in "msaa=4\x01\x02" six good bytes come first, so column
    // 7 is named, and "resolution=" is eleven bytes, so its bad byte is at column 12.
    const OptionLine cases[] = {
        {"size", "resolution=native", nullptr,
         [](const PlayerOptions& o, const std::string&) { return o.render.size == RenderSize::native; }},
        {"samples", "msaa=4", nullptr,
         [](const PlayerOptions& o, const std::string&) { return o.render.samples == 4; }},
        {"flag", "loop", nullptr, [](const PlayerOptions& o, const std::string&) { return o.loop; }},
        {"spaces", "  window = 800x600  ", nullptr,
         [](const PlayerOptions& o, const std::string&) {
             return o.window && o.window_width == 800 && o.window_height == 600;
         }},
        {"CRLF", "anisotropy=8\r", nullptr,
         [](const PlayerOptions& o, const std::string&) { return o.render.anisotropy == 8; }},
        {"home folder", "screenshots=~/shots", nullptr,
         [](const PlayerOptions& o, const std::string& home) { return o.screenshots == home + "/shots"; }},
        {"quoted", "screenshots=\"~/my shots\"", nullptr,
         [](const PlayerOptions& o, const std::string& home) { return o.screenshots == home + "/my shots"; }},
        {"several words", "audio=none", nullptr,
         [](const PlayerOptions& o, const std::string&) { return o.audio == "none"; }},
        {"comment", "# resolution=native", nullptr, untouched},
        {"indented comment", "   # msaa=4", nullptr, untouched},
        {"blank", "   ", nullptr, untouched},
        {"unknown option", "bogus=1", ":1: unknown option bogus; the line is left out", untouched},
        {"bad value", "msaa=3", ":1: bad --msaa 3: 1, 2, 4, 8 or 16 samples a pixel", untouched},
        {"bad size", "resolution=1280x720", ":1: bad --resolution 1280x720", untouched},
        {"bad time", "from=500", ":1: --from: the show plays from 0 to 193 seconds", untouched},
        {"bad choice", "audio=alsa", ":1: --audio", untouched},
        {"no such folder", "screenshots=~/nowhere", ":1: --screenshots", untouched},
        {"no value", "msaa", ":1: --msaa", untouched},
        {"empty value", "msaa=", ":1: --msaa", untouched},
        {"value for a flag", "loop=maybe", ":1: Could not convert: --loop = maybe", untouched},
        {"dashes", "--msaa=4", ":1: write the option without --: msaa", untouched},
        {"command line only", "no-config", ":1: no-config belongs on the command line", untouched},
        {"help", "help", ":1: help belongs on the command line", untouched},
        {"no name", "=4", ":1: not an option", untouched},
        {"upper case", "MSAA=4", ":1: not an option", untouched},
        {"too long", "data=" + std::string(5000, 'x'), ":1: the line is longer than 4096 bytes", untouched},
        {"binary junk", "msaa=4\x01\x02", ":1: not text (a control byte at column 7)", untouched},
        {"no UTF-8", "resolution=\xff\xfe", ":1: not text (no UTF-8 at column 12)", untouched},
        {"escape sequence", "\x1b[31mloop", ":1: not text", untouched},
    };
    for (const OptionLine& c : cases) {
        SCOPED_TRACE(c.label);
        write(conf(), c.line + "\n");
        const PlayerCommand command = parse();
        // -1 means the parse found no reason to exit, and it is asked for the bad lines too: such
        // a line costs itself and not the start of the player.
        ASSERT_EQ(command.exit_code, -1) << command.err;
        EXPECT_TRUE(c.check(command.options, home()));
        if (c.note) {
            // rfind from position 0 can match only at the very front, so this asks whether the
            // notes begin with the text. How the note goes on is left open; the count below makes
            // sure no second one follows.
            EXPECT_EQ(command.notes.rfind("skumring: " + conf() + c.note, 0), 0u) << command.notes;
            EXPECT_EQ(note_lines(command.notes), 1) << command.notes;
        } else {
            EXPECT_EQ(command.notes, "");
        }
    }
}

TEST_F(Settings, GoodLinesAroundBadOnesAreTakenAndLaterLinesGoOverEarlierOnes)
{
    write(conf(), "# mine\n"
                  "msaa=2\n"
                  "bogus\n"
                  "msaa=4\n"
                  "from=20\n"
                  "to=10\n"
                  "\n"
                  "stats\n");
    const PlayerCommand command = parse();
    ASSERT_EQ(command.exit_code, -1);
    EXPECT_EQ(command.options.render.samples, 4);
    EXPECT_EQ(command.options.from, 20);
    // Below zero is how to stands when no end is set, so the refused 10 has left no trace.
    EXPECT_LT(command.options.to, 0) << "to=10 lies before from=20: left out";
    EXPECT_TRUE(command.options.stats);
    EXPECT_EQ(command.notes, "skumring: " + conf() + ":3: unknown option bogus; the line is left out\n" +
                                 "skumring: " + conf() + ":6: to must lie after from; the line is left out\n");
}

TEST_F(Settings, TheCommandLineGoesOverTheFile)
{
    write(conf(), "resolution=native\n"
                  "msaa=4\n"
                  "loop\n"
                  "window=800x600\n"
                  "to=10\n"
                  "audio=none\n");
    // Each argument meets the file in its own way: a value replaced, a flag turned off with
    // =false, a window undone by another option, and a time that clashes with the file's. msaa and
    // audio are not named, to show that the file's values survive.
    PlayerCommand command = parse({"--resolution", "1280x960", "--loop=false", "--fullscreen", "--from", "20"});
    ASSERT_EQ(command.exit_code, -1) << command.err;
    const PlayerOptions& o = command.options;
    EXPECT_EQ(o.render.size, RenderSize::fixed);
    EXPECT_EQ(o.render.width, 1280);
    EXPECT_EQ(o.render.samples, 4) << "not on the command line: the file's";
    EXPECT_FALSE(o.loop);
    EXPECT_FALSE(o.window);
    EXPECT_EQ(o.audio, "none");
    EXPECT_EQ(o.from, 20);
    EXPECT_LT(o.to, 0) << "the file's to=10 does not go with the command line's --from 20";
    // to=10 is good within the file, which has no from, and fails only against the 20 of the
    // command line. The file's side then gives way with a note, and the exit code stays -1.
    EXPECT_EQ(command.notes, "skumring: " + conf() + ":5: to=10: left out: --to must lie after --from\n");

    // --window on the command line over the file's size: a window of the file's size.
    command = parse({"--window"});
    EXPECT_TRUE(command.options.window);
    EXPECT_EQ(command.options.window_width, 800);
    command = parse({"--window=1024x768"});
    EXPECT_EQ(command.options.window_width, 1024);
    // A bad command line is still a bad command line.
    command = parse({"--msaa", "3"});
    EXPECT_EQ(command.exit_code, 2);
    EXPECT_NE(command.err.find("bad --msaa 3"), std::string::npos);
    // Both times from the command line that do not go together.
    command = parse({"--from", "30", "--to", "20"});
    // The file's to=10 is still there, but the command line's 20 has replaced it. With both times
    // from the command line neither gives way, and the parse ends with 2.
    EXPECT_EQ(command.exit_code, 2);
    EXPECT_NE(command.err.find("--to must lie after --from"), std::string::npos);
}

// The pointers tell three outcomes apart: note set means refused, command set means bound, and
// both null means passed over in silence. input counts only for a bound line; elsewhere it is 0.
struct InputLine {
    const char* label;
    std::string line;
    const char* note;     // part of the note about line 1; null: bound
    PlayerInput input;    // bound
    const char* command;  // its words, as command_text gives them
};

TEST_F(Settings, EachLineOfInputConfBindsAKeyOrIsNamedAndLeftOut)
{
    // Letters are expected under their capital, so x gives 'X', and Alt is added to the key's
    // code. The control byte in "x qu\x07it" follows four good bytes, hence column 5.
    const InputLine cases[] = {
        {"rebound", "RIGHT seek +10", nullptr, VK_RIGHT, "seek +10"},
        {"a key more", "x quit", nullptr, 'X', "quit"},
        {"with Alt", "Alt+ENTER screenshot", nullptr, kInputAlt + VK_RETURN, "screenshot"},
        {"a function key", "F1 overlay", nullptr, VK_F1, "overlay"},
        {"a comment after it", "p   toggle-pause   # as SPACE", nullptr, 'P', "toggle-pause"},
        {"tabs", "\tHOME\tseek-to 60", nullptr, VK_HOME, "seek-to 60"},
        {"a wheel", "WHEEL_UP volume +5", nullptr, kInputWheelUp, "volume +5"},
        {"comment", "# SPACE quit", nullptr, 0, nullptr},
        {"blank", "", nullptr, 0, nullptr},
        {"unknown key", "FOO quit", ":1: unknown key FOO; the line is left out", 0, nullptr},
        {"unknown command", "x frobnicate", ":1: unknown command frobnicate", 0, nullptr},
        {"bad number", "x seek far", ":1: seek", 0, nullptr},
        {"Escape", "ESC quit", ":1: ESC cannot be bound", 0, nullptr},
        {"no command", "x", ":1: no command for the key x", 0, nullptr},
        {"too long", "x seek " + std::string(5000, '5'), ":1: the line is longer than 4096 bytes", 0, nullptr},
        {"binary junk", "\x80\x81 quit", ":1: not text (no UTF-8 at column 1)", 0, nullptr},
        {"control bytes", "x qu\x07it", ":1: not text (a control byte at column 5)", 0, nullptr},
    };
    for (const InputLine& c : cases) {
        SCOPED_TRACE(c.label);
        write(input(), c.line + "\n");
        const PlayerCommand command = parse();
        ASSERT_EQ(command.exit_code, -1) << command.err;
        if (c.note) {
            EXPECT_TRUE(command.bindings.empty());
            EXPECT_EQ(command.notes.rfind("skumring: " + input() + c.note, 0), 0u) << command.notes;
            EXPECT_EQ(note_lines(command.notes), 1) << command.notes;
        } else if (c.command) {
            ASSERT_EQ(command.bindings.size(), 1u);
            EXPECT_EQ(command.bindings[0].first, c.input);
            // Writing the command back as text shows that spacing and a trailing comment are gone:
            // "toggle-pause   # as SPACE" comes back as "toggle-pause".
            EXPECT_EQ(command_text(command.bindings[0].second), c.command);
            EXPECT_EQ(command.notes, "");
        } else {
            EXPECT_TRUE(command.bindings.empty());
            EXPECT_EQ(command.notes, "");
        }
    }
}

TEST_F(Settings, NoConfigReadsNeitherFile)
{
    // Each file has one good and one bad line, so reading either would show. The second parse, of
    // the same files, proves it: 4 samples, one binding and two notes.
    write(conf(), "msaa=4\nbogus\n");
    write(input(), "x quit\nFOO quit\n");
    PlayerCommand command = parse({"--no-config"});
    ASSERT_EQ(command.exit_code, -1) << command.err;
    EXPECT_EQ(command.options.render.samples, 1);
    EXPECT_TRUE(command.bindings.empty());
    EXPECT_EQ(command.notes, "");
    command = parse();
    EXPECT_EQ(command.options.render.samples, 4);
    EXPECT_EQ(command.bindings.size(), 1u);
    EXPECT_EQ(note_lines(command.notes), 2) << command.notes;
    // --no-config is an option like the others: in --help, and not after "--".
    EXPECT_NE(parse({"--help"}).out.find("--no-config"), std::string::npos);
    EXPECT_NE(parse({"--help"}).out.find("input.conf"), std::string::npos);
}

TEST_F(Settings, FilesThatAreNoTextFilesAreNamedAndNotRead)
{
    // A NUL byte: not a text file; none of its lines, good or bad, is taken.
    static const char png_like[] = "msaa=4\nloop\n\x89PNG\0\0\0\rIHDR\nstats\n";
    // The length is given because a string made from the pointer alone would end at the first NUL.
    // The 1 taken off is the literal's own closing NUL.
    write(conf(), std::string(png_like, sizeof png_like - 1));
    PlayerCommand command = parse();
    EXPECT_EQ(command.options.render.samples, 1);
    EXPECT_FALSE(command.options.loop);
    EXPECT_EQ(command.notes, "skumring: " + conf() + ":3: not a text file (a NUL byte); nothing of it is taken\n");

    // A folder, a pipe nobody writes to (not waited on), a file larger than a settings file is.
    fs::remove_all(conf());
    fs::create_directories(conf());
    EXPECT_EQ(parse().notes, "skumring: " + conf() + ": not a file; it is not read\n");
    fs::remove_all(conf());
    // Opening a pipe for plain reading waits for a writer, and there is none here, so a parse that
    // did so would hang the test.
    ASSERT_EQ(mkfifo(conf().c_str(), 0600), 0);
    EXPECT_EQ(parse().notes, "skumring: " + conf() + ": not a file; it is not read\n");
    write(conf(), std::string(kSettingsFileLimit + 1, '#'));
    EXPECT_EQ(parse().notes, "skumring: " + conf() + ": larger than 1 MiB; it is not read\n");
    // One that cannot be read.
    if (geteuid() != 0) {
        write(conf(), "loop\n");
        chmod(conf().c_str(), 0);
        EXPECT_NE(parse().notes.find(": cannot read it: "), std::string::npos);
    }
    // None at all: nothing to say.
    fs::remove_all(conf());
    EXPECT_EQ(parse().notes, "");
}

// Uses no fixture, as each case sets or clears both variables itself. In the table null means
// unset and "" set but empty; for XDG_CONFIG_HOME both lead to the home folder. With neither
// variable set the folder is "".
TEST(SettingsFolder, XdgConfigHomeElseTheHomeFolder)
{
    const struct {
        const char* config;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/x/conf", "/home/a", "/x/conf/skumring"},
        {nullptr, "/home/a", "/home/a/.config/skumring"},
        {"", "/home/a", "/home/a/.config/skumring"},
        {"relative/conf", "/home/a", "/home/a/.config/skumring"},  // not absolute: left out, as the XDG rules say
        {nullptr, nullptr, ""},
        {"/x/conf", nullptr, "/x/conf/skumring"},
    };
    for (const auto& c : cases) {
        auto put = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("XDG_CONFIG_HOME", c.config);
        put("HOME", c.home);
        EXPECT_EQ(settings_folder(), c.folder) << (c.config ? c.config : "-") << " " << (c.home ? c.home : "-");
    }
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/a", 1);
    EXPECT_EQ(settings_expand_home("~/Pictures"), "/home/a/Pictures");
    EXPECT_EQ(settings_expand_home("~"), "/home/a");
    // Only a ~ that is the whole path, or stands at its front before a slash, means the home
    // folder. Another user's home is not looked up, and a ~ further on is part of a name.
    EXPECT_EQ(settings_expand_home("~user/x"), "~user/x");
    EXPECT_EQ(settings_expand_home("/a/~/b"), "/a/~/b");
}

}  // namespace
