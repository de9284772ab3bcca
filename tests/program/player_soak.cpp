// The player soaked: a window on an X server of its own (Xvfb) and its keys
// pressed at random for a while, as an impatient person would: seeks, pauses,
// sections, Home, full screen and back, sound off and on, the overlay,
// screenshots, the window resized and moved. It checks that the player never
// ends or reports an error (no sanitiser report, no X error on its standard
// error, exit code 0 after Escape), that its resident memory stays flat after
// the first minute, and that while it plays the picture changes after every
// seek; and prints what it did and measured.
//
//   player_soak [--seconds N] [--seed N] [--player PATH] [--data PATH]
//
// The duration also comes from SKUMRING_SOAK_SECONDS (default 60). Exit status:
// 0 passed, 1 failed (the reasons on standard error), 2 bad command line.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "run_program.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Standard error lines that mean something went wrong in the player.
const char* const kReports[] = {"ERROR: AddressSanitizer",
                                "ERROR: LeakSanitizer",
                                "WARNING: AddressSanitizer",
                                "runtime error:",
                                "SUMMARY: ",
                                "X Error",
                                "XIO:",
                                "skumring: no screenshot"};

long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Sample {
    double seconds;
    long kb;
};

struct Figures {
    int keys = 0, seeks = 0, seeks_measured = 0, pauses = 0, full_screens = 0, mutes = 0, overlays = 0, resizes = 0,
        screenshots = 0;
    double slowest_change = 0;  // seconds for the picture to change after a seek while playing
    std::vector<Sample> rss;
};

int usage(const char* message)
{
    std::fprintf(stderr, "player_soak: %s\nRun 'player_soak --help' for the options.\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60;
    if (const char* env = std::getenv("SKUMRING_SOAK_SECONDS"); env && *env)
        seconds = std::atof(env);
    unsigned long seed = static_cast<unsigned long>(std::random_device{}());
    std::string program, archive;
#ifdef SKUMRING_SHOW_ARCHIVE
    archive = SKUMRING_SHOW_ARCHIVE;
#endif
    double rss_slack_mb = 8;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help") {
            std::printf("player_soak [--seconds N] [--seed N] [--player PATH] [--data PATH] [--rss-slack-mb N]\n"
                        "Presses the player's keys at random under Xvfb for N seconds (default 60, or\n"
                        "SKUMRING_SOAK_SECONDS) and checks that it neither fails nor grows.\n");
            return 0;
        } else if ((a == "--seconds") && (v = value())) {
            seconds = std::atof(v);
        } else if (a == "--seed" && (v = value())) {
            seed = std::strtoul(v, nullptr, 10);
        } else if (a == "--player" && (v = value())) {
            program = v;
        } else if (a == "--data" && (v = value())) {
            archive = v;
        } else if (a == "--rss-slack-mb" && (v = value())) {
            rss_slack_mb = std::atof(v);
        } else {
            return usage(("unknown or incomplete option " + a).c_str());
        }
    }
    if (!(seconds >= 5))
        return usage("--seconds must be 5 or more");
    if (archive.empty() || !fs::exists(archive))
        return usage("no content archive: give --data PATH");
    if (program.empty())
        program = build_program("skumring");
    std::printf("player_soak: seed %lu, %.0f s, player %s\n", seed, seconds, program.c_str());
    std::fflush(stdout);

    std::vector<std::string> failures;
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "player_soak: %s\n", why.c_str());
        failures.push_back(why);
    };

    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "player_soak: Xvfb did not start\n");
        return 1;
    }
    Display* d = x_open(server.name);
    if (!d) {
        std::fprintf(stderr, "player_soak: no display or no XTest on %s\n", server.name.c_str());
        return 1;
    }
    const std::string dir = fresh_directory("skumring-soak");
    fs::create_directories(dir + "/shots");
    Player player;
    if (!player.start(
            server.name, dir,
            {"--window=640x480", "--loop", "--audio", "virtual", "--screenshots", dir + "/shots", "--data", archive},
            program)) {
        std::fprintf(stderr, "player_soak: the player did not start\n");
        return 1;
    }
    const pid_t pid = player.pid;
    Window show = answer_greeting_and_find_show(d, player);
    if (!show) {
        std::fprintf(stderr, "player_soak: no show window\n%s", player.err().c_str());
        return 1;
    }

    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Figures f;
    bool paused = false, muted = false, overlay = false;
    const auto start = steady::now();
    auto elapsed = [&] { return std::chrono::duration<double>(steady::now() - start).count(); };
    double next_sample = 0;
    auto sample = [&] {
        if (elapsed() >= next_sample) {
            f.rss.push_back({elapsed(), resident_kb(pid)});
            next_sample = elapsed() + 1.0;
        }
    };
    std::string recent;  // the last actions, for a failure's report
    auto note = [&](const std::string& what) {
        char at[32];
        std::snprintf(at, sizeof at, " [%.1f s] ", elapsed());
        recent += at + what;
        if (recent.size() > 600)
            recent.erase(0, recent.size() - 600);
    };
    auto key = [&](KeySym k) {
        note(XKeysymToString(k));
        press(d, show, k);
        ++f.keys;
    };
    // The window's size as the X server has it.
    auto size = [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(d, show, &a);
        return std::make_pair(a.width, a.height);
    };

    // Actions by weight.
    enum Action { seek_step, section, home, pause_key, full_screen, mute, overlay_key, resize, screenshot };
    const std::vector<std::pair<Action, int>> weights = {{seek_step, 25},  {section, 18},    {home, 4},
                                                         {pause_key, 12},  {full_screen, 4}, {mute, 6},
                                                         {overlay_key, 6}, {resize, 10},     {screenshot, 3}};
    int total_weight = 0;
    for (const auto& w : weights)
        total_weight += w.second;

    while (elapsed() < seconds && failures.empty()) {
        sample();
        if (!player.running()) {
            const int st = player.status;
            fail("the player ended by itself after " + std::to_string(elapsed()) + " s (" +
                 (WIFEXITED(st) ? "exit code " + std::to_string(WEXITSTATUS(st))
                                : "signal " + std::to_string(WTERMSIG(st))) +
                 "); the last keys:" + recent);
            break;
        }
        int pick = uniform(0, total_weight - 1);
        Action action = weights.back().first;
        for (const auto& w : weights) {
            if (pick < w.second) {
                action = w.first;
                break;
            }
            pick -= w.second;
        }
        switch (action) {
        case seek_step:
        case section:
        case home: {
            const KeySym k = action == home        ? XK_Home
                             : action == seek_step ? (uniform(0, 2) ? XK_Right : XK_Left)
                                                   : (uniform(0, 2) ? XK_Next : XK_Prior);
            ++f.seeks;
            Picture before = paused ? Picture{} : capture(d, show);
            const auto pressed = steady::now();
            key(k);
            if (!paused && !before.empty()) {
                // While it plays, the picture must change soon after a seek.
                Picture now;
                const bool changed = wait_for(
                    [&] {
                        now = capture(d, show);
                        return !now.empty() && !(now == before);
                    },
                    10s);
                const double took = std::chrono::duration<double>(steady::now() - pressed).count();
                if (!changed)
                    fail("the picture did not change in 10 s after a seek while playing");
                ++f.seeks_measured;
                f.slowest_change = std::max(f.slowest_change, took);
            }
            break;
        }
        case pause_key:
            key(XK_space);
            paused = !paused;
            ++f.pauses;
            break;
        case full_screen: {
            const auto windowed = size();
            key(XK_f);
            if (!wait_for([&] { return size() == std::make_pair(1600, 1200); }, 20s))
                fail("F did not make the window full screen");
            std::this_thread::sleep_for(std::chrono::milliseconds(uniform(300, 2000)));
            key(XK_f);
            if (!wait_for([&] { return size() == windowed; }, 20s))
                fail("F did not bring the window back to its size");
            ++f.full_screens;
            break;
        }
        case mute:
            key(XK_m);
            muted = !muted;
            ++f.mutes;
            break;
        case overlay_key:
            key(XK_Tab);
            overlay = !overlay;
            ++f.overlays;
            break;
        case resize: {
            const unsigned w = static_cast<unsigned>(uniform(320, 1280));
            const unsigned h = static_cast<unsigned>(uniform(240, 960));
            note("resize " + std::to_string(w) + "x" + std::to_string(h));
            if (uniform(0, 1))
                XResizeWindow(d, show, w, h);
            else
                XMoveResizeWindow(d, show, uniform(0, 300), uniform(0, 200), w, h);
            XSync(d, False);
            ++f.resizes;
            break;
        }
        case screenshot:
            key(XK_s);
            ++f.screenshots;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(uniform(100, 600)));
    }
    // As it started: playing, with sound and without the overlay, for the last figures.
    if (paused && player.running())
        key(XK_space);
    if (muted && player.running())
        key(XK_m);
    if (overlay && player.running())
        key(XK_Tab);
    std::this_thread::sleep_for(2s);
    f.rss.push_back({elapsed(), resident_kb(pid)});

    const double run = elapsed();
    if (player.running()) {
        press(d, show, XK_Escape);
        const int code = player.wait_exit(120s);
        if (code != 0)
            fail("the player's exit code after Escape was " + std::to_string(code));
    }
    XCloseDisplay(d);
    const std::string err = player.err();
    int reports = 0;
    for (const char* mark : kReports)
        for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1))
            ++reports;
    if (reports)
        fail(std::to_string(reports) + " error reports on the player's standard error");
    if (unexpected_x_errors)
        fail(std::to_string(unexpected_x_errors) + " X errors");
    int written = 0;
    for (std::size_t at = err.find("skumring: screenshot "); at != std::string::npos;
         at = err.find("skumring: screenshot ", at + 1))
        ++written;
    if (written != f.screenshots)
        fail(std::to_string(f.screenshots) + " screenshot keys, " + std::to_string(written) + " screenshots written");

    // Resident memory: after the first minute (the first half of a shorter run)
    // against the end, each as the median of ten seconds of samples (full
    // screen, resizes and screenshots come and go in between).
    const double from = run >= 120 ? 60 : run / 2;
    auto median_kb = [&](double lo, double hi) {
        std::vector<long> kb;
        for (const Sample& s : f.rss)
            if (s.seconds >= lo && s.seconds <= hi && s.kb > 0)
                kb.push_back(s.kb);
        if (kb.empty())
            return -1L;
        std::nth_element(kb.begin(), kb.begin() + static_cast<std::ptrdiff_t>(kb.size() / 2), kb.end());
        return kb[kb.size() / 2];
    };
    const long at_from = median_kb(from, from + 10), at_end = median_kb(run - 12, run);
    const long at_minute = run >= 70 ? median_kb(60, 70) : -1;
    long peak_after = -1;
    for (const Sample& s : f.rss)
        if (s.seconds >= from)
            peak_after = std::max(peak_after, s.kb);
    const long first = f.rss.empty() ? -1 : f.rss.front().kb;
    if (at_from > 0 && at_end - at_from > static_cast<long>(rss_slack_mb * 1024))
        fail("resident memory grew from " + std::to_string(at_from / 1024) + " MB at " +
             std::to_string(static_cast<int>(from)) + " s to " + std::to_string(at_end / 1024) + " MB at the end");
    std::string trace;
    double next_trace = 0;
    for (const Sample& s : f.rss)
        if (s.seconds >= next_trace) {
            trace += " " + std::to_string(static_cast<int>(s.seconds)) + "s:" + std::to_string(s.kb / 1024);
            next_trace = s.seconds + std::max(10.0, run / 30);
        }

    std::printf("player_soak: %.0f s, seed %lu: %d keys, %d seeks (%d while playing; the picture changed after "
                "at most %.2f s), %d pauses, %d full screen and back, %d mutes, %d overlays, %d resizes, "
                "%d screenshots\n",
                run, seed, f.keys, f.seeks, f.seeks_measured, f.slowest_change, f.pauses, f.full_screens, f.mutes,
                f.overlays, f.resizes, f.screenshots);
    std::printf("player_soak: resident memory (medians of 10 s) %ld MB at the first sample, %ld MB at %.0f s, %s, "
                "%ld MB at the end; peak after %.0f s %ld MB\n",
                first / 1024, at_from / 1024, from,
                at_minute > 0 ? (std::to_string(at_minute / 1024) + " MB at 60 s").c_str() : "none at 60 s",
                at_end / 1024, from, peak_after / 1024);
    std::printf("player_soak: resident memory in MB by time:%s\n", trace.c_str());
    std::printf("player_soak: %d X errors, %d error reports on the player's standard error\n", unexpected_x_errors,
                reports);
    if (!failures.empty()) {
        std::fprintf(stderr, "player_soak: FAILED (seed %lu); the player's standard error:\n%s", seed, err.c_str());
        return 1;
    }
    std::printf("player_soak: passed\n");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
