// The player's screenshots after seeks, as a person takes them: a window on an
// X server of its own, real keys (XTest). Paused, it seeks every way (Left,
// Right, PageUp, PageDown, Home) and takes a screenshot (S) after each; playing,
// it seeks and pauses at once, into the korridor, the swarms and the screen room
// with the clip, and takes one. Each screenshot, named by its exact show time T,
// must be the recorder's still for T (skumring-record --frames DIR --at T),
// pixel for pixel.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/image_decode.h"
#include "run_program.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kRate = 44100;

// The frame's position in sound frames from its time text (t = cursor / 44100 + 0.05).
std::int64_t cursor_of(double t) { return std::llround((t - 0.05) * static_cast<double>(kRate)); }

std::string read_text(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// skumring-record --frames OUT --at T, headless, its output in `log`.
pid_t start_recorder(const std::string& time, const std::string& out, const std::string& archive,
                     const std::string& log)
{
    const std::string program = build_program("skumring-record");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("SKUMRING_HEADLESS", "1", 1);
        setenv("SKUMRING_AUDIO", "virtual", 1);
        execl(program.c_str(), program.c_str(), "--frames", out.c_str(), "--at", time.c_str(), "--data",
              archive.c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool decode_file(const std::string& path, DecodedImage& image)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return !bytes.empty() && image_decode(bytes.data(), bytes.size(), image);
}

// One step: optionally play on for a while (Space, then `play_ms`), then the
// keys pressed at once; then a screenshot whose time lies in (after, upto], or
// exactly `delta` seconds from the one before.
struct Step {
    const char* what;
    int play_ms;  // 0: stay paused
    std::vector<KeySym> keys;
    double after, upto;
    double delta = 0;
};

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)
TEST(PlayerScreenshots, AfterSeeksPausedAndPlayingAreTheRecordersStills)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    const std::string dir = fresh_directory("skumring-screenshots");
    const std::string shots = dir + "/shots", stills = dir + "/stills";
    fs::create_directories(shots);
    Player player;
    ASSERT_TRUE(player.start(
        server.name, dir,
        {"--window=640x480", "--from", "62", "--audio", "none", "--screenshots", shots, "--data", archive}));
    Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();

    // Section starts (the first frame after the cue): startblob 29.03, korridor
    // 71.26, swarms 101.8 (lettering, then from 109.46 the particle clouds),
    // screen room 113.93, tunnel 128.15.
    const std::vector<Step> steps = {
        {"pause in the startblob", 0, {XK_space}, 62.0, 71.26},
        {"Right, paused", 0, {XK_Right}, 0, 0, +5},
        {"Left, paused", 0, {XK_Left}, 0, 0, -5},
        {"PageDown, paused: the korridor", 0, {XK_Next}, 71.26, 71.261},
        {"Right while playing, in the korridor", 1000, {XK_Right, XK_space}, 76.26, 82.0},
        {"PageDown while playing: the swarms", 1000, {XK_Next, XK_space}, 101.8, 101.801},
        {"Right while playing, the swarms' lettering", 1000, {XK_Right, XK_space}, 106.8, 113.93},
        {"PageDown while playing: the screen room", 1000, {XK_Next, XK_space}, 113.93, 113.931},
        {"Left while playing: the swarms' particle clouds", 1000, {XK_Left, XK_space}, 109.46, 113.93},
        {"Right while playing: the screen room's clip", 1000, {XK_Right, XK_space}, 113.93, 124.15},
        {"pause while playing the clip", 2000, {XK_space}, 115.46, 128.15},
        {"PageUp, paused: the screen room's start", 0, {XK_Prior}, 113.93, 113.931},
        {"PageUp, paused: the swarms", 0, {XK_Prior}, 101.8, 101.801},
        {"Left, paused: the korridor", 0, {XK_Left}, 0, 0, -5},
        {"Home, paused", 0, {XK_Home}, 0.0499, 0.0501},
    };

    struct Shot {
        std::string path, time, what;
    };
    std::vector<Shot> taken;
    std::set<std::string> compared;
    std::int64_t last = -1;
    for (const Step& step : steps) {
        if (step.play_ms) {
            press(d, show, XK_space);
            std::this_thread::sleep_for(std::chrono::milliseconds(step.play_ms));
        }
        for (KeySym key : step.keys)
            press(d, show, key);
        // The player pauses at once; the seek lands on the next frame, which on
        // a busy machine (a sanitised player seeking far) can take seconds. Until a
        // screenshot is of the frame the step goes to, another is taken (the
        // earlier ones are not compared: a pause before the seek landed).
        bool landed = false;
        std::string seen;
        const auto give_up = std::chrono::steady_clock::now() + 90s;
        while (!landed && std::chrono::steady_clock::now() < give_up) {
            const std::size_t before = screenshots_named(player.err()).size();
            press(d, show, XK_s);
            std::vector<std::string> named;
            ASSERT_TRUE(wait_for(
                [&] {
                    named = screenshots_named(player.err());
                    return named.size() > before || !player.running();
                },
                60s))
                << "no screenshot after " << step.what << "\n"
                << player.err();
            ASSERT_GT(named.size(), before) << "the player ended: " << player.err();
            const std::string path = named[before];
            const std::string time = screenshot_time(path);
            const std::int64_t cursor = cursor_of(std::stod(time));
            const double t = std::stod(time);
            landed =
                step.delta != 0 ? cursor - last == std::llround(step.delta * kRate) : t > step.after && t <= step.upto;
            seen += " " + time;
            if (landed) {
                taken.push_back({path, time, step.what});
                last = cursor;
            } else {
                fs::remove(path);
            }
        }
        ASSERT_TRUE(landed) << step.what << ": no screenshot at the frame it seeks to; shots at" << seen;
    }
    press(d, show, XK_Escape);
    EXPECT_EQ(player.wait_exit(60s), 0) << player.err();
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);

    // The recorder's still for each time, each from a run of its own (a run that
    // draws several stills draws each as a frame of the same run), three at once.
    std::map<std::string, std::string> still_of;  // time text -> still
    std::vector<std::string> times;
    for (const Shot& shot : taken)
        if (still_of.emplace(shot.time, "").second)
            times.push_back(shot.time);
    std::vector<std::pair<pid_t, std::string>> running;
    auto finish_one = [&] {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        for (auto it = running.begin(); it != running.end(); ++it)
            if (it->first == done) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "skumring-record --at " << it->second
                    << " failed: " << read_text(stills + "/" + it->second + ".log");
                running.erase(it);
                break;
            }
    };
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string out = stills + "/" + std::to_string(i);
        char name[64];
        std::snprintf(name, sizeof name, "%.3f.png", std::stod(times[i]));
        still_of[times[i]] = out + "/" + name;
        fs::create_directories(stills);
        if (running.size() >= 3)
            finish_one();
        const pid_t pid = start_recorder(times[i], out, archive, stills + "/" + times[i] + ".log");
        ASSERT_GT(pid, 0);
        running.push_back({pid, times[i]});
    }
    while (!running.empty())
        finish_one();
    for (const Shot& shot : taken) {
        const std::string& still = still_of[shot.time];
        DecodedImage a, b;
        ASSERT_TRUE(decode_file(shot.path, a)) << shot.path;
        ASSERT_TRUE(decode_file(still, b)) << still;
        std::size_t differ = 0;
        if (a.width == b.width && a.height == b.height)
            for (std::size_t i = 0; i < a.pixels.size(); ++i)
                differ += a.pixels[i] != b.pixels[i];
        EXPECT_TRUE(a.width == b.width && a.height == b.height && differ == 0)
            << shot.what << ": the screenshot " << shot.path << " (" << a.width << "x" << a.height
            << ") is not the recorder's still " << still << " (" << b.width << "x" << b.height << "): " << differ
            << " pixels differ";
        compared.insert(shot.path);
    }
    EXPECT_EQ(compared.size(), taken.size());
    if (!HasFailure())
        fs::remove_all(dir);
}
#endif

}  // namespace
