// The player as a person uses it: a real window on an X server of its own
// (Xvfb), driven by real key events (XTest). It answers the greeting, looks
// at the picture, pauses, seeks, goes full screen and back, and quits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;

std::string find_in_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

// An X server of its own: Xvfb on the first free display, which it reports.
struct XServer {
    pid_t pid = -1;
    std::string name;

    bool start()
    {
        std::string xvfb = find_in_path("Xvfb");
        if (xvfb.empty())
            return false;
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = steady::now() + 20s;
        while (steady::now() < deadline && poll(&p, 1, 200) >= 0) {
            char c;
            if ((p.revents & (POLLIN | POLLHUP)) == 0)
                continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty())
            return false;
        name = ":" + number;
        return true;
    }
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The player, started with a display and none of the test environment's
// switches (no headless run, no virtual sound output forced on it).
struct Player {
    pid_t pid = -1;
    int status = -1;
    std::string err_path;

    bool start(const std::string& display, const std::string& dir, const std::vector<std::string>& args)
    {
        std::string program = build_program("skumring");
        err_path = dir + "/stderr.txt";
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            unsetenv("SKUMRING_HEADLESS");
            unsetenv("SKUMRING_AUDIO");
            unsetenv("SKUMRING_SPEED");
            setenv("DISPLAY", display.c_str(), 1);
            // In a sanitised build: the desktop bus library that SDL's video
            // brings in keeps a block to the end; not the program's leak.
            std::string suppressions = dir + "/lsan.supp";
            if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
                std::fputs("leak:libdbus-1.so\n", f);
                std::fclose(f);
                const char* lsan = std::getenv("LSAN_OPTIONS");
                std::string options =
                    (lsan && *lsan ? std::string(lsan) + ":" : std::string()) + "suppressions=" + suppressions;
                setenv("LSAN_OPTIONS", options.c_str(), 1);
            }
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid > 0;
    }
    bool running()
    {
        if (pid <= 0)
            return false;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }
    // Exit code after waiting up to `timeout`; -1 if it did not end.
    int wait_exit(std::chrono::seconds timeout)
    {
        auto deadline = steady::now() + timeout;
        while (running() && steady::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (pid > 0)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const
    {
        std::ifstream f(err_path);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    ~Player()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The player's windows come and go while the test walks the tree (the
// greeting closes, SDL makes and drops helper windows), so a request about a
// window that has just gone fails with BadWindow (BadMatch when it is no
// longer mapped). Xlib's default handler would end the test process; those
// calls report the failure by their return values instead, and the test waits
// on those. Any other error is counted and fails the test.
int unexpected_x_errors = 0;

int ignore_vanished_windows(Display*, XErrorEvent* error)
{
    if (error->error_code != BadWindow && error->error_code != BadMatch) {
        std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
        ++unexpected_x_errors;
    }
    return 0;
}

// A window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string window_title(Display* d, Window w)
{
    std::string title;
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    XTextProperty text{};
    if (title.empty() && XGetWMName(d, w, &text) && text.value) {
        title.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return title;
}

Window find_window(Display* d, Window w, const std::string& title)
{
    if (window_title(d, w) == title)
        return w;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            found = find_window(d, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    auto deadline = steady::now() + timeout;
    while (steady::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// A key pressed and let go, as a keyboard would send it, to the window that
// has the focus.
void press(Display* d, Window focus, KeySym key)
{
    XSetInputFocus(d, focus, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 20);
    XSync(d, False);
}

// What the window shows, read from the screen.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const Picture& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
    std::size_t colours() const { return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(); }
};

Picture capture(Display* d, Window w)
{
    Picture p;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return p;
    int x = 0, y = 0;
    Window child;
    Window root = DefaultRootWindow(d);
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    XImage* image =
        XGetImage(d, root, x, y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image)
        return p;
    p.width = a.width;
    p.height = a.height;
    p.pixels.reserve(static_cast<std::size_t>(a.width) * a.height);
    for (int row = 0; row < a.height; ++row)
        for (int col = 0; col < a.width; ++col)
            p.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return p;
}

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)
TEST(PlayerWindow, GreetingPictureSpacePausesRightSeeksFullScreenEscapeQuits)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = nullptr;
    ASSERT_TRUE(wait_for([&] { return (d = XOpenDisplay(server.name.c_str())) != nullptr; }, 10s));
    XSetErrorHandler(ignore_vanished_windows);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(d, &event_base, &error_base, &major, &minor));

    std::string dir = fresh_directory("skumring-window");
    Player player;
    ASSERT_TRUE(player.start(server.name, dir, {"--window", "--from", "120", "--audio", "none", "--data", archive}));

    // The greeting, answered with Enter.
    Window greeting = 0;
    ASSERT_TRUE(
        wait_for([&] { return (greeting = find_window(d, DefaultRootWindow(d), "jub in da house")) != 0; }, 30s))
        << player.err();
    std::this_thread::sleep_for(300ms);
    press(d, greeting, XK_Return);

    // The show in its window, at the screen room.
    Window show = 0;
    ASSERT_TRUE(wait_for([&] { return (show = find_window(d, DefaultRootWindow(d), "jub : skumring")) != 0; }, 60s))
        << player.err();
    Picture picture;
    ASSERT_TRUE(wait_for(
        [&] {
            picture = capture(d, show);
            return picture.colours() > 1000;
        },
        60s))
        << "colours: " << picture.colours() << "\n"
        << player.err();
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 960);
    EXPECT_NE(player.err().find("skumring: a window of 1280x960, sound on the virtual output (asked for)"),
              std::string::npos)
        << player.err();

    // Space: the picture stands still.
    press(d, show, XK_space);
    std::this_thread::sleep_for(1000ms);
    Picture first = capture(d, show);
    std::this_thread::sleep_for(1000ms);
    Picture second = capture(d, show);
    EXPECT_GT(first.colours(), 1000u);
    EXPECT_TRUE(first == second) << "the picture moved while paused";

    // Right: five seconds on, the picture changes (and stays paused there).
    press(d, show, XK_Right);
    Picture moved;
    EXPECT_TRUE(wait_for(
        [&] {
            moved = capture(d, show);
            return moved.colours() > 1000 && !(moved == second);
        },
        20s));

    // F: full screen (the whole 1600x1200 screen), and back to the window.
    auto size = [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(d, show, &a);
        return std::make_pair(a.width, a.height);
    };
    press(d, show, XK_f);
    EXPECT_TRUE(wait_for([&] { return size() == std::make_pair(1600, 1200); }, 10s));
    press(d, show, XK_f);
    EXPECT_TRUE(wait_for([&] { return size() == std::make_pair(1280, 960); }, 10s));

    // Escape ends the show with exit code 0.
    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);
}
#endif

}  // namespace
