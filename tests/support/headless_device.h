// The show's device made headless (off-screen), for tests and benchmarks:
// 640 × 480 X8R8G8B8 with an automatic depth buffer unless told otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "device/d3d9.h"

// The presentation parameters the show gives its device.
D3DPRESENT_PARAMETERS headless_params(UINT width = 640, UINT height = 480, D3DFORMAT format = D3DFMT_X8R8G8B8);

// Owns a headless device and the Direct3D object that made it. `device` is
// null when the machine cannot make one.
struct HeadlessDevice {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    UINT width = 0, height = 0;

    explicit HeadlessDevice(UINT width = 640, UINT height = 480, D3DFORMAT format = D3DFMT_X8R8G8B8);
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice&) = delete;
    HeadlessDevice& operator=(const HeadlessDevice&) = delete;

    IDirect3DDevice9* operator->() const { return device; }
    explicit operator bool() const { return device != nullptr; }
    // The back buffer as 0xAARRGGBB pixels, top row first; empty when it cannot be read.
    std::vector<std::uint32_t> read_back() const;
    // Releases the device now and gives what its Release returned: 0 when
    // nothing else held it.
    ULONG release();
};
