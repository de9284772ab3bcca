// The on-screen controller as a person uses it: a window on an X server of
// its own, the real pointer and keys (XTest). Paused, the pointer moves and
// the controller shows at the bottom, then hides again; a click on the seek
// bar seeks there, with the preview of that time over the bar; a drag seeks
// as it moves; the wheel, the frame keys (. and ,) and Up/Down seek; a double
// click goes full screen and back. Each seek is checked by a screenshot (S):
// its name is the time expected, to the sound frame, and its picture the
// recorder's still for it (skumring-record --frames); the preview on screen is
// the cell of previews.png for that time, and that cell the recorder's still
// at 160x120.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "codec/image_decode.h"
#include "player/controller.h"
#include "run_program.h"
#include "show/clock.h"
#include "show/previews.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 640, kHeight = 480;  // the window, and the picture in it point for point

// The window's pixel at which the seek bar is at show time t (its middle row).
int bar_x(double t) { return static_cast<int>(std::floor(controller_x_of(t, kShowEnd))); }
int bar_y()
{
    const ControllerRect& r = controller_layout().track;
    return static_cast<int>(r.y + r.h / 2);
}
// The show time the player takes for a press at window pixel (x, y).
double time_at(int x, int y)
{
    float sx = 0, sy = 0;
    controller_to_show(x, y, kWidth, kHeight, &sx, &sy);
    return controller_time_at(sx, kShowEnd);
}

Picture decoded(const std::string& path)
{
    const std::vector<char> bytes = read_bytes(path);
    DecodedImage image;
    Picture p;
    if (bytes.empty() || !image_decode(bytes.data(), bytes.size(), image))
        return p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    for (std::uint32_t pixel : image.pixels)
        p.pixels.push_back(pixel & 0xFFFFFFu);
    return p;
}

// The controller's rows at the bottom of the window.
Picture bottom(const Picture& p) { return picture_part(p, 0, 420, kWidth, kHeight - 420); }

// Where `part` lies in `p`, point for point; false when nowhere.
bool find_in(const Picture& p, const Picture& part, int* at_x, int* at_y)
{
    for (int y = 0; y + part.height <= p.height; ++y)
        for (int x = 0; x + part.width <= p.width; ++x) {
            bool same = true;
            for (int r = 0; r < part.height && same; ++r)
                same = std::equal(part.pixels.begin() + static_cast<std::ptrdiff_t>(r) * part.width,
                                  part.pixels.begin() + static_cast<std::ptrdiff_t>(r + 1) * part.width,
                                  p.pixels.begin() + static_cast<std::ptrdiff_t>(y + r) * p.width + x);
            if (same) {
                *at_x = x;
                *at_y = y;
                return true;
            }
        }
    return false;
}

std::int64_t cursor_of(const std::string& time) { return show_cursor_for_time(std::stod(time)); }

// The grid frame after (or before) a cursor: what . and , step to.
std::int64_t grid_step(std::int64_t cursor, int direction)
{
    std::int64_t n = kSeekGrid.frame_at(cursor) - 2;
    while (kSeekGrid.cursor(n + 1) <= cursor)
        ++n;
    // Now grid frame n is at or before the cursor and n + 1 after it.
    if (direction > 0)
        return kSeekGrid.cursor(n + 1);
    return kSeekGrid.cursor(kSeekGrid.cursor(n) < cursor ? n : n - 1);
}

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)
TEST(PlayerController, PointerShowsItSeeksDragsScrollsStepsPreviewsAndGoesFullScreen)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    const std::string atlas_path = (fs::path(archive).parent_path() / "previews.png").string();
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    ASSERT_TRUE(fs::exists(atlas_path)) << "no previews beside " << archive;
    const Picture atlas = decoded(atlas_path);
    ASSERT_EQ(atlas.width, kPreviewAtlasWidth);
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    const std::string dir = fresh_directory("skumring-controller");
    const std::string shots = dir + "/shots";
    fs::create_directories(shots);
    Player player;
    ASSERT_TRUE(player.start(
        server.name, dir,
        {"--window=640x480", "--from", "40", "--audio", "none", "--screenshots", shots, "--data", archive}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();

    struct Shot {
        std::string path, what;
    };
    std::vector<Shot> shots_taken;
    auto screenshot = [&](const char* what) {
        const std::string path = take_screenshot(d, show, player);
        EXPECT_FALSE(path.empty()) << "no screenshot after " << what << "\n" << player.err();
        if (!path.empty())
            shots_taken.push_back({path, what});
        return path;
    };

    // Paused, the picture stands still; a screenshot is the picture without anything of the player's.
    press(d, show, XK_space);
    ASSERT_FALSE(wait_until_still(d, show, 20s).empty()) << "the picture never stood still after Space";
    const std::string paused = screenshot("the pause");
    ASSERT_FALSE(paused.empty());
    const Picture still = decoded(paused);
    ASSERT_EQ(still.width, kWidth);
    EXPECT_TRUE(bottom(capture(d, show)) == bottom(still)) << "something at the bottom before the pointer moved";

    // The pointer moves over the picture: the controller shows at the bottom, and hides again.
    pointer_move(d, show, 320, 200);
    EXPECT_TRUE(wait_for([&] { return !(bottom(capture(d, show)) == bottom(still)); }, 5s))
        << "no controller after the pointer moved";
    EXPECT_TRUE(wait_for([&] { return bottom(capture(d, show)) == bottom(still); }, 10s))
        << "the controller did not hide with the pointer still";

    // A click on the seek bar seeks there; the preview of that time stands over the bar.
    const int click_x = bar_x(96.5);
    pointer_move(d, show, click_x, bar_y());
    ASSERT_TRUE(wait_for([&] { return !(bottom(capture(d, show)) == bottom(still)); }, 5s));
    pointer_click(d, 1);
    const double clicked = time_at(click_x, bar_y());
    const std::string after_click = screenshot("a click on the seek bar");
    ASSERT_FALSE(after_click.empty());
    EXPECT_NEAR(std::stod(screenshot_time(after_click)), clicked, 1.0 / 60) << after_click;
    const int cell = preview_nearest(clicked);
    const Picture preview = picture_part(atlas, cell % kPreviewColumns * kPreviewWidth,
                                         cell / kPreviewColumns * kPreviewHeight, kPreviewWidth, kPreviewHeight);
    int px = 0, py = 0;
    EXPECT_TRUE(wait_for([&] { return find_in(capture(d, show), preview, &px, &py); }, 5s))
        << "no preview of cell " << cell << " on screen";
    EXPECT_LT(py + kPreviewHeight, bar_y()) << "the preview is not above the bar";

    // A drag seeks as it moves: the picture changes under the held button, and stays where it was let go.
    pointer_move(d, show, bar_x(30), bar_y());
    pointer_button(d, 1, true);
    Picture before = picture_part(capture(d, show), 0, 60, kWidth, 260);
    for (double t : {45.0, 60.0, 75.0}) {
        pointer_move(d, show, bar_x(t), bar_y());
        Picture moved;
        EXPECT_TRUE(wait_for(
            [&] {
                moved = picture_part(capture(d, show), 0, 60, kWidth, 260);
                return !(moved == before);
            },
            10s))
            << "the picture did not move with the drag to " << t << " s";
        before = moved;
    }
    pointer_button(d, 1, false);
    const std::string after_drag = screenshot("a drag along the seek bar");
    ASSERT_FALSE(after_drag.empty());
    EXPECT_NEAR(std::stod(screenshot_time(after_drag)), time_at(bar_x(75), bar_y()), 1.0 / 60);

    // The wheel: five seconds forward and back, to the sound frame.
    std::int64_t at = cursor_of(screenshot_time(after_drag));
    struct Step {
        const char* what;
        unsigned button;  // or a key
        KeySym key;
        std::int64_t to;  // cursor expected after it, from the one before
    };
    const std::vector<Step> steps = {
        {"the wheel up", 4, 0, 5 * kSoundRate},
        {"the wheel down", 5, 0, -5 * kSoundRate},
        {"Up", 0, XK_Up, 60 * kSoundRate},
        {"Down", 0, XK_Down, -60 * kSoundRate},
        {"full stop: a frame forward", 0, XK_period, 0},
        {"full stop again", 0, XK_period, 0},
        {"comma: a frame back", 0, XK_comma, 0},
    };
    for (const Step& step : steps) {
        const std::int64_t expected = step.key == XK_period  ? grid_step(at, +1)
                                      : step.key == XK_comma ? grid_step(at, -1)
                                                             : at + step.to;
        if (step.button)
            pointer_click(d, step.button);
        else
            press(d, show, step.key);
        const std::string path = screenshot(step.what);
        ASSERT_FALSE(path.empty());
        at = cursor_of(screenshot_time(path));
        EXPECT_EQ(at, expected) << step.what << ": " << path;
    }

    // A double click on the picture: full screen (the whole 1600x1200 screen), and back.
    auto size = [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(d, show, &a);
        return std::make_pair(a.width, a.height);
    };
    pointer_move(d, show, 320, 200);
    pointer_double_click(d);
    EXPECT_TRUE(wait_for([&] { return size() == std::make_pair(1600, 1200); }, 10s)) << "no full screen";
    std::this_thread::sleep_for(700ms);  // a person's pause: two clicks of their own, not a third and fourth
    pointer_double_click(d);
    EXPECT_TRUE(wait_for([&] { return size() == std::make_pair(kWidth, kHeight); }, 10s)) << "not back in the window";

    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(60s), 0) << player.err();
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);

    // The recorder's stills: one run for the screenshots' times, one for the preview's cell at its size.
    std::string times;
    for (const Shot& s : shots_taken)
        times += (times.empty() ? "" : ",") + screenshot_time(s.path);
    const std::string stills = dir + "/stills", small = dir + "/small";
    char cell_time[32];
    std::snprintf(cell_time, sizeof cell_time, "%.2f", preview_time(cell));
    const std::string recorder = build_program("skumring-record");
    ProgramRun big =
        run_program(recorder, {"--frames", stills, "--at", times, "--data", archive, "--quiet"}, dir, 1.0, 600);
    ASSERT_EQ(big.exit_code, 0) << big.err;
    ProgramRun little = run_program(
        recorder, {"--frames", small, "--at", cell_time, "--resolution", "160x120", "--data", archive, "--quiet"}, dir,
        1.0, 600);
    ASSERT_EQ(little.exit_code, 0) << little.err;
    for (const Shot& s : shots_taken) {
        char name[64];
        std::snprintf(name, sizeof name, "/%.3f.png", std::stod(screenshot_time(s.path)));
        EXPECT_TRUE(decoded(s.path) == decoded(stills + name))
            << s.what << ": the screenshot " << s.path << " is not the recorder's still " << stills << name;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/%.3f.png", preview_time(cell));
    EXPECT_TRUE(decoded(small + name) == preview) << "cell " << cell << " of previews.png is not the recorder's still";
    if (!HasFailure())
        fs::remove_all(dir);
}
// One request on the remote control's socket and its reply line ("" for none in 20 s).
std::string ask_remote(const std::string& socket_path, const std::string& request)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    timeval patience{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string reply;
    const std::string line = request + "\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char c = 0;
        while (recv(fd, &c, 1, 0) == 1 && c != '\n')
            reply += c;
    }
    close(fd);
    return reply;
}

// An exhibition's screen: in kiosk mode the pointer shows nothing and the keys
// do nothing (Space does not pause), the remote control still does, and q ends it.
TEST(PlayerController, KioskShowsNothingAndTakesNoKeysButQ)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;
    const std::string dir = fresh_directory("skumring-kiosk");
    const std::string private_dir = dir + "/run";
    fs::create_directories(private_dir);
    chmod(private_dir.c_str(), 0700);
    const std::string socket_path = private_dir + "/ipc";
    Player player;
    ASSERT_TRUE(player.start(server.name, dir,
                             {"--window=640x480", "--kiosk", "--from", "40", "--audio", "none",
                              "--input-ipc-server=" + socket_path, "--data", archive}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();

    // Paused from afar, the picture stands still; the pointer then shows no controller and Space does not
    // start it again: watched for two seconds.
    EXPECT_NE(ask_remote(socket_path, R"({"command": ["set_property", "pause", true]})").find("success"),
              std::string::npos);
    const Picture still = wait_until_still(d, show, 20s);
    ASSERT_FALSE(still.empty()) << "the picture never stood still after the remote's pause";
    pointer_move(d, show, 320, 200);
    pointer_move(d, show, 320, bar_y());
    press(d, show, XK_space);
    press(d, show, XK_Tab);
    press(d, show, XK_Right);
    const auto watched = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - watched < 2s)
        ASSERT_TRUE(below_messages(capture(d, show)) == still) << "the picture changed in kiosk mode";
    EXPECT_NE(ask_remote(socket_path, R"({"command": ["get_property", "pause"]})").find("\"data\":true"),
              std::string::npos);

    press(d, show, XK_q);
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);
    if (!HasFailure())
        fs::remove_all(dir);
}
#endif

}  // namespace
