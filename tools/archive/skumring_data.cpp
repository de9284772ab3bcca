// skumring-data: lists, prints, extracts, tests and packs the RAR archives
// that hold the show's data (data.dat).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/rar_writer.h"
#include "data/archive/archive.h"
#include "platform/command_line.h"

namespace fs = std::filesystem;

namespace {

// Handed to command_line_describe in main. It is written by hand, so a subcommand or option
// registered there has to be added here too.
const char* const kUsage = "usage: skumring-data list ARCHIVE\n"
                           "       skumring-data cat ARCHIVE NAME\n"
                           "       skumring-data extract ARCHIVE [NAME...] [-o DIR] [--force]\n"
                           "       skumring-data test ARCHIVE\n"
                           "       skumring-data pack ARCHIVE DIR [--store] [--solid] [--force]";

// Every message names the file it is about.
void complain(const std::string& file, const std::string& what)
{
    // Goes to stderr so that the output of cat and the listings on stdout stay free of messages.
    std::fprintf(stderr, "skumring-data: %s: %s\n", file.c_str(), what.c_str());
}

std::string system_reason(int code) { return std::strerror(code); }

// Only 1 takes the singular: 0 gives "0 files".
std::string files_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// An entry's name as people read it: '/' between folders, and no control
// characters that a terminal would act on.
std::string shown_name(const char* stored)
{
    std::string name = stored;
    // The cast matters where char is signed: the byte 0xE5 would be -27 there, below 0x20, and
    // turn into '?'. With it, bytes from 0x80 up pass unchanged, so UTF-8 names survive.
    for (char& c : name) {
        if (c == '\\')
            c = '/';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return name;
}

// The archive can be opened for reading; otherwise says why.
bool archive_readable(const std::string& path)
{
    // Called before the archive library gets the path, so that a missing or forbidden file is
    // reported with the system's own reason.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(path, "cannot open: " + system_reason(errno));
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // Saved at once, because close may change errno before the message is built.
    int code = errno;
    close(fd);
    if (!ok) {
        complain(path, "cannot read: " + system_reason(code));
        return false;
    }
    // Opening a folder with O_RDONLY succeeds, so it has to be turned away separately.
    if (S_ISDIR(st.st_mode)) {
        complain(path, "cannot read: " + system_reason(EISDIR));
        return false;
    }
    return true;
}

// The result goes into the 7-wide column of list_entry, which "fastest" just fills. A method byte
// outside 0x30 to 0x35 is shown as "?" and does not stop the listing.
const char* method_name(std::uint8_t method)
{
    switch (method) {
    case 0x30: return "store";
    case 0x31: return "fastest";
    case 0x32: return "fast";
    case 0x33: return "normal";
    case 0x34: return "good";
    case 0x35: return "best";
    default: return "?";
    }
}

// Writes `size` bytes to a new file in the folder of `path` and moves it into
// place; false with the reason in `why`.
bool write_file_atomically(const std::string& path, const void* bytes, std::size_t size, std::string* why)
{
    fs::path target(path);
    // The temporary file sits next to the target because rename cannot cross file systems:
    // "out/a.bin" is first written as "out/.a.bin.part-" plus six characters chosen by mkstemp.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp writes the final name into its argument, so it needs a modifiable, zero-terminated
    // buffer, and the later rename and unlink read the name from there.
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = "cannot write in " + target.parent_path().string() + ": " + system_reason(errno);
        return false;
    }
    // mkstemp creates the file for its owner alone. The mask can only be read by setting it, so it
    // is set to 0 and put back, and the file then gets the usual mode: with mask 022, 0666 becomes
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t left = size;
    int code = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated. With size 0 the loop is skipped and an empty file
    // results.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // A delayed write error may only show up at close, but it must not replace an earlier, more
    // telling one.
    if (close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && std::rename(name.data(), path.c_str()) != 0)
        code = errno;
    // Every failure from here back to the first write ends here: the temporary file goes away, and
    // a file already at `path` is still the old one.
    if (code != 0) {
        unlink(name.data());
        *why = "cannot write: " + system_reason(code);
        return false;
    }
    return true;
}

// --- list ----------------------------------------------------------------------

struct ListTotals {
    // Entries that are not folders; the two sums below leave folders out as well.
    std::size_t files = 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
};

// Callback of archive_list, called with the ListTotals of run_list as `context`. It prints the row
// straight away, so rows appear even when a later part of the archive turns out to be broken.
void list_entry(const ArchiveEntry& e, void* context)
{
    auto* totals = static_cast<ListTotals*>(context);
    std::string name = shown_name(e.name);
    if (e.directory)
        name += "/";
    std::string notes;
    if (e.encrypted)
        notes += " (encrypted)";
    if (!e.header_ok)
        notes += " (header CRC mismatch)";
    // The version is stored in tenths: 29 is printed as 2.9. The widths have to match those of the
    // heading in run_list.
    std::printf("%12llu %12llu  %-7s %u.%u  %-5s  %08X  %s%s\n", static_cast<unsigned long long>(e.unpacked_size),
                static_cast<unsigned long long>(e.packed_size), method_name(e.method), e.unpack_version / 10,
                e.unpack_version % 10, e.solid ? "solid" : "-", e.crc, name.c_str(), notes.c_str());
    if (!e.directory) {
        ++totals->files;
        totals->size += e.unpacked_size;
        totals->packed += e.packed_size;
    }
}

int run_list(const std::string& archive)
{
    if (!archive_readable(archive))
        return 1;
    std::printf("%12s %12s  %-7s %-3s  %-5s  %-8s  %s\n", "size", "packed", "method", "ver", "solid", "crc", "name");
    ListTotals totals;
    bool solid = false;
    // The rows are printed by list_entry during this call; `totals` and `solid` are ready once it
    // returns.
    bool ok = archive_list(archive.c_str(), list_entry, &totals, &solid);
    // Printed after a failure too, and then sums up the entries that were reached.
    std::printf("%s, %llu bytes, %llu packed; %s archive\n", files_text(totals.files).c_str(),
                static_cast<unsigned long long>(totals.size), static_cast<unsigned long long>(totals.packed),
                solid ? "solid" : "not a solid");
    // Brings the buffered rows out before the error message, so that the two keep their order when
    // stdout and stderr go to the same place.
    std::fflush(stdout);
    if (!ok) {
        complain(archive, shown_name(archive_error()));
        return 1;
    }
    return 0;
}

// --- cat -----------------------------------------------------------------------

int run_cat(const std::string& archive, const std::string& name)
{
    if (!archive_readable(archive))
        return 1;
    // Filled by archive_extract; the buffer belongs to this function afterwards and is released
    // with std::free.
    unsigned char* bytes = nullptr;
    std::uint32_t size = 0;
    if (!archive_extract(archive.c_str(), name.c_str(), &bytes, &size)) {
        complain(archive, shown_name(archive_error()));
        return 1;
    }
    // An empty entry is fine: 0 bytes written equals size 0.
    bool ok = std::fwrite(bytes, 1, size, stdout) == size;
    // The flush stands to the left of && so that it runs even after a short write. A full disk or
    // closed pipe may only be noticed here, while the bytes leave the buffer.
    ok = std::fflush(stdout) == 0 && ok;
    int code = errno;
    std::free(bytes);
    if (!ok) {
        complain("standard output", "cannot write: " + system_reason(code));
        return 1;
    }
    return 0;
}

// --- extract and test ----------------------------------------------------------------

// The path of an entry below the target folder ('/' between folders), or the
// reason it must not be written anywhere.
bool entry_path(const std::string& stored, std::string* path, std::string* why)
{
    // Works on the stored name, not the shown one. Backslashes are turned first, so that the
    // checks below also catch "\x" and "..\x".
    std::string name = stored;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (!name.empty() && name[0] == '/') {
        *why = "an absolute name";
        return false;
    }
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        *why = "a name with a drive letter";
        return false;
    }
    path->clear();
    // Rebuilds the name part by part, dropping empty and "." parts: "data//./a\b.txt" becomes
    // "data/a/b.txt".
    std::size_t start = 0;
    // With <= a name ending in '/' gets one last, empty part, which is skipped. After the last
    // part `start` is size + 1, and the loop ends.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..") {
            *why = "a name that climbs out of its folder ('..')";
            return false;
        }
        *path += (path->empty() ? "" : "/") + part;
    }
    // Names such as "" or "./" leave no part over and would mean the target folder itself.
    if (path->empty()) {
        *why = "an empty name";
        return false;
    }
    return true;
}

// Makes the folders of `relative` below `base` (the last part too when
// `whole`), refusing to go through a symbolic link or a file in the way.
bool make_folders(const fs::path& base, const std::string& relative, bool whole, std::string* why)
{
    // `base` itself is not examined, so the user may well name a target that is a symbolic link;
    // only the parts below it are checked.
    fs::path at = base;
    fs::path parts(relative);
    // For "a/b/c.txt" the list is a, b, c.txt, and without `whole` the last one is dropped.
    // `relative` must not be empty, or pop_back would have nothing to remove; entry_path sees to
    // that.
    std::vector<fs::path> list(parts.begin(), parts.end());
    if (!whole)
        list.pop_back();
    for (const fs::path& part : list) {
        at /= part;
        struct stat st {};
        // lstat looks at the link itself. With stat, a link to a folder would pass as a folder and
        // the entry would land wherever it points.
        if (lstat(at.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                *why = "lies behind the symbolic link " + at.string();
                return false;
            }
            if (!S_ISDIR(st.st_mode)) {
                *why = at.string() + " is in the way and not a folder";
                return false;
            }
            continue;
        }
        if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = "cannot make the folder " + at.string() + ": " + system_reason(errno);
            return false;
        }
    }
    return true;
}

// Names given on the command line, compared as the show compares them:
// letters without case, '/' and '\' alike. A name also picks a folder's
// entries.
std::string folded(const std::string& name)
{
    // For example, "Data\Music\" becomes "data/music". Without its trailing slash a folder
    // compares equal whether or not the user typed one.
    std::string f;
    for (char c : name)
        f += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!f.empty() && f.back() == '/')
        f.pop_back();
    return f;
}

// The state of one extract or test run. run_unpack sets it up and reports from it; unpacked_entry
// gets it back as its context pointer and updates it for each entry.
struct Unpacking {
    std::string archive;
    bool test = false;  // only decode and check
    fs::path target;    // extract: the folder
    bool force = false;
    std::vector<std::string> wanted;  // folded; empty: every entry
    // Runs parallel to `wanted`: found[i] tells whether an entry matched wanted[i].
    std::vector<bool> found;
    std::size_t done = 0;  // files written or tested
    // Also counts requested names that were not found and a fault of the archive as a whole;
    // anything above 0 makes the exit status 1.
    std::size_t failed = 0;
    std::string last_fault;  // "name: reason" of the last entry that failed
};

// Has a side effect besides its answer: it marks the names that matched in `found`, which
// run_unpack needs to report the ones left over.
bool wanted(Unpacking& u, const std::string& name)
{
    if (u.wanted.empty())
        return true;
    std::string f = folded(name);
    bool any = false;
    // Goes on after a match, so that a name given twice, or a folder given together with a file in
    // it, is marked each time.
    for (std::size_t i = 0; i < u.wanted.size(); ++i) {
        const std::string& w = u.wanted[i];
        // The '/' after the prefix keeps folders apart: "data" picks "data/a.txt", but not
        // "database.txt", where f[4] is 'b'.
        if (f == w || (f.size() > w.size() && f.compare(0, w.size(), w) == 0 && f[w.size()] == '/')) {
            u.found[i] = true;
            any = true;
        }
    }
    return any;
}

// Callback of archive_unpack_all; `error` is null when the entry was decoded. It returns nothing,
// so a fault is counted and the run goes on with the next entry.
void unpacked_entry(const ArchiveEntry& e, const unsigned char* bytes, std::size_t size, const char* error,
                    void* context)
{
    auto& u = *static_cast<Unpacking*>(context);
    const std::string name = shown_name(e.name);
    // Comes before the look at `error`, so damage in entries nobody asked for is neither reported
    // nor counted here.
    if (!wanted(u, name))
        return;
    // Remembers the message as well as printing it, so that run_unpack can tell whether the
    // library's final error has been reported already.
    auto fault = [&](const std::string& what) {
        u.last_fault = name + ": " + what;
        complain(u.archive, u.last_fault);
        ++u.failed;
    };
    if (u.test) {
        // Folders hold no data to check, so they count neither as OK nor as failed.
        if (e.directory)
            return;
        if (error) {
            fault(shown_name(error));
            std::printf("FAILED  %s\n", name.c_str());
        } else {
            ++u.done;
            std::printf("OK      %s\n", name.c_str());
        }
        return;
    }
    std::string path, why;
    // Takes e.name, because shown_name may have put '?' in place of characters that belong to the
    // real file name.
    if (!entry_path(e.name, &path, &why)) {
        fault("not extracted: " + why);
        return;
    }
    if (error) {
        fault(shown_name(error));
        return;
    }
    // The target folder is made with the first entry that goes into it.
    std::error_code ec;
    if (!fs::is_directory(u.target, ec) && (!fs::create_directories(u.target, ec) || ec)) {
        fault("not extracted: cannot make the folder " + u.target.string() + ": " + ec.message());
        return;
    }
    // A folder entry makes its whole path, a file only the folders above it.
    if (!make_folders(u.target, path, e.directory, &why)) {
        fault("not extracted: " + why);
        return;
    }
    // The folder exists by now; `done` counts files only.
    if (e.directory)
        return;
    const fs::path file = u.target / path;
    struct stat st {};
    // lstat also finds a symbolic link whose target is gone, so that counts as existing too. With
    // --force the rename in write_file_atomically replaces the link, not the file it points to.
    if (lstat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            fault("not extracted: " + file.string() + " is a folder");
            return;
        }
        if (!u.force) {
            fault("not extracted: " + file.string() + " exists (--force overwrites it)");
            return;
        }
    }
    // Reported under the output file's name and kept out of last_fault, since the archive is not
    // to blame.
    if (!write_file_atomically(file.string(), bytes, size, &why)) {
        complain(file.string(), why);
        ++u.failed;
        return;
    }
    ++u.done;
}

int run_unpack(Unpacking& u, const std::vector<std::string>& names)
{
    if (!archive_readable(u.archive))
        return 1;
    for (const std::string& n : names)
        u.wanted.push_back(folded(n));
    u.found.assign(u.wanted.size(), false);
    std::error_code ec;
    // A target that does not exist yet is accepted, since unpacked_entry makes it when needed.
    // Only something else in its place ends the run before any unpacking.
    if (!u.test && fs::exists(u.target, ec) && !fs::is_directory(u.target, ec)) {
        complain(u.target.string(), "cannot extract into it: " + system_reason(ENOTDIR));
        return 1;
    }
    bool ok = archive_unpack_all(u.archive.c_str(), unpacked_entry, &u);
    std::fflush(stdout);
    // A cut-off archive: said already when its last entry was refused for it.
    if (!ok && u.last_fault != shown_name(archive_error())) {
        complain(u.archive, shown_name(archive_error()));
        ++u.failed;
    }
    // Reports the name as the user typed it, not the folded form used for matching.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!u.found[i]) {
            complain(u.archive, names[i] + ": not in the archive");
            ++u.failed;
        }
    }
    if (u.test) {
        if (u.failed)
            std::fprintf(stderr, "skumring-data: %s: %s OK, %zu %s\n", u.archive.c_str(), files_text(u.done).c_str(),
                         u.failed, u.failed == 1 ? "fault" : "faults");
        else
            std::printf("%s OK\n", files_text(u.done).c_str());
    } else {
        std::printf("%s extracted into %s\n", files_text(u.done).c_str(), u.target.c_str());
    }
    return u.failed ? 1 : 0;
}

// --- pack ----------------------------------------------------------------------

bool read_whole_file(const fs::path& path, std::vector<std::uint8_t>* bytes, std::string* why)
{
    // O_NOFOLLOW makes the open fail if the file has been replaced by a symbolic link since
    // run_pack looked at it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = "cannot read: " + system_reason(errno);
        return false;
    }
    unsigned char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = "cannot read: " + system_reason(errno);
            close(fd);
            return false;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
        // Checked after each block, so an oversized file is given up at most 64 KiB past the limit
        // and not read to its end. The count includes what `bytes` held before, so callers pass an
        // empty vector.
        if (bytes->size() > kArchiveMaxEntrySize) {
            *why = "too large for the archive (more than " + std::to_string(kArchiveMaxEntrySize) + " bytes)";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

int run_pack(const std::string& archive, const std::string& dir, const RarWriterOptions& options, bool force)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        complain(dir, "cannot read: " + system_reason(errno));
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        complain(dir, "cannot read: " + system_reason(ENOTDIR));
        return 1;
    }
    // Settled before any file is read. lstat makes a symbolic link of that name count as existing,
    // and a folder is refused even with --force.
    if (lstat(archive.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            complain(archive, "is a folder");
            return 1;
        }
        if (!force) {
            complain(archive, "exists (--force overwrites it)");
            return 1;
        }
    }
    std::vector<RarWriterFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    if (ec) {
        complain(dir, "cannot read: " + ec.message());
        return 1;
    }
    for (; it != end; it.increment(ec)) {
        const fs::path path = it->path();
        // Looks at the entry without following it; with status() a link would seem to be the file
        // it points to and never reach the branch below.
        fs::file_status status = it->symlink_status(ec);
        if (ec) {
            complain(path.string(), "cannot read: " + ec.message());
            return 1;
        }
        if (fs::is_symlink(status)) {
            std::fprintf(stderr, "skumring-data: warning: %s: a symbolic link, not packed\n", path.c_str());
            continue;
        }
        // Folders get no entry of their own; they only show in the names of the files below them.
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status)) {
            std::fprintf(stderr, "skumring-data: warning: %s: not a regular file, not packed\n", path.c_str());
            continue;
        }
        // Matters when the archive lies inside DIR and is being overwritten: the old one would be
        // packed into the new. An error left in `ec` when no archive exists yet is replaced by the
        // loop's next increment.
        if (fs::equivalent(path, archive, ec)) {
            std::fprintf(stderr, "skumring-data: warning: %s: the archive itself, not packed\n", path.c_str());
            continue;
        }
        RarWriterFile f;
        // Names are relative to DIR: with DIR "show", the file "show/music/a.ogg" is stored as
        // "music/a.ogg".
        f.name = path.lexically_relative(dir).generic_string();
        // Counted in bytes, so a letter that takes two bytes in UTF-8 counts twice.
        if (f.name.size() > 259) {
            complain(path.string(), "name too long for the archive (at most 259 bytes)");
            return 1;
        }
        std::string why;
        if (!read_whole_file(path, &f.bytes, &why)) {
            complain(path.string(), why);
            return 1;
        }
        // The contents of all files stay in memory until the archive has been built.
        files.push_back(std::move(f));
    }
    if (ec) {
        // The iterator stops at a folder it cannot read.
        complain(it == end ? dir : it->path().string(), "cannot read: " + ec.message());
        return 1;
    }
    // A fixed order keeps the archive identical from run to run.
    std::sort(files.begin(), files.end(),
              [](const RarWriterFile& a, const RarWriterFile& b) { return a.name < b.name; });
    std::uint64_t total = 0;
    for (const RarWriterFile& f : files)
        total += f.bytes.size();
    // Progress for someone at a terminal; redirected output gets just the final line.
    if (isatty(1))
        std::printf("packing %s (%llu bytes)...\n", files_text(files.size()).c_str(),
                    static_cast<unsigned long long>(total));
    std::fflush(stdout);
    // The whole archive is built in memory first, so an existing one is not touched until its
    // successor is complete.
    std::vector<std::uint8_t> bytes = rar_writer_build(files, options);
    std::string why;
    if (!write_file_atomically(archive, bytes.data(), bytes.size(), &why)) {
        complain(archive, why);
        return 1;
    }
    std::printf("%s (%llu bytes) packed into %s (%zu bytes)\n", files_text(files.size()).c_str(),
                static_cast<unsigned long long>(total), archive.c_str(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "skumring-data");
    command_line_describe(app, kUsage,
                          "Lists, prints, extracts, tests and packs RAR archives like the show's data.dat.");
    app.require_subcommand(1, 1);
    app.footer("Names inside an archive use '/' between folders and match without regard to letter case.\n"
               "Exit status: 0 done, 1 failed (the reason on stderr), 2 bad command line.");

    // Shared by all subcommands. They cannot get in each other's way, because require_subcommand
    // lets exactly one through.
    std::string archive, name, dir, out = ".";
    std::vector<std::string> names;
    bool force = false;
    RarWriterOptions pack_options;

    CLI::App* list = app.add_subcommand("list", "list the entries: size, packed size, method, version, solid flag, "
                                                "CRC and name");
    list->add_option("ARCHIVE", archive, "the archive")->required();

    CLI::App* cat = app.add_subcommand("cat", "write one entry to the standard output");
    cat->add_option("ARCHIVE", archive, "the archive")->required();
    cat->add_option("NAME", name, "the entry")->required();

    CLI::App* extract = app.add_subcommand("extract", "extract entries into files (all when no NAME is given)");
    extract->add_option("ARCHIVE", archive, "the archive")->required();
    // Not required: an empty list makes wanted() accept every entry.
    extract->add_option("NAME", names, "entries or folders to extract");
    extract->add_option("-o,--output", out, "folder to extract into (default: the current folder)")->type_name("DIR");
    extract->add_flag("--force", force, "overwrite files that exist");
    extract->footer("Names that would land outside DIR (absolute, with a drive letter or with '..') are refused;\n"
                    "the other entries are still extracted, and the exit status is 1.");

    CLI::App* test = app.add_subcommand("test", "unpack every entry and check its CRC");
    test->add_option("ARCHIVE", archive, "the archive")->required();

    CLI::App* pack = app.add_subcommand("pack", "pack the files below a folder into a new archive");
    pack->add_option("ARCHIVE", archive, "the archive to write")->required();
    pack->add_option("DIR", dir, "the folder to pack")->required();
    pack->add_flag("--store", pack_options.store, "store the files without compressing them");
    pack->add_flag("--solid", pack_options.solid, "compress all files as one stream");
    pack->add_flag("--force", force, "overwrite an existing archive");
    pack->footer("Symbolic links are not followed: they are skipped with a warning.");

    // A result of 0 or more is the exit status and ends the program here; a negative one means
    // that a subcommand is to be run.
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;

    if (list->parsed())
        return run_list(archive);
    if (cat->parsed())
        return run_cat(archive, name);
    if (extract->parsed() || test->parsed()) {
        // Test is an extract run that writes nothing; `names` stays empty for it, so every entry
        // is checked.
        Unpacking u;
        u.archive = archive;
        u.test = test->parsed();
        u.target = out;
        u.force = force;
        return run_unpack(u, names);
    }
    // Only pack is left, as exactly one subcommand was given.
    return run_pack(archive, dir, pack_options, force);
}
