/*
 * Runs an Xvfb and the player as child processes, then acts as the person at the screen: key and
 * pointer events go in through XTest, and pixels, window titles and the player's stderr come back.
 * A test starts the server first, opens its display with x_open, starts the player on that display
 * name and gets past the greeting before it presses keys in the show. Nothing signals readiness
 * directly, so the waits poll through wait_for with a time limit. Destructors stop and reap
 * children that are still running, so a failed assertion leaves no process behind.
 */
#include "x_session.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// The first PATH folder holding an executable `name` wins; empty PATH entries are skipped, and ""
// means it was found nowhere.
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

}  // namespace

// With -displayfd the server picks a free display number itself and writes it to that descriptor,
// so servers running side by side do not collide. An announced "99" becomes the name ":99"; an
// empty number means failure, and a pid that was already set is still cleaned up by the
// destructor.
bool XServer::start(const std::string& screen)
{
    std::string xvfb = find_in_path("Xvfb");
    if (xvfb.empty())
        return false;
    std::string number;
    pid = start_announcing_server(
        xvfb,
        [&screen](const std::string& fd) {
            return std::vector<std::string>{"-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        },
        20, &number);
    if (number.empty())
        return false;
    name = ":" + number;
    return true;
}

XServer::~XServer()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool XDesktop::start(const std::string& screen) { return server.start(screen) && (d = x_open(server.name)) != nullptr; }

// The connection is closed in the body, before the member `server` is destroyed, so Xlib never
// talks to a server that is gone.
XDesktop::~XDesktop()
{
    if (d)
        XCloseDisplay(d);
}

// True means the fork worked, not that the program runs: a failed chdir or execv shows up later as
// exit code 127. `dir` should be absolute, because the child opens paths built from it after its
// chdir.
bool Player::start(const std::string& display, const std::string& dir, const std::vector<std::string>& args,
                   const std::string& program_path)
{
    std::string program = program_path.empty() ? build_program("skumring") : program_path;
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
        // An X session without a session bus, unless the test made one: with no
        // address the desktop bus library SDL's video brings in would start a bus
        // for the display, forking the player while its picture thread runs (a
        // sanitised player's child can deadlock in the allocator there and the
        // greeting never comes); an address that leads nowhere says there is none.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-session-bus").c_str(), 1);
        program_settings_here();
        // Applied after the settings above so that a test's entries win: a bare "DISPLAY" removes
        // the display just set. The split is at the first '=', so "ASAN_OPTIONS=detect_leaks=0"
        // sets ASAN_OPTIONS to "detect_leaks=0".
        for (const std::string& e : environment) {
            const std::size_t equals = e.find('=');
            if (equals == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
        }
        // In a sanitised build: the desktop bus library that SDL's video
        // brings in keeps a block to the end; not the program's leak.
        std::string suppressions = dir + "/lsan.supp";
        if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
            std::fputs("leak:libdbus-1.so\n", f);
            std::fclose(f);
            const char* lsan = std::getenv("LSAN_OPTIONS");
            // Options already set are kept, joined with a colon; this reads the environment after
            // the test's entries, so theirs are kept too.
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

// Asking also reaps: once the child has ended, its status is stored and pid becomes -1, so no
// later kill or waitpid can hit a reused process number.
bool Player::running()
{
    if (pid <= 0)
        return false;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

// -1 stands both for a player still running at the deadline and for one ended by a signal. In the
// first case it is left running, and a later call can wait again.
int Player::wait_exit(std::chrono::seconds timeout)
{
    auto deadline = steady::now() + timeout;
    while (running() && steady::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (pid > 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the file afresh on each call, also while the player is writing, so the text may stop in
// the middle of a line.
std::string Player::err() const
{
    std::ifstream f(err_path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Player::~Player()
{
    if (pid > 0) {
        // SIGKILL cannot be caught or ignored, so the waitpid that follows does not hang on a
        // stuck player.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int unexpected_x_errors = 0;

// Xlib's default handler would end the test process. A window can vanish or be unmapped between
// finding it and using it, which gives BadWindow or BadMatch; other errors are printed and counted
// for the test to check at its end.
int ignore_vanished_windows(Display*, XErrorEvent* error)
{
    if (error->error_code != BadWindow && error->error_code != BadMatch) {
        std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
        ++unexpected_x_errors;
    }
    return 0;
}

// Retries the connection for up to 10 seconds. The error handler it installs holds for the whole
// process, not just this display; the caller closes the display returned.
Display* x_open(const std::string& name)
{
    Display* d = nullptr;
    if (!wait_for([&] { return (d = XOpenDisplay(name.c_str())) != nullptr; }, 10s))
        return nullptr;
    XSetErrorHandler(ignore_vanished_windows);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(d);
        return nullptr;
    }
    return d;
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
    // The length is in 32-bit units, so 1024 reads up to 4096 bytes. A window without the property
    // still gives Success, but with null data, and the title then comes from WM_NAME.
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

// Depth first from `w` itself, matching the whole title exactly; 0 if there is none. A window that
// vanishes during the search merely ends its own branch.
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

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = steady::now() + timeout;
    while (steady::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline: the condition may have come true during the final sleep,
    // and with a zero timeout it is still tried once.
    return condition();
}

// XTest keys go to whichever window has the focus, so the focus is set and synced first. No
// modifier is held, so a keysym that needs Shift would arrive as its unshifted key.
void press(Display* d, Window focus, unsigned long keysym)
{
    XSetInputFocus(d, focus, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 20);
    XSync(d, False);
}

void pointer_move(Display* d, Window w, int x, int y)
{
    int to_x = 0, to_y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &to_x, &to_y, &child);
    Window root, inner;
    int from_x = 0, from_y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &inner, &from_x, &from_y, &wx, &wy, &mask);
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 203 the stops are 125, 151, 177 and 203.
        XTestFakeMotionEvent(d, -1, from_x + (to_x - from_x) * i / kSteps, from_y + (to_y - from_y) * i / kSteps, 0);
        XSync(d, False);
        std::this_thread::sleep_for(4ms);
    }
}

void pointer_button(Display* d, unsigned button, bool down)
{
    XTestFakeButtonEvent(d, button, down ? True : False, 0);
    XSync(d, False);
}

void pointer_click(Display* d, unsigned button)
{
    pointer_button(d, button, true);
    std::this_thread::sleep_for(20ms);
    pointer_button(d, button, false);
}

void pointer_double_click(Display* d)
{
    pointer_click(d, 1);
    std::this_thread::sleep_for(60ms);
    pointer_click(d, 1);
}

// Gives the paths in the order they were reported. A last line without its newline is left for a
// later call, so no path comes back cut short.
std::vector<std::string> screenshots_named(const std::string& err)
{
    std::vector<std::string> paths;
    const std::string mark = "skumring: screenshot ";
    for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos)
            break;  // not written out in full yet
        paths.push_back(err.substr(at + mark.size(), end - at - mark.size()));
    }
    return paths;
}

// For "/t/a-12-3.png" the steps leave "a-12-3.png", "a-12-3", "12-3" and then "12": the part
// between the first two dashes.
std::string screenshot_time(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind(".png"));
    name = name.substr(name.find('-') + 1);
    return name.substr(0, name.find('-'));
}

std::string take_screenshot(Display* d, Window show, Player& player)
{
    // Counted before the key is pressed, so that index `before` is the first screenshot reported
    // afterwards, even when earlier ones are in the log.
    const std::size_t before = screenshots_named(player.err()).size();
    press(d, show, XK_s);
    std::vector<std::string> named;
    if (!wait_for(
            [&] {
                named = screenshots_named(player.err());
                return named.size() > before || !player.running();
            },
            60s) ||
        named.size() <= before)
        return "";
    return named[before];
}

std::size_t Picture::colours() const { return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(); }

// Cuts off the top eighth, where the player writes its messages: of 960 rows, 120 go and 840 stay.
Picture below_messages(const Picture& p)
{
    Picture rest;
    const int skip = p.height / 8;
    rest.width = p.width;
    rest.height = p.height - skip;
    rest.pixels.assign(p.pixels.begin() + static_cast<std::ptrdiff_t>(skip) * p.width, p.pixels.end());
    return rest;
}

Picture capture_part(Display* d, Window w, int x, int y, int width, int height)
{
    Picture p;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return p;
    int at_x = 0, at_y = 0;
    Window child;
    Window root = DefaultRootWindow(d);
    XTranslateCoordinates(d, w, root, x, y, &at_x, &at_y, &child);
    // Read from the root window, so the picture is what the screen shows there, including anything
    // lying over the window. A part reaching off the screen gives no image and so an empty
    // picture.
    XImage* image =
        XGetImage(d, root, at_x, at_y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return p;
    p.width = width;
    p.height = height;
    p.pixels.reserve(static_cast<std::size_t>(width) * height);
    // The mask drops everything above the 24 colour bits, so pixels compare directly with values
    // written as 0xRRGGBB.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            p.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return p;
}

Picture capture(Display* d, Window w)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return Picture{};
    return capture_part(d, w, 0, 0, a.width, a.height);
}

// A part that reaches outside the picture gives an empty one instead of being clipped.
Picture picture_part(const Picture& p, int x, int y, int w, int h)
{
    Picture part;
    if (x < 0 || y < 0 || x + w > p.width || y + h > p.height)
        return part;
    part.width = w;
    part.height = h;
    for (int row = y; row < y + h; ++row)
        part.pixels.insert(part.pixels.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>(row) * p.width + x,
                           p.pixels.begin() + static_cast<std::ptrdiff_t>(row) * p.width + x + w);
    return part;
}

// Still means five matches in a row, thus six equal captures; a change or an empty capture sets
// the count back to 0. The result lacks the message band, so compare it with below_messages of a
// later capture.
Picture wait_until_still(Display* d, Window w, std::chrono::milliseconds timeout)
{
    Picture first, now;
    int same = 0;  // captures in a row that showed the same picture
    if (!wait_for(
            [&] {
                now = below_messages(capture(d, w));
                same = !first.empty() && first == now ? same + 1 : 0;
                first = now;
                return same >= 5;
            },
            timeout))
        return Picture{};
    return first;
}

Window answer_greeting_and_find_show(Display* d, Player& player)
{
    Window greeting = 0;
    if (!wait_for([&] { return (greeting = find_window(d, DefaultRootWindow(d), "jub in da house")) != 0; }, 60s))
        return 0;
    // Return once the box is on the screen; again while it is still there (a
    // key pressed before the box took the focus is lost), until the show's window is.
    Window show = 0;
    auto viewable = [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    };
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!show && player.running() && std::chrono::steady_clock::now() < give_up) {
        // Looked up again each round, since the box may have closed after the last Return; 0 then
        // means no more keys are sent.
        greeting = find_window(d, DefaultRootWindow(d), "jub in da house");
        if (greeting && viewable(greeting))
            press(d, greeting, XK_Return);
        wait_for([&] { return (show = find_window(d, DefaultRootWindow(d), "jub : skumring")) != 0; },
                 greeting ? 3s : 1s);
    }
    if (!show || !player.running())
        return 0;
    // The window exists before the show has drawn in it; more than 1000 colours tells a real
    // picture from a blank one.
    if (!wait_for([&] { return capture(d, show).colours() > 1000; }, 120s))
        return 0;
    return show;
}
