// The player on a desktop session of the test's own: a session bus, an X
// server (Xvfb), a stand-in for the desktop's screensaver service, playerctl
// as the media keys' and widgets' client and dbus-monitor listening for the
// Seeked signal. The show is controlled over MPRIS as a person's media keys
// and widgets do, and the screen is kept awake only while the show plays.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_program.h"
#include "session_bus.h"
#include "show/show.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)

constexpr const char* kPlayerctl = "/usr/bin/playerctl";
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with its dbus and gi modules

// The microseconds of every Seeked signal dbus-monitor printed.
std::vector<long long> seeked(const std::string& monitor)
{
    std::vector<long long> positions;
    const std::vector<std::string> lines = lines_of(monitor);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].find("member=Seeked") != std::string::npos) {
            const std::size_t at = lines[i + 1].find("int64 ");
            if (at != std::string::npos)
                positions.push_back(std::atoll(lines[i + 1].c_str() + at + 6));
        }
    return positions;
}

struct Playerctl {
    std::string dir;
    std::string transcript;

    // One command to the show's player; what it printed, without the line's end.
    std::string operator()(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"--player=skumring"};
        all.insert(all.end(), args.begin(), args.end());
        ProgramOptions options;
        options.timeout_seconds = 10;
        const ProgramRun run = run_program(kPlayerctl, all, dir, options);
        std::string words;
        for (const std::string& a : args)
            words += " " + a;
        transcript += "$ playerctl" + words + "\n" + run.out + run.err;
        std::string out = run.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    double position() { return std::atof((*this)({"position"}).c_str()); }
};

TEST(PlayerDesktop, PlayerctlControlsTheShowAndTheScreenIsKeptAwakeOnlyWhileItPlays)
{
    const std::string archive = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(archive)) << "no content archive at " << archive;
    ASSERT_EQ(access(kPlayerctl, X_OK), 0) << "no playerctl (tools/install-packages.sh installs it)";
    const char* source = std::getenv("SKUMRING_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string dir = fresh_directory("skumring-desktop");

    SessionBus bus;
    ASSERT_TRUE(bus.start()) << "no dbus-daemon";
    Background saver;
    ASSERT_TRUE(saver.start({kPython, std::string(source) + "/tests/program/screensaver_standin.py"},
                            dir + "/screensaver.txt"));
    ASSERT_TRUE(wait_for([&] { return saver.out().find("ready\n") != std::string::npos; }, 10s)) << saver.out();
    Background monitor;
    ASSERT_TRUE(monitor.start({"dbus-monitor", "--session", "type='signal',member='Seeked'"}, dir + "/monitor.txt"));
    ASSERT_TRUE(wait_for([&] { return monitor.out().find("NameAcquired") != std::string::npos; }, 10s))
        << monitor.out();
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    Display* d = x_open(server.name);
    ASSERT_NE(d, nullptr) << "no display or no XTest on " << server.name;

    Player player;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.start(server.name, dir, {"--window", "--from", "20", "--audio", "none", "--data", archive}));
    // While the greeting waits the screen may rest (the display is open by then).
    ASSERT_TRUE(wait_for([&] { return find_window(d, DefaultRootWindow(d), "jub in da house") != 0; }, 60s));
    EXPECT_EQ(lines_of(saver.out()), std::vector<std::string>{"ready"});
    const Window show = answer_greeting_and_find_show(d, player);
    ASSERT_NE(show, 0u) << player.err();
    // From the first frame on it is kept awake, once.
    const std::string inhibit = "Inhibit skumring|playing the show -> ";
    EXPECT_TRUE(wait_for([&] { return saver.out().find(inhibit + "1") != std::string::npos; }, 10s)) << saver.out();

    Playerctl playerctl{dir, ""};
    EXPECT_TRUE(wait_for([&] { return playerctl({"status"}) == "Playing"; }, 20s)) << playerctl.transcript;
    EXPECT_EQ(playerctl({"metadata", "mpris:length"}), "193000000");
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "skumring");
    // The show time: on from 20 s, by no more than the time the player has run.
    const double playing_at = playerctl.position();
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(playing_at, 20.0);
    EXPECT_LT(playing_at, 20.0 + ran);

    // Paused: it says so, and the screen may rest.
    playerctl({"pause"});
    EXPECT_TRUE(wait_for([&] { return playerctl({"status"}) == "Paused"; }, 10s)) << playerctl.transcript;
    EXPECT_TRUE(wait_for([&] { return saver.out().find("UnInhibit 1\n") != std::string::npos; }, 10s)) << saver.out();

    // "position 10+" is ten seconds on from where it stands, not to 0:10.
    const double paused_at = playerctl.position();
    playerctl({"position", "10+"});
    double after = paused_at;
    EXPECT_TRUE(wait_for([&] { return (after = playerctl.position()) != paused_at; }, 10s));
    EXPECT_NEAR(after, paused_at + 10.0, 0.01) << playerctl.transcript;
    EXPECT_TRUE(wait_for([&] { return seeked(monitor.out()).size() == 1; }, 10s)) << monitor.out();

    // A key's seek is announced as well (Right: five seconds on).
    press(d, show, XK_Right);
    EXPECT_TRUE(wait_for([&] { return seeked(monitor.out()).size() == 2; }, 10s)) << monitor.out();
    const std::vector<long long> seeks = seeked(monitor.out());
    ASSERT_EQ(seeks.size(), 2u) << monitor.out();
    EXPECT_NEAR(static_cast<double>(seeks[0]) / 1e6, after, 0.001);
    EXPECT_NEAR(static_cast<double>(seeks[1]) / 1e6, after + 5.0, 0.001);
    const double keyed_to = playerctl.position();
    EXPECT_NEAR(keyed_to, after + 5.0, 0.001);

    // Next: the start of the next section.
    double next_start = -1;
    for (int i = 0; i < show_section_count() && next_start < 0; ++i)
        if (show_section_start(show_section_at(i)) > keyed_to)
            next_start = show_section_start(show_section_at(i));
    ASSERT_GT(next_start, 0);
    playerctl({"next"});
    double at_next = keyed_to;
    EXPECT_TRUE(wait_for([&] { return (at_next = playerctl.position()) != keyed_to; }, 10s));
    EXPECT_NEAR(at_next, next_start, 0.001) << playerctl.transcript;

    // Playing again: kept awake again; at the end (SetPosition near it) released.
    playerctl({"play"});
    EXPECT_TRUE(wait_for([&] { return playerctl({"status"}) == "Playing"; }, 10s)) << playerctl.transcript;
    EXPECT_TRUE(wait_for([&] { return saver.out().find(inhibit + "2") != std::string::npos; }, 10s)) << saver.out();
    playerctl({"position", "192.5"});
    EXPECT_EQ(player.wait_exit(30s), 0) << player.err();
    EXPECT_TRUE(wait_for([&] { return saver.out().find("UnInhibit 2\n") != std::string::npos; }, 10s)) << saver.out();
    EXPECT_EQ(lines_of(saver.out()),
              (std::vector<std::string>{"ready", inhibit + "1", "UnInhibit 1", inhibit + "2", "UnInhibit 2"}));
    EXPECT_EQ(player.err().find("no media keys"), std::string::npos) << player.err();

    std::printf("%s--- the screensaver's log\n%s--- Seeked signals\n", playerctl.transcript.c_str(),
                saver.out().c_str());
    for (long long s : seeked(monitor.out()))
        std::printf("Seeked %lld\n", s);
    XCloseDisplay(d);
    EXPECT_EQ(unexpected_x_errors, 0);
}

#endif

}  // namespace
