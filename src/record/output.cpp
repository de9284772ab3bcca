/*
 * Guards the movie file from name check to final rename. The path checks compare files by identity
 * on disk, so a link to an input is caught too. Beginning a movie creates a hidden temporary file
 * and records both names in static arrays; finishing renames it, discarding unlinks it. A single
 * pending flag ties these together and makes discarding harmless when no file is waiting, which
 * lets the exit and crash handlers call it at any time.
 */
#include "record/output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The temporary file and where it goes, in plain arrays: the exit and crash
// handlers read them.
char temp_path[4096];
char final_path[4096];
volatile std::sig_atomic_t temp_pending = 0;

struct sigaction previous_actions[5];
constexpr int kCrashSignals[5] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The signal stays blocked while its own handler runs, so the raise below takes effect on return,
// when the earlier action is back in place.
void discard_at_crash(int signal)
{
    record_output_discard();
    // On to whatever handled the signal before (the default: the crash as it
    // would have been).
    for (int i = 0; i < 5; ++i)
        if (kCrashSignals[i] == signal)
            sigaction(signal, &previous_actions[i], nullptr);
    raise(signal);
}

// Runs its body once per process; a second pass would store this handler as the previous action,
// and a crash would then come back here.
void install_cleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(record_output_discard);
    for (int i = 0; i < 5; ++i) {
        struct sigaction action {};
        action.sa_handler = discard_at_crash;
        sigemptyset(&action.sa_mask);
        sigaction(kCrashSignals[i], &action, &previous_actions[i]);
    }
}

std::string system_reason(int code) { return std::strerror(code); }

}  // namespace

const char* record_output_container(const std::string& path)
{
    struct Ending {
        const char* ending;
        const char* container;
    };
    static const Ending endings[] = {{".mp4", "mp4"}, {".mkv", "matroska"}, {".mov", "mov"}};
    std::string name = fs::path(path).filename().string();
    for (const Ending& e : endings) {
        std::size_t n = std::strlen(e.ending);
        // A bare ending is no movie name: ".mp4" has size 4, not above 4, while "a.MP4" has 5 and
        // is compared from index 1.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, e.ending) == 0)
            return e.container;
    }
    return nullptr;
}

bool record_same_file(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // A name that does not exist yet matches nothing, so a new output file passes.
    if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Candidates are listed without a check that they exist, since a missing one never matches in
// record_same_file. The error_code overloads end a folder walk on an error instead of throwing.
std::vector<std::string> record_input_files(const std::string& content)
{
    std::vector<std::string> inputs;
    std::error_code ec;
    if (!content.empty()) {
        inputs.push_back(content);
        if (fs::is_directory(content, ec))
            for (fs::recursive_directory_iterator it(content, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec))
                    inputs.push_back(it->path().string());
    }
    std::vector<fs::path> folders = {fs::current_path(ec)};
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        inputs.push_back(program.string());
        folders.push_back(program.parent_path());
        folders.push_back(program.parent_path() / ".." / "share" / "skumring");
    }
    for (const fs::path& folder : folders) {
        // Empty when the working directory could not be read.
        if (folder.empty())
            continue;
        inputs.push_back((folder / "data.dat").string());
        fs::path data = folder / "data";
        if (!fs::is_directory(data, ec))
            continue;
        for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                inputs.push_back(it->path().string());
    }
    return inputs;
}

bool record_output_not_input(const std::string& path, const std::vector<std::string>& inputs, std::string* error)
{
    for (const std::string& input : inputs) {
        if (record_same_file(path, input)) {
            *error = path + (input == path ? "" : " is the same file as " + input + ", which") +
                     " is a file the show reads: choose another name";
            return false;
        }
    }
    return true;
}

bool record_output_begin(const std::string& path, std::string* temp, std::string* error)
{
    fs::path target(path);
    std::string ending = target.extension().string();
    // "/v/show.mp4" becomes "/v/.show.part-XXXXXX.mp4": the same folder, so the later rename stays
    // on one file system, and the same ending.
    std::string name = (target.parent_path() / ("." + target.stem().string() + ".part-XXXXXX" + ending)).string();
    // Equality is refused too, as the terminating zero needs a place; the copies below therefore
    // cannot cut a name short.
    if (name.size() >= sizeof temp_path || path.size() >= sizeof final_path) {
        *error = path + ": name too long";
        return false;
    }
    install_cleanup();
    char pattern[sizeof temp_path];
    std::snprintf(pattern, sizeof pattern, "%s", name.c_str());
    // The suffix length, 4 for ".mp4", tells mkstemps where the six X's end.
    int fd = mkstemps(pattern, static_cast<int>(ending.size()));
    if (fd < 0) {
        *error = "cannot write in " + target.parent_path().string() + ": " + system_reason(errno);
        return false;
    }
    // The finished movie gets the usual permissions, not the private ones of
    // a temporary file.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; with 022 the file gets
    // 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    std::snprintf(temp_path, sizeof temp_path, "%s", pattern);
    std::snprintf(final_path, sizeof final_path, "%s", path.c_str());
    // Set only after both arrays are filled, so a handler never unlinks a half-copied name.
    temp_pending = 1;
    *temp = pattern;
    return true;
}

bool record_output_finish(std::string* error)
{
    if (!temp_pending) {
        *error = "no movie to finish";
        return false;
    }
    if (std::rename(temp_path, final_path) != 0) {
        *error = std::string("cannot move the movie into place as ") + final_path + ": " + system_reason(errno);
        // Comes after the message is built, because unlink may change errno.
        record_output_discard();
        return false;
    }
    // From here the exit handler has nothing to remove.
    temp_pending = 0;
    return true;
}

void record_output_discard()
{
    if (temp_pending) {
        // Cleared before the unlink, so a signal arriving in between does not start a second
        // removal.
        temp_pending = 0;
        unlink(temp_path);
    }
}
