// The program body: window and device, the way out on a failure, start-up,
// the main loop and shutdown around the show's script (src/show). Drivers
// (the player, the recorder) run it the same way: a configuration record says
// how (window or headless, sound output, clock, drawing size, content), a
// hooks record lets them act at fixed points of the run, and shell_run does
// the rest and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "device/d3d9.h"
#include "platform/dsound.h"
#include "shell/render_request.h"
#include "show/clock.h"

// Display globals: null or zero before device_create and after device_release.
struct Display {
    int width;
    int height;
    int full_screen;
    HINSTANCE instance;
    HMODULE d3d9_library;
    IDirect3D9* d3d;
    IDirect3DDevice9* device;
    HWND window;
};
extern Display display;

// Where the show's content is read from: an archive and a folder for the
// files it lacks (empty: "data.dat" and "data" in the working directory).
struct ShellContent {
    std::string archive;
    std::string folder;
    std::string description;  // for messages: "./data.dat", "/usr/share/skumring/data.dat", …
    // The pictures at twice their size ("data-hd.dat" beside the archive), for
    // a picture drawn larger than 640 × 480; "" when there is none.
    std::string hd_archive;
    // The seek bar's previews ("previews.png" beside the archive: a still of
    // the show every second); "" when there is none.
    std::string previews;
};

// How a driver runs the body.
struct ShellConfig {
    bool headless = false;  // no window even with a display: the picture is drawn off screen
    PlatformAudioOutput audio = PlatformAudioOutput::automatic;
    double speed = 1.0;         // the platform clock's speed (real time: 1)
    bool manual_clock = false;  // the clock moves only when the driver moves it (a recorder)
    bool full_screen = true;    // otherwise a decorated, resizable window
    int window_width = 0;       // that window's client size (0: fitted to the screen, shell_window_fit)
    int window_height = 0;
    int screen = 0;         // the screen it opens on, full screen or in a window (0 the first)
    float end_time = 0.0f;  // the frame time past which the show ends (0: the show's own end)
    // The pixels the picture is drawn with (the show keeps its own 640 × 480
    // units), samples a pixel and anisotropic filtering. The body resolves
    // the size once, as soon as the window is there, and chooses the
    // pictures' archive by it (see device_set_render_size).
    RenderRequest render;
    bool warm = true;  // draw every cue's first frame once at load (see show_warm)
    bool greeting = true;  // the greeting box, answered before the show starts
    ShellContent content;
};

// The configuration the environment asks for, read here and nowhere else:
// SKUMRING_HEADLESS=1 (headless), SKUMRING_AUDIO=sdl|virtual|none (sound
// output), SKUMRING_SPEED=N (clock speed, 0.01 to 1000).
ShellConfig shell_config_from_environment();

// An installed program's shared files: ../share from the program's folder
// ("" when that is unknown).
std::string shell_share_dir(const std::string& program_dir);
// Where the content is looked for without a path given, in this order: the
// working directory's data.dat and data folder, data.dat beside the program,
// and skumring/data.dat in the shared files (an installed one).
std::vector<std::string> shell_content_candidates(const std::string& program_dir);
// Chooses the content from a path given (a data.dat file, a data folder, or a
// folder holding data.dat) or the candidates. Returns "" or, when nothing is
// found, the reason (the description then says where it was looked for).
std::string shell_find_content(const std::string& given, const std::string& program_dir, ShellContent* found);
// The folder of the running program (/proc/self/exe), "" when unknown.
std::string shell_program_dir();

// What ended a run that failed. The message box shows the show's own words
// for it; a driver tells the person more from the kind, never from the words.
enum class ShellFailure {
    no_device,       // no device with any back-buffer format: "failed to initialize Direct3D9"
    render_size,     // the graphics driver cannot draw the picture at the size or samples asked for
    sound,           // the sound system did not open: "failed to initialize DirectSond"
    content_file,    // a file of the content did not load (data_last_request says which)
    content_device,  // the device refused what the content makes of its own (targets, buffers)
    device_lost,     // the device was lost while the show played
    other,           // fatal_error from outside the body
};

// Points at which a driver acts; any may be null. `user` is handed back.
struct ShellHooks {
    void* user = nullptr;
    // The greeting box was answered after being open this long.
    void (*greeting_answered)(void* user, double seconds_open) = nullptr;
    // The device and the sound are made.
    void (*started)(void* user) = nullptr;
    // The content is loaded and the show's start state remembered; the music starts next.
    void (*content_loaded)(void* user) = nullptr;
    // Before each frame: the music time to draw it at (without: music_time()).
    // `still` set: nothing changed since the picture shown (a pause): the body
    // draws and presents nothing and waits for a message, at most a tenth of
    // a second, before it asks again. It draws the picture again when a
    // message came (a key, the mouse, a resize, the window uncovered) or the
    // driver asked for it (shell_request_redraw).
    float (*frame_music)(void* user, bool* still) = nullptr;
    // The frame's time lies past the end: true when the driver goes on (it
    // moved the show), false to end the run (the default).
    bool (*show_ended)(void* user, const FrameClock& clock) = nullptr;
    // The script has drawn the frame; the scene is still open (an overlay).
    void (*frame_drawn)(void* user, IDirect3DDevice9* device, const FrameClock& clock) = nullptr;
    // The frame is presented.
    void (*frame_presented)(void* user, IDirect3DDevice9* device, const FrameClock& clock) = nullptr;
    // A key message (WM_KEYDOWN or WM_SYSKEYDOWN), before it is dispatched.
    void (*key)(void* user, UINT message, WPARAM key, LPARAM flags) = nullptr;
    // A pointer message (WM_MOUSEFIRST to WM_MOUSELAST, WM_MOUSELEAVE), before it is dispatched.
    void (*pointer)(void* user, UINT message, WPARAM wparam, LPARAM lparam) = nullptr;
    // A failure ends the run: the driver's word before the releases and the
    // message box. True when the driver has said why in its own words, so
    // that no message box follows.
    bool (*failure)(void* user, ShellFailure kind, const char* message) = nullptr;
    // The main loop has ended; the content is still loaded.
    void (*finished)(void* user) = nullptr;
};

// The show's window on a screen whose part for windows (without the desktop's
// panels) is usable_width × usable_height: the size asked for, shrunk to that
// part keeping its shape where it is larger (`shrunk`); none asked for (0),
// the largest 4:3 size within four fifths of it, at most 1280 × 960. Without
// a screen (0): as asked, or 1280 × 960.
constexpr int kShellWindowStep = 320;  // the largest fitted window: 4 × 320 by 3 × 320
struct ShellWindowSize {
    int width;
    int height;
    bool shrunk;
};
ShellWindowSize shell_window_fit(int asked_width, int asked_height, int usable_width, int usable_height);

// The picture is drawn again at the next pass of the main loop, though the
// driver says it stands still (something it shows has changed).
void shell_request_redraw();

// The whole program: greeting, device, sound, content, music and main loop,
// then shutdown. Returns the process's exit status: 0 after the show, 1
// after a failure, which ends the run at once: the failure hook, the texture
// cache released, the music stopped, the device released, the message box.
int shell_run(const ShellConfig& config, const ShellHooks& hooks);

// The window, the Direct3D object and the device, all in the display globals.
// A windowed device's window has a client area of window_width ×
// window_height (0: the picture's size); the picture is scaled into it.
IDirect3DDevice9* device_create(const char* title, int width, int height, D3DFORMAT format, int full_screen,
                                int window_width = 0, int window_height = 0);
// Releases what device_create made; safe in any state.
void device_release();
LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The way out that ends the process, for callers outside the body: the run's
// failure hook (kind other), the releases and the message box as shell_run
// does them, then exit with 1.
[[noreturn]] void fatal_error(const char* message);

// The show's device, 640 × 480, by the back-buffer format fallback: X8R8G8B8,
// A8R8G8B8, X1R5G5B5, R5G6B5 in this order; null when none works.
IDirect3DDevice9* display_open(bool full_screen, int window_width = 0, int window_height = 0);

// Makes the linked-in graphics module ("d3d9.dll") known to LoadLibraryA
// and GetProcAddress, through which device_create reaches it.
void display_register_module();
