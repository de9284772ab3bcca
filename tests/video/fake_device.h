// A device that only makes textures: enough for clips, without a display or OpenGL.
// Locks hand out a block of the texture's size with a chosen pitch; calls are counted.
#pragma once

#include <cstdint>
#include <vector>

#include "device/d3d9.h"

// Stands in for Direct3D so that clip code can open, lock and fill textures while a test watches.
// CreateTexture on the device records the requested parameters in a new FakeTexture, fixes its row
// pitch and remembers it as last_texture. The caller then locks level 0, writes rows and unlocks,
// and the test reads the counters and the bytes through row(). The refuse switches make creation
// or locking fail on demand. A texture deletes itself at its last Release, so last_texture may be
// used only while a reference is still held.
struct FakeTexture : IDirect3DTexture9 {
    UINT width = 0, height = 0, levels = 0;
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    int pitch = 0;                  // bytes between locked rows
    // Empty until the first successful lock, so row() has bytes to point at only after one. Later
    // locks return the same block with its contents kept.
    std::vector<std::uint8_t> level0;
    bool refuse_lock = false;
    // Refused locks are not counted, so a test can tell an upload that took place from one that
    // was turned away.
    int locks = 0, unlocks = 0, mip_builds = 0;
    // Starts at one for the reference that CreateTexture hands to its caller.
    ULONG references = 1;

    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        // The count is copied first because the member is gone once the object has deleted itself.
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    // Returns the count that was asked for, so a request for 0 levels stays 0 and is not resolved
    // to a full chain.
    DWORD GetLevelCount() override { return levels; }
    void GenerateMipSubLevels() override { ++mip_builds; }
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override
    {
        // Only a lock of the whole of level 0 succeeds; a sub-rectangle or a lower level fails
        // before anything is counted or allocated.
        if (refuse_lock || level != 0 || rect || !locked)
            return D3DERR_INVALIDCALL;
        ++locks;
        // The 0xEE fill marks bytes nobody has written. With width 64, height 48 and 64 extra
        // bytes, the pitch is 320 and the block 15360 bytes; bytes 256 to 319 of a row keep the
        // mark unless a copy runs past the picture.
        if (level0.empty())
            level0.assign(static_cast<std::size_t>(pitch) * height, 0xEE);
        locked->Pitch = pitch;
        locked->pBits = level0.data();
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT) override
    {
        ++unlocks;
        return D3D_OK;
    }
    // Row y of the picture as locked (row 0 first), width × 4 bytes.
    const std::uint8_t* row(UINT y) const { return level0.data() + static_cast<std::size_t>(pitch) * y; }
};

struct FakeDevice : IDirect3DDevice9 {
    bool refuse_textures = false;
    // Makes the pitch differ from width × 4, so a copy that ignores Pitch puts its rows in the
    // wrong place. It is read at creation; a change affects later textures only.
    int extra_pitch = 64;           // locked rows are width × 4 + extra_pitch bytes apart
    // Holds no reference of its own, and each successful creation replaces it.
    FakeTexture* last_texture = nullptr;

    // The device is not reference counted: Release never destroys it, so it can be a plain member
    // or a global.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE*) override
    {
        // A refusal leaves both the caller's pointer and last_texture as they were.
        if (refuse_textures || !texture)
            return D3DERR_OUTOFVIDEOMEMORY;
        auto* made = new FakeTexture;
        made->width = width;
        made->height = height;
        made->levels = levels;
        made->usage = usage;
        made->format = format;
        made->pool = pool;
        // Four bytes per pixel are assumed whatever the format: 64 × 4 + 64 = 320.
        made->pitch = static_cast<int>(width) * 4 + extra_pitch;
        *texture = made;
        last_texture = made;
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override
    {
        return D3DERR_INVALIDCALL;
    }
    // From here on, setters mostly accept and discard their values, and getters fail because there
    // is no stored state to report.
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3DERR_INVALIDCALL; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginStateBlock() override { return D3DERR_INVALIDCALL; }
    HRESULT EndStateBlock(IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return D3DERR_INVALIDCALL; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3D_OK; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return D3D_OK; }
    HRESULT SetFVF(DWORD) override { return D3D_OK; }
    HRESULT GetFVF(DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetVertexShader(void*) override { return D3D_OK; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3D_OK; }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3D_OK; }
};
