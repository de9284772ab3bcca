// The player as a person uses it: a real window on an X server of its own
// (Xvfb), driven by real key events (XTest). It answers the greeting, looks
// at the picture, pauses, seeks, goes full screen and back, and quits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_program.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)
TEST(PlayerWindow, GreetingPictureSpacePausesRightSeeksFullScreenEscapeQuits)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    std::string dir = fresh_directory("skumring-window");
    Player player;
    ASSERT_TRUE(player.start(server.name, dir, {"--window", "--from", "120", "--audio", "none", "--data", archive}));

    // The greeting, answered with Enter; the show in its window, at the screen room.
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    Picture picture = capture(d, show);
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 960);
    EXPECT_NE(player.err().find("skumring: a window of 1280x960 on x11, sound on the virtual output (asked for)"),
              std::string::npos)
        << player.err();

    // Space: the picture stands still (below the band where the player says "Paused" for a second).
    press(d, show, XK_space);
    const Picture first = wait_until_still(d, show, 20s);
    ASSERT_FALSE(first.empty()) << "the picture never stood still after Space";
    Picture second = first;
    const auto paused_at = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - paused_at < 1500ms) {  // watched for a second and a half
        second = below_messages(capture(d, show));
        ASSERT_TRUE(first == second) << "the picture moved while paused";
    }
    EXPECT_GT(first.colours(), 1000u);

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

// input.conf in the player's settings folder: q rebound to a screenshot (the
// show goes on), x a key more that quits.
TEST(PlayerWindow, InputConfRebindsAndAddsKeys)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    const std::string dir = fresh_directory("skumring-window-input");
    fs::create_directories(dir + "/config/skumring");
    const std::string conf = "# mine\nq screenshot\nx quit\nFOO quit\n";
    ASSERT_TRUE(write_bytes(dir + "/config/skumring/input.conf", std::vector<unsigned char>(conf.begin(), conf.end())));
    Player player;
    ASSERT_TRUE(
        player.start(server.name, dir, {"--window=640x480", "--from", "60", "--audio", "none", "--data", archive}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    EXPECT_NE(player.err().find("skumring: " + dir +
                                "/config/skumring/input.conf:4: unknown key FOO; the line is left out\n"),
              std::string::npos)
        << player.err();

    auto screenshots = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += e.path().extension() == ".png";
        return n;
    };
    press(d, show, XK_q);
    EXPECT_TRUE(wait_for([&] { return screenshots() == 1; }, 60s)) << player.err();
    EXPECT_TRUE(player.running()) << "q no longer quits";
    press(d, show, XK_x);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);
}
#endif

}  // namespace
