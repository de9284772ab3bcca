// The player soaked: a window on an X server of its own (Xvfb) and its keys
// pressed at random for a while, as an impatient person would: seeks (Left,
// Right, Up, Down), pauses (Space, p), frame steps (. and ,), sections, Home,
// full screen and back, sound off and on, the volume (9, 0), the overlay (Tab,
// i), screenshots, the window resized and moved; and the pointer moved,
// clicked (the seek bar, the controller's buttons, the picture, the right
// button), dragged along the seek bar, double-clicked and scrolled. It checks that the player never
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

#include "device/device_ext.h"
#include "player/controller.h"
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

// The line reads "VmRSS:", blanks, a number and "kB"; strtol skips the blanks and stops after the
// number. The result is -1 when the process is gone or has no such line, and the statistics leave
// such samples out.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// One reading of the player's memory: seconds since the soak began, and kilobytes or -1.
struct Sample {
    double seconds;
    long kb;
};

// What the run did, for the closing report. Only the screenshot count and the memory samples also
// decide whether the run passes.
struct Figures {
    int keys = 0, seeks = 0, seeks_measured = 0, pauses = 0, full_screens = 0, mutes = 0, overlays = 0, resizes = 0,
        screenshots = 0, steps = 0, volumes = 0, moves = 0, clicks = 0, drags = 0, scrolls = 0;
    double slowest_change = 0;  // seconds for the picture to change after a seek while playing
    std::vector<Sample> rss;
};

int usage(const char* message)
{
    std::fprintf(stderr, "player_soak: %s\nRun 'player_soak --help' for the options.\n", message);
    return 2;
}

}  // namespace

// Reads the options, starts the X server and then the player, and presses on until the time is up
// or something fails. After that it puts the player back in its starting state, ends it with
// Escape and judges its standard error and memory. Setup problems return at once; failures found
// later are gathered, so the figures are still printed.
int main(int argc, char** argv)
{
    double seconds = 60;
    // An empty variable counts as unset. The option is read later and so wins over the
    // environment.
    if (const char* env = std::getenv("SKUMRING_SOAK_SECONDS"); env && *env)
        seconds = std::atof(env);
    // A fresh seed for each run unless --seed gives one; it is printed at the start and on failure
    // so that a run's choices can be repeated.
    unsigned long seed = static_cast<unsigned long>(std::random_device{}());
    std::string program, archive;
#ifdef SKUMRING_SHOW_ARCHIVE
    archive = SKUMRING_SHOW_ARCHIVE;
#endif
    double rss_slack_mb = 8;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves `i` past it, or gives null at the end of the line. The
        // null makes the option's condition fail, and the chain falls through to the "incomplete
        // option" message.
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
    // Written as a negation so that a NaN from atof is refused too; text that is no number gives 0
    // and is refused as well.
    if (!(seconds >= 5))
        return usage("--seconds must be 5 or more");
    if (archive.empty() || !fs::exists(archive))
        return usage("no content archive: give --data PATH");
    if (program.empty())
        program = build_program("skumring");
    std::printf("player_soak: seed %lu, %.0f s, player %s\n", seed, seconds, program.c_str());
    // Sent out now, so that the seed is on record even if the run is killed before it ends.
    std::fflush(stdout);

    std::vector<std::string> failures;
    // Only records the reason. The main loop stops at the next check of `failures`, and the
    // shutdown and the report still follow.
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "player_soak: %s\n", why.c_str());
        failures.push_back(why);
    };

    // Declared before the player and therefore destroyed after it, on the early returns too.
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
    // The show is asked to loop because the soak may last longer than one showing, and the main
    // loop takes an exit of the player as a failure.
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

    // The choices come from this one generator, so a seed gives the same sequence of actions; how
    // far the sequence gets in the time depends on the machine. The bounds of uniform() are both
    // included.
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Figures f;
    // The player's state as the keys and clicks should have left it; it is never read back from
    // the player. An action that toggles one of these must flip the flag as well, or seeks are
    // measured while paused and the final reset does the opposite.
    bool paused = false, muted = false, overlay = false;
    const auto start = steady::now();
    auto elapsed = [&] { return std::chrono::duration<double>(steady::now() - start).count(); };
    double next_sample = 0;
    // At most one sample a second, and only between actions, so a long wait inside an action
    // leaves a gap.
    auto sample = [&] {
        if (elapsed() >= next_sample) {
            f.rss.push_back({elapsed(), resident_kb(pid)});
            next_sample = elapsed() + 1.0;
        }
    };
    std::string recent;  // the last actions, for a failure's report
    // Keeps the last 600 characters, so the oldest action in a report may be cut in the middle.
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

    // A point of the picture (show units) in the window as it is now: the picture at its largest 4:3 size.
    auto window_point = [&](float sx, float sy, int* x, int* y) {
        const auto [w, h] = size();
        const RECT r = device_picture_rect(640, 480, w, h);
        *x = r.left + static_cast<int>(sx * static_cast<float>(r.right - r.left) / 640.0f);
        *y = r.top + static_cast<int>(sy * static_cast<float>(r.bottom - r.top) / 480.0f);
    };
    // The pointer to a point of the picture: a movement (never onto the place it is at).
    int last_x = -1, last_y = -1;
    auto move_to = [&](float sx, float sy) {
        int x = 0, y = 0;
        window_point(sx, sy, &x, &y);
        // Sending the pointer to where it already is would be no movement for the player, so the
        // target shifts by one pixel.
        if (x == last_x && y == last_y)
            ++x;
        last_x = x;
        last_y = y;
        pointer_move(d, show, x, y);
    };
    // The player's own layout, in the same show units that move_to() takes, so the clicks follow
    // the controls if they are moved.
    const ControllerLayout& controls = controller_layout();
    // A random place along the track in thousandths of its width, both ends included, at half its
    // height.
    auto bar_point = [&](float* sx, float* sy) {
        *sx = controls.track.x + static_cast<float>(uniform(0, 1000)) / 1000.0f * controls.track.w;
        *sy = controls.track.y + controls.track.h / 2;
    };

    // Actions by weight.
    enum Action {
        seek_step,
        section,
        home,
        pause_key,
        frame_steps,
        full_screen,
        mute,
        volume,
        overlay_key,
        resize,
        screenshot,
        pointer_moves,
        click_bar,
        click_button,
        click_picture,
        right_click,
        drag_bar,
        scroll
    };
    // The weights add up to 134, so the keyboard seeks (25, 18 and 4) make up about a third of the
    // actions. The total is summed below, and a weight can be changed alone.
    const std::vector<std::pair<Action, int>> weights = {
        {seek_step, 25}, {section, 18},     {home, 4},          {pause_key, 12},  {frame_steps, 6}, {full_screen, 4},
        {mute, 6},       {volume, 4},       {overlay_key, 6},   {resize, 10},     {screenshot, 3},  {pointer_moves, 8},
        {click_bar, 6},  {click_button, 5}, {click_picture, 3}, {right_click, 4}, {drag_bar, 4},    {scroll, 6}};
    int total_weight = 0;
    for (const auto& w : weights)
        total_weight += w.second;

    while (elapsed() < seconds && failures.empty()) {
        sample();
        // The wait status is looked at only after running() has said that the player is gone; it
        // tells a normal exit from death by a signal.
        if (!player.running()) {
            const int st = player.status;
            fail("the player ended by itself after " + std::to_string(elapsed()) + " s (" +
                 (WIFEXITED(st) ? "exit code " + std::to_string(WEXITSTATUS(st))
                                : "signal " + std::to_string(WTERMSIG(st))) +
                 "); the last keys:" + recent);
            break;
        }
        // Walks the table, taking off each weight passed: a pick of 30 is not below 25, becomes 5,
        // and 5 is below 18, so it means `section`. The pick is at most 133 and always ends on an
        // entry.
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
            static const KeySym seek_keys[] = {XK_Right, XK_Right, XK_Left, XK_Up, XK_Down};
            // Right comes up twice in five and Next twice in three, so the seeks lean forwards.
            const KeySym k = action == home        ? XK_Home
                             : action == seek_step ? seek_keys[uniform(0, 4)]
                                                   : (uniform(0, 2) ? XK_Next : XK_Prior);
            ++f.seeks;
            // The picture is taken before the key, and the clock starts after the capture so that
            // its cost is not counted. While paused nothing is captured, and the empty picture
            // skips the measurement.
            Picture before = paused ? Picture{} : capture(d, show);
            const auto pressed = steady::now();
            key(k);
            if (!paused && !before.empty()) {
                // While it plays, the picture must change soon after a seek.
                Picture now;
                // An empty capture counts as no answer yet, not as a change. Playback changes the
                // picture too, so this shows that the player goes on drawing after the seek, not
                // where it landed.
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
            key(uniform(0, 1) ? XK_space : XK_p);
            paused = !paused;
            ++f.pauses;
            break;
        case frame_steps:
            // A frame on and one back (never refused: after the first there is one before); paused after.
            key(XK_period);
            key(XK_comma);
            // Set rather than flipped: stepping leaves the player paused whether it played before
            // or not.
            paused = true;
            ++f.steps;
            break;
        case volume:
            key(uniform(0, 1) ? XK_9 : XK_0);
            ++f.volumes;
            break;
        case full_screen: {
            // F, or a double click on the picture, there and back.
            const auto windowed = size();
            // Chosen once, so the way back uses the same means as the way there. The double
            // click's place is worked out anew for each toggle, from the window's size at that
            // moment.
            const bool by_pointer = uniform(0, 1);
            auto toggle = [&] {
                if (by_pointer) {
                    note("double click");
                    move_to(static_cast<float>(uniform(100, 540)), static_cast<float>(uniform(80, 300)));
                    pointer_double_click(d);
                } else {
                    key(XK_f);
                }
            };
            toggle();
            // Full screen is recognised by this exact size, which has to agree with the virtual
            // screen's.
            if (!wait_for([&] { return size() == std::make_pair(1600, 1200); }, 20s))
                fail(std::string(by_pointer ? "a double click" : "F") + " did not make the window full screen");
            // Lets the player run at the large size for a while before going back, for 0.6 to 2
            // seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(uniform(600, 2000)));
            toggle();
            if (!wait_for([&] { return size() == windowed; }, 20s))
                fail(std::string(by_pointer ? "a double click" : "F") + " did not bring the window back to its size");
            ++f.full_screens;
            break;
        }
        case mute:
            key(XK_m);
            muted = !muted;
            ++f.mutes;
            break;
        case overlay_key:
            key(uniform(0, 1) ? XK_Tab : XK_i);
            overlay = !overlay;
            ++f.overlays;
            break;
        case resize: {
            // Width and height are free of each other, so shapes other than 4:3 come up. The
            // largest, 1280x960, stays below 1600x1200, so a resized window cannot pass for a
            // full-screen one.
            const unsigned w = static_cast<unsigned>(uniform(320, 1280));
            const unsigned h = static_cast<unsigned>(uniform(240, 960));
            note("resize " + std::to_string(w) + "x" + std::to_string(h));
            if (uniform(0, 1))
                XResizeWindow(d, show, w, h);
            else
                XMoveResizeWindow(d, show, uniform(0, 300), uniform(0, 200), w, h);
            // Xlib holds requests back in a buffer; this sends the resize and waits until the
            // server has handled it.
            XSync(d, False);
            ++f.resizes;
            break;
        }
        case screenshot:
            key(XK_s);
            // Counted for each key press and compared at the end with the lines the player printed
            // about written screenshots.
            ++f.screenshots;
            break;
        case pointer_moves:
            note("pointer moves");
            for (int i = uniform(1, 6); i > 0; --i)
                move_to(static_cast<float>(uniform(0, 639)), static_cast<float>(uniform(0, 479)));
            ++f.moves;
            break;
        case click_bar:
        case click_picture: {
            // The picture's point is drawn even when bar_point() then replaces it. Neither of
            // these left clicks touches `paused`, unlike the right click below.
            float sx = static_cast<float>(uniform(40, 600)), sy = static_cast<float>(uniform(60, 380));
            if (action == click_bar)
                bar_point(&sx, &sy);
            note(action == click_bar ? "click on the seek bar" : "click on the picture");
            move_to(sx, sy);
            pointer_click(d, 1);
            ++f.clicks;
            break;
        }
        case click_button: {
            // Play/pause or the sound; the pointer's movement shows the controller first.
            const bool play = uniform(0, 1);
            // The middle of the button is hit, and the flag flipped is the one that the matching
            // key would flip.
            const ControllerRect& r = play ? controls.play : controls.mute;
            note(play ? "click on play/pause" : "click on the sound");
            move_to(r.x + r.w / 2, r.y + r.h / 2);
            pointer_click(d, 1);
            if (play)
                paused = !paused;
            else
                muted = !muted;
            ++f.clicks;
            break;
        }
        case right_click:
            note("right click");
            move_to(static_cast<float>(uniform(40, 600)), static_cast<float>(uniform(60, 380)));
            pointer_click(d, 3);
            paused = !paused;
            ++f.clicks;
            break;
        case drag_bar: {
            float sx = 0, sy = 0;
            bar_point(&sx, &sy);
            note("drag along the seek bar");
            move_to(sx, sy);
            // The button stays down through 2 to 8 moves, which stray up to 20 units above or
            // below the track, as a hand would. The release after the loop must be reached, or
            // later moves would still be drags.
            pointer_button(d, 1, true);
            for (int i = uniform(2, 8); i > 0; --i) {
                bar_point(&sx, &sy);
                move_to(sx, sy + static_cast<float>(uniform(-20, 20)));
                std::this_thread::sleep_for(std::chrono::milliseconds(uniform(10, 150)));
            }
            pointer_button(d, 1, false);
            ++f.drags;
            break;
        }
        case scroll:
            note("wheel");
            // X reports the wheel as buttons: 4 is up and 5 is down.
            for (int i = uniform(1, 4); i > 0; --i)
                pointer_click(d, uniform(0, 1) ? 4 : 5);
            ++f.scrolls;
            break;
        }
        // A gap of 0.1 to 0.6 seconds, so that actions sometimes follow closely on one another and
        // sometimes find the player settled.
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
    // Taken whatever the one-second pace says, so the end of the run has a sample even after a
    // long last action.
    f.rss.push_back({elapsed(), resident_kb(pid)});

    // Fixed before Escape, so the time the player takes to close is not part of the run and the
    // memory windows end at the last sample.
    const double run = elapsed();
    if (player.running()) {
        press(d, show, XK_Escape);
        const int code = player.wait_exit(120s);
        if (code != 0)
            fail("the player's exit code after Escape was " + std::to_string(code));
    }
    XCloseDisplay(d);
    // Read after the player has been waited for, since a leak report is written only as the
    // process exits.
    const std::string err = player.err();
    // Counts marks, not separate faults: one sanitiser report can hold both an "ERROR:" and a
    // "SUMMARY:" line and count twice.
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
    // More lines than keys fails as well as fewer; each press must give exactly one screenshot.
    if (written != f.screenshots)
        fail(std::to_string(f.screenshots) + " screenshot keys, " + std::to_string(written) + " screenshots written");

    // Resident memory: after the first minute (the first half of a shorter run)
    // against the end, each as the median of ten seconds of samples (full
    // screen, resizes and screenshots come and go in between).
    const double from = run >= 120 ? 60 : run / 2;
    // Samples without a reading are left out, and -1 is returned if none remain. For an even count
    // the upper of the two middle values is taken: of ten samples, the sixth smallest.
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
    // A run of 300 s compares 60 to 70 s with 288 to 300 s. The last window is 12 s long because
    // its final two seconds are the quiet wait. In runs under 44 s the two windows overlap.
    const long at_from = median_kb(from, from + 10), at_end = median_kb(run - 12, run);
    // For the report only; a run too short for this window prints "none at 60 s".
    const long at_minute = run >= 70 ? median_kb(60, 70) : -1;
    long peak_after = -1;
    for (const Sample& s : f.rss)
        if (s.seconds >= from)
            peak_after = std::max(peak_after, s.kb);
    const long first = f.rss.empty() ? -1 : f.rss.front().kb;
    // With the default slack of 8 MB the median may rise by 8192 kB, and one more fails. The peak
    // is printed but not judged, as a single high sample can come from a passing resize.
    if (at_from > 0 && at_end - at_from > static_cast<long>(rss_slack_mb * 1024))
        fail("resident memory grew from " + std::to_string(at_from / 1024) + " MB at " +
             std::to_string(static_cast<int>(from)) + " s to " + std::to_string(at_end / 1024) + " MB at the end");
    std::string trace;
    double next_trace = 0;
    for (const Sample& s : f.rss)
        if (s.seconds >= next_trace) {
            // One entry at least every 10 s apart, or a thirtieth of the run if that is longer: an
            // hour's run gets about 30 entries, two minutes apart.
            trace += " " + std::to_string(static_cast<int>(s.seconds)) + "s:" + std::to_string(s.kb / 1024);
            next_trace = s.seconds + std::max(10.0, run / 30);
        }

    std::printf("player_soak: %.0f s, seed %lu: %d keys, %d seeks (%d while playing; the picture changed after "
                "at most %.2f s), %d pauses, %d frame steps, %d full screen and back, %d mutes, %d volume steps, "
                "%d overlays, %d resizes, %d screenshots; the pointer: %d moves, %d clicks, %d drags, %d scrolls\n",
                run, seed, f.keys, f.seeks, f.seeks_measured, f.slowest_change, f.pauses, f.steps, f.full_screens,
                f.mutes, f.volumes, f.overlays, f.resizes, f.screenshots, f.moves, f.clicks, f.drags, f.scrolls);
    std::printf("player_soak: resident memory (medians of 10 s) %ld MB at the first sample, %ld MB at %.0f s, %s, "
                "%ld MB at the end; peak after %.0f s %ld MB\n",
                first / 1024, at_from / 1024, from,
                at_minute > 0 ? (std::to_string(at_minute / 1024) + " MB at 60 s").c_str() : "none at 60 s",
                at_end / 1024, from, peak_after / 1024);
    std::printf("player_soak: resident memory in MB by time:%s\n", trace.c_str());
    std::printf("player_soak: %d X errors, %d error reports on the player's standard error\n", unexpected_x_errors,
                reports);
    // The player's standard error is printed in full here, and this return leaves the working
    // directory with its screenshots in place for a look afterwards.
    if (!failures.empty()) {
        std::fprintf(stderr, "player_soak: FAILED (seed %lu); the player's standard error:\n%s", seed, err.c_str());
        return 1;
    }
    std::printf("player_soak: passed\n");
    // With an error code the removal does not throw, so a leftover file cannot turn a passed run
    // into a failed one.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
