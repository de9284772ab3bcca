#include "player/player.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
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
    ::execv("/proc/self/exe", argv);
    ::unsetenv("GLIBC_TUNABLES");  // not started again: go on as we are
#else
    (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    start_with_huge_pages(argv);
    return player_main(argc, argv);
}
