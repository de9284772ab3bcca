// A recording stand-in for the graphics device: buffers are plain memory,
// every state change and draw call is logged, and creation or locking can be
// made to fail. Lets the effects be checked call by call without a GPU.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/d3d9.h"

namespace fake {

// Implements the device interfaces in plain memory, so a test can look at what the code under test
// asked for. Device creates the buffers and state blocks, hands out plain pointers and keeps the
// objects in its vectors until its own destructor runs; their Release just counts down, so refs
// can still be read after the code has let go. SetFVF, SetStreamSource and SetIndices change the
// current state, which record() copies into a Draw when a draw call comes. Text passed to log()
// goes to the open state block between BeginStateBlock and EndStateBlock, and to Device::calls
// otherwise. Failure switches have to be set before the call they should affect.
struct Log;

struct Buffer : IDirect3DVertexBuffer9 {
    std::vector<std::uint8_t> bytes;
    DWORD usage = 0;
    DWORD fvf = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    // Read at each Lock, so a test can turn it on after the buffer has been used normally.
    bool fail_lock = false;
    bool locked = false;
    // Starts at 1 for the creator. Reaching 0 deletes nothing; a balanced user leaves 0, and one
    // Release too many shows as a wrong count.
    int refs = 1;
    struct LockCall {
        UINT offset, size;
        DWORD flags;
    };
    std::vector<LockCall> locks;
    int unlocks = 0;

    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        // Logged before the checks, so refused locks are in the list too.
        locks.push_back({offset, size, flags});
        // Size 0 skips the range check and means the rest of the buffer. With 100 bytes, offset 80
        // and size 20 pass while size 21 is refused; a refusal leaves *data untouched.
        if (fail_lock || offset > bytes.size() || (size && offset + size > bytes.size()))
            return D3DERR_INVALIDCALL;
        locked = true;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override
    {
        // Counts calls without asking whether a lock is open, so a test can prove that a failed
        // Lock was not followed by an Unlock.
        ++unlocks;
        locked = false;
        return D3D_OK;
    }
};

struct IndexBuffer : IDirect3DIndexBuffer9 {
    std::vector<std::uint8_t> bytes;
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    // Set by CreateIndexBuffer from the device's fail_index_lock, because the code under test may
    // lock the buffer before a test can reach it.
    bool fail_lock = false;
    int refs = 1;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT Lock(UINT offset, UINT, void** data, DWORD) override
    {
        if (fail_lock)
            return D3DERR_INVALIDCALL;
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
};

struct StateBlock : IDirect3DStateBlock9 {
    std::vector<std::string> calls;  // what was recorded
    int applied = 0;
    int refs = 1;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT Capture() override { return D3D_OK; }
    HRESULT Apply() override
    {
        // Counts only: the recorded calls are not replayed, so neither the device's state nor its
        // log changes.
        ++applied;
        return D3D_OK;
    }
};

// Just enough of a texture to be bound; SetTexture looks at nothing but whether the pointer is
// null.
struct Texture : IDirect3DBaseTexture9 {
    int refs = 1;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    DWORD GetLevelCount() override { return 1; }
    void GenerateMipSubLevels() override {}
};

// One draw call with the state that was current at that moment. The pointers are borrowed from the
// device and the buffers may be rewritten later, hence the copy of the bytes.
struct Draw {
    D3DPRIMITIVETYPE type;
    bool indexed;
    // This and the three fields after it stay 0 unless the draw sets them; DrawPrimitive sets only
    // start.
    INT base_vertex;
    UINT min_index, num_vertices, start;
    UINT count;
    DWORD fvf;
    IDirect3DVertexBuffer9* stream;
    UINT stride;
    IDirect3DIndexBuffer9* indices;
    std::vector<std::uint8_t> vertices;  // the stream's bytes when drawn
};

struct Device : IDirect3DDevice9 {
    // Switches.
    bool fail_vertex_buffer = false;
    bool fail_index_buffer = false;
    // Copied into an index buffer when it is created; changing it later does not affect buffers
    // that already exist.
    bool fail_index_lock = false;
    // Returned by EndStateBlock as it is, which allows success codes other than D3D_OK as well as
    // errors.
    HRESULT end_state_block_result = D3D_OK;
    bool keep_vertices = true;  // copy the stream's bytes into each draw record

    // Created objects (owned here, freed with the device).
    std::vector<Buffer*> vertex_buffers;
    std::vector<IndexBuffer*> index_buffers;
    std::vector<StateBlock*> state_blocks;

    // Current state and logs.
    std::vector<std::string> calls;
    std::vector<Draw> draws;
    // Both start as all zeros, not identity, so a test that needs camera axes must set the view
    // first.
    D3DMATRIX world{}, view{};
    // Non-null only while a block is being recorded. It points at an entry of state_blocks, which
    // owns it.
    StateBlock* recording = nullptr;
    DWORD fvf = 0;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT stride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;

    // Deletes the objects whatever their refs say, so counts must be read, and the code under test
    // must have released its pointers, before the device goes.
    ~Device() override
    {
        for (auto* b : vertex_buffers)
            delete b;
        for (auto* b : index_buffers)
            delete b;
        for (auto* b : state_blocks)
            delete b;
    }

    // Draw calls made while a block is open land in that block's list as well, though their Draw
    // records still go to draws.
    void log(const std::string& s)
    {
        if (recording)
            recording->calls.push_back(s);
        else
            calls.push_back(s);
    }

    // The device's life belongs to the test that declares it, so references to it are not counted.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override
    {
        // Refuses whatever is asked and does not write the out pointer.
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD format, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                               HANDLE*) override
    {
        // Fails before anything is made, so vertex_buffers gets no entry and *out is not written.
        if (fail_vertex_buffer)
            return D3DERR_OUTOFVIDEOMEMORY;
        auto* b = new Buffer;
        // A nonzero fill makes bytes that were never written stand out from written zeros.
        b->bytes.assign(length, 0xCD);
        b->usage = usage;
        b->fvf = format;
        b->pool = pool;
        vertex_buffers.push_back(b);
        *out = b;
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out,
                              HANDLE*) override
    {
        if (fail_index_buffer)
            return D3DERR_OUTOFVIDEOMEMORY;
        auto* b = new IndexBuffer;
        b->bytes.assign(length, 0xCD);
        b->usage = usage;
        b->format = format;
        b->pool = pool;
        b->fail_lock = fail_index_lock;
        index_buffers.push_back(b);
        *out = b;
        return D3D_OK;
    }
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3D_OK; }
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return D3DERR_NOTFOUND; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override
    {
        // States are logged as decimal numbers, so the expected strings in tests use numbers too:
        // the world matrix gives "transform 256".
        log("transform " + std::to_string(state));
        if (state == D3DTS_WORLD)
            world = *m;
        if (state == D3DTS_VIEW)
            view = *m;
        return D3D_OK;
    }
    // Knows two matrices only: any state other than the view gets the world matrix.
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override
    {
        *m = state == D3DTS_VIEW ? view : world;
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
    // Reports success without writing the result, as the other getters with such a body do. The
    // caller's variable keeps its old value, so it should be initialised.
    HRESULT GetViewport(D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        log("rs " + std::to_string(state) + "=" + std::to_string(value));
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT BeginStateBlock() override
    {
        // A fresh block for each recording, stored in order of creation: the first is
        // state_blocks[0].
        recording = new StateBlock;
        state_blocks.push_back(recording);
        return D3D_OK;
    }
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override
    {
        *block = recording;
        // Recording ends and the block is handed out even when the result is set to an error, so
        // later calls reach the device's own log again.
        recording = nullptr;
        return end_state_block_result;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override
    {
        log("tex " + std::to_string(stage) + (texture ? "=set" : "=null"));
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return D3D_OK; }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        log("tss " + std::to_string(stage) + " " + std::to_string(type) + "=" + std::to_string(value));
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3D_OK; }
    // Builds the part of a draw record that both draw calls share; they fill in the vertex and
    // index ranges afterwards.
    Draw record(D3DPRIMITIVETYPE type, bool indexed, UINT count)
    {
        // Filled by position: the four zeros are base_vertex, min_index, num_vertices and start.
        // Reordering the fields of Draw would silently shift the values.
        Draw d{type, indexed, 0, 0, 0, 0, count, fvf, stream, stride, indices, {}};
        // The whole buffer is copied, so that a batch can still be checked after the next one has
        // overwritten the same vertices. The cast requires that the bound stream is a Buffer.
        if (stream && keep_vertices)
            d.vertices = static_cast<Buffer*>(stream)->bytes;
        return d;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
    {
        Draw d = record(type, false, count);
        d.start = start;
        draws.push_back(std::move(d));
        log("draw");
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT min_index, UINT num_vertices, UINT start,
                                 UINT count) override
    {
        Draw d = record(type, true, count);
        d.base_vertex = base;
        d.min_index = min_index;
        d.num_vertices = num_vertices;
        d.start = start;
        draws.push_back(std::move(d));
        log("draw");
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD format) override
    {
        fvf = format;
        return D3D_OK;
    }
    HRESULT GetFVF(DWORD* format) override
    {
        *format = fvf;
        return D3D_OK;
    }
    HRESULT SetVertexShader(void*) override { return D3D_OK; }
    // Keeps one binding whatever the stream number, and drops the offset; neither call nor values
    // are logged.
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9* buffer, UINT, UINT s) override
    {
        stream = buffer;
        stride = s;
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override
    {
        indices = buffer;
        return D3D_OK;
    }
};

}  // namespace fake
