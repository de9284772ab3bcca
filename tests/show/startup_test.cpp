// The real program, headless, against archives with one file missing or
// damaged: each run ends with the message of the first file that fails to
// load, and exit code 1. A complete archive plays through to the end.
#include <gtest/gtest.h>

#include <chrono>

#include "mini_content.h"
#include "run_program.h"

namespace {

struct StartupCase {
    const char* label;
    const char* file;      // the entry to change
    bool remove;           // removed from the archive, or its bytes damaged
    const char* message;   // the one message of the run
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }

ProgramRun run_show(const MiniFiles& files, const char* label, double speed)
{
    std::string dir = fresh_directory((std::string("skumring-show-") + label).c_str());
    write_bytes(dir + "/data.dat", mini_archive(files));
    return run_program(build_program("skumring"), {}, dir, speed, 240);
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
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
    EXPECT_EQ(count(run.err, c.message), 1) << run.err;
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
                      StartupCase{"clip", "test.kpg", true, "f\xC3\xA6" "ck!"},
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
    EXPECT_EQ(count(run.err, "failed to load image"), 1) << run.err;
    EXPECT_EQ(count(run.err, "shjit!"), 0) << run.err;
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
    EXPECT_EQ(count(run.out, "kom seg hit i hvertfall\n"), 6) << run.out;
    EXPECT_EQ(count(run.out, "no target!"), 0) << run.out;
}

}  // namespace
