// skumring-data as a person runs it: command lines good and bad, archives
// made by the test with names that try to leave the target folder, cut and
// damaged archives, and packing a folder with links pointing out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/rar_writer.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// `dir` is where the tool looks up relative names, so the tests can write "good.rar" without a
// path.
ProgramRun data_tool(const std::vector<std::string>& args, const std::string& dir)
{
    return run_program(build_program("skumring-data"), args, dir, 1.0, 120);
}

// Every path below `dir`, relative, '/' between folders, sorted.
std::vector<std::string> tree(const fs::path& dir)
{
    // Folders are listed as well as files. The iterator does not follow links to folders by
    // default, so such a link appears as one entry with nothing below it. Sorting is needed
    // because the order of iteration is unspecified.
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path().lexically_relative(dir).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The same n and seed give the same bytes, so a test can make the expected content again for a
// comparison. The mask keeps values below 64: with seed 1, byte 40 is (280 + 13 + 1) & 0x3F = 294
// & 63 = 38.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 5)) & 0x3F);
    return b;
}

// The tests rely on this order and these sizes: they take entries 0 and 2 by index, cut the
// archive inside the second file, damage the last one, and expect a total of 53006 bytes.
const std::vector<RarWriterFile>& good_files()
{
    static const std::vector<RarWriterFile> files = {
        {"a.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"sub/b.bin", pattern(50000, 1)},
        {"sub/deeper/c.txt", pattern(3000, 2)},
    };
    return files;
}

// Each test gets a fresh folder holding good.rar. The archive's bytes also stay in `good`, from
// which broken copies can be made.
class DataTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fresh_directory("skumring-data-tool");
        good = rar_writer_build(good_files(), {});
        write_bytes(dir + "/good.rar", good);
    }
    void TearDown() override
    {
        // With an error_code, a failed clean-up does not throw and so does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
    Bytes good;
};

// One command line with the exit code and the pieces of text its run has to give.
struct LineCase {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // in stdout ("" for anything)
    const char* err;  // in stderr ("" for anything)
};

// The table expects exit code 2 for a command line that is wrong in itself, 1 for a file, archive
// or name that fails, and 0 for success. All cases run in one folder, so the listing at the end
// shows whether a failed extract or pack left something behind.
TEST_F(DataTool, CommandLines)
{
    // The cut falls after a.txt, so `test` can still report that entry as OK before it fails on
    // the next.
    Bytes cut(good.begin(), good.begin() + 200);  // inside sub/b.bin's data
    write_bytes(dir + "/cut.rar", cut);
    Bytes damaged = good;
    // This is the 27th byte from the end. Flipping one bit keeps the archive's length, so the
    // fault has to show up as damaged content, not as a cut file. It depends on sub/deeper/c.txt
    // staying the last entry.
    damaged[damaged.size() - 7 - 20] ^= 0x40;  // inside the last entry's data, before the end block
    write_bytes(dir + "/damaged.rar", damaged);
    write_bytes(dir + "/text.txt", {'n', 'o', 't', ' ', 'r', 'a', 'r'});
    // The case with "SUB\\DEEPER/C.TXT" expects names to match whatever their letter case and with
    // either separator.
    const LineCase cases[] = {
        {{}, 2, "", "give a command: list, cat, extract, test, pack"},
        {{"--help"}, 0, "usage: skumring-data list ARCHIVE", ""},
        {{"extract", "--help"}, 0, "-o,--output DIR", ""},
        {{"bogus"}, 2, "", "unknown command bogus"},
        {{"--bogus"}, 2, "", "unknown option --bogus"},
        {{"list"}, 2, "", "ARCHIVE is required"},
        {{"list", "good.rar", "more"}, 2, "", "unexpected argument more"},
        {{"list", "good.rar", "--all"}, 2, "", "unknown option --all"},
        {{"cat", "good.rar"}, 2, "", "NAME is required"},
        {{"pack", "new.rar"}, 2, "", "DIR is required"},
        {{"list", "missing.rar"}, 1, "", "missing.rar: cannot open: No such file or directory"},
        {{"list", "."}, 1, "", ".: cannot read: Is a directory"},
        {{"list", "text.txt"}, 1, "", "text.txt: not a RAR archive"},
        {{"list", "good.rar"}, 0, "sub/deeper/c.txt", ""},
        {{"list", "cut.rar"}, 1, "sub/b.bin", "cut.rar: sub/b.bin: archive is cut off"},
        {{"test", "good.rar"}, 0, "3 files OK", ""},
        {{"test", "cut.rar"}, 1, "OK      a.txt", "archive is cut off"},
        {{"test", "damaged.rar"}, 1, "FAILED  sub/deeper/c.txt", "damaged.rar: sub/deeper/c.txt:"},
        {{"test", "missing.rar"}, 1, "", "missing.rar: cannot open: No such file or directory"},
        {{"cat", "good.rar", "a.txt"}, 0, "hello\n", ""},
        {{"cat", "good.rar", "SUB\\DEEPER/C.TXT"}, 0, "", ""},
        {{"cat", "good.rar", "nope"}, 1, "", "good.rar: nope: not in the archive"},
        {{"extract", "good.rar", "nope", "-o", "x"}, 1, "", "good.rar: nope: not in the archive"},
        {{"pack", "new.rar", "nowhere"}, 1, "", "nowhere: cannot read: No such file or directory"},
        {{"pack", "new.rar", "text.txt"}, 1, "", "text.txt: cannot read: Not a directory"},
    };
    for (const LineCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        ProgramRun run = data_tool(c.args, dir);
        EXPECT_EQ(run.exit_code, c.exit_code) << line << "\n" << run.err;
        // An empty string is found in any text, so a case with "" checks nothing here.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << line << "\n" << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
        // Wrong command lines also have to point to the help.
        if (c.exit_code == 2) {
            EXPECT_NE(run.err.find("--help' for more information"), std::string::npos) << line;
        }
        // The search for "" above would accept any message, so silence on standard error is
        // checked separately for runs that succeed.
        if (c.exit_code == 0) {
            EXPECT_EQ(run.err, "") << line;
        }
    }
    // Names are shown with '/' whatever the archive stores.
    ProgramRun list = data_tool({"list", "good.rar"}, dir);
    EXPECT_EQ(list.out.find('\\'), std::string::npos) << list.out;
    // 6 + 50000 + 3000 = 53006, the sizes in good_files().
    EXPECT_NE(list.out.find("3 files, 53006 bytes"), std::string::npos) << list.out;
    ProgramRun cat = data_tool({"cat", "good.rar", "sub/deeper/c.txt"}, dir);
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
    EXPECT_TRUE(Bytes(cat.out.begin(), cat.out.end()) == good_files()[2].bytes);
    // Nothing was made by the runs that failed.
    EXPECT_EQ(tree(dir), std::vector<std::string>({"cut.rar", "damaged.rar", "good.rar", "text.txt"}));
}

// Names that would land outside the target folder are refused, one message
// each; the other entries are extracted; nothing lands outside.
TEST_F(DataTool, ExtractNeverWritesOutsideItsFolder)
{
    // The process id keeps these names apart from files that another run may have left in the
    // shared /tmp.
    const std::string tag = std::to_string(getpid());
    // Two entries are acceptable: ok.txt, and sub/./fine.txt, whose "." changes nothing. In
    // sub/../../up- the first ".." cancels sub and the second climbs out of the target.
    // via/link.txt looks harmless by name and is refused because of the link made below.
    std::vector<RarWriterFile> files = {
        {"ok.txt", {'o', 'k'}},
        {"../escape-" + tag + ".txt", {'x'}},
        {"sub/../../up-" + tag + ".txt", {'x'}},
        {"/tmp/absolute-" + tag + ".txt", {'x'}},
        {"C:\\drive-" + tag + ".txt", {'x'}},
        {"..\\..\\windows-" + tag + ".txt", {'x'}},
        {"sub/./fine.txt", {'f'}},
        {"via/link.txt", {'l'}},
    };
    write_bytes(dir + "/evil.rar", rar_writer_build(files, {}));
    fs::create_directories(dir + "/out");
    fs::create_directories(dir + "/elsewhere");
    // A relative target counts from the link's own folder, so from out/ this is dir/elsewhere.
    // Writing through the link would put link.txt there, where the tree comparison below would
    // show it.
    fs::create_directory_symlink("../elsewhere", dir + "/out/via");
    ProgramRun run = data_tool({"extract", "evil.rar", "-o", "out"}, dir);
    // Refused entries make the exit code 1 even though the other two are extracted.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Messages show '/' for the stored '\\', hence "C:/drive-" and "../../windows-".
    for (const char* reason :
         {"../escape-", ": not extracted: a name that climbs out of its folder ('..')", "/tmp/absolute-",
          "not extracted: an absolute name", "C:/drive-", "not extracted: a name with a drive letter", "../../windows-",
          "sub/../../up-", "via/link.txt: not extracted: lies behind the symbolic link"})
        EXPECT_NE(run.err.find(reason), std::string::npos) << reason << "\n" << run.err;
    // Eight entries less the two extracted leave six, with one line for each and no further
    // message.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 6) << run.err;
    EXPECT_NE(run.out.find("2 files extracted into out"), std::string::npos) << run.out;
    EXPECT_EQ(tree(dir), std::vector<std::string>({"elsewhere", "evil.rar", "good.rar", "out", "out/ok.txt", "out/sub",
                                                   "out/sub/fine.txt", "out/via"}));
    // tree() sees nothing above `dir`, so these places are checked by name.
    for (const std::string& outside : {"/tmp/absolute-" + tag + ".txt", "/tmp/escape-" + tag + ".txt",
                                       "/tmp/up-" + tag + ".txt", "/tmp/windows-" + tag + ".txt"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    EXPECT_TRUE(read_file(dir + "/out/ok.txt") == Bytes({'o', 'k'}));
}

// Existing files stay unless --force; names pick entries and folders.
TEST_F(DataTool, ExtractKeepsExistingFilesAndPicksNames)
{
    ProgramRun all = data_tool({"extract", "good.rar", "-o", "out"}, dir);
    // The later steps need the folder filled by this run, so the test stops here if it failed.
    ASSERT_EQ(all.exit_code, 0) << all.err;
    for (const RarWriterFile& f : good_files())
        EXPECT_TRUE(read_file(dir + "/out/" + f.name) == f.bytes) << f.name;

    // Different content shows whether the second run, without --force, leaves the file as it is.
    write_bytes(dir + "/out/a.txt", {'m', 'i', 'n', 'e'});
    ProgramRun again = data_tool({"extract", "good.rar", "-o", "out"}, dir);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("out/a.txt exists (--force overwrites it)"), std::string::npos) << again.err;
    EXPECT_TRUE(read_file(dir + "/out/a.txt") == Bytes({'m', 'i', 'n', 'e'}));

    // A name after the archive limits the run to that entry, so --force overwrites a.txt alone.
    ProgramRun forced = data_tool({"extract", "good.rar", "a.txt", "-o", "out", "--force"}, dir);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(read_file(dir + "/out/a.txt") == good_files()[0].bytes);

    // Naming a folder picks what lies below it, again whatever the letter case. The full stored
    // path is rebuilt under the target, in the archive's own spelling.
    ProgramRun folder = data_tool({"extract", "good.rar", "SUB/deeper", "-o", "picked"}, dir);
    EXPECT_EQ(folder.exit_code, 0) << folder.err;
    EXPECT_EQ(tree(dir + "/picked"), std::vector<std::string>({"sub", "sub/deeper", "sub/deeper/c.txt"}));

    // Into the current folder by default; no temporary files are left.
    fs::create_directories(dir + "/here");
    // The run starts inside `here`, so the archive is one level up. The comparison is of the whole
    // tree, so a leftover temporary file would fail it.
    ProgramRun here = data_tool({"extract", "../good.rar"}, dir + "/here");
    EXPECT_EQ(here.exit_code, 0) << here.err;
    EXPECT_EQ(tree(dir + "/here"),
              std::vector<std::string>({"a.txt", "sub", "sub/b.bin", "sub/deeper", "sub/deeper/c.txt"}));
}

// pack does not follow links (a link to a file or folder outside is skipped
// with a warning), stores '/'-separated names, and round-trips.
TEST_F(DataTool, PackSkipsLinksAndRoundTrips)
{
    // The two relative links resolve to real content in `outside`: from folder/sub,
    // "../../outside" is dir/outside. A pack that followed them would therefore store something
    // the checks below can see.
    fs::create_directories(dir + "/outside");
    write_bytes(dir + "/outside/secret.txt", {'s'});
    fs::create_directories(dir + "/folder/sub");
    write_bytes(dir + "/folder/one.txt", {'1'});
    write_bytes(dir + "/folder/sub/two.bin", pattern(20000, 3));
    fs::create_symlink("../outside/secret.txt", dir + "/folder/secret-link");
    fs::create_directory_symlink("../../outside", dir + "/folder/sub/dir-link");
    fs::create_symlink("/etc/hostname", dir + "/folder/hostname");

    // "" stands for a run with no mode option.
    for (const char* mode : {"", "--store", "--solid"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"pack", "packed.rar", "folder"};
        if (*mode)
            args.push_back(mode);
        // pack refuses to replace an existing archive without --force, so the previous round's has
        // to go first.
        fs::remove(dir + "/packed.rar");
        ProgramRun pack = data_tool(args, dir);
        ASSERT_EQ(pack.exit_code, 0) << pack.err;
        for (const char* link :
             {"folder/secret-link: a symbolic link, not packed", "folder/sub/dir-link: a symbolic link, not packed",
              "folder/hostname: a symbolic link, not packed"})
            EXPECT_NE(pack.err.find(link), std::string::npos) << link << "\n" << pack.err;
        // One byte in one.txt and 20000 in two.bin.
        EXPECT_NE(pack.out.find("2 files (20001 bytes) packed into packed.rar"), std::string::npos) << pack.out;

        ProgramRun list = data_tool({"list", "packed.rar"}, dir);
        ASSERT_EQ(list.exit_code, 0) << list.err;
        EXPECT_NE(list.out.find("one.txt"), std::string::npos);
        EXPECT_NE(list.out.find("sub/two.bin"), std::string::npos);
        // These fragments cover the names of the links and of the file behind one of them. ".."
        // would show a path reaching out of the folder.
        for (const char* absent : {"secret", "hostname", "..", "link"})
            EXPECT_EQ(list.out.find(absent), std::string::npos) << absent << "\n" << list.out;
        if (std::string(mode) == "--store") {
            EXPECT_NE(list.out.find(" store "), std::string::npos) << list.out;
        }
        if (std::string(mode) == "--solid") {
            EXPECT_NE(list.out.find("solid archive"), std::string::npos) << list.out;
        }

        // Files from the previous round would make extract report that they exist and exit with 1.
        fs::remove_all(dir + "/back");
        ProgramRun back = data_tool({"extract", "packed.rar", "-o", "back"}, dir);
        ASSERT_EQ(back.exit_code, 0) << back.err;
        // Entries are stored relative to the packed folder, so its own name does not come back.
        EXPECT_EQ(tree(dir + "/back"), std::vector<std::string>({"one.txt", "sub", "sub/two.bin"}));
        EXPECT_TRUE(read_file(dir + "/back/sub/two.bin") == pattern(20000, 3));
    }

    // An existing archive is kept unless --force.
    Bytes before = read_file(dir + "/packed.rar");
    // The archive left by the loop is the --solid one. Packing with --store gives different bytes,
    // so comparing with `before` tells whether the file was replaced, here and after --force.
    ProgramRun again = data_tool({"pack", "packed.rar", "folder", "--store"}, dir);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("packed.rar: exists (--force overwrites it)"), std::string::npos) << again.err;
    EXPECT_TRUE(read_file(dir + "/packed.rar") == before);
    ProgramRun forced = data_tool({"pack", "packed.rar", "folder", "--store", "--force"}, dir);
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_FALSE(read_file(dir + "/packed.rar") == before);
}

// A file that cannot be read ends the run with its name and the system's
// reason, and no archive is written. (As root, the tool runs as nobody.)
TEST_F(DataTool, PackTellsWhyAFileCannotBeRead)
{
    fs::create_directories(dir + "/folder");
    write_bytes(dir + "/folder/open.txt", {'o'});
    write_bytes(dir + "/folder/locked.txt", {'l'});
    // Mode 0 denies reading even to the owner, but not to root, hence the two ways of running
    // below.
    chmod((dir + "/folder/locked.txt").c_str(), 0);
    // Lets another user write here, so that a missing archive comes from the unreadable file and
    // not from a folder that refuses new files.
    chmod(dir.c_str(), 0777);
    ProgramRun run;
    if (geteuid() == 0) {
        // A nonzero result means that the shell found no setpriv, and root could then read the
        // locked file.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "root without setpriv: every file is readable";
        // setpriv drops the user, the group and the extra groups, then runs the tool with the
        // arguments that follow its path.
        run = run_program("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", build_program("skumring-data"), "pack",
                           "locked.rar", "folder"},
                          dir, 1.0, 60);
    } else {
        run = data_tool({"pack", "locked.rar", "folder"}, dir);
    }
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("folder/locked.txt: cannot read: Permission denied"), std::string::npos) << run.err;
    // open.txt could be read, yet one unreadable file is enough to leave no archive, not even a
    // partial one.
    EXPECT_FALSE(fs::exists(dir + "/locked.rar"));
}

}  // namespace
