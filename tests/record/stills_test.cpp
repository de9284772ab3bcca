// Stills asked for together are each the still asked for alone: a still that
// falls between two frames of the grid is drawn and then taken back, so it
// does not move the state later frames read (the korridor's metaball trails,
// the swarms' clouds) and with it the stills after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

// Left out where the tree has no content to play (cmake: sk_uses_show_archive).
#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

TEST(Stills, EachStillOfABatchIsTheStillDrawnAlone)
{
    const fs::path archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no generated content at " << archive;
    const std::string dir = fresh_directory("skumring_stills_test");
    const std::string program = build_program("skumring-record");
    // Off the 60 Hz grid, in sections whose frames carry state to the next:
    // the korridor, the swarms' lettering and their clouds.
    const std::vector<std::string> times = {"77.139", "101.8", "110.31", "111.17755"};
    std::string all;
    for (const std::string& t : times)
        all += (all.empty() ? "" : ",") + t;
    auto stills = [&](const std::string& name, const std::string& at) {
        ProgramRun run = run_program(program, {"--frames", dir + "/" + name, "--at", at, "--data", archive.string(), "--quiet"},
                                     dir, 1.0, 600);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    stills("together", all);
    for (std::size_t i = 1; i < times.size(); ++i) {
        stills("alone" + std::to_string(i), times[i]);
        char file[32];
        std::snprintf(file, sizeof file, "%.3f.png", std::stod(times[i]));
        const std::vector<char> alone = read_bytes(dir + "/alone" + std::to_string(i) + "/" + file);
        const std::vector<char> together = read_bytes(dir + "/together/" + file);
        ASSERT_FALSE(alone.empty()) << file;
        EXPECT_TRUE(alone == together) << file << ": drawn with the stills before it, it differs from itself alone";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

#endif  // SKUMRING_SHOW_ARCHIVE
