/*
 * Runs the show frame by frame: a clock is made from the player's music time and the last frame's
 * time, the timeline is drawn, the player adds its part, the frame is presented and waiting
 * messages are handled. A quit message or Escape ends the loop; a lost device ends the run through
 * fatal_error.
 */
#include "audio/sound.h"
#include "shell/player.h"
#include "shell/seek.h"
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

void frame_draw(IDirect3DDevice9* device, IDirect3DSurface9* back_buffer, IDirect3DStateBlock9* defaults,
                const FrameClock& clock)
{
    // The render target is not part of a state block, so Apply alone would not bring it back.
    device->SetRenderTarget(0, back_buffer);
    if (defaults)
        defaults->Apply();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    device->BeginScene();
    timeline_draw(device, clock);
}

void main_loop(IDirect3DDevice9* device, IDirect3DSurface9* back_buffer, IDirect3DStateBlock9* defaults)
{
    MSG msg;
    for (;;) {
        FrameClock clock = frame_clock_make(player_frame_music(), show_previous_time());

        frame_draw(device, back_buffer, defaults, clock);
        // Comes before EndScene so that the player can still draw over the picture.
        player_frame_drawn(device, clock);
        device->EndScene();
        if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
            fatal_error("fakkin lost device. keep your hands off alt-tab, looser.");
        // The next frame's dt is measured from here.
        show_set_previous_time(clock.t);
        player_frame_presented();
        if (frame_hook)
            frame_hook(device, clock, frame_hook_user);

        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
                player_key(msg.message, msg.wParam, msg.lParam);
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (msg.message == WM_QUIT) {
                // The break leaves only the message loop; the flag carries the quit out to the
                // frame loop.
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
