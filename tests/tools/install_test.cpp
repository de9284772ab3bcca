// The install as a person does it: `cmake --install build --prefix P` and the
// Debian package `cpack -G DEB` makes from the same rules; the installed
// programs run from any folder and the show finds its content.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// This folder serves twice: the install and the package are made from it, and its bin folder holds
// the content files that the installed copies are compared with.
std::string binary_dir()
{
    const char* bin = std::getenv("SKUMRING_BINARY_DIR");
    return bin ? bin : ".";
}

std::vector<char> read_file(const fs::path& path)
{
    // Binary mode and stream buffer iterators take the bytes unchanged, white space included. A
    // file that cannot be opened gives an empty vector, not an error.
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file below `dir` (not folders), relative, sorted.
std::vector<std::string> files_below(const fs::path& dir)
{
    std::vector<std::string> files;
    // Paths are made relative to `dir` and written with forward slashes, so the same list fits any
    // prefix. A missing `dir` throws.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory())
            files.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

// Tests the execute bit for others, not the owner's, so a program passes only if its mode lets
// users outside its owner and group run it.
bool executable(const fs::path& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// Compared as a whole with the sorted result of files_below, so a newly installed file needs an
// entry at its place in byte order: "128x128" comes before "48x48", and "data-hd.dat" before
// "data.dat" because '-' sorts before '.'. SKUMRING_APPSTREAM_ID has to be a string literal, since
// it is joined to its neighbours at compile time.
const std::vector<std::string> kInstalled = {"bin/skumring",
                                             "bin/skumring-data",
                                             "bin/skumring-record",
                                             "share/applications/skumring.desktop",
                                             "share/bash-completion/completions/skumring",
                                             "share/bash-completion/completions/skumring-data",
                                             "share/bash-completion/completions/skumring-record",
                                             "share/doc/skumring/README.md",
                                             "share/doc/skumring/changelog.gz",
                                             "share/doc/skumring/copyright",
                                             "share/icons/hicolor/128x128/apps/skumring.png",
                                             "share/icons/hicolor/256x256/apps/skumring.png",
                                             "share/icons/hicolor/48x48/apps/skumring.png",
                                             "share/icons/hicolor/scalable/apps/skumring.svg",
                                             "share/man/man1/skumring-data.1.gz",
                                             "share/man/man1/skumring-record.1.gz",
                                             "share/man/man6/skumring.6.gz",
                                             "share/metainfo/" SKUMRING_APPSTREAM_ID ".metainfo.xml",
                                             "share/skumring/data-hd.dat",
                                             "share/skumring/data.dat",
                                             "share/skumring/previews.png",
                                             "share/skumring/screenshots/metaballs.png",
                                             "share/skumring/screenshots/opening.png",
                                             "share/skumring/screenshots/screen-room.png",
                                             "share/skumring/screenshots/tunnel.png"};

// The installed programs from `prefix`, run from the root folder.
void check_installed(const fs::path& prefix)
{
    for (const char* program : {"skumring", "skumring-record", "skumring-data"})
        EXPECT_TRUE(executable(prefix / "bin" / program)) << program;
    // The comparison sits inside EXPECT_TRUE, so a mismatch reports the expression and not the
    // files' bytes.
    EXPECT_TRUE(read_file(prefix / "share/skumring/data.dat") == read_file(binary_dir() + "/bin/data.dat"));
    EXPECT_TRUE(read_file(prefix / "share/skumring/data-hd.dat") == read_file(binary_dir() + "/bin/data-hd.dat"));
    EXPECT_TRUE(read_file(prefix / "share/skumring/previews.png") == read_file(binary_dir() + "/bin/previews.png"));

    // skumring itself is not asked for help here; it is run headless further down.
    for (const char* program : {"skumring-record", "skumring-data"}) {
        ProgramRun help = run_program((prefix / "bin" / program).string(), {"--help"}, "/", 1.0, 60);
        EXPECT_EQ(help.exit_code, 0) << program << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program, 0), 0u) << help.out;
    }
    // The installed data tool checks the installed data file, named by its full path because the
    // run starts in "/".
    ProgramRun test = run_program((prefix / "bin/skumring-data").string(),
                                  {"test", (prefix / "share/skumring/data.dat").string()}, "/", 1.0, 120);
    EXPECT_EQ(test.exit_code, 0) << test.err;
    EXPECT_NE(test.out.find(" files OK"), std::string::npos) << test.out;

    // The show finds its content beside the program, from any folder.
    ProgramRun show =
        run_program((prefix / "bin/skumring").string(), {"--headless", "--audio", "none", "--to", "1"}, "/", 1.0, 120);
    EXPECT_EQ(show.exit_code, 0) << show.err;
    // The movie goes beside the prefix, not into it, so it adds nothing to the installed tree.
    // Both callers later remove a folder that holds it: for the package the prefix is root/usr,
    // and the movie lands in root.
    const fs::path movie = prefix.parent_path() / "from-root.mp4";
    ProgramRun record = run_program((prefix / "bin/skumring-record").string(),
                                    {movie.string(), "--to", "0.2", "--quiet"}, "/", 1.0, 120);
    EXPECT_EQ(record.exit_code, 0) << record.err;
    EXPECT_TRUE(fs::exists(movie));
}

TEST(Install, IntoAPrefixTheProgramsRunFromAnywhere)
{
    // The prefix is a subfolder of the scratch folder, so its parent is the test's own as well.
    // check_installed writes the movie there, and the last line removes it all.
    const fs::path prefix = fs::path(fresh_directory("skumring-install")) / "prefix";
    ProgramRun install =
        run_program(SKUMRING_CMAKE, {"--install", binary_dir(), "--prefix", prefix.string()}, "/", 1.0, 300);
    // Fatal, because without an installed tree files_below would throw on the missing folder and
    // the later checks would have nothing to look at.
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    // The three programs, the content, the desktop's files and the
    // documents; no developer tools, tests or libraries.
    EXPECT_EQ(files_below(prefix), kInstalled);
    check_installed(prefix);
    fs::remove_all(prefix.parent_path());
}

TEST(Install, TheDebianPackageHasTheSameFilesAndItsDependencies)
{
    // `command -v` gives a non-zero status when the shell finds no such program. The test is then
    // skipped, so systems without the Debian tools do not fail it.
    if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no dpkg-deb";
    const fs::path work = fresh_directory("skumring-package");
    // CPack runs in the build folder, where it finds its configuration by default, and -B sends
    // its output to the scratch folder.
    ProgramRun pack = run_program(SKUMRING_CPACK, {"-G", "DEB", "-B", work.string()}, binary_dir(), 1.0, 600);
    ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
    std::vector<fs::path> packages;
    // CPack also puts its staging tree in this folder, so only entries ending in .deb are
    // collected.
    for (const auto& e : fs::directory_iterator(work))
        if (e.path().extension() == ".deb")
            packages.push_back(e.path());
    // Fatal, because packages[0] is used from here on, and exactly one package is expected.
    ASSERT_EQ(packages.size(), 1u);

    // With a field name, -f prints just that field's value. The loop below looks for substrings in
    // it, so "libavcodec" matches whatever version number follows the name, and version conditions
    // do not matter.
    ProgramRun depends = run_program("/usr/bin/dpkg-deb", {"-f", packages[0].string(), "Depends"}, "/", 1.0, 60);
    ASSERT_EQ(depends.exit_code, 0) << depends.err;
    // The libraries the programs link, and the OpenGL implementation and the
    // controller's font read at run time.
    for (const char* package :
         {"libsdl2-2.0-0", "libepoxy0", "libavcodec", "libavformat", "libswscale", "libvorbisfile3", "libpng16-16",
          "libjpeg62-turbo", "libfreetype6", "libgl1", "libegl1", "libegl-mesa0", "libgl1-mesa-dri",
          "fonts-dejavu-core", "libc6", "libstdc++6"})
        EXPECT_NE(depends.out.find(package), std::string::npos) << package << " in " << depends.out;

    // -x only unpacks the files: nothing is installed on the system and no package script runs.
    // The unpacked usr folder then stands in for the prefix.
    const fs::path root = work / "root";
    ProgramRun unpack = run_program("/usr/bin/dpkg-deb", {"-x", packages[0].string(), root.string()}, "/", 1.0, 120);
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    // The same list as for the plain install, so a file that only one of the two routes delivers
    // fails one of the tests.
    EXPECT_EQ(files_below(root / "usr"), kInstalled);
    check_installed(root / "usr");
    fs::remove_all(work);
}

}  // namespace
