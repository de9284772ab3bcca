// A recording stand-in for the graphics device, for tests and fuzzers: keeps the state it is given,
// records state blocks the way the device does (stored between Begin and End,
// re-issued by Apply) and logs every draw with the state in force.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/d3d9.h"

// A texture without pixels: it reports one level and refuses locks and surface access. The count
// starts at 1 for the creator, and the last Release deletes the object, so it has to come from
// new.
struct FakeTexture : IDirect3DTexture9 {
    int refs = 1;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override;
    DWORD GetLevelCount() override { return 1; }
    void GenerateMipSubLevels() override {}
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
    HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT UnlockRect(UINT) override { return D3DERR_INVALIDCALL; }
};

// One implementation for vertex and index buffers, with the contents held in ordinary memory. Like
// the texture it deletes itself when its count reaches 0, so it must be allocated with new.
template <typename Base>
struct FakeBuffer : Base {
    int refs = 1;
    std::vector<std::uint8_t> bytes;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    // Counts Lock calls over the buffer's life; Unlock does not lower it.
    int locks = 0;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override
    {
        int left = --refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    // Hands out a pointer straight into bytes, so writes are visible at once and Unlock has
    // nothing to do. The size and flags are ignored; the caller must keep the offset and its
    // writes within the length given at creation.
    HRESULT Lock(UINT offset, UINT, void** data, DWORD) override
    {
        ++locks;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
};
using FakeVertexBuffer = FakeBuffer<IDirect3DVertexBuffer9>;
using FakeIndexBuffer = FakeBuffer<IDirect3DIndexBuffer9>;

// Everything a state block or the device holds.
struct FakeState {
    std::map<DWORD, DWORD> render;                      // render state -> value
    std::map<std::pair<DWORD, DWORD>, DWORD> stage;     // (stage, type) -> value
    // Plain pointers with no reference taken: whoever sets a texture keeps it alive while it is in
    // use.
    std::map<DWORD, IDirect3DBaseTexture9*> textures;   // stage -> texture
};

struct FakeStateBlock : IDirect3DStateBlock9 {
    int refs = 1;
    // Set by BeginStateBlock and not owned; Apply and the last Release go through it.
    struct FakeDevice* device = nullptr;
    FakeState recorded;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override;
    // Leaves the block unchanged, so it keeps the values set between Begin and End.
    HRESULT Capture() override { return D3D_OK; }
    HRESULT Apply() override;
};

// What one indexed draw saw. The matrix, material and state are copies and do not change later,
// but the buffers are bare pointers: they show whatever the buffer holds when looked at, and must
// still be alive then.
struct FakeDraw {
    D3DMATRIX world;
    D3DMATERIAL9 material;
    IDirect3DIndexBuffer9* indices;
    IDirect3DVertexBuffer9* vertices;
    UINT num_vertices;
    UINT primitive_count;
    FakeState state;  // the device state when the draw was issued
};

// Setters store what they are given and DrawIndexedPrimitive takes a snapshot of it. While a block
// is being recorded, render states, stage states and textures go into the block; transforms,
// material, lights and buffers go to the device at all times.
struct FakeDevice : IDirect3DDevice9 {
    FakeState state;
    std::map<DWORD, D3DMATRIX> transforms;
    D3DMATERIAL9 material{};
    std::array<D3DLIGHT9, 8> lights{};
    std::array<int, 8> light_enabled{};  // -1 never touched, 0 disabled, 1 enabled
    std::vector<FakeDraw> draws;
    std::vector<D3DCOLOR> clears;
    IDirect3DVertexBuffer9* stream = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    DWORD fvf = 0;
    // Non-null only between BeginStateBlock and EndStateBlock; it also decides where the state
    // setters write.
    FakeStateBlock* recording = nullptr;
    int live_blocks = 0;
    // Set by the user of the device to make EndStateBlock fail; fail_buffers does the same for
    // buffer creation.
    bool fail_state_blocks = false;
    bool fail_buffers = false;

    // The empty initialiser leaves zeros, which would read as disabled, so every light is marked
    // untouched here.
    FakeDevice() { light_enabled.fill(-1); }
    // Returns a marker for a state that was never set, which tells it apart from one set to 0.
    // Using find instead of [] also keeps the query from adding an entry.
    DWORD render(DWORD s) const
    {
        auto it = state.render.find(s);
        return it == state.render.end() ? 0xDEADBEEF : it->second;
    }
    DWORD stage(DWORD s, DWORD t) const
    {
        auto it = state.stage.find({s, t});
        return it == state.stage.end() ? 0xDEADBEEF : it->second;
    }

    // The device is not reference counted: Release never deletes it, so its owner has to.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE*) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE*) override;
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3D_OK; }
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR colour, float, DWORD) override
    {
        clears.push_back(colour);
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m) override
    {
        transforms[s] = *m;
        return D3D_OK;
    }
    // Asking for a transform that was never set adds a value-initialised entry and returns it.
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE s, D3DMATRIX* m) override
    {
        *m = transforms[s];
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9* m) override
    {
        material = *m;
        return D3D_OK;
    }
    HRESULT GetMaterial(D3DMATERIAL9* m) override
    {
        *m = material;
        return D3D_OK;
    }
    // Eight lights, the size of the arrays; a higher index is refused without storing anything.
    HRESULT SetLight(DWORD i, const D3DLIGHT9* l) override
    {
        if (i >= 8)
            return D3DERR_INVALIDCALL;
        lights[i] = *l;
        return D3D_OK;
    }
    HRESULT GetLight(DWORD i, D3DLIGHT9* l) override
    {
        *l = lights[i];
        return D3D_OK;
    }
    HRESULT LightEnable(DWORD i, BOOL on) override
    {
        if (i >= 8)
            return D3DERR_INVALIDCALL;
        light_enabled[i] = on ? 1 : 0;
        return D3D_OK;
    }
    // During recording the value goes into the block alone. GetRenderState still reads the device
    // state, so it does not see the new value until Apply.
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override
    {
        (recording ? recording->recorded : state).render[s] = v;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) override
    {
        *v = render(s);
        return D3D_OK;
    }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
    HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9* t) override
    {
        (recording ? recording->recorded : state).textures[s] = t;
        return D3D_OK;
    }
    // Returns the stored pointer without adding a reference. A stage never set gives null and
    // gains an entry in the map.
    HRESULT GetTexture(DWORD s, IDirect3DBaseTexture9** t) override
    {
        *t = state.textures[s];
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override
    {
        (recording ? recording->recorded : state).stage[{s, t}] = v;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD* v) override
    {
        *v = stage(s, t);
        return D3D_OK;
    }
    // Sampler states are accepted but not kept, so a logged draw says nothing about them.
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3D_OK; }
    // Not logged; only indexed draws appear in draws.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3D_OK; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT num_vertices, UINT, UINT count) override
    {
        // The texture stages and render states are copied with the draw, whereas lights and fvf
        // are not and have to be read from the device.
        draws.push_back(FakeDraw{transforms[D3DTS_WORLD], material, indices, stream, num_vertices, count, state});
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD f) override
    {
        fvf = f;
        return D3D_OK;
    }
    HRESULT GetFVF(DWORD* f) override
    {
        *f = fvf;
        return D3D_OK;
    }
    HRESULT SetVertexShader(void*) override { return D3D_OK; }
    // Stream number, offset and stride are ignored: the last buffer set is the one a draw logs,
    // and no reference to it is taken.
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9* b, UINT, UINT) override
    {
        stream = b;
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* b) override
    {
        indices = b;
        return D3D_OK;
    }
};
