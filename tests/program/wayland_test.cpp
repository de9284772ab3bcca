// The player on a Wayland desktop: a weston of the test's own, on an X server
// of its own (weston's X11 backend: one output, a keyboard and a pointer) or
// headless (no input seat). Keys reach weston's window through XTest, weston
// hands them to the player's windows; what weston shows is read back from
// its window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/png_write.h"
#include "run_program.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSocket = "skumring-test-wayland";

// A weston of its own: its runtime folder (0700, as a session's) in `dir`.
struct Weston {
    pid_t pid = -1;
    std::string runtime_dir;

    // On the X server `x_display` (its X11 backend, a 1024x768 output), or
    // headless with "".
    bool start(const std::string& x_display, const std::string& dir)
    {
        runtime_dir = dir + "/runtime";
        fs::create_directories(runtime_dir);
        chmod(runtime_dir.c_str(), 0700);
        pid = fork();
        if (pid == 0) {
            int log = open((dir + "/weston.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            const std::string socket = std::string("--socket=") + kSocket;
            if (x_display.empty()) {
                unsetenv("DISPLAY");
                execlp("weston", "weston", "--no-config", "--backend=headless-backend.so", socket.c_str(),
                       static_cast<char*>(nullptr));
            } else {
                setenv("DISPLAY", x_display.c_str(), 1);
                execlp("weston", "weston", "--no-config", "--backend=x11-backend.so", "--use-pixman", "--width=1024",
                       "--height=768", "--idle-time=0", socket.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        return pid > 0 && wait_for([&] { return fs::exists(runtime_dir + "/" + kSocket); }, 20s);
    }

    // What the player needs to find it (its own DISPLAY stays as the player has it).
    std::vector<std::string> environment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime_dir, std::string("WAYLAND_DISPLAY=") + kSocket};
    }

    ~Weston()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::size_t count_of_colour(const Picture& p, std::uint32_t colour)
{
    std::size_t n = 0;
    for (std::uint32_t px : p.pixels)
        n += px == colour ? 1 : 0;
    return n;
}

// The colours in the picture's top rows (where weston's panel is).
std::size_t top_colours(const Picture& p, int rows)
{
    Picture top;
    top.pixels.assign(p.pixels.begin(), p.pixels.begin() + static_cast<std::ptrdiff_t>(rows) * p.width);
    return top.colours();
}

bool save_png(const Picture& p, const std::string& path)
{
    std::vector<std::uint32_t> argb(p.pixels.size());
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        argb[i] = 0xFF000000u | p.pixels[i];
    return png_write_frame(path.c_str(), argb.data(), p.width, p.height);
}

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)

constexpr std::uint32_t kBoxFace = 0xF3F3F3;   // the greeting box's face
constexpr std::uint32_t kBoxFocus = 0x2A6FD6;  // the ring on its OK button

// A Wayland desktop of the test's own: weston on an Xvfb, and the player on
// it (an X server there too, as XWayland gives one; no zenity to show SDL's box).
struct WaylandDesktop {
    XDesktop x;
    Display* d = nullptr;
    Weston weston;
    Window output = 0;  // weston's window: what it shows
    std::string dir;
    Player player;

    void start(const char* name)
    {
        ASSERT_TRUE(x.start()) << "no Xvfb, or no XTest on it";
        d = x.d;
        dir = fresh_directory(name);
        ASSERT_TRUE(weston.start(x.server.name, dir)) << "weston did not start (tools/install-packages.sh installs it)";
        ASSERT_TRUE(wait_for(
            [&] { return (output = find_window(d, DefaultRootWindow(d), "Weston Compositor - screen0")) != 0; }, 20s));
        ASSERT_TRUE(wait_for([&] { return capture(d, output).colours() > 1; }, 20s)) << "weston shows nothing";
        // The keyboard on weston's window from the start, as a desktop's own:
        // weston takes it away from its windows while its X window has no focus,
        // and gives back the one it had (not a window mapped meanwhile).
        XSetInputFocus(d, output, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        player.environment = weston.environment();
        // In a sanitised build the leak check is left out for a player on Wayland:
        // the libraries beneath SDL's Wayland video (its own, libdecor's plugin with
        // pango and fontconfig, Mesa's EGL, some unloaded by the end) keep blocks
        // to the end where the check cannot tell whose they are; the show's own
        // code is checked for leaks on X11 (the look at the compositor too, in the
        // test without a seat). Its other checks stay.
        const char* asan = std::getenv("ASAN_OPTIONS");
        player.environment.push_back("ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                     "detect_leaks=0");
        fs::create_directories(dir + "/bin");
        player.environment.push_back("PATH=" + dir + "/bin");  // no zenity, whatever the machine has
        ASSERT_TRUE(player.start(x.server.name, dir,
                                 {"--window", "--from", "60", "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    }

    // The greeting box on weston's screen (its face fills a good part of it).
    bool greeting_shown(Picture* picture = nullptr)
    {
        Picture p = capture(d, output);
        const bool shown = count_of_colour(p, kBoxFace) > 10000;
        if (picture)
            *picture = p;
        return shown;
    }

    // `answer` again while the box is there (a key or a click before weston
    // gave the box the keyboard and the pointer is lost), until the show says
    // it plays.
    bool answer_greeting(const std::function<void(const Picture&)>& answer)
    {
        const std::string started = "skumring: a window of 816x612 on wayland, sound on";
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (player.err().find(started) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            Picture p;
            if (greeting_shown(&p))
                answer(p);
            wait_for([&] { return player.err().find(started) != std::string::npos; }, 1s);
        }
        return player.err().find(started) != std::string::npos;
    }

    // Escape (again while the player runs: weston may not have given its
    // window the keyboard yet); the player's exit code, -1 if it runs on.
    int quit()
    {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (player.running() && std::chrono::steady_clock::now() < give_up) {
            press(d, output, XK_Escape);
            wait_for([&] { return !player.running(); }, 2s);
        }
        return player.wait_exit(1s);
    }
};

// Natively on Wayland; the greeting a box of the player's own that waits for
// Return; then the show in its window, and full screen over weston's panel.
TEST(Wayland, NativeWithItsOwnGreetingBoxAndFullScreen)
{
    WaylandDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start("skumring-wayland"));
    Display* d = desktop.d;
    Picture greeting;
    ASSERT_TRUE(wait_for([&] { return desktop.greeting_shown(&greeting); }, 60s)) << desktop.player.err();
    save_png(greeting, desktop.dir + "/greeting.png");
    std::printf("the greeting under weston: %s/greeting.png\n", desktop.dir.c_str());
    EXPECT_EQ(desktop.player.err().find("skumring: "), std::string::npos) << "the show started before the answer";
    EXPECT_TRUE(desktop.answer_greeting([&](const Picture&) { press(d, desktop.output, XK_Return); }))
        << desktop.player.err();
    Picture show;
    EXPECT_TRUE(wait_for(
        [&] {
            show = capture(d, desktop.output);
            return count_of_colour(show, kBoxFace) < 1000 && show.colours() > 1000;
        },
        60s))
        << "no picture, or the box still there";

    // Full screen: weston's panel is covered.
    press(d, desktop.output, XK_f);
    EXPECT_TRUE(wait_for(
        [&] { return desktop.player.err().find("skumring: full screen 1024x768 now\n") != std::string::npos; }, 20s))
        << desktop.player.err();
    EXPECT_TRUE(wait_for([&] { return top_colours(capture(d, desktop.output), 24) > 1000; }, 20s));

    EXPECT_EQ(desktop.quit(), 0) << desktop.player.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

// A click on its OK button answers the greeting too.
TEST(Wayland, TheGreetingBoxIsAnsweredByAClickOnOk)
{
    WaylandDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start("skumring-wayland-click"));
    Display* d = desktop.d;
    ASSERT_TRUE(wait_for([&] { return desktop.greeting_shown(); }, 60s)) << desktop.player.err();
    EXPECT_TRUE(desktop.answer_greeting([&](const Picture& p) {
        // The middle of the button's ring, on the screen.
        long x = 0, y = 0, n = 0;
        for (int row = 0; row < p.height; ++row)
            for (int col = 0; col < p.width; ++col)
                if (p.pixels[static_cast<std::size_t>(row) * p.width + col] == kBoxFocus) {
                    x += col;
                    y += row;
                    ++n;
                }
        if (n == 0)
            return;
        int left = 0, top = 0;
        Window child;
        XTranslateCoordinates(d, desktop.output, DefaultRootWindow(d), 0, 0, &left, &top, &child);
        // From outside weston's window into it (weston takes the pointer on entering).
        XTestFakeMotionEvent(d, -1, 1590, 1190, 0);
        XSync(d, False);
        XTestFakeMotionEvent(d, -1, left + static_cast<int>(x / n), top + static_cast<int>(y / n), 30);
        XTestFakeButtonEvent(d, 1, True, 30);
        XTestFakeButtonEvent(d, 1, False, 30);
        XSync(d, False);
    })) << desktop.player.err();
    EXPECT_EQ(desktop.quit(), 0) << desktop.player.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

// A compositor without an input seat (weston headless): SDL would crash on
// it, so the player takes X11 and says why; with no X server either it plays
// headless and says why.
TEST(Wayland, WithoutAnInputSeatItTakesX11AndSaysWhy)
{
    XDesktop x;
    ASSERT_TRUE(x.start()) << "no Xvfb, or no XTest on it";
    Display* d = x.d;
    const std::string dir = fresh_directory("skumring-wayland-seatless");
    Weston weston;
    ASSERT_TRUE(weston.start("", dir)) << "weston did not start (tools/install-packages.sh installs it)";
    const std::string why = std::string("Wayland cannot be used: the compositor at ") + kSocket + " has no input seat";

    Player player;
    player.environment = weston.environment();
    ASSERT_TRUE(player.start(x.server.name, dir,
                             {"--window", "--from", "60", "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    EXPECT_NE(player.err().find("skumring: a window of 1280x960 on x11 (" + why + "), sound on"), std::string::npos)
        << player.err();
    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();

    Player alone;
    alone.environment = weston.environment();
    alone.environment.push_back("DISPLAY");
    const std::string alone_dir = dir + "/alone";
    fs::create_directories(alone_dir);
    ASSERT_TRUE(alone.start(x.server.name, alone_dir,
                            {"--from", "60", "--to", "60.5", "--audio", "none", "--data", SKUMRING_SHOW_ARCHIVE}));
    EXPECT_EQ(alone.wait_exit(60s), 0) << alone.err();
    EXPECT_NE(alone.err().find("skumring: headless (no display: " + why + "; X11: "), std::string::npos) << alone.err();
    EXPECT_EQ(unexpected_x_errors, 0);
}

#endif

}  // namespace
