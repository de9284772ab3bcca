// Window, message, module, thread and process services in the vocabulary the
// show is written in, implemented on SDL2 (see win32.cpp). Only what the show
// calls is offered; the numeric values are the documented ones.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::int32_t INT;
typedef std::uint32_t UINT;
typedef std::int32_t BOOL;
typedef std::int32_t HRESULT;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void* HANDLE;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// Opaque handles. A window is the platform's own record; it wraps an SDL
// window, or stands alone on a machine without a display (headless).
struct PlatformWindow;
struct PlatformModule;
struct PlatformInstance;
struct PlatformIcon;
struct PlatformCursor;
typedef PlatformWindow* HWND;
typedef PlatformModule* HMODULE;
typedef PlatformInstance* HINSTANCE;
typedef PlatformIcon* HICON;
typedef PlatformCursor* HCURSOR;
typedef void* HBRUSH;
typedef void* HMENU;

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// Messages and commands.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;   // lParam: the client width (low word) and height (high word)
constexpr UINT WM_PAINT = 0x000F;  // the window's picture was lost (uncovered): draw it again
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;  // a key pressed while Alt is held
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// Virtual keys: letters and digits are their upper-case ASCII codes.
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_MENU = 0x12;  // Alt
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;  // Page Up
constexpr int VK_NEXT = 0x22;   // Page Down
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F1 = 0x70;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_OEM_COMMA = 0xBC;   // the comma key
constexpr int VK_OEM_PERIOD = 0xBE;  // the full-stop key
// Key message lParam: bit 29 is set while Alt is held.
constexpr LPARAM KF_ALTDOWN_BIT = LPARAM{1} << 29;
// The pointer, in the window's client coordinates: lParam holds x in its low
// and y in its high 16 bits (signed: GET_X_LPARAM, GET_Y_LPARAM); wParam the
// buttons held (MK_…), and for the wheel, in its high 16 bits, the turn in
// WHEEL_DELTA steps (positive away from the person). A double click comes as
// WM_LBUTTONDBLCLK in place of its second WM_LBUTTONDOWN. WM_MOUSELEAVE: the
// pointer has left the window (sent every time here, without TrackMouseEvent).
// The wheel's position is in client coordinates too (Win32 gives the screen's).
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(l & 0xFFFF)); }
constexpr int GET_Y_LPARAM(LPARAM l)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((l >> 16) & 0xFFFF));
}
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((w >> 16) & 0xFFFF));
}
constexpr LPARAM MAKELPARAM(int low, int high)
{
    return static_cast<LPARAM>((static_cast<DWORD>(static_cast<std::uint16_t>(high)) << 16) |
                               static_cast<std::uint16_t>(low));
}
// GetMessageExtraInfo of a pointer message that a touch screen made (a tap is
// a move, a press and a release): these bits under kTouchSignatureMask.
constexpr LPARAM kTouchSignatureMask = static_cast<LPARAM>(0xFFFFFF80u);
constexpr LPARAM kTouchSignature = static_cast<LPARAM>(0xFF515780u);

// Window and class styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;  // resizable
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);  // a window's x: placed by the platform
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

// Waiting for messages (MsgWaitForMultipleObjects; the results as for
// WaitForSingleObject below).
constexpr DWORD QS_ALLINPUT = 0x04FF;

// Message boxes.
constexpr UINT MB_OK = 0x00000000;
constexpr int IDOK = 1;

// Process priority.
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;

// Resources.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// --- windows, classes, cursor, message boxes -------------------------------
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
WORD RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// The client area: (0, 0) to its size, in the pointer messages' coordinates;
// FALSE for a window without a display.
BOOL GetClientRect(HWND window, RECT* rect);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
int ShowCursor(BOOL show);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR name);

// --- messages and keyboard ---------------------------------------------------
BOOL PeekMessageA(MSG* msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
void PostQuitMessage(int exit_code);
// Waits until a message is there to be peeked, or the time is up: returns
// WAIT_OBJECT_0 + count for a message, WAIT_TIMEOUT for the time. No objects
// are waited on here (count must be 0; otherwise WAIT_FAILED).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, DWORD wake_mask);
std::int16_t GetAsyncKeyState(int virtual_key);
// Where the pointer was on the screen when the message PeekMessageA took last
// was posted: x in the low, y in the high 16 bits (signed; MSG's pt).
DWORD GetMessagePos();
// The extra information of the message PeekMessageA took last (kTouchSignature
// for the pointer messages of a touch screen, else 0).
LPARAM GetMessageExtraInfo();

// --- modules ------------------------------------------------------------------
// The two platform modules "d3d9.dll" and "dsound.dll" are built in; their entry
// points are found by name. Any other name fails to load.
typedef void (*FARPROC)();
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// --- threads, synchronisation, process -----------------------------------------
typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);
HANDLE CreateThread(void* security, std::size_t stack_size, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* thread_id);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);
// Events (unnamed only) and thread handles are waitable; a thread's handle is
// signalled once the thread has ended. Waits count on the platform clock, as
// Sleep does (platform/clock.h: platform_clock_wait).
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
HANDLE GetCurrentProcess();
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);

// What the process needs kept on. ES_CONTINUOUS | ES_DISPLAY_REQUIRED keeps
// the screen awake (no screensaver, no monitor power-down) until
// ES_CONTINUOUS alone lets it rest again; on the desktop that is one inhibit
// of its screensaver service (org.freedesktop.ScreenSaver, as "skumring",
// "playing the show"; Wayland's idle inhibit without one) and the X server's
// own screensaver held off. Nothing is kept on before a flag asks for it (nor
// headless). Returns the state before.
typedef DWORD EXECUTION_STATE;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

struct CRITICAL_SECTION {
    void* impl;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// --- platform binding (our own, not part of the classic vocabulary) ----------------
struct SDL_Window;

// The SDL window behind a platform window, or null for a headless window.
SDL_Window* platform_sdl_window(HWND window);
// Asks for no display even where one can be opened (the program's
// configuration; before the first window or message box).
void platform_set_headless(bool headless);
// True when no display could be opened, or none was asked for: windows are
// headless, message boxes print to standard error, and sound uses the virtual
// output.
bool platform_headless();
// Why there is no window, for people ("asked for", "no
// display: ..."); empty with a display.
const char* platform_headless_reason();
// The video backend windows are shown by ("x11", "wayland"; "" without a
// display), and why not Wayland where it was wanted and could not be used
// ("Wayland cannot be used: the compositor at wayland-1 has no input seat";
// "" when nothing is to be said).
const char* platform_video_backend();
const char* platform_video_note();
// The pixels of a window's drawable (on a high-DPI screen more than its size
// in screen coordinates); false for a headless window.
bool platform_drawable_size(HWND window, int* width, int* height);
// Makes the show's window full screen (covering its screen) or a decorated,
// resizable window again (the cursor is left as ShowCursor has it): of the
// size it had, or (a window made full screen) of the size given, in the middle
// of its screen; false when there is no such window.
bool platform_set_full_screen(HWND window, bool full_screen, int window_width, int window_height);
// The screen windows open on (0 the first; the program's configuration,
// before the first window). A pop-up window covers it; a window placed by
// the platform (CW_USEDEFAULT) opens in the middle of the part windows may use.
void platform_set_screen(int screen);
// The screens there are (0 without a display), and the one windows open on:
// the one set, or the first where there is no such screen.
int platform_screen_count();
int platform_screen();
// That screen's whole area and the part windows may use (without the
// desktop's panels and docks), in desktop coordinates; false without a display.
bool platform_screen_area(RECT* whole, RECT* usable);
// Test switches: make a built-in module unavailable ("d3d9.dll" or "dsound.dll").
void platform_disable_module(LPCSTR name, bool disabled);

// Every window-procedure call that reaches DefWindowProcA is counted; lets a
// test see which messages a window procedure handles itself.
unsigned platform_default_window_proc_calls();
// Makes an entry point available through LoadLibraryA/GetProcAddress under a
// module name ("d3d9.dll" with "Direct3DCreate9", for example). Modules are
// matched with letter case ignored. "dsound.dll" with "DirectSoundCreate" is
// registered by the platform itself; the graphics device lives in a library
// above this one, so the program registers it at start-up. Registering an
// entry again replaces it; a null procedure removes it.
void platform_register_entry(LPCSTR module, LPCSTR entry, FARPROC procedure);
