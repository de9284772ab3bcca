// The program's outer shell: window and device, the default render state,
// the way out on a failure, and the program body.
#pragma once

#include "device/d3d9.h"
#include "shell/cue.h"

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

// What a player sets before the program body runs (zero: the show's own).
struct ShellSettings {
    int window_width;  // client size of a window that is not full screen (0: the picture's size)
    int window_height;
    void (*failure_note)(const char* message);  // one more word before a failure's message box
    bool cold = false;  // no warming at load (for the tests that check warming changes no picture)
};
extern ShellSettings shell_settings;

IDirect3DDevice9* device_create(const char* title, int width, int height, D3DFORMAT format, int full_screen);
void device_release();
LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void render_defaults(IDirect3DDevice9* device);
[[noreturn]] void fatal_error(const char* message);

// The device by the back-buffer format fallback: X8R8G8B8, A8R8G8B8,
// X1R5G5B5, R5G6B5 in this order; null when none works.
IDirect3DDevice9* shell_device_create();

// Makes the built-in graphics module's entry point available to LoadLibraryA
// and GetProcAddress.
void shell_register_modules();

// Called after every presented frame, on the main thread; a recorder binds
// itself here (reads the frame, advances a manual clock). Null: none.
typedef void (*ShellFrameHook)(IDirect3DDevice9* device, const FrameClock& clock, void* user);
void shell_set_frame_hook(ShellFrameHook hook, void* user);

// The start of a frame: the back buffer as target, the default state, cleared,
// and the timeline drawn into it (the scene is still open).
void frame_draw(IDirect3DDevice9* device, IDirect3DSurface9* back_buffer, IDirect3DStateBlock9* defaults,
                const FrameClock& clock);

// The main loop: frames until Escape, window close or the end of the show.
void main_loop(IDirect3DDevice9* device, IDirect3DSurface9* back_buffer, IDirect3DStateBlock9* defaults);

// The whole program; returns the process's exit code (0), or ends the
// process through fatal_error.
int skumring_main();
