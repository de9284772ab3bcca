// Warming at load (every program and the driver's code built before the
// music starts) must not change a picture: stills from every section of the
// real show, drawn by one build with and without warming, are the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

// Left out where the tree has no content to play (cmake: sk_uses_show_archive).
#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFrameBytes = 640 * 480 * 4;

// Two or so per section, among them radial-blur burst frames of startblob and
// frames right after a section starts.
const char* const kTimes = "4.3,11.5,16,27.5,40,45.5,47,70,80,95,110,115,126.5,130,140,150,160,176,186";
constexpr std::size_t kTimeCount = 19;

// The generated content of this build (or the one named for it).
fs::path show_archive() { return SKUMRING_SHOW_ARCHIVE; }

TEST(Warming, EveryStillOfTheShowIsTheSameWithAndWithoutIt)
{
    const fs::path archive = show_archive();
    ASSERT_TRUE(fs::exists(archive)) << "no generated content at " << archive;
    const std::string dir = fresh_directory("skumring_warm_test");
    const std::string program = build_program("skumring-record");
    std::vector<char> frames[2];
    for (int cold = 0; cold < 2; ++cold) {
        const std::string stem = dir + (cold ? "/cold" : "/warm");
        std::vector<std::string> args = {"--frames",    stem,     "--at",           kTimes,   "--raw",
                                         stem + ".raw", "--data", archive.string(), "--quiet"};
        if (cold)
            args.push_back("--cold");
        ProgramRun run = run_program(program, args, dir, 1.0, 600);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        frames[cold] = read_bytes(stem + ".raw");
        ASSERT_EQ(frames[cold].size(), kTimeCount * kFrameBytes);
    }
    for (std::size_t i = 0; i < kTimeCount; ++i) {
        const char* warm = frames[0].data() + i * kFrameBytes;
        const char* cold = frames[1].data() + i * kFrameBytes;
        EXPECT_EQ(std::memcmp(warm, cold, kFrameBytes), 0) << "still " << i << " of " << kTimes;
        // A picture, not an empty frame: the comparison can tell a change.
        std::size_t lit = 0;
        for (std::size_t p = 0; p < kFrameBytes; p += 4)
            lit += (warm[p] | warm[p + 1] | warm[p + 2]) != 0;
        EXPECT_GT(lit, 640u * 480u / 100) << "still " << i << " is nearly black";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The programs built in each section while the show plays, from the bench's
// table (the second column from the right).
std::vector<long> programs_built_per_section(const std::string& out)
{
    std::vector<long> built;
    std::istringstream lines(out);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("section", 0) == 0) {
            table = true;
            continue;
        }
        if (!table || line.rfind("(all)", 0) == 0)
            continue;
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (w.size() >= 11)
            built.push_back(std::stol(w[w.size() - 2]));
    }
    return built;
}

TEST(Warming, LeavesNoProgramToBuildWhileTheShowPlays)
{
    const fs::path archive = show_archive();
    ASSERT_TRUE(fs::exists(archive)) << "no generated content at " << archive;
    const std::string dir = fresh_directory("skumring_warm_built_test");
    const std::string program = build_program("skumring-record");
    long cold_built = 0;
    for (int cold = 0; cold < 2; ++cold) {
        std::vector<std::string> args = {"--bench", "--fps", "4", "--data", archive.string()};
        if (cold)
            args.push_back("--cold");
        ProgramRun run = run_program(program, args, dir, 1.0, 600);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<long> built = programs_built_per_section(run.out);
        ASSERT_GE(built.size(), 10u) << run.out;
        for (long b : built) {
            if (cold)
                cold_built += b;
            else
                EXPECT_EQ(b, 0) << run.out;
        }
    }
    // Without warming the same run builds them as it goes.
    EXPECT_GT(cold_built, 10);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

#endif  // SKUMRING_SHOW_ARCHIVE
