/*
 * Keeps the device's first render target and a state block of the render defaults for the frames
 * to start from. Either stays null if the device refuses it.
 */
#include "shell/content.h"

#include "shell/shell.h"

Content content{nullptr, nullptr};

void content_load(IDirect3DDevice9* device)
{
    if (FAILED(device->GetRenderTarget(0, &content.back_buffer)))
        content.back_buffer = nullptr;

    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &content.defaults)))
        content.defaults = nullptr;
    render_defaults(device);
    // Creating the block recorded the state before render_defaults, so it is captured again.
    if (content.defaults)
        content.defaults->Capture();
}

void content_release()
{
    if (content.back_buffer) {
        content.back_buffer->Release();
        content.back_buffer = nullptr;
    }
    if (content.defaults) {
        content.defaults->Release();
        content.defaults = nullptr;
    }
}
