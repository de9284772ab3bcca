#include "platform/win32.h"

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/page.h"
#if !defined(__EMSCRIPTEN__)
#include "platform/message_box.h"
#include "platform/wayland.h"
#endif

struct PlatformWindow {
    SDL_Window* sdl;
    WNDPROC procedure;
    std::string class_name;
    int windowed_x = 0, windowed_y = 0, windowed_w = 0, windowed_h = 0;  // before going full screen
};
struct PlatformModule {
    const char* name;
};
struct PlatformInstance {
    int unused;
};
struct PlatformCursor {
    int unused;
};

namespace {

struct WindowClass {
    std::string name;
    WNDPROC procedure;
};

struct ModuleEntry {
    std::string module;
    std::string entry;
    FARPROC procedure;
};

struct QueuedMessage {
    MSG msg;
    LPARAM extra_info;  // GetMessageExtraInfo
};

struct PlatformState {
    std::once_flag video_once;
    bool headless_asked = false;  // platform_set_headless before the display was opened
    int screen = 0;               // platform_set_screen
    EXECUTION_STATE execution_state = ES_CONTINUOUS;
    bool headless = true;
    std::string headless_reason;
    std::string video_backend;  // SDL's video driver: "x11", "wayland"
    std::string video_note;     // why not Wayland, where it was wanted
    std::vector<WindowClass> classes;
    std::vector<PlatformWindow*> windows;
    std::deque<QueuedMessage> queue;
    LPARAM extra_info = 0;  // of the message taken last
    DWORD message_pos = 0;
    int cursor_count = 0;
    bool escape_latch = false;
    bool escape_down = false;
    unsigned default_calls = 0;
    std::vector<ModuleEntry> entries;
    std::vector<std::string> disabled_modules;
    std::vector<PlatformModule*> modules;
    std::mutex modules_mutex;
};

PlatformState& state()
{
    static PlatformState* s = new PlatformState;
    return *s;
}

PlatformInstance process_instance;
PlatformCursor arrow_cursor;

// Without a display there is no window to close: an interrupt or termination
// signal stands for it (with a display SDL turns these signals into a quit event).
volatile std::sig_atomic_t headless_close_requested = 0;

void request_headless_close(int) { headless_close_requested = 1; }

void go_headless(PlatformState& s, std::string reason)
{
    s.headless = true;
    s.headless_reason = std::move(reason);
    std::signal(SIGINT, request_headless_close);
    std::signal(SIGTERM, request_headless_close);
}

#if !defined(__EMSCRIPTEN__)
// A program of that name in one of PATH's folders.
bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dir;
    for (const char* p = path ? path : "/usr/bin:/bin";; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
                return true;
            dir.clear();
            if (!*p)
                return false;
        } else {
            dir += *p;
        }
    }
}

std::vector<std::string> split_names(const char* list)
{
    std::vector<std::string> names;
    std::string name;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
            if (!*p)
                break;
        } else if (*p != ' ') {
            name += *p;
        }
    }
    return names;
}

// Opens SDL's video on the display of the desktop session. A Wayland session
// (WAYLAND_DISPLAY) is played on natively, falling back to X11 (XWayland)
// with the reason; a person's own SDL_VIDEODRIVER is kept. Wayland is handed
// to SDL only where its compositor has an input seat (SDL 2.26 crashes in
// SDL_Init without one). Returns SDL's error when none opens.
bool open_video(PlatformState& s, std::string* error)
{
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // SDL_VIDEODRIVER, or one set by hand
    const char* session = std::getenv("WAYLAND_DISPLAY");
    const bool wayland_session = session && *session;
    std::vector<std::string> names = asked && *asked ? split_names(asked) : std::vector<std::string>{};
    const bool wayland_asked = std::find(names.begin(), names.end(), "wayland") != names.end();
    // Asked (where SDL could try it: not asked, SDL tries it after X11).
    const PlatformWaylandCheck wayland =
        wayland_asked || names.empty() ? platform_wayland_check() : PlatformWaylandCheck{};
    auto try_open = [&](const char* list) {
        if (list)
            SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list, SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            return true;
        *error = SDL_GetError();
        return false;
    };
    if (!names.empty()) {
        // The person's own choice, without a Wayland SDL cannot start on.
        if (!wayland_asked || !wayland.reachable || wayland.usable)
            return try_open(nullptr);
        s.video_note = "Wayland cannot be used: " + wayland.why;
        std::string rest;
        for (const std::string& n : names)
            if (n != "wayland")
                rest += (rest.empty() ? "" : ",") + n;
        if (rest.empty()) {
            *error = "SDL_VIDEODRIVER asks for Wayland, and " + wayland.why;
            return false;
        }
        return try_open(rest.c_str());
    }
    if (wayland_session) {
        if (wayland.usable && try_open("wayland"))
            return true;
        s.video_note = "Wayland cannot be used: " + (wayland.usable ? "SDL: " + *error : wayland.why);
        if (try_open("x11"))
            return true;
        *error = s.video_note + "; X11: " + *error;
        return false;
    }
    // Not a Wayland session: SDL's own order (X11 first), with no Wayland it
    // would crash on.
    return try_open(wayland.reachable && !wayland.usable ? "x11" : nullptr);
}
#endif

void init_video()
{
    PlatformState& s = state();
    std::call_once(s.video_once, [&s] {
        if (s.headless_asked) {
            go_headless(s, "asked for");
            return;
        }
        // The screen is kept awake only when the program asks (SetThreadExecutionState),
        // and the desktop is told who asks and why.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_APP_NAME, "skumring");
        SDL_SetHint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME, "playing the show");
#if defined(__EMSCRIPTEN__)
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            go_headless(s, std::string("no display: ") + SDL_GetError());
            return;
        }
#else
        std::string error;
        if (!open_video(s, &error)) {
            go_headless(s, "no display: " + error);
            return;
        }
#endif
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            go_headless(s, std::string("no display: SDL's video driver is ") + driver);
            return;
        }
        s.headless = false;
        s.video_backend = driver ? driver : "";
    });
}

bool same_name(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

// The show's texts are in the Windows-1252 code page; SDL and the terminal
// take UTF-8.
std::string utf8_from_cp1252(const char* text)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    if (!text)
        return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned code = *p;
        if (code >= 0x80 && code < 0xA0)
            code = high[code - 0x80];
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

PlatformWindow* find_window(SDL_Window* sdl)
{
    for (PlatformWindow* w : state().windows)
        if (w->sdl == sdl)
            return w;
    return nullptr;
}

bool is_window(HWND window)
{
    for (PlatformWindow* w : state().windows)
        if (w == window)
            return true;
    return false;
}

// The virtual key of an SDL key, 0 for a key the show has no name for.
WPARAM virtual_key(const SDL_Keysym& key)
{
    switch (key.scancode) {
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    default: break;
    }
    if (key.scancode >= SDL_SCANCODE_F1 && key.scancode <= SDL_SCANCODE_F12)
        return static_cast<WPARAM>(VK_F1 + (key.scancode - SDL_SCANCODE_F1));
    // Letters and digits by what the keyboard layout prints on them.
    if (key.sym >= SDLK_a && key.sym <= SDLK_z)
        return static_cast<WPARAM>('A' + (key.sym - SDLK_a));
    if (key.sym >= SDLK_0 && key.sym <= SDLK_9)
        return static_cast<WPARAM>(key.sym);
    if (key.sym == SDLK_PERIOD)
        return VK_OEM_PERIOD;
    if (key.sym == SDLK_COMMA)
        return VK_OEM_COMMA;
    return 0;
}

void post(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LPARAM extra_info = 0)
{
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = SDL_GetTicks();
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && window && window->sdl) {
        // On the screen: the window's place and the point in it.
        int x = 0, y = 0;
        SDL_GetWindowPosition(window->sdl, &x, &y);
        msg.pt = POINT{x + GET_X_LPARAM(lparam), y + GET_Y_LPARAM(lparam)};
    }
    state().queue.push_back(QueuedMessage{msg, extra_info});
}

// The buttons held, as a pointer message's wParam has them.
WPARAM button_flags(Uint32 sdl_buttons)
{
    WPARAM flags = 0;
    if (sdl_buttons & SDL_BUTTON_LMASK)
        flags |= MK_LBUTTON;
    if (sdl_buttons & SDL_BUTTON_RMASK)
        flags |= MK_RBUTTON;
    if (sdl_buttons & SDL_BUTTON_MMASK)
        flags |= MK_MBUTTON;
    return flags;
}

// A touch screen's taps come as the pointer's (SDL's touch-to-mouse events), marked.
LPARAM extra_of(Uint32 mouse) { return mouse == SDL_TOUCH_MOUSEID ? kTouchSignature : 0; }

// The pointer's events as window messages.
void post_pointer(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_MOUSEMOTION:
        if (PlatformWindow* w = find_window(SDL_GetWindowFromID(event.motion.windowID)))
            post(w, WM_MOUSEMOVE, button_flags(event.motion.state), MAKELPARAM(event.motion.x, event.motion.y),
                 extra_of(event.motion.which));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        PlatformWindow* w = find_window(SDL_GetWindowFromID(event.button.windowID));
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        UINT message = 0;
        if (event.button.button == SDL_BUTTON_LEFT)
            message = !down ? WM_LBUTTONUP : event.button.clicks % 2 == 0 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        else if (event.button.button == SDL_BUTTON_RIGHT)
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        if (w && message)
            post(w, message, button_flags(SDL_GetMouseState(nullptr, nullptr)),
                 MAKELPARAM(event.button.x, event.button.y), extra_of(event.button.which));
        break;
    }
    case SDL_MOUSEWHEEL: {
        PlatformWindow* w = find_window(SDL_GetWindowFromID(event.wheel.windowID));
        int turn = event.wheel.y * (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
        if (w && turn != 0) {
            int x = 0, y = 0;
            const Uint32 buttons = SDL_GetMouseState(&x, &y);
            post(w, WM_MOUSEWHEEL,
                 (static_cast<WPARAM>(static_cast<std::uint16_t>(turn * WHEEL_DELTA)) << 16) | button_flags(buttons),
                 MAKELPARAM(x, y), extra_of(event.wheel.which));
        }
        break;
    }
    default: break;
    }
}

#if !defined(__EMSCRIPTEN__)
// A black picture in a new OpenGL window (the graphics device draws its own
// once it is made).
void show_first_picture(SDL_Window* window)
{
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return;
    auto clear_color = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    if (clear_color && clear) {
        constexpr unsigned kColourBuffer = 0x00004000;  // GL_COLOR_BUFFER_BIT
        clear_color(0, 0, 0, 1);
        clear(kColourBuffer);
        SDL_GL_SwapWindow(window);
    }
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
}
#endif

// Turns the pending SDL events into window messages.
void pump_sdl_events()
{
    PlatformState& s = state();
    if (s.headless) {
        if (headless_close_requested && !s.windows.empty()) {
            headless_close_requested = 0;
            post(s.windows.front(), WM_CLOSE, 0, 0);
        }
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            if (!s.windows.empty())
                post(s.windows.front(), WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT: {
            PlatformWindow* w = find_window(SDL_GetWindowFromID(event.window.windowID));
            if (!w)
                break;
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE: post(w, WM_CLOSE, 0, 0); break;
            case SDL_WINDOWEVENT_LEAVE: post(w, WM_MOUSELEAVE, 0, 0); break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                post(w, WM_SIZE, 0, MAKELPARAM(event.window.data1, event.window.data2));
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED: post(w, WM_PAINT, 0, 0); break;
            default: break;
            }
            break;
        }
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: post_pointer(event); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            PlatformWindow* w = find_window(SDL_GetWindowFromID(event.key.windowID));
            bool escape = event.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
            if (escape) {
                s.escape_down = event.type == SDL_KEYDOWN;
                if (event.type == SDL_KEYDOWN)
                    s.escape_latch = true;
            }
            bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            UINT message =
                event.type == SDL_KEYDOWN ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
            post(w, message, virtual_key(event.key.keysym), alt ? KF_ALTDOWN_BIT : 0);
            break;
        }
        default: break;
        }
    }
}

}  // namespace

// --- windows, classes, cursor, message boxes -------------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    init_video();
    std::string body = utf8_from_cp1252(text);
    std::string title = caption ? utf8_from_cp1252(caption) : std::string("Error");
#if defined(__EMSCRIPTEN__)
    // The page's overlay; an error box (no caption) is the page's error.
    page_message_box(body.c_str(), caption ? title.c_str() : nullptr);
    return IDOK;
#endif
    if (!state().headless) {
        SDL_Window* parent = is_window(owner) ? owner->sdl : nullptr;
#if !defined(__EMSCRIPTEN__)
        // SDL's box on Wayland is zenity's; without it SDL would show its X11
        // box through DISPLAY, outside the Wayland desktop: ours instead.
        const bool own = state().video_backend == "wayland" && !on_path("zenity");
#else
        const bool own = false;
#endif
        if (!own && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), body.c_str(), parent) == 0)
            return IDOK;
#if !defined(__EMSCRIPTEN__)
        // No box of the desktop's: one of our own.
        if (platform_own_message_box(title, body, platform_screen()))
            return IDOK;
#endif
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
    std::fflush(stderr);
    return IDOK;
}

WORD RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc)
        return 0;
    PlatformState& s = state();
    for (const WindowClass& c : s.classes)
        if (same_name(c.name, wc->lpszClassName))
            return 0;
    s.classes.push_back(WindowClass{wc->lpszClassName, wc->lpfnWndProc});
    return static_cast<WORD>(0xC000 + s.classes.size());
}

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance)
{
    PlatformState& s = state();
    for (auto it = s.classes.begin(); it != s.classes.end(); ++it)
        if (same_name(it->name, class_name)) {
            for (PlatformWindow* w : s.windows)
                if (same_name(w->class_name, class_name))
                    return FALSE;
            s.classes.erase(it);
            return TRUE;
        }
    return FALSE;
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    init_video();
    PlatformState& s = state();
    const WindowClass* cls = nullptr;
    for (const WindowClass& c : s.classes)
        if (same_name(c.name, class_name))
            cls = &c;
    if (!cls || width <= 0 || height <= 0)
        return nullptr;
    auto* window = new PlatformWindow{nullptr, cls->procedure, cls->name};
    if (!s.headless) {
        // The graphics device draws with OpenGL 3.3 core into this window.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
#if defined(__EMSCRIPTEN__)
        // The page's canvas is the window: of the size asked for, scaled by
        // the page, full screen by the page (F, a double click). The device
        // makes its WebGL 2 context on it.
        style &= ~(WS_THICKFRAME | WS_POPUP);
        Uint32 flags = 0;
#else
        // High-DPI aware: the drawable has the screen's own pixels (platform_drawable_size).
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
#endif
        flags |= (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        // A pop-up window is the full-screen one: borderless and covering the desktop.
        // It is also made desktop-sized itself, for window systems that do not
        // resize full-screen windows (a display without a window manager).
        if (style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        RECT whole{}, usable{};
        const bool have_screen = platform_screen_area(&whole, &usable);
        if (style & WS_POPUP) {
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
            if (have_screen) {
                x = whole.left;
                y = whole.top;
                width = whole.right - whole.left;
                height = whole.bottom - whole.top;
            }
        } else if (x == CW_USEDEFAULT) {
            x = y = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(platform_screen()));
            if (have_screen) {
                x = usable.left + (usable.right - usable.left - width) / 2;
                y = usable.top + (usable.bottom - usable.top - height) / 2;
            }
        }
        std::string caption = utf8_from_cp1252(title);
        window->sdl = SDL_CreateWindow(caption.c_str(), x, y, width, height, flags);
        if (!window->sdl) {
            std::fprintf(stderr, "window: %s\n", SDL_GetError());
            delete window;
            return nullptr;
        }
#if !defined(__EMSCRIPTEN__)
        if (platform_own_message_box_kept() && (flags & SDL_WINDOW_OPENGL)) {
            show_first_picture(window->sdl);
            platform_own_message_box_release();  // the greeting's window, now that this one shows
        }
#endif
    }
    s.windows.push_back(window);
    return window;
}

BOOL DestroyWindow(HWND window)
{
    PlatformState& s = state();
    if (!is_window(window))
        return FALSE;
    window->procedure(window, WM_DESTROY, 0, 0);
    for (auto it = s.windows.begin(); it != s.windows.end(); ++it)
        if (*it == window) {
            s.windows.erase(it);
            break;
        }
    for (auto it = s.queue.begin(); it != s.queue.end();)
        it = it->msg.hwnd == window ? s.queue.erase(it) : it + 1;
    if (window->sdl)
        SDL_DestroyWindow(window->sdl);
    delete window;
    return TRUE;
}

// Window sizes are client sizes here; the window manager draws any frame
// outside them, so the rectangle needs no growing.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return rect ? TRUE : FALSE; }

BOOL GetClientRect(HWND window, RECT* rect)
{
    if (!rect || !is_window(window) || !window->sdl)
        return FALSE;
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    *rect = RECT{0, 0, w, h};
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    ++state().default_calls;
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return 0;
}

int ShowCursor(BOOL show)
{
    PlatformState& s = state();
    s.cursor_count += show ? 1 : -1;
    if (!s.headless && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(s.cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return s.cursor_count;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    return nullptr;  // the program carries no icon resources
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return name == IDC_ARROW ? &arrow_cursor : nullptr; }

HMODULE GetModuleHandleA(LPCSTR name) { return name ? nullptr : reinterpret_cast<HMODULE>(&process_instance); }

// --- messages and keyboard ---------------------------------------------------

namespace {

BOOL peek_queue(MSG* msg, HWND window, UINT filter_min, UINT filter_max, UINT remove)
{
    PlatformState& s = state();
    pump_sdl_events();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (window && it->msg.hwnd != window && it->msg.message != WM_QUIT)
            continue;
        if ((filter_min || filter_max) && (it->msg.message < filter_min || it->msg.message > filter_max))
            continue;
        if (msg)
            *msg = it->msg;
        s.extra_info = it->extra_info;
        s.message_pos = static_cast<DWORD>(MAKELPARAM(it->msg.pt.x, it->msg.pt.y));
        if (remove & PM_REMOVE)
            s.queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

BOOL PeekMessageA(MSG* msg, HWND window, UINT filter_min, UINT filter_max, UINT remove)
{
#if defined(__EMSCRIPTEN__)
    // The browser shows a frame, plays sound and delivers events only while
    // the program waits: the first look at the messages after the last one
    // emptied the queue waits for the browser's next frame.
    static bool frame_due = true;
    if (frame_due && page_main_thread()) {
        frame_due = false;
        page_next_frame();
    }
    const BOOL found = peek_queue(msg, window, filter_min, filter_max, remove);
    if (!found && (remove & PM_REMOVE))
        frame_due = true;
    return found;
#else
    return peek_queue(msg, window, filter_min, filter_max, remove);
#endif
}

BOOL TranslateMessage(const MSG* msg)
{
    return FALSE;  // no character messages are made
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg || !is_window(msg->hwnd))
        return 0;
    return msg->hwnd->procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) { post(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0); }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, DWORD wake_mask)
{
    if (count != 0)
        return WAIT_FAILED;
    PlatformState& s = state();
    pump_sdl_events();
    if (!s.queue.empty())
        return WAIT_OBJECT_0;
#if defined(__EMSCRIPTEN__)
    // The browser delivers events only while the program waits: hand control back.
    page_sleep(milliseconds == INFINITE ? 100 : milliseconds);
    pump_sdl_events();
    return s.queue.empty() ? WAIT_TIMEOUT : WAIT_OBJECT_0;
#else
    if (s.headless) {
        // Nothing arrives but the signals that stand for closing the window:
        // looked at every few milliseconds (of real time, whatever the show's clock).
        const auto start = std::chrono::steady_clock::now();
        while (!headless_close_requested && (milliseconds == INFINITE || std::chrono::steady_clock::now() - start <
                                                                             std::chrono::milliseconds(milliseconds)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
        SDL_WaitEventTimeout(nullptr, milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds));
    }
    pump_sdl_events();
    return s.queue.empty() ? WAIT_TIMEOUT : WAIT_OBJECT_0;
#endif
}

LPARAM GetMessageExtraInfo() { return state().extra_info; }

DWORD GetMessagePos() { return state().message_pos; }

std::int16_t GetAsyncKeyState(int virtual_key)
{
    PlatformState& s = state();
    if (virtual_key != VK_ESCAPE)
        return 0;
    pump_sdl_events();
    bool down = s.escape_down;
    if (!s.headless && SDL_WasInit(SDL_INIT_VIDEO)) {
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        down = keys && keys[SDL_SCANCODE_ESCAPE];
    }
    int result = (down ? 0x8000 : 0) | (s.escape_latch ? 1 : 0);
    s.escape_latch = false;
    return static_cast<std::int16_t>(result);
}

// --- modules ------------------------------------------------------------------

namespace {

void register_builtin_entries_locked(PlatformState& s)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    s.entries.push_back(ModuleEntry{"dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate)});
}

}  // namespace

void platform_register_entry(LPCSTR module, LPCSTR entry, FARPROC procedure)
{
    if (!module || !entry)
        return;
    PlatformState& s = state();
    std::lock_guard<std::mutex> lock(s.modules_mutex);
    register_builtin_entries_locked(s);
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
        if (same_name(it->module, module) && it->entry == entry) {
            s.entries.erase(it);
            break;
        }
    if (procedure)
        s.entries.push_back(ModuleEntry{module, entry, procedure});
}

void platform_disable_module(LPCSTR name, bool disabled)
{
    if (!name)
        return;
    PlatformState& s = state();
    std::lock_guard<std::mutex> lock(s.modules_mutex);
    for (auto it = s.disabled_modules.begin(); it != s.disabled_modules.end(); ++it)
        if (same_name(*it, name)) {
            s.disabled_modules.erase(it);
            break;
        }
    if (disabled)
        s.disabled_modules.push_back(name);
}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name)
        return nullptr;
    PlatformState& s = state();
    std::lock_guard<std::mutex> lock(s.modules_mutex);
    register_builtin_entries_locked(s);
    for (const std::string& d : s.disabled_modules)
        if (same_name(d, name))
            return nullptr;
    static const char* const builtin[] = {"d3d9.dll", "dsound.dll"};
    for (const char* b : builtin) {
        if (strcasecmp(b, name) != 0)
            continue;
        for (PlatformModule* m : s.modules)
            if (strcasecmp(m->name, b) == 0)
                return m;
        auto* module = new PlatformModule{b};
        s.modules.push_back(module);
        return module;
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name)
        return nullptr;
    PlatformState& s = state();
    std::lock_guard<std::mutex> lock(s.modules_mutex);
    for (const ModuleEntry& e : s.entries)
        if (same_name(e.module, module->name) && e.entry == name)
            return e.procedure;
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    return module ? TRUE : FALSE;  // built-in modules stay loaded
}

// --- threads, synchronisation, process -----------------------------------------

namespace {

// A thread or an event: waitable, signalled when the thread has ended or the
// event is set.
struct PlatformObject {
    std::atomic<int> references;
    bool event;
    PlatformClockSignal signal;
};

void release_object(PlatformObject* object)
{
    if (--object->references == 0)
        delete object;
}

}  // namespace

HANDLE CreateThread(void* security, std::size_t stack_size, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* thread_id)
{
    if (!start)
        return nullptr;
    static std::atomic<DWORD> next_id{1};
    // One reference for the caller, one for the thread, which signals its end.
    auto* handle = new PlatformObject{{2}, false, {}};
    platform_clock_thread_begin();
    try {
        std::thread([start, parameter, handle] {
            platform_clock_thread_enter();
            start(parameter);
            platform_clock_thread_end();
            platform_clock_signal(&handle->signal, true);
            release_object(handle);
        }).detach();
    } catch (...) {
        platform_clock_thread_end();
        delete handle;
        return nullptr;
    }
    if (thread_id)
        *thread_id = next_id++;
    // A manual clock hands control back only once the new thread has settled.
    platform_clock_settle();
    return handle;
}

HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
    if (name)
        return nullptr;  // named events are shared between processes: not offered
    auto* event = new PlatformObject{{1}, true, {}};
    event->signal.set = initial_state != FALSE;
    event->signal.auto_reset = manual_reset == FALSE;
    return event;
}

namespace {

BOOL set_event(HANDLE handle, bool set)
{
    auto* object = static_cast<PlatformObject*>(handle);
    if (!object || !object->event)
        return FALSE;
    platform_clock_signal(&object->signal, set);
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE handle) { return set_event(handle, true); }

BOOL ResetEvent(HANDLE handle) { return set_event(handle, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto* object = static_cast<PlatformObject*>(handle);
    if (!object)
        return WAIT_FAILED;
#if defined(__EMSCRIPTEN__)
    // The browser's main thread cannot block: it looks, and hands control back in between.
    if (page_main_thread()) {
        const std::int64_t start = platform_clock_nanoseconds();
        while (!platform_clock_wait(&object->signal, 0)) {
            if (milliseconds != INFINITE &&
                platform_clock_nanoseconds() - start >= static_cast<std::int64_t>(milliseconds) * 1000000)
                return WAIT_TIMEOUT;
            page_sleep(1);
        }
        return WAIT_OBJECT_0;
    }
#endif
    static_assert(INFINITE == kPlatformClockForever);
    return platform_clock_wait(&object->signal, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle)
{
    if (!handle)
        return FALSE;
    release_object(static_cast<PlatformObject*>(handle));
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
#if defined(__EMSCRIPTEN__)
    // The browser's main thread waits by handing control back.
    if (page_main_thread()) {
        page_sleep(milliseconds);
        return;
    }
#endif
    platform_clock_sleep(milliseconds);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL SetPriorityClass(HANDLE process, DWORD priority_class)
{
    // Best effort, and gentler than raising the whole process: on Linux the
    // nice value belongs to the calling thread (the sound feeder, which must
    // not starve). Without the privilege to raise it nothing changes.
    if (priority_class == HIGH_PRIORITY_CLASS)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    else if (priority_class == NORMAL_PRIORITY_CLASS)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
    return TRUE;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    PlatformState& s = state();
    const EXECUTION_STATE before = s.execution_state;
    if (!(flags & ES_CONTINUOUS))
        return before;  // a one-off nudge of the idle timers: nothing the program asks for
    s.execution_state = flags;
    // SDL holds one inhibit at a time (asking twice keeps the first) and, on X11,
    // resets the server's screensaver while it holds it.
    if (!s.headless && SDL_WasInit(SDL_INIT_VIDEO)) {
        if (flags & ES_DISPLAY_REQUIRED)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    }
    return before;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs)
{
    if (cs)
        cs->impl = new std::recursive_mutex;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

void DeleteCriticalSection(CRITICAL_SECTION* cs)
{
    if (!cs)
        return;
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

// --- platform binding ------------------------------------------------------------

SDL_Window* platform_sdl_window(HWND window) { return is_window(window) ? window->sdl : nullptr; }

void platform_set_headless(bool headless) { state().headless_asked = headless; }

bool platform_headless()
{
    init_video();
    return state().headless;
}

const char* platform_headless_reason()
{
    init_video();
    return state().headless_reason.c_str();
}

const char* platform_video_backend()
{
    init_video();
    return state().video_backend.c_str();
}

const char* platform_video_note()
{
    init_video();
    return state().video_note.c_str();
}

bool platform_drawable_size(HWND window, int* width, int* height)
{
    SDL_Window* sdl = platform_sdl_window(window);
    if (!sdl)
        return false;
    SDL_GL_GetDrawableSize(sdl, width, height);
    return *width > 0 && *height > 0;
}

bool platform_set_full_screen(HWND window, bool full_screen, int window_width, int window_height)
{
#if defined(__EMSCRIPTEN__)
    return false;  // the page switches full screen itself (F, a double click)
#endif
    if (!is_window(window) || !window->sdl)
        return false;
    SDL_Window* w = window->sdl;
    // The screen the window is on (most of it).
    const int screen = std::max(0, SDL_GetWindowDisplayIndex(w));
    SDL_Rect bounds{}, usable{};
    const bool have_screen =
        SDL_GetDisplayBounds(screen, &bounds) == 0 && SDL_GetDisplayUsableBounds(screen, &usable) == 0;
    if (full_screen) {
        // Borderless and screen-sized by itself first, for a display
        // without a window manager; then full screen as the desktop knows it.
        SDL_GetWindowPosition(w, &window->windowed_x, &window->windowed_y);
        SDL_GetWindowSize(w, &window->windowed_w, &window->windowed_h);
        if (have_screen && bounds.w > 0 && bounds.h > 0) {
            SDL_SetWindowBordered(w, SDL_FALSE);
            SDL_SetWindowPosition(w, bounds.x, bounds.y);
            SDL_SetWindowSize(w, bounds.w, bounds.h);
        }
        if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return false;
        SDL_RaiseWindow(w);
    } else {
        if (SDL_SetWindowFullscreen(w, 0) != 0)
            return false;
        SDL_SetWindowBordered(w, SDL_TRUE);
        SDL_SetWindowResizable(w, SDL_TRUE);
        if (window->windowed_w > 0 && window->windowed_h > 0) {
            SDL_SetWindowSize(w, window->windowed_w, window->windowed_h);
            SDL_SetWindowPosition(w, window->windowed_x, window->windowed_y);
        } else if (window_width > 0 && window_height > 0) {
            // Made full screen: a window of the size asked for, in the middle.
            SDL_SetWindowSize(w, window_width, window_height);
            if (have_screen)
                SDL_SetWindowPosition(w, usable.x + (usable.w - window_width) / 2,
                                      usable.y + (usable.h - window_height) / 2);
            else
                SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    return true;
}

void platform_set_screen(int screen) { state().screen = screen < 0 ? 0 : screen; }

int platform_screen_count()
{
    init_video();
    return state().headless ? 0 : std::max(0, SDL_GetNumVideoDisplays());
}

int platform_screen()
{
    const int screen = state().screen;
    return screen < platform_screen_count() ? screen : 0;
}

bool platform_screen_area(RECT* whole, RECT* usable)
{
    SDL_Rect bounds{}, part{};
    if (platform_screen_count() == 0 || SDL_GetDisplayBounds(platform_screen(), &bounds) != 0)
        return false;
    if (SDL_GetDisplayUsableBounds(platform_screen(), &part) != 0 || part.w <= 0 || part.h <= 0)
        part = bounds;
    if (whole)
        *whole = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    if (usable)
        *usable = RECT{part.x, part.y, part.x + part.w, part.y + part.h};
    return true;
}

unsigned platform_default_window_proc_calls() { return state().default_calls; }
