/*
 * Runs the program in one straight line: greeting box, device, sound, content, music and main
 * loop, then the releases. Each step leans on an earlier one: the sound opens on the window held
 * in display, and the loop draws with the back buffer and state block that content_load stored.
 */
#include <chrono>
#include <cstdio>

#include "audio/sound.h"
#include "platform/dsound.h"
#include "shell/content.h"
#include "shell/player.h"
#include "shell/seek.h"
#include "shell/shell.h"

IDirect3DDevice9* shell_device_create()
{
    // Tried from first to last, 32-bit formats before 16-bit ones; the first device made ends the
    // search.
    static const D3DFORMAT formats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};
    for (D3DFORMAT format : formats)
        if (IDirect3DDevice9* device = device_create("jub : skumring", 640, 480, format, player_full_screen() ? 1 : 0))
            return device;
    return nullptr;
}

int skumring_main()
{
    shell_register_modules();
    content_prefetch();  // the second core decodes the pictures while the device and sound start
    // A steady clock, so that setting the system time while the box is open cannot distort the
    // seconds reported.
    auto greeting = std::chrono::steady_clock::now();
    MessageBoxA(nullptr, "checking d3dcaps is for lamers", "jub in da house", MB_OK);
    player_greeting_answered(std::chrono::duration<double>(std::chrono::steady_clock::now() - greeting).count());

    IDirect3DDevice9* device = shell_device_create();
    if (!device)
        fatal_error("failed to initialize Direct3D9");

    if (!sound_init(display.window))
        fatal_error("failed to initialize DirectSond");
    player_started();

    content_load(device);
    if (!shell_settings.cold)
        show_warm(device, content.back_buffer, content.defaults);
    player_content_loaded();
    music_start();
    main_loop(device, content.back_buffer, content.defaults);
    player_finished();
    // Before device_release, because the surfaces and the state block freed here came from that
    // device.
    content_release();

    music_stop();
    device_release();
    if (platform_headless())
        std::printf("skumring ran headless: no display, sound on the %s output\n",
                    platform_audio_virtual() ? "virtual" : "SDL audio");
    return 0;
}
