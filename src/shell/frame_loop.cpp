#include "audio/sound.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace {

ShellFrameHook frame_hook = nullptr;
void* frame_hook_user = nullptr;

}  // namespace

void shell_set_frame_hook(ShellFrameHook hook, void* user)
{
    frame_hook = hook;
    frame_hook_user = user;
}

void main_loop(IDirect3DDevice9* device, IDirect3DSurface9* back_buffer, IDirect3DStateBlock9* defaults)
{
    float previous_t = 0.0f;
    MSG msg;
    for (;;) {
        FrameClock clock = frame_clock_make(music_time(), previous_t);

        device->SetRenderTarget(0, back_buffer);
        if (defaults)
            defaults->Apply();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
        device->BeginScene();
        timeline_draw(device, clock);
        if (clock.t > kShowEnd)
            PostQuitMessage(0);
        device->EndScene();
        if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
            fatal_error("fakkin lost device. keep your hands off alt-tab, looser.");
        previous_t = clock.t;
        if (frame_hook)
            frame_hook(device, clock, frame_hook_user);

        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
        }
        if (quit)
            break;
        if (GetAsyncKeyState(VK_ESCAPE))
            break;
    }
}
