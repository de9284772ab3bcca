// The player on a desktop as people meet it: its name in the process list,
// what a pause costs, the window it opens on the screen it is given.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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
    const char* link;      // started through a link of this name (null: the program itself)
    const char* tunables;  // GLIBC_TUNABLES (null: unset, so the program starts itself again)
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ProcessName : public ::testing::TestWithParam<NameCase> {};

// Whether the program starts itself again for its huge-page heap (it does
// where the system hands huge pages out on request), through a link or not:
// ps, top and pgrep call it skumring, and its first argument is as typed.
TEST_P(ProcessName, IsSkumringHoweverItStarts)
{
    const NameCase& c = GetParam();
    XDesktop x;
    ASSERT_TRUE(x.start()) << "no Xvfb, or no XTest on it";
    Display* d = x.d;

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
        ASSERT_TRUE(player.start(x.server.name, dir, {"--window", "--audio", "none"}, program));
    }
    // The greeting is up: the program is past its start.
    Window greeting = 0;
    ASSERT_TRUE(
        wait_for([&] { return (greeting = find_window(d, DefaultRootWindow(d), "jub in da house")) != 0; }, 60s))
        << player.err();
    const std::string proc = "/proc/" + std::to_string(player.pid);
    EXPECT_EQ(read_text(proc + "/comm"), "skumring\n");
    const std::vector<pid_t> found = pgrep_exact("skumring");
    EXPECT_TRUE(std::find(found.begin(), found.end(), player.pid) != found.end())
        << "pgrep -x skumring does not list it";
    const std::string cmdline = read_text(proc + "/cmdline");
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), program);
}

INSTANTIATE_TEST_SUITE_P(Starts, ProcessName,
                         ::testing::Values(NameCase{"itself", nullptr, nullptr},
                                           NameCase{"link_exe_started_again", "exe", nullptr},
                                           NameCase{"link_show_not_started_again", "show", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)

// The CPU time a process has used, all its threads (/proc/PID/stat), in seconds.
double cpu_seconds(pid_t pid)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int at = 3; at <= 15 && fields >> field; ++at) {
        if (at == 14)
            user = std::stoull(field);
        if (at == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The colours in the bottom right corner of a picture (its last quarter
// across and down): outside what a window of half the size showed.
std::size_t corner_colours(const Picture& p)
{
    Picture corner;
    for (int y = p.height * 3 / 4; y < p.height; ++y)
        for (int x = p.width * 3 / 4; x < p.width; ++x)
            corner.pixels.push_back(p.pixels[static_cast<std::size_t>(y) * p.width + x]);
    return corner.colours();
}

// Paused, the player waits instead of drawing the same picture again and
// again; it draws again when what it shows changes (its message goes) and
// when the window changes size.
TEST(QuietPause, PausedTheShowCostsNothingAndIsDrawnAgainWhenSomethingChanges)
{
    XDesktop x;
    ASSERT_TRUE(x.start()) << "no Xvfb, or no XTest on it";
    Display* d = x.d;
    const std::string dir = fresh_directory("skumring-pause");
    Player player;
    ASSERT_TRUE(player.start(x.server.name, dir,
                             {"--window=640x480", "--from", "60", "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();

    // The picture unchanged for `quiet` (a playing show can show one frame
    // to two captures in a row).
    auto stands_still = [&](Picture* still, std::chrono::milliseconds quiet) {
        auto since = std::chrono::steady_clock::now();
        return wait_for(
            [&] {
                Picture now = capture(d, show);
                if (now.empty() || !(now == *still)) {
                    *still = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= quiet;
            },
            30s);
    };
    // The pointer moving over the window: the controller comes.
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d, show, DefaultRootWindow(d), 0, 0, &left, &top, &child);
    auto move_pointer_over = [&] {
        XTestFakeMotionEvent(d, -1, left + 300, top + 200, 0);
        XTestFakeMotionEvent(d, -1, left + 320, top + 220, 30);
        XSync(d, False);
    };

    // The controller shown first (which reads its previews' pictures, once),
    // then Space: the picture stands still, with the command's message and the
    // controller over it, both gone a moment later (the picture under them
    // drawn again: it stands still for longer than the controller stays).
    move_pointer_over();
    press(d, show, XK_space);
    Picture paused;
    ASSERT_TRUE(stands_still(&paused, 2500ms)) << "the picture does not stand still";

    const double before = cpu_seconds(player.pid);
    std::this_thread::sleep_for(10s);  // what is measured: ten seconds of a pause
    const double used = cpu_seconds(player.pid) - before;
    std::printf("paused for 10 s: %.2f s of CPU time\n", used);
    EXPECT_LT(used, 0.3) << "paused, the player keeps a core busy";
    EXPECT_TRUE(capture(d, show) == paused);

    // The pointer again: the controller comes, and goes again after a moment
    // without movement (fading), leaving the paused picture as it was.
    move_pointer_over();
    EXPECT_TRUE(wait_for([&] { return !(capture(d, show) == paused); }, 10s)) << "no controller";
    EXPECT_TRUE(wait_for([&] { return capture(d, show) == paused; }, 20s)) << "the controller stays";

    // Grown while paused: the picture fills the larger window (drawn again),
    // not the old one in a corner of black. (The pointer stays outside it: the
    // resize alone is what it answers.)
    XTestFakeMotionEvent(d, -1, 1590, 1190, 0);
    XResizeWindow(d, show, 1024, 768);
    XSync(d, False);
    Picture grown;
    EXPECT_TRUE(wait_for(
        [&] {
            grown = capture(d, show);
            return grown.width == 1024 && grown.height == 768 && corner_colours(grown) > 100;
        },
        20s))
        << grown.width << "x" << grown.height << ", " << corner_colours(grown) << " colours in the corner";

    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

// The window's place and size on the screen (its client area, from the root's corner).
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

std::ostream& operator<<(std::ostream& os, const Geometry& g)
{
    return os << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

Geometry geometry(Display* d, Window w)
{
    Geometry g;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return g;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

// On a laptop's 1366x768 screen: a window of the show's shape in the middle
// of it, most of it; full screen and back to that window; each change said
// once it is done.
TEST(WindowOnTheScreen, FitsTheScreenInItsMiddleAndSaysWhenItChanges)
{
    XDesktop x;
    ASSERT_TRUE(x.start("1366x768x24")) << "no Xvfb, or no XTest on it";
    Display* d = x.d;
    const std::string dir = fresh_directory("skumring-fit");
    Player player;
    ASSERT_TRUE(player.start(x.server.name, dir,
                             {"--window", "--from", "60", "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    const Geometry fitted{275, 78, 816, 612};
    EXPECT_EQ(geometry(d, show), fitted);
    EXPECT_NE(player.err().find("skumring: a window of 816x612 on x11,"), std::string::npos) << player.err();

    press(d, show, XK_f);
    EXPECT_TRUE(wait_for([&] { return geometry(d, show) == Geometry{0, 0, 1366, 768}; }, 10s)) << geometry(d, show);
    EXPECT_TRUE(
        wait_for([&] { return player.err().find("skumring: full screen 1366x768 now\n") != std::string::npos; }, 10s))
        << player.err();
    press(d, show, XK_f);
    EXPECT_TRUE(wait_for([&] { return geometry(d, show) == fitted; }, 10s)) << geometry(d, show);
    EXPECT_TRUE(
        wait_for([&] { return player.err().find("skumring: a window of 816x612 now\n") != std::string::npos; }, 10s))
        << player.err();

    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

// A size larger than the screen is made smaller, keeping its shape; a screen
// that is not there is said (and the first one used); a drag is said once,
// with the size the picture is drawn at.
TEST(WindowOnTheScreen, TooLargeIsMadeSmallerAndADragIsSaidOnceSettled)
{
    XDesktop x;
    ASSERT_TRUE(x.start("1366x768x24")) << "no Xvfb, or no XTest on it";
    Display* d = x.d;
    const std::string dir = fresh_directory("skumring-shrunk");
    Player player;
    ASSERT_TRUE(player.start(x.server.name, dir,
                             {"--window=3000x2000", "--screen", "3", "--resolution", "native", "--from", "60",
                              "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    EXPECT_EQ(geometry(d, show), (Geometry{107, 0, 1152, 768}));
    const std::string err = player.err();
    EXPECT_NE(err.find("skumring: there is no screen 3 here (screens 0 to 0): playing on screen 0\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("skumring: a window of 3000x2000 is larger than the screen (1366x768 for windows): it "
                       "opens at 1152x768\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("skumring: a window of 1152x768 on x11,"), std::string::npos) << err;
    EXPECT_NE(err.find("the picture drawn at 1024x768"), std::string::npos) << err;

    // A drag: the size changes every few milliseconds, then stays.
    for (int step = 1; step <= 8; ++step) {
        XResizeWindow(d, show, static_cast<unsigned>(1152 - 19 * step), static_cast<unsigned>(768 - 2 * step));
        XSync(d, False);
        std::this_thread::sleep_for(15ms);  // the pace of a hand dragging the window's corner
    }
    EXPECT_TRUE(wait_for(
        [&] {
            return player.err().find("skumring: a window of 1000x752 now, the picture drawn at 1000x750\n") !=
                   std::string::npos;
        },
        10s))
        << player.err();
    EXPECT_EQ(count_of(player.err(), " now"), 1) << player.err();

    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

#endif

}  // namespace
