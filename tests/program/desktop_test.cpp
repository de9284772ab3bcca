// The player on a desktop as people meet it: its name in the process list.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_program.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The process ids `pgrep -x NAME` lists.
std::vector<pid_t> pgrep_exact(const std::string& name)
{
    std::vector<pid_t> pids;
    std::string command = "pgrep -x " + name;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return pids;
    long pid = 0;
    while (std::fscanf(p, "%ld", &pid) == 1)
        pids.push_back(static_cast<pid_t>(pid));
    pclose(p);
    return pids;
}

// The environment variable set (or, with null, removed) for the life of the record.
struct ScopedVariable {
    std::string name;
    bool had = false;
    std::string old;
    ScopedVariable(const char* n, const char* value) : name(n)
    {
        if (const char* o = std::getenv(n)) {
            had = true;
            old = o;
        }
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedVariable()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct NameCase {
    const char* label;
    const char* link;          // started through a link of this name (null: the program itself)
    const char* tunables;      // GLIBC_TUNABLES (null: unset, so the program starts itself again)
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ProcessName : public ::testing::TestWithParam<NameCase> {};

// Whether the program starts itself again for its huge-page heap (it does
// where the system hands huge pages out on request), through a link or not:
// ps, top and pgrep call it skumring, and its first argument is as typed.
TEST_P(ProcessName, IsSkumringHoweverItStarts)
{
    const NameCase& c = GetParam();
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    const std::string dir = fresh_directory("skumring-name");
    std::string program = build_program("skumring");
    if (c.link) {
        const std::string link = dir + "/" + c.link;
        fs::create_symlink(program, link);
        program = link;
    }
    Player player;
    {
        ScopedVariable tunables("GLIBC_TUNABLES", c.tunables);
        ASSERT_TRUE(player.start(server.name, dir, {"--window", "--audio", "none"}, program));
    }
    // The greeting is up: the program is past its start.
    Window greeting = 0;
    ASSERT_TRUE(wait_for([&] { return (greeting = find_window(d, DefaultRootWindow(d), "jub in da house")) != 0; },
                         60s))
        << player.err();
    const std::string proc = "/proc/" + std::to_string(player.pid);
    EXPECT_EQ(read_text(proc + "/comm"), "skumring\n");
    const std::vector<pid_t> found = pgrep_exact("skumring");
    EXPECT_TRUE(std::find(found.begin(), found.end(), player.pid) != found.end()) << "pgrep -x skumring does not list it";
    const std::string cmdline = read_text(proc + "/cmdline");
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), program);
    XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Starts, ProcessName,
                         ::testing::Values(NameCase{"itself", nullptr, nullptr},
                                           NameCase{"link_exe_started_again", "exe", nullptr},
                                           NameCase{"link_show_not_started_again", "show", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

}  // namespace
