#include "player/player.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <limits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace {

// Loading touches some 150 MB of memory for the first time (pictures in the
// driver's texture storage, buffers, decoded files): page by page that is tens
// of thousands of page faults, a tenth of the start-up on a virtual machine.
// Where the system gives huge pages only to memory that asks for them, the C
// library asks for its heap when the tunable below is set; it is read when a
// process starts, so the program starts itself once more with it set. A
// GLIBC_TUNABLES already in the environment (even empty) is left as it is.
// The program is started again by its own path, not by /proc/self/exe, whose
// last part ("exe") would become the process's name; its arguments (the
// first one too, as it was typed) are kept.
void start_with_huge_pages(char** argv)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (std::getenv("GLIBC_TUNABLES"))
        return;
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!std::getline(mode, line) || line.find("[madvise]") == std::string::npos)
        return;
    if (::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0)
        return;
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        ::execv(path, argv);
    }
    ::unsetenv("GLIBC_TUNABLES");  // not started again: go on as we are
#else
    (void)argv;
#endif
}

// The process is "skumring" to ps, top, pgrep and system monitors however it
// was started (through a link of another name, by a launcher).
void name_the_process()
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    ::prctl(PR_SET_NAME, "skumring", 0, 0, 0);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    start_with_huge_pages(argv);
    name_the_process();
    return player_main(argc, argv);
}
