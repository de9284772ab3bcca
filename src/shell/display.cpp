// The display: window, Direct3D object and device.
#include "shell/shell.h"

// The one record of what has been made; device_release reads it to know what to undo, so a null
// field means there is nothing to release.
Display display{0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr const char* kWindowClass = "d3d9";
constexpr WORD kIconResource = 102;

}  // namespace

// The show gets its graphics device as it always has: LoadLibraryA("d3d9.dll"),
// then GetProcAddress for "Direct3DCreate9". Here the device is linked in
// (src/device), so the platform's module table hands out its entry under that
// name: device_create keeps the show's own way to a device, and a test can take
// the module away (platform_disable_module) to try the path where there is none.
void display_register_module()
{
    platform_register_entry("d3d9.dll", "Direct3DCreate9", reinterpret_cast<FARPROC>(&Direct3DCreate9));
}

// Fills display step by step and returns the device, which display goes on owning, or null at the
// first step that fails. width and height are the back buffer's pixels; window_width and
// window_height are the client area of a window and may differ from them.
IDirect3DDevice9* device_create(const char* title, int width, int height, D3DFORMAT format, int full_screen,
                                int window_width, int window_height)
{
    display.width = width;
    display.height = height;
    display.full_screen = full_screen;
    display.instance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));

    display.d3d9_library = LoadLibraryA("d3d9.dll");
    if (!display.d3d9_library)
        return nullptr;
    auto create = reinterpret_cast<IDirect3D9* (*)(UINT)>(GetProcAddress(display.d3d9_library, "Direct3DCreate9"));
    if (!create)
        return nullptr;
    display.d3d = create(D3D_SDK_VERSION);
    if (!display.d3d)
        return nullptr;

    DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
    if (full_screen) {
        style = WS_POPUP;
        ShowCursor(FALSE);
    }
    // A window may be larger than the picture; the picture is scaled into it.
    if (full_screen || window_width <= 0 || window_height <= 0) {
        window_width = width;
        window_height = height;
    }
    RECT rect{0, 0, window_width, window_height};
    // Grows the client area by the caption and borders. The left and top edges can become
    // negative, so the window's size below is taken from differences. A full screen popup has no
    // borders to add.
    if (!full_screen)
        AdjustWindowRect(&rect, style, FALSE);

    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = display.instance;
    wc.hIcon = LoadIconA(display.instance, MAKEINTRESOURCEA(kIconResource));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    // The result is not looked at: without a registered class CreateWindowExA returns null, which
    // is caught below.
    RegisterClassA(&wc);

    display.window = CreateWindowExA(0, kWindowClass, title, style | WS_VISIBLE, 0, 0, rect.right - rect.left,
                                     rect.bottom - rect.top, nullptr, nullptr, display.instance, nullptr);
    if (!display.window)
        return nullptr;

    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = static_cast<UINT>(width);
    params.BackBufferHeight = static_cast<UINT>(height);
    if (full_screen) {
        params.BackBufferFormat = format;
    } else {
        // In a window the back buffer takes the desktop's format; the format argument counts only
        // in full screen.
        D3DDISPLAYMODE mode{};
        if (FAILED(display.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) {
            device_release();
            return nullptr;
        }
        params.BackBufferFormat = mode.Format;
    }
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = full_screen ? FALSE : TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;

    if (FAILED(display.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display.window,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &display.device)) ||
        !display.device) {
        // Nulled first so that device_release does not call Release on a device that was never
        // made.
        display.device = nullptr;
        device_release();
        return nullptr;
    }
    // Shows black at once, so that the window has a defined picture until the first frame is
    // presented.
    display.device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    display.device->Present(nullptr, nullptr, nullptr, nullptr);
    return display.device;
}

// Tries the 32-bit formats before the 16-bit ones and returns the first device that can be made,
// or null when none can. When CreateDevice fails, device_create has already torn down its window
// and Direct3D object, so the next attempt builds them anew.
IDirect3DDevice9* display_open(bool full_screen, int window_width, int window_height)
{
    static const D3DFORMAT formats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};
    for (D3DFORMAT format : formats)
        if (IDirect3DDevice9* device =
                device_create("jub : skumring", 640, 480, format, full_screen ? 1 : 0, window_width, window_height))
            return device;
    return nullptr;
}

void device_release()
{
    // ShowCursor keeps a count, so this balances the one ShowCursor(FALSE) of device_create.
    if (display.full_screen)
        ShowCursor(TRUE);
    if (display.device) {
        // The order matters: the device goes before the Direct3D object that made it, and the
        // window it presents to goes after both.
        display.device->EvictManagedResources();
        display.device->Release();
        display.device = nullptr;
    }
    if (display.d3d) {
        display.d3d->Release();
        display.d3d = nullptr;
    }
    if (display.window) {
        DestroyWindow(display.window);
        display.window = nullptr;
    }
    // A window class can be unregistered only once its windows are destroyed, and this needs the
    // instance handle that the next line clears.
    UnregisterClassA(kWindowClass, display.instance);
    // Clearing full_screen too keeps a second call from raising the cursor count again.
    display = Display{0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    // Only asks the main loop to end. The window is not destroyed here, since the device still
    // presents to it; device_release does that.
    case WM_CLOSE: PostQuitMessage(0); return 0;
    case WM_SYSCOMMAND:
        // These two requests are answered here, because DefWindowProcA would carry them out and
        // blank the show.
        if (wparam == SC_SCREENSAVE || wparam == SC_MONITORPOWER)
            return 0;
        break;
    default: break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
