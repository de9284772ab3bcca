// The player on an X server of a test's own: Xvfb on a free display, the
// player started there as a person starts it, its windows found by title,
// real key events (XTest) and the picture read back from the screen.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// An X server of its own: Xvfb on the first free display, of the screen
// size given (WxHxDEPTH).
struct XServer {
    pid_t pid = -1;
    std::string name;  // ":N"

    bool start(const std::string& screen = "1600x1200x24");
    ~XServer();
};

// An X server of its own with the test's connection to it (x_open below),
// closed at the end. False when Xvfb does not start or has no XTest.
struct XDesktop {
    XServer server;
    Display* d = nullptr;

    bool start(const std::string& screen = "1600x1200x24");
    ~XDesktop();
};

// The player, started with a display and none of the test environment's
// switches (no headless run, no virtual sound output forced on it), on the
// test's session bus or, without one, on none; its standard output and error
// go to files in `dir`, which is its working folder, and its settings files
// are read from dir/config/skumring.
struct Player {
    pid_t pid = -1;
    int status = -1;
    std::string err_path;
    // More of the environment for it, NAME=VALUE (NAME alone: removed).
    std::vector<std::string> environment;

    // `program`: empty for the build's own skumring.
    bool start(const std::string& display, const std::string& dir, const std::vector<std::string>& args,
               const std::string& program = "");
    bool running();
    // Exit code after waiting up to `timeout`; -1 if it did not end (or did
    // not end by exit: a signal).
    int wait_exit(std::chrono::seconds timeout);
    std::string err() const;
    ~Player();
};

// The player's windows come and go while a test walks the tree (the greeting
// closes, SDL makes and drops helper windows), so a request about a window
// that has just gone fails with BadWindow (BadMatch when it is no longer
// mapped); those are ignored (the calls say so by their return values). Any
// other error is printed and counted here.
extern int unexpected_x_errors;
int ignore_vanished_windows(Display*, XErrorEvent* error);

// Opens the display (waiting for the server), installs the handler above and
// checks for XTest; nullptr when either is missing.
Display* x_open(const std::string& name);

std::string window_title(Display* d, Window w);
// The first window below `w` (or `w` itself) with this title, 0 if none.
Window find_window(Display* d, Window w, const std::string& title);

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A key pressed and let go, as a keyboard would send it, to `focus`.
void press(Display* d, Window focus, unsigned long keysym);

// The pointer, as a hand moves a mouse (XTest): to (x, y) of window `w` in a
// few steps from where it is (a single jump into a window is only its
// arrival there, which the player does not take for a movement).
void pointer_move(Display* d, Window w, int x, int y);
// A button (1 left, 3 right, 4 and 5 the wheel up and down) pressed or let go
// where the pointer is; a click is both.
void pointer_button(Display* d, unsigned button, bool down);
void pointer_click(Display* d, unsigned button);
void pointer_double_click(Display* d);

// The screenshots a player has named on its standard error so far
// ("skumring: screenshot PATH"), and the exact show time T in a name
// skumring-T.png (or skumring-T-N.png).
std::vector<std::string> screenshots_named(const std::string& err);
std::string screenshot_time(const std::string& path);
// S pressed and the screenshot it writes: its path, "" when none comes.
std::string take_screenshot(Display* d, Window show, Player& player);

// What a window shows, read from the screen (0xRRGGBB a pixel).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const Picture& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
    bool empty() const { return pixels.empty(); }
    std::size_t colours() const;
};
// Empty when the window is not viewable.
Picture capture(Display* d, Window w);
// Part of it: w × h pixels from (x, y).
Picture capture_part(Display* d, Window win, int x, int y, int w, int h);
// The part of a picture.
Picture picture_part(const Picture& p, int x, int y, int w, int h);
// The picture without its top eighth, where the player's messages show (a
// command's "Paused", "+5 s", … for about a second).
Picture below_messages(const Picture& p);

// The window's picture (below the messages) once it stands still: the same in
// five captures in a row (a pause has taken hold); empty if it does not in time.
Picture wait_until_still(Display* d, Window w, std::chrono::milliseconds timeout);

// The greeting answered with Enter and the show's window once it shows a
// picture (more than 1000 colours); 0 if that does not happen in time.
Window answer_greeting_and_find_show(Display* d, Player& player);
