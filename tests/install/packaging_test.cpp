// What the install adds for the desktop, checked with the tools a desktop and
// Debian check them with: --version, the manual pages (man's own warnings,
// whatis, and every word and option of --help in them), the menu entry
// (desktop-file-validate), the AppStream metadata (appstreamcli), the icon
// (its sizes, drawn again byte for byte) and bash completion (bash itself,
// completing words as a person presses Tab).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "skumring_version.h"

namespace fs = std::filesystem;

namespace {

// The build tree, named by the environment so that the tests do not depend on where they were
// compiled. A variable that is set but empty counts as set.
std::string binary_dir()
{
    const char* bin = std::getenv("SKUMRING_BINARY_DIR");
    return bin ? bin : ".";
}

std::string source_dir()
{
    const char* source = std::getenv("SKUMRING_SOURCE_DIR");
    return source ? source : ".";
}

// Path of a file the build generates, such as the manual pages and icons. Files kept in the source
// tree, such as the menu entry, are reached through source_dir instead.
std::string made(const std::string& name) { return binary_dir() + "/packaging/" + name; }

std::string read_text(const fs::path& path)
{
    // Binary mode keeps the bytes as they are, which the icon comparison needs. A file that cannot
    // be opened gives an empty string, not an error.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A program of the system, looked up as the shell would.
ProgramRun run_tool(const std::vector<std::string>& command_line, const std::string& dir = "/")
{
    // env searches PATH for the program and also accepts NAME=value words before it, which is how
    // the manual page test sets LC_ALL and MANWIDTH for one command.
    return run_program("/usr/bin/env", command_line, dir, 1.0, 120);
}

// Runs `program --help`, or `program command --help` when a command is given; the command has to
// come first for its own help to be shown.
ProgramRun help_of(const std::string& program, const std::string& command = "")
{
    std::vector<std::string> args;
    if (!command.empty())
        args.push_back(command);
    args.push_back("--help");
    return run_program(build_program(program.c_str()), args, "/", 1.0, 60);
}

// The long options an option list of --help offers.
std::set<std::string> help_options(const std::string& help)
{
    // The line must start with exactly two spaces, which keeps out options that are merely
    // mentioned in a description. From "  -o,--output TEXT" the group takes "--output"; an option
    // with only a short form is not collected.
    static const std::regex option("^  (?:-[a-z],)?(--[a-z][a-z-]*)");
    std::set<std::string> options;
    std::smatch m;
    for (const std::string& line : lines_of(help))
        if (std::regex_search(line, m, option))
            options.insert(m[1]);
    return options;
}

// The commands listed under "Subcommands:".
std::vector<std::string> help_commands(const std::string& help)
{
    std::vector<std::string> commands;
    bool in = false;
    for (const std::string& line : lines_of(help)) {
        // The heading opens the list and the next empty line closes it, so indented lines of other
        // sections are not taken for commands.
        if (line == "Subcommands:")
            in = true;
        else if (line.empty())
            in = false;
        else if (in)
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return commands;
}

std::set<std::string> words_of(const std::string& text)
{
    // A word has at least two characters and ends in a letter or digit, so "data.dat." gives
    // "data.dat". A hyphen separates words: "--no-net" gives "no" and "net".
    static const std::regex word("[A-Za-z][A-Za-z0-9_'.]*[A-Za-z0-9]");
    std::set<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        std::string w = it->str();
        // Lower case lets a capitalised heading in a page match the same word in --help. The
        // lambda takes unsigned char because tolower is undefined for negative values, which bytes
        // of UTF-8 text can be.
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
        words.insert(w);
    }
    return words;
}

TEST(Packaging, EachProgramSaysItsVersionAndWhereItCameFrom)
{
    // Both are compile-time strings, one from the version header and one from the build; they must
    // not drift apart.
    EXPECT_STREQ(SKUMRING_VERSION_NUMBER, SKUMRING_PROJECT_VERSION);
    // From a git checkout the origin is the revision; otherwise what the
    // packager said, or that it is unknown.
    const bool checkout = fs::exists(fs::path(source_dir()) / ".git") &&
                          run_tool({"git", "-C", source_dir(), "rev-parse", "HEAD"}).exit_code == 0;
    // The origin is tested as a git one only if .git exists and git itself can name HEAD. Where
    // git is not installed or refuses the directory, any origin that is not empty passes.
    const std::string origin = SKUMRING_VERSION_ORIGIN;
    if (checkout)
        EXPECT_EQ(origin.rfind("git ", 0), 0u) << origin;
    else
        EXPECT_FALSE(origin.empty());
    for (const char* program : {"skumring", "skumring-record", "skumring-data"}) {
        ProgramRun run = run_program(build_program(program), {"--version"}, "/", 1.0, 60);
        EXPECT_EQ(run.exit_code, 0) << program << run.err;
        // The neighbouring literals join at compile time, so the whole output is one line: the
        // program's name, a space, the version text and a newline.
        EXPECT_EQ(run.out, std::string(program) + " " SKUMRING_VERSION_TEXT "\n") << program;
        EXPECT_EQ(run.err, "") << program;
        // --help lists it (and so does the manual page).
        EXPECT_TRUE(help_options(help_of(program).out).count("--version")) << program;
    }
}

// Pairs a program with its compressed manual page. The number in the file name is the manual
// section: 6 for games, 1 for user commands.
struct Page {
    const char* program;
    const char* file;
};
const Page kPages[] = {{"skumring", "skumring.6.gz"},
                       {"skumring-record", "skumring-record.1.gz"},
                       {"skumring-data", "skumring-data.1.gz"}};

// Checks each page in three steps: that man formats it silently, that its name line can be
// indexed, and that the rendered text contains what --help of the program and of its subcommands
// says.
TEST(Packaging, ManualPagesSayWhatHelpSaysWithoutWarnings)
{
    for (const Page& page : kPages) {
        const std::string path = made("man/") + page.file;
        ASSERT_TRUE(fs::exists(path)) << path;
        // As lintian checks a page: man's warnings on, at 80 columns.
        ProgramRun check = run_tool({"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80", "man", "--warnings", "-E", "UTF-8",
                                     "-l", "-Tutf8", "-Z", path});
        EXPECT_EQ(check.exit_code, 0) << page.file << check.err;
        // man can warn and still exit with 0, so the error output has to be empty as well.
        EXPECT_EQ(check.err, "") << page.file;
        // lexgrog reads the name line the way the whatis index does and prints it in quotes, as
        // \"name - description\"; the quote in the search ties the match to the start of the name.
        ProgramRun whatis = run_tool({"lexgrog", path});
        EXPECT_EQ(whatis.exit_code, 0) << page.file << whatis.out << whatis.err;
        EXPECT_NE(whatis.out.find(std::string("\"") + page.program + " - "), std::string::npos) << whatis.out;

        // Rendered again with very long lines, so that words and options are not broken at line
        // ends, where the searches below would miss them.
        ProgramRun shown = run_tool({"LC_ALL=C.UTF-8", "MANWIDTH=1000", "man", "-l", path});
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        const ProgramRun help = help_of(page.program);
        ASSERT_EQ(help.exit_code, 0);
        // Gathers the main help and that of each subcommand, so that the word check at the end
        // covers them together.
        std::string all_help = help.out;
        for (const std::string& command : help_commands(help.out)) {
            const ProgramRun sub = help_of(page.program, command);
            ASSERT_EQ(sub.exit_code, 0) << command;
            all_help += sub.out;
            // In the rendered page a command's heading is indented by three spaces, so "list" is
            // searched as a line starting "   list ". A mention in running text does not count.
            EXPECT_NE(shown.out.find("\n   " + command + " "), std::string::npos) << page.program << " " << command;
            for (const std::string& option : help_options(sub.out))
                EXPECT_NE(shown.out.find(option), std::string::npos) << page.program << " " << command << option;
        }
        for (const std::string& option : help_options(help.out))
            EXPECT_NE(shown.out.find(option), std::string::npos) << page.program << " " << option;
        // Every word of --help is in the page (CLI11's own headings aside).
        const std::set<std::string> in_page = words_of(shown.out);
        // Compared as sets, so order and repetition do not matter and the page is free to say more
        // than --help does.
        for (const std::string& word : words_of(all_help)) {
            if (word != "usage" && word != "positionals" && word != "subcommands") {
                EXPECT_TRUE(in_page.count(word)) << page.program << ": '" << word << "' is not in " << page.file;
            }
        }
    }
}

TEST(Packaging, TheMenuEntryIsValidAndStartsTheShowAsTypingItsNameDoes)
{
    const std::string desktop = source_dir() + "/packaging/skumring.desktop";
    ProgramRun check = run_tool({"desktop-file-validate", desktop});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The validator can print hints and still succeed; even those are refused.
    EXPECT_EQ(check.out + check.err, "");
    // The main entry runs the installed program with nothing added: the
    // greeting, then full screen, as `skumring` typed in a terminal.
    const std::string text = read_text(desktop);
    // The extra actions have Exec lines of their own, so the text is cut before the first action
    // group. Without one, find gives npos and substr keeps the whole file.
    const std::string main_group = text.substr(0, text.find("\n[Desktop Action"));
    // The newlines on both sides make it a whole-line match: "Exec=skumring --window" would not
    // pass, and "TryExec=skumring" cannot stand in for "Exec=skumring".
    for (const char* line : {"\nExec=skumring\n", "\nTryExec=skumring\n", "\nIcon=skumring\n", "\nTerminal=false\n"})
        EXPECT_NE(main_group.find(line), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(binary_dir() + "/bin/skumring"));
}

TEST(Packaging, TheAppStreamMetadataPassesTheValidator)
{
    const std::string metainfo = made(SKUMRING_APPSTREAM_ID ".metainfo.xml");
    ProgramRun check = run_tool({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // Errors and warnings start with "E:" and "W:". The pedantic run may print lesser remarks, and
    // those are allowed.
    for (const std::string& line : lines_of(check.out))
        EXPECT_TRUE(line.rfind("E:", 0) != 0 && line.rfind("W:", 0) != 0) << line;
    const std::string text = read_text(metainfo);
    // Ties the metadata to the menu entry by its file name, so renaming the desktop file means
    // changing this too.
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">skumring.desktop</launchable>"), std::string::npos);
    // The closing quote is part of the search, so version 1.2 is not satisfied by an entry for
    // 1.20.
    EXPECT_NE(text.find("<release version=\"" SKUMRING_PROJECT_VERSION "\""), std::string::npos);
}

// Reads the size from the PNG header without decoding: 8 bytes of signature, then the length and
// type of the first chunk, put the width at byte 16 and the height at 20. A file that is too short
// or not a PNG returns 0 and leaves *height as it was.
int png_size(const std::string& path, int* height)
{
    const std::string bytes = read_text(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return 0;
    auto be32 = [&](std::size_t at) {
        // PNG numbers are big-endian, so the bytes 0, 0, 1, 0 make 256. The casts stop a byte of
        // 0x80 or more from being sign-extended and spoiling the other bits.
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    *height = be32(20);
    return be32(16);
}

TEST(Packaging, TheIconHasTheThemesSizesAndIsDrawnTheSameEveryTime)
{
    // The icons are drawn a second time into an empty directory and compared with those of the
    // build, so the drawing must not depend on time, random numbers or the output path.
    const std::string again = fresh_directory("skumring-icon");
    ProgramRun draw = run_program(binary_dir() + "/tools/content/content_icon", {again}, "/", 1.0, 120);
    ASSERT_EQ(draw.exit_code, 0) << draw.err;
    for (int size : {48, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size) + "/apps/skumring.png";
        int height = 0;
        // png_size fills in height as it returns the width, so this check has to come before the
        // one on height.
        EXPECT_EQ(png_size(made("icons/") + name, &height), size) << name;
        EXPECT_EQ(height, size) << name;
        EXPECT_EQ(read_text(made("icons/") + name), read_text(again + "/" + name)) << name;
    }
    const std::string svg = read_text(made("icons/scalable/apps/skumring.svg"));
    // A result of 0 from rfind with start 0 means that the text begins with this tag.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);
    EXPECT_EQ(svg, read_text(again + "/scalable/apps/skumring.svg"));
    fs::remove_all(again);
}

// One press of Tab: the typed words, beginning with the program's name, and what should be
// offered. An empty last word stands for Tab pressed after a space.
struct Completion {
    std::vector<std::string> words;  // the last is the word being completed
    std::vector<std::string> offered;
};

TEST(Packaging, BashCompletesOptionsCommandsFilesAndArchiveEntries)
{
    const std::string bash_completion = "/usr/share/bash-completion/bash_completion";
    ASSERT_TRUE(fs::exists(bash_completion)) << "bash-completion is not installed";
    const std::string dir = fresh_directory("skumring-completion");
    // One file of each kind that the completions tell apart: a video, another file, a directory
    // and an archive. In this way skumring-record can be seen to offer a.mp4 and d but not b.txt.
    for (const char* file : {"a.mp4", "b.txt"})
        std::ofstream(dir + "/" + file) << "x";
    fs::create_directory(dir + "/d");
    fs::copy_file(binary_dir() + "/bin/data.dat", dir + "/data.dat");

    // A set already iterates in order, so copying it into a vector is enough.
    auto sorted = [](std::set<std::string> s) { return std::vector<std::string>(s.begin(), s.end()); };
    const std::string data_help = help_of("skumring-data").out;
    std::vector<std::string> commands = help_commands(data_help);
    std::vector<std::string> entries;
    for (const std::string& line :
         lines_of(run_program(build_program("skumring-data"), {"list", "data.dat"}, dir, 1.0, 60).out))
        if (line.find(" jub_is_back_again_") != std::string::npos)
            entries.push_back(line.substr(line.rfind(' ') + 1));
    // The archive must hold four matching entries. Stopping here also protects the cases below,
    // which use entries[0].
    ASSERT_EQ(entries.size(), 4u);

    // Expected options and commands come from --help itself, so a new option missing from the
    // completion script fails here. Some cases expect nothing, as after --from or after the one
    // entry that cat takes, while extract goes on offering entries after the first.
    const Completion cases[] = {
        {{"skumring", "--"}, sorted(help_options(help_of("skumring").out))},
        {{"skumring", "--audio", ""}, {"none", "sdl", "virtual"}},
        {{"skumring", "--window", "--f"}, {"--from", "--fullscreen"}},
        {{"skumring", "--from", ""}, {}},
        {{"skumring-record", "--"}, sorted(help_options(help_of("skumring-record").out))},
        {{"skumring-record", ""}, {"a.mp4", "d"}},
        {{"skumring-record", "--frames", ""}, {"d"}},
        {{"skumring-data", ""}, commands},
        {{"skumring-data", "e"}, {"extract"}},
        {{"skumring-data", "--"}, sorted(help_options(data_help))},
        {{"skumring-data", "extract", "--"}, sorted(help_options(help_of("skumring-data", "extract").out))},
        {{"skumring-data", "list", ""}, {"a.mp4", "b.txt", "d", "data.dat"}},
        {{"skumring-data", "cat", "data.dat", "jub_is"}, entries},
        {{"skumring-data", "cat", "data.dat", entries[0], ""}, {}},
        {{"skumring-data", "extract", "data.dat", entries[0], "jub_is"}, entries},
        {{"skumring-data", "extract", "data.dat", "-o", ""}, {"d"}},
        {{"skumring-data", "pack", "new.dat", ""}, {"d"}},
    };
    // One bash for all cases: each prints what Tab offers, one per line, then "--".
    std::string script = "source " + bash_completion + "\nsource '" + source_dir() +
                         "/packaging/skumring.bash-completion'\nPATH='" + binary_dir() + "/bin':$PATH\n" +
                         "complete_words() {\n"
                         "  COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                         "  local spec; spec=$(complete -p \"$1\") || return\n"
                         "  local f=${spec#*-F }; f=${f%% *}; COMPREPLY=()\n"
                         "  \"$f\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                         "  printf '%s\\n' \"${COMPREPLY[@]}\" --\n"
                         "}\n";
    // complete_words does what bash does on Tab: it finds the function registered for the program
    // with complete -p, cutting it out after "-F ", and calls it with the program, the current
    // word and the one before. For 'skumring' '--audio' '' the index is 3 - 1 = 2, so the current
    // word is empty and the previous one is --audio.
    for (const Completion& c : cases) {
        script += "complete_words";
        // The single quotes keep an empty last word as an argument; unquoted it would vanish and
        // another word would be completed. The words themselves must contain no single quote.
        for (const std::string& w : c.words)
            script += " '" + w + "'";
        script += "\n";
    }
    ProgramRun bash = run_tool({"bash", "--norc", "-c", script}, dir);
    ASSERT_EQ(bash.exit_code, 0) << bash.err;
    // Starts with one open group. Each "--" line closes a group and opens the next, so n cases
    // leave n + 1 groups, the last one empty.
    std::vector<std::vector<std::string>> offered(1);
    for (const std::string& line : lines_of(bash.out)) {
        if (line == "--")
            offered.emplace_back();
        else if (!line.empty())
            offered.back().push_back(line);
    }
    // A program with no registered completion returns before printing its "--", so a group would
    // be missing and later results would be compared with the wrong cases.
    ASSERT_EQ(offered.size(), std::size(cases) + 1) << bash.out << bash.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> got = offered[i], want = cases[i].offered;
        // The order of the offers is left free, but a word offered twice still makes the lists
        // differ.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        std::string line;
        for (const std::string& w : cases[i].words)
            line += w + " ";
        EXPECT_EQ(got, want) << line << "<Tab>";
    }
    // Messages from the completion functions would appear in the user's terminal in the middle of
    // a line, so none are accepted.
    EXPECT_EQ(bash.err, "");
    fs::remove_all(dir);
}

}  // namespace
