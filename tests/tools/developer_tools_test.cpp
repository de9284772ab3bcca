// The developer tools as a person meets them: none of them among the
// programs in build/bin, and each with a command line that helps, refuses
// bad use with exit status 2, and says why a path does not work instead of
// crashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// The build folder comes from SKUMRING_BINARY_DIR. Without that variable it is ".", so the paths
// made from it start at the test's own working directory.
std::string binary_dir()
{
    const char* bin = std::getenv("SKUMRING_BINARY_DIR");
    return bin ? bin : ".";
}

std::string tool(const std::string& area, const std::string& name)
{
    return binary_dir() + "/tools/" + area + "/" + name;
}

TEST(DeveloperTools, OnlyTheProgramsPeopleRunAreInBin)
{
    std::vector<std::string> programs;
    // The walk covers the top level only, and a missing folder makes the iterator throw, which
    // fails the test.
    for (const auto& e : fs::directory_iterator(binary_dir() + "/bin")) {
        struct stat st {};
        // Folders carry the execute bit too, so the regular-file check is what keeps them out,
        // while data files drop out for lack of the owner's execute bit. stat follows links, so a
        // link to a program counts under the link's own name.
        if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
            programs.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before they are compared with the
    // list, in which "skumring" comes first as the prefix of the other two.
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, std::vector<std::string>({"skumring", "skumring-data", "skumring-record"}));
}

// A row is run twice: once with its own arguments, then with --help alone.
struct ToolCase {
    const char* area;
    const char* name;
    std::vector<std::string> args;
    // 2 for a command line that is itself wrong, 1 for a well-formed one whose path does not work.
    int exit_code;
    const char* err;  // in stderr
};

TEST(DeveloperTools, CommandLines)
{
    // Every run gets this folder as its working directory, so relative names such as "stage" or
    // "sheet.png" would land here. The emptiness check at the end depends on that.
    const std::string dir = fresh_directory("skumring-developer-tools");
    // The output paths lie under /proc because no user, root included, can make folders there. The
    // expected failure therefore does not depend on who runs the tests.
    const ToolCase cases[] = {
        {"scenes", "scenes_stage", {}, 2, "DIR is required"},
        {"scenes", "scenes_stage", {"a", "b"}, 2, "unexpected argument b"},
        {"scenes", "scenes_stage", {"--bogus"}, 2, "unknown option --bogus"},
        {"scenes", "scenes_stage", {"/proc/none/stage"}, 1, "/proc/none/stage"},
        {"content", "skumring_content", {}, 2, "--stage is required"},
        {"content", "skumring_content", {"--stage"}, 2, "--stage"},
        {"content", "skumring_content", {"--stage", "s", "--bogus"}, 2, "unknown option --bogus"},
        {"content", "skumring_content", {"--stage", "/proc/none/x"}, 1, "/proc/none/x"},
        {"content", "content_onsets", {}, 2, "FILE is required"},
        {"content", "content_onsets", {"music.ogg", "abc"}, 2, "abc"},
        {"content", "content_onsets", {"/nonexistent.ogg"}, 1, "/nonexistent.ogg: cannot open: No such file"},
        {"content", "content_sheet", {"stage"}, 2, "OUT is required"},
        {"content", "content_sheet", {"/nonexistent", "sheet.png"}, 1, "/nonexistent/white.png: cannot read"},
        {"content", "content_icon", {}, 2, "DIR is required"},
        {"content", "content_icon", {"a", "b"}, 2, "unexpected argument b"},
        {"content", "content_icon", {"/proc/none/icons"}, 1, "/proc/none/icons/48x48/apps: cannot make the folder"},
        {"clip", "clip_tool", {}, 2, "give a command: encode, info"},
        {"clip", "clip_tool", {"frob"}, 2, "unknown command frob"},
        {"clip", "clip_tool", {"info"}, 2, "FILE is required"},
        {"clip", "clip_tool", {"encode", "x.kpg", "15", "16", "25"}, 2, "WIDTH"},
        {"clip", "clip_tool", {"info", "/nonexistent.kpg"}, 1, "/nonexistent.kpg: cannot open: No such file"},
        {"scenes", "scene_view", {}, 2, "STAGE_DIR is required"},
        {"scenes", "scene_view", {"stage", "a", "b"}, 2, "give OUT_DIR, or SCENE TIME CAMERA OUT.png"},
        {"scenes", "scene_view", {"/nonexistent", "out"}, 1, "/nonexistent: not a folder"},
        {"scene_writers", "scene_fuzz_seeds", {}, 2, "DIR is required"},
        {"scene_writers", "scene_fuzz_seeds", {"/proc/none"}, 1, "/proc/none"},
    };
    for (const ToolCase& c : cases) {
        std::string line = std::string(c.name);
        for (const std::string& a : c.args)
            line += " " + a;
        ProgramRun run = run_program(tool(c.area, c.name), c.args, dir, 1.0, 120);
        EXPECT_EQ(run.exit_code, c.exit_code) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
        // rfind from position 0 can match only at the very start, so this is a prefix test: a
        // message from scenes_stage has to begin with "scenes_stage: ".
        EXPECT_EQ(run.err.rfind(std::string(c.name) + ": ", 0), 0u) << line << "\n" << run.err;
        // Only usage errors have to point to the help text. For the rows with status 1 the hint is
        // not checked.
        if (c.exit_code == 2) {
            EXPECT_NE(run.err.find("--help' for more information"), std::string::npos) << line;
        }
    }
    // --help is help, not a folder name or a file to open.
    for (const ToolCase& c : cases) {
        // A tool is asked for help once per row it has, so scenes_stage is asked four times.
        ProgramRun help = run_program(tool(c.area, c.name), {"--help"}, dir, 1.0, 60);
        EXPECT_EQ(help.exit_code, 0) << c.name << "\n" << help.err;
        // Help belongs on standard output and leaves standard error empty, the reverse of the
        // error rows above.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.name, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "") << c.name;
    }
    // This has to come after both loops and before the folder is removed, as it covers the rows'
    // own runs and the help runs together.
    EXPECT_TRUE(fs::is_empty(dir)) << "a run made files in " << dir;
    fs::remove_all(dir);
}

// The content generator clears its stage folder first: a folder of someone's
// own files is refused and left as it was.
TEST(DeveloperTools, TheContentGeneratorClearsOnlyItsOwnStage)
{
    const std::string dir = fresh_directory("skumring-content-stage");
    write_bytes(dir + "/mine/letter.txt", {'h', 'i'});
    // "mine" is relative, so it names the folder just made inside the run's working directory.
    ProgramRun run = run_program(tool("content", "skumring_content"), {"--stage", "mine"}, dir, 1.0, 60);
    // The status is 1 and not 2, since the command line is well formed and it is the folder that
    // is refused.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("mine: a folder of other files"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(dir + "/mine/letter.txt"));
    fs::remove_all(dir);
}

}  // namespace
