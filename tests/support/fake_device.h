// The graphics device's test double: a device without GL that keeps the state
// it is given, records state blocks the way the device does (stored between
// Begin and End, re-issued by Apply), logs every state call and draw (with the
// render target it went to), and can be told to fail. Buffers and textures are
// plain memory; a texture's level 0 is a surface that can be a render target.
//
// Every object the double makes stays its own until the double goes (or
// collect() runs), also after its last Release, so that a test can check
// that it was released (refs == 0) and look at what was written into it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/d3d9.h"

namespace fake {

struct Device;

// A reference count that a test can read; the object is freed by its device.
template <typename Base> struct Counted : Base {
    int refs = 1;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(refs > 0 ? --refs : 0); }
};

struct LockCall {
    UINT offset, size;
    DWORD flags;
};

template <typename Base> struct Buffer : Counted<Base> {
    std::vector<std::uint8_t> bytes;  // 0xCD where nothing was written
    DWORD usage = 0;
    DWORD fvf = 0;                      // vertex buffers
    D3DFORMAT format = D3DFMT_UNKNOWN;  // index buffers
    D3DPOOL pool = D3DPOOL_DEFAULT;
    bool fail_lock = false;
    bool locked = false;
    std::vector<LockCall> locks;
    int unlocks = 0;

    // Locks fail when told to and beyond the end; size 0 locks to the end.
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        locks.push_back({offset, size, flags});
        if (fail_lock || !data || offset > bytes.size() || (size && size > bytes.size() - offset))
            return D3DERR_INVALIDCALL;
        locked = true;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override
    {
        ++unlocks;
        locked = false;
        return D3D_OK;
    }
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer9>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9>;

struct Texture;

// Level 0 of a texture, or the back buffer (no texture): what render target 0
// can be. A texture's surface counts its references on the texture.
struct Surface : IDirect3DSurface9 {
    Texture* container = nullptr;
    int refs = 1;  // the back buffer's own count
    UINT width = 640, height = 480;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
};

// Locks hand out level 0 as one block of `pitch` bytes a row (0xEE where
// nothing was written); other levels and rectangles are refused.
struct Texture : Counted<IDirect3DTexture9> {
    UINT width = 0, height = 0, levels = 1;
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DPOOL pool = D3DPOOL_MANAGED;
    int pitch = 0;
    std::vector<std::uint8_t> level0;
    bool refuse_lock = false;
    int locks = 0, unlocks = 0, mip_builds = 0;

    DWORD GetLevelCount() override { return levels; }
    void GenerateMipSubLevels() override { ++mip_builds; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    Surface surface;  // level 0; its references are the texture's own
    // Level 0 only.
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT) override
    {
        ++unlocks;
        return D3D_OK;
    }
    // Row y of level 0 as locked (row 0 first).
    const std::uint8_t* row(UINT y) const { return level0.data() + static_cast<std::size_t>(pitch) * y; }
};

// Everything a state block or the device holds of the states the show sets.
struct State {
    std::map<DWORD, DWORD> render;                          // render state -> value
    std::map<std::pair<DWORD, DWORD>, DWORD> stage;         // (stage, type) -> value
    std::map<DWORD, IDirect3DBaseTexture9*> textures;       // stage -> texture
    std::map<D3DTRANSFORMSTATETYPE, D3DMATRIX> transforms;  // never set: all zero
};

struct StateBlock : Counted<IDirect3DStateBlock9> {
    Device* device = nullptr;
    State recorded;
    std::vector<std::string> calls;  // the log of what was recorded
    int applied = 0;
    HRESULT Capture() override { return D3D_OK; }
    // Re-issues what was recorded into the device's state (not its log).
    HRESULT Apply() override;
};

struct Draw {
    D3DPRIMITIVETYPE type;
    bool indexed;
    INT base_vertex;
    UINT min_index, num_vertices, start, primitive_count;
    DWORD fvf;
    IDirect3DVertexBuffer9* stream;
    UINT stride;
    IDirect3DIndexBuffer9* indices;
    std::vector<std::uint8_t> stream_bytes;  // the vertex buffer's bytes when drawn (keep_stream_bytes)
    D3DMATERIAL9 material;
    State state;                // the state in force
    IDirect3DSurface9* target;  // render target 0
    const D3DMATRIX& world() const;
};

struct Device : IDirect3DDevice9 {
    // Switches.
    bool fail_vertex_buffer = false;
    bool fail_index_buffer = false;
    bool fail_index_lock = false;  // index buffers made from now on refuse locks
    bool refuse_textures = false;
    bool fail_state_blocks = false;           // EndStateBlock releases the block and fails
    HRESULT end_state_block_result = D3D_OK;  // else EndStateBlock hands the block out with this
    int extra_pitch = 64;                     // texture rows are width × 4 + extra_pitch bytes apart
    bool keep_stream_bytes = true;
    bool log_calls = true;

    // What was made, in order (alive or not).
    std::vector<VertexBuffer*> vertex_buffers;
    std::vector<IndexBuffer*> index_buffers;
    std::vector<Texture*> textures;
    std::vector<StateBlock*> state_blocks;

    // The current state and the logs.
    State state;
    D3DMATERIAL9 material{};
    std::array<D3DLIGHT9, 8> lights{};
    std::array<int, 8> light_enabled{};  // -1 never touched, 0 disabled, 1 enabled
    DWORD fvf = 0;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT stride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;
    StateBlock* recording = nullptr;
    Surface back_buffer;
    IDirect3DSurface9* render_target = &back_buffer;
    std::vector<std::string> calls;  // "rs S=V", "tss S T=V", "tex S=set|null", "transform T", "draw"
    std::vector<Draw> draws;
    std::vector<D3DCOLOR> clears;

    Device();
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Back to the state of a new device: state, logs, draws and clears
    // forgotten; the objects made so far stay.
    void reset_state();
    // Frees the objects nothing references any more.
    void collect();
    // A texture as a loader would have made it, owned by this device.
    Texture* make_texture(UINT width = 1, UINT height = 1);
    Texture* last_texture() const { return textures.empty() ? nullptr : textures.back(); }
    // Objects still referenced.
    int live_state_blocks() const;

    // A render or stage state, 0xDEADBEEF when never set.
    DWORD render(DWORD type) const;
    DWORD stage(DWORD stage, DWORD type) const;
    const D3DMATRIX& transform(D3DTRANSFORMSTATETYPE type) const;

    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE*) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE*) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE*) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR colour, float, DWORD) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9* m) override;
    HRESULT GetMaterial(D3DMATERIAL9* m) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL on) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE type, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE type, DWORD* value) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT num_vertices, UINT start,
                                 UINT count) override;
    HRESULT SetFVF(DWORD format) override;
    HRESULT GetFVF(DWORD* format) override;
    HRESULT SetVertexShader(void*) override { return D3D_OK; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9* buffer, UINT, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;

private:
    void log(std::string line);
    State& target() { return recording ? recording->recorded : state; }
    Draw record(D3DPRIMITIVETYPE type, bool indexed, UINT count);
};

}  // namespace fake
