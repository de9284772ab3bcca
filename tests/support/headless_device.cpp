/*
 * Creates a windowed Direct3D 9 device from one fixed set of presentation parameters, copies its
 * back buffer out as pixels, and gives it back at the end. A failed creation leaves `device` null,
 * which the reading and releasing code checks for.
 */
#include "support/headless_device.h"

#include "device/device_ext.h"

D3DPRESENT_PARAMETERS headless_params(UINT width, UINT height, D3DFORMAT format)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    return pp;
}

HeadlessDevice::HeadlessDevice(UINT w, UINT h, D3DFORMAT format) : width(w), height(h)
{
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return;
    D3DPRESENT_PARAMETERS pp = headless_params(w, h, format);
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                 &device)))
        device = nullptr;
}

HeadlessDevice::~HeadlessDevice()
{
    release();
    if (d3d)
        d3d->Release();
}

std::vector<std::uint32_t> HeadlessDevice::read_back() const
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    if (!device || FAILED(device_read_back_buffer(device, pixels.data())))
        pixels.clear();
    return pixels;
}

ULONG HeadlessDevice::release()
{
    ULONG left = 0;
    if (device)
        left = device->Release();
    // Clearing the pointer makes a later call, such as the destructor's after a test's own, do
    // nothing and give 0.
    device = nullptr;
    return left;
}
