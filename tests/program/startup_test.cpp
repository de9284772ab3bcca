// The real program, headless, against archives with one file missing or
// damaged: each run ends with the message of the first file that fails to
// load, and exit code 1. A complete archive plays through to the end.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "mini_content.h"
#include "run_program.h"

namespace {

struct StartupCase {
    const char* label;
    const char* file;     // the entry to change
    bool remove;          // removed from the archive, or its bytes damaged
    const char* message;  // the one message of the run
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }

ProgramRun run_show(const MiniFiles& files, const char* label, double speed)
{
    std::string dir = fresh_directory((std::string("skumring-show-") + label).c_str());
    write_bytes(dir + "/data.dat", mini_archive(files));
    return run_program(build_program("skumring"), {}, dir, speed, 240);
}

class StartupFailure : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailure, EndsWithTheMessageOfTheFirstFailingFile)
{
    const StartupCase& c = GetParam();
    MiniFiles files = mini_content();
    ASSERT_EQ(files.count(c.file), 1u) << c.file;
    if (c.remove)
        files.erase(c.file);
    else
        files[c.file] = std::vector<std::uint8_t>(100, 0x5A);
    ProgramRun run = run_show(files, c.label, 50.0);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(count_of(run.err, c.message), 1) << run.err;
    // And one line that names the file and where it was looked for.
    std::string note = std::string("skumring: ") + c.file +
                       (c.remove ? " is missing from ./data.dat\n" : " is damaged (it does not load) in ./data.dat\n");
    EXPECT_EQ(count_of(run.err, note), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartupFailure,
    ::testing::Values(StartupCase{"music_bad", "ziruzovararorod.ogg", false, "failed to load music-file"},
                      StartupCase{"music_missing", "ziruzovararorod.ogg", true, "failed to load music-file"},
                      StartupCase{"white", "white.png", true, "shjit!"},
                      StartupCase{"jub", "jub_is_back_again_2.png", true, "failed to load image"},
                      StartupCase{"hardcore", "hardcore.png", true, "failed to load image"},
                      StartupCase{"eatyrcode", "eatyrcode.png", true, "shjit!"},
                      StartupCase{"overlaytest", "overlaytest.jpg", true, "shjit!"},
                      StartupCase{"metaballs_damaged", "metaballs.png", false, "shjit!"},
                      // The text is the code-page byte 0xE6; a terminal shows it as UTF-8.
                      StartupCase{"clip", "test.kpg", true,
                                  "f\xC3\xA6"
                                  "ck!"},
                      StartupCase{"scene", "korridor/korridor.krs", true, "failed to load 3d scene"},
                      StartupCase{"scene_object", "skjerm_rom/wall.kro", true, "failed to load 3d scene"}),
    [](const ::testing::TestParamInfo<StartupCase>& p) { return std::string(p.param.label); });

TEST(Startup, SeveralMissingFilesReportTheFirstInLoadOrder)
{
    MiniFiles files = mini_content();
    files.erase("korridor/korridor.krs");  // scenes load last
    files.erase("code-1.jpg");             // "shjit!"
    files.erase("not_eph_2.png");          // "failed to load image", earlier
    ProgramRun run = run_show(files, "several", 50.0);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(count_of(run.err, "failed to load image"), 1) << run.err;
    EXPECT_EQ(count_of(run.err, "shjit!"), 0) << run.err;
}

TEST(Startup, InterruptingTheShowEndsItAtOnceWithZero)
{
    std::string dir = fresh_directory("skumring-show-interrupt");
    write_bytes(dir + "/data.dat", mini_archive(mini_content()));
    // Real time: the show would run 193 s; SIGINT arrives as a window close.
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = run_program(build_program("skumring"), {}, dir, 1.0, 120, 3.0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LT(seconds, 60.0);
    EXPECT_NE(run.out.find("ran headless"), std::string::npos) << run.out;
}

TEST(Startup, CompleteContentPlaysToTheEndAndExitsWithZero)
{
    ProgramRun run = run_show(mini_content(), "complete", 100.0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "kom seg hit i hvertfall\n"), 6) << run.out;
    EXPECT_EQ(count_of(run.out, "no target!"), 0) << run.out;
}

TEST(Startup, CommandLineMistakesOpenNothing)
{
    std::string dir = fresh_directory("skumring-show-usage");
    // The remote control's socket where it cannot be made: a folder others can
    // enter, and a file of the user's that is there.
    const std::string taken = dir + "/private/taken";
    write_bytes(taken, {'k', 'e', 'e', 'p'});
    std::filesystem::permissions(dir + "/private", std::filesystem::perms::owner_all);
    struct Line {
        std::vector<std::string> args;
        int code;
        const char* out;
        std::string err;
    };
    const Line lines[] = {
        {{"--bogus"}, 2, "", "skumring: unknown option --bogus\n"},
        {{"--from", "500"}, 2, "", "--from"},
        {{"--window=tiny"}, 2, "", "--window"},
        {{"--help"}, 0, "Keys while it plays:", ""},
        {{"--version"}, 0, "skumring ", ""},
        {{"--input-ipc-server=/tmp/skumring-test.sock"},
         1,
         "",
         "skumring: --input-ipc-server: the folder /tmp can be entered by other users (mode 1777): whoever can reach "
         "the socket drives the show; put it in a folder only you can enter, such as $XDG_RUNTIME_DIR\n"},
        {{"--input-ipc-server", taken},
         1,
         "",
         "skumring: --input-ipc-server: " + taken +
             " is there and is a file: it is left as it is; give another path\n"},
    };
    for (const Line& line : lines) {
        ProgramRun run = run_program(build_program("skumring"), line.args, dir, 1.0, 30);
        EXPECT_EQ(run.exit_code, line.code) << line.args[0] << "\n" << run.err;
        EXPECT_NE(run.out.find(line.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(line.err), std::string::npos) << run.err;
        // No greeting, no start-up line: nothing was opened.
        EXPECT_EQ(run.err.find("jub in da house"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("headless"), std::string::npos) << run.err;
        if (line.code == 1) {
            EXPECT_EQ(run.err, line.err);  // that line alone
        }
        if (line.code == 2) {
            EXPECT_NE(run.err.find("skumring --help"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(read_bytes(taken), (std::vector<char>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists("/tmp/skumring-test.sock"));
}

TEST(Startup, SaysWhatRunsAndPlaysFromToAsAsked)
{
    std::string dir = fresh_directory("skumring-show-range");
    write_bytes(dir + "/data.dat", mini_archive(mini_content()));
    auto start = std::chrono::steady_clock::now();
    // Real time: 1.5 s of show from 0.5 s on.
    ProgramRun run =
        run_program(build_program("skumring"),
                    {"--headless", "--audio", "none", "--from", "0.5", "--to", "2", "--stats"}, dir, 1.0, 60);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.err, "skumring: headless (asked for), sound on the virtual output (asked for)\n"), 1)
        << run.err;
    EXPECT_EQ(count_of(run.err, "start-up: "), 1) << run.err;
    EXPECT_EQ(count_of(run.err, "frames: "), 1) << run.err;
    EXPECT_LT(seconds, 20.0);
    EXPECT_GT(seconds, 1.4);
    // Headless, the greeting is a line on standard error; --no-greeting leaves it out.
    EXPECT_EQ(count_of(run.err, "jub in da house: checking d3dcaps is for lamers\n"), 1) << run.err;
    ProgramRun quiet = run_program(build_program("skumring"),
                                   {"--headless", "--audio", "none", "--to", "0.5", "--no-greeting"}, dir, 1.0, 60);
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(count_of(quiet.err, "jub in da house"), 0) << quiet.err;
}

// The program finds its content beside itself, or in the share folder of the
// prefix it is installed in, from any working directory; without any it says
// where it looked.
TEST(Startup, ContentIsFoundBesideTheProgramOrInTheShareFolder)
{
    namespace fs = std::filesystem;
    std::string root = fresh_directory("skumring-show-lookup");
    fs::create_directories(root + "/prefix/bin");
    fs::create_directories(root + "/elsewhere");
    std::string program = root + "/prefix/bin/skumring";
    fs::copy_file(build_program("skumring"), program);
    std::vector<unsigned char> archive = mini_archive(mini_content());
    const std::vector<std::string> args = {"--headless", "--audio", "none", "--to", "1"};

    ProgramRun none = run_program(program, args, root + "/elsewhere", 50.0, 60);
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(count_of(none.err, "failed to load music-file"), 1) << none.err;
    EXPECT_EQ(count_of(none.err, "skumring: cannot load ziruzovararorod.ogg: no data.dat found (looked in ./data.dat, "
                                 "./data, " +
                                     root + "/prefix/bin/data.dat, " + root + "/prefix/share/skumring/data.dat)"),
              1)
        << none.err;

    write_bytes(root + "/prefix/share/skumring/data.dat", archive);
    ProgramRun shared = run_program(program, args, root + "/elsewhere", 50.0, 60);
    EXPECT_EQ(shared.exit_code, 0) << shared.err;

    fs::rename(root + "/prefix/share/skumring/data.dat", root + "/prefix/bin/data.dat");
    ProgramRun beside = run_program(program, args, "/", 50.0, 60);
    EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

// The settings files in the settings folder (XDG_CONFIG_HOME, here the run's
// config folder): their options taken, a bad line named and left out, the
// command line over them, and --no-config for neither.
TEST(Startup, SettingsFilesAreReadAndTheCommandLineGoesOverThem)
{
    const std::string dir = fresh_directory("skumring-show-settings");
    write_bytes(dir + "/data.dat", mini_archive(mini_content()));
    std::filesystem::create_directories(dir + "/config/skumring");
    auto put = [&](const char* name, const std::string& text) {
        write_bytes(dir + "/config/skumring/" + name, std::vector<unsigned char>(text.begin(), text.end()));
    };
    put("skumring.conf", "# drawn larger\nresolution=1280x960\nmsaa=4\nbogus\nto=1\n");
    put("input.conf", "FOO quit\n");
    const std::string conf = dir + "/config/skumring/skumring.conf";
    const std::string input = dir + "/config/skumring/input.conf";
    const std::vector<std::string> play = {"--headless", "--audio", "none"};
    const struct {
        std::vector<std::string> args;
        const char* drawn;  // in the start-up line; null: nothing said of the size
        bool notes;
    } cases[] = {
        {{}, ", the picture drawn at 1280x960 with 4 samples a pixel,", true},
        {{"--resolution", "640x480"}, ", the picture drawn at 640x480 with 4 samples a pixel,", true},
        {{"--no-config", "--to", "1"}, nullptr, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = play;
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = run_program(build_program("skumring"), args, dir, 50.0, 60);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(c.drawn ? count_of(run.err, c.drawn) : count_of(run.err, "drawn at"), c.drawn ? 1 : 0) << run.err;
        EXPECT_EQ(count_of(run.err, "skumring: " + conf + ":4: unknown option bogus; the line is left out\n"),
                  c.notes ? 1 : 0)
            << run.err;
        EXPECT_EQ(count_of(run.err, "skumring: " + input + ":1: unknown key FOO; the line is left out\n"),
                  c.notes ? 1 : 0)
            << run.err;
    }
}

// The pictures at twice their size beside data.dat are read only when the
// picture is drawn larger than 640 × 480: at 640 × 480 the file is never
// opened (watched with inotify), even when it is no archive at all.
TEST(Startup, LargePicturesAreOpenedOnlyWhenDrawnLarger)
{
    const std::string dir = fresh_directory("skumring-show-large");
    MiniFiles files = mini_content();
    write_bytes(dir + "/data.dat", mini_archive(files));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        bool damaged;  // data-hd.dat is no archive
        bool opened;
    };
    const std::vector<std::string> play = {"--headless", "--audio", "none", "--to", "1"};
    std::vector<std::string> large = play;
    large.insert(large.end(), {"--resolution", "1280x960"});
    const Case cases[] = {
        {"skumring", play, false, false},
        {"skumring", play, true, false},
        {"skumring-record", {"--frames", dir + "/frames", "--at", "1"}, false, false},
        {"skumring", large, false, true},
        {"skumring", large, true, true},  // and the show plays from data.dat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.opened ? " drawn larger" : "") + (c.damaged ? ", damaged" : ""));
        const std::string large_archive = dir + "/data-hd.dat";
        if (c.damaged)
            write_bytes(large_archive, std::vector<unsigned char>(1000, 'x'));
        else
            write_bytes(large_archive, mini_archive({{"hardcore.png", files.at("hardcore.png")}}));
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, large_archive.c_str(), IN_OPEN), 0);
        ProgramRun run = run_program(build_program(c.program), c.args, dir, 50.0, 120);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        EXPECT_EQ(got > 0, c.opened);
        close(watch);
    }
}

}  // namespace
