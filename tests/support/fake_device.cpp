/*
 * Stands in for a Direct3D 9 device without rendering: creators hand out plain memory, setters
 * store values, and each draw becomes a snapshot that a test can inspect. Render states, stage
 * states, textures and transforms are written through target(), which is the block being recorded
 * between BeginStateBlock and EndStateBlock and the device's own state otherwise. The getters read
 * the device's state, so a recorded value shows up there only after StateBlock::Apply. Material,
 * lights, vertex format, stream and indices go straight to the device even while a block records.
 * Objects are listed when made, and Release only lowers a count; collect() or the destructor does
 * the deleting.
 */
#include "support/fake_device.h"

#include <algorithm>

namespace fake {

namespace {

// Returned by reference for transforms that were never set, so the static object must outlive
// every caller. All zeros, not identity, keeps a forgotten transform distinguishable from one set
// to identity.
const D3DMATRIX& zero_matrix()
{
    static const D3DMATRIX m{};
    return m;
}

template <typename T> void free_all(std::vector<T*>& objects)
{
    for (T* o : objects)
        delete o;
    objects.clear();
}

template <typename T> void free_unreferenced(std::vector<T*>& objects)
{
    // A partition, unlike std::remove_if, keeps the dead pointers intact in the tail so they can
    // still be deleted. The stable form keeps the survivors in creation order, on which
    // last_texture() and indexed access by tests depend.
    auto dead = std::stable_partition(objects.begin(), objects.end(), [](const T* o) { return o->refs > 0; });
    for (auto it = dead; it != objects.end(); ++it)
        delete *it;
    objects.erase(dead, objects.end());
}

}  // namespace

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (!desc || level >= levels)
        return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{};
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    // Each level halves the size but never drops below 1: a 256 x 4 texture at level 3 reports 32
    // x 1, since 4 >> 3 is 0.
    desc->Width = std::max(1u, width >> level);
    desc->Height = std::max(1u, height >> level);
    return D3D_OK;
}

// A texture's surface forwards its count to the texture, so only the back buffer uses its own
// refs.
ULONG Surface::AddRef() { return container ? container->AddRef() : static_cast<ULONG>(++refs); }

ULONG Surface::Release()
{
    if (container)
        return container->Release();
    return static_cast<ULONG>(refs > 0 ? --refs : 0);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    // The texture describes its own surface, with its real format and usage; the fixed values
    // below describe the back buffer.
    if (container)
        return container->GetLevelDesc(0, desc);
    *desc = D3DSURFACE_DESC{};
    desc->Format = D3DFMT_X8R8G8B8;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = D3DUSAGE_RENDERTARGET;
    desc->Pool = D3DPOOL_DEFAULT;
    desc->Width = width;
    desc->Height = height;
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out)
{
    if (!out || level != 0)
        return D3DERR_INVALIDCALL;
    // The surface is a member of the texture, so every call hands out the same object and just
    // refreshes it. With refs at 1, this call makes it 2, and releasing the surface brings the
    // texture back to 1.
    surface.container = this;
    surface.width = width;
    surface.height = height;
    ++refs;  // a surface holds its texture
    *out = &surface;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    if (refuse_lock || level != 0 || rect || !locked)
        return D3DERR_INVALIDCALL;
    // Counts granted locks only, whereas Buffer::Lock also records the refused ones.
    ++locks;
    // Memory is allocated and filled on the first lock only, so a later lock sees what earlier
    // ones wrote.
    if (level0.empty())
        level0.assign(static_cast<std::size_t>(pitch) * height, 0xEE);
    locked->Pitch = pitch;
    locked->pBits = level0.data();
    return D3D_OK;
}

// Overwrites just the recorded keys and leaves other states as they are. It writes to
// device->state directly, so nothing is logged and a block being recorded at the time is not
// changed.
HRESULT StateBlock::Apply()
{
    ++applied;
    for (const auto& [k, v] : recorded.render)
        device->state.render[k] = v;
    for (const auto& [k, v] : recorded.stage)
        device->state.stage[k] = v;
    for (const auto& [k, v] : recorded.textures)
        device->state.textures[k] = v;
    for (const auto& [k, v] : recorded.transforms)
        device->state.transforms[k] = v;
    return D3D_OK;
}

const D3DMATRIX& Draw::world() const
{
    auto it = state.transforms.find(D3DTS_WORLD);
    return it == state.transforms.end() ? zero_matrix() : it->second;
}

// The member initialiser leaves zeros, which would mean "disabled"; -1 marks lights nobody has
// touched.
Device::Device() { light_enabled.fill(-1); }

// Deletes everything still listed whatever its reference count, so no pointer to these objects may
// be used after the device is gone.
Device::~Device()
{
    free_all(vertex_buffers);
    free_all(index_buffers);
    free_all(textures);
    free_all(state_blocks);
}

void Device::reset_state()
{
    state = State{};
    material = D3DMATERIAL9{};
    lights = {};
    light_enabled.fill(-1);
    fvf = 0;
    stream = nullptr;
    stride = 0;
    indices = nullptr;
    recording = nullptr;
    calls.clear();
    draws.clear();
    clears.clear();
}

void Device::collect()
{
    free_unreferenced(vertex_buffers);
    free_unreferenced(index_buffers);
    free_unreferenced(textures);
    free_unreferenced(state_blocks);
}

Texture* Device::make_texture(UINT width, UINT height)
{
    auto* t = new Texture;
    t->width = width;
    t->height = height;
    // The padding makes rows wider than their pixels: 256 pixels with the default extra_pitch of
    // 64 give 256 * 4 + 64 = 1088 bytes. Code that steps by width * 4 instead of the returned
    // pitch therefore writes to the wrong place.
    t->pitch = static_cast<int>(width) * 4 + extra_pitch;
    textures.push_back(t);
    return t;
}

int Device::live_state_blocks() const
{
    // Released blocks stay in the list until collect(), so its size would count too many.
    return static_cast<int>(
        std::count_if(state_blocks.begin(), state_blocks.end(), [](const StateBlock* b) { return b->refs > 0; }));
}

DWORD Device::render(DWORD type) const
{
    auto it = state.render.find(type);
    return it == state.render.end() ? 0xDEADBEEF : it->second;
}

DWORD Device::stage(DWORD s, DWORD type) const
{
    auto it = state.stage.find({s, type});
    return it == state.stage.end() ? 0xDEADBEEF : it->second;
}

const D3DMATRIX& Device::transform(D3DTRANSFORMSTATETYPE type) const
{
    auto it = state.transforms.find(type);
    return it == state.transforms.end() ? zero_matrix() : it->second;
}

// While a block records, lines go to that block's log, so the device's calls hold only what was
// issued outside recording.
void Device::log(std::string line)
{
    if (!log_calls)
        return;
    (recording ? recording->calls : calls).push_back(std::move(line));
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE*)
{
    // Refusal comes before anything is made, so textures lists only successful creations.
    if (refuse_textures || !texture)
        return D3DERR_OUTOFVIDEOMEMORY;
    Texture* t = make_texture(width, height);
    t->levels = levels;
    t->usage = usage;
    t->format = format;
    t->pool = pool;
    *texture = t;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD format, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE*)
{
    if (fail_vertex_buffer || length == 0)
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new VertexBuffer;
    b->bytes.assign(length, 0xCD);
    b->usage = usage;
    b->fvf = format;
    b->pool = pool;
    vertex_buffers.push_back(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE*)
{
    if (fail_index_buffer || length == 0)
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new IndexBuffer;
    b->bytes.assign(length, 0xCD);
    b->usage = usage;
    b->format = format;
    b->pool = pool;
    // The switch is copied at creation; changing it later does not affect buffers that already
    // exist.
    b->fail_lock = fail_index_lock;
    index_buffers.push_back(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    if (index != 0 || !surface)
        return D3DERR_INVALIDCALL;
    log("target");
    render_target = surface;
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface)
{
    if (index != 0 || !surface)
        return D3DERR_INVALIDCALL;
    *surface = render_target;
    // The caller gets a reference of its own and has to release it; for a texture's surface it
    // counts on the texture.
    render_target->AddRef();
    return D3D_OK;
}

HRESULT Device::Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR colour, float, DWORD)
{
    clears.push_back(colour);
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    log("transform " + std::to_string(type));
    target().transforms[type] = *matrix;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    *matrix = transform(type);
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    material = *m;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    *m = material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (index >= lights.size() || !light)
        return D3DERR_INVALIDCALL;
    lights[index] = *light;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light)
{
    if (index >= lights.size() || !light)
        return D3DERR_INVALIDCALL;
    *light = lights[index];
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL on)
{
    if (index >= light_enabled.size())
        return D3DERR_INVALIDCALL;
    // Any nonzero BOOL becomes 1, so tests can compare with exactly 1.
    light_enabled[index] = on ? 1 : 0;
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE type, DWORD value)
{
    log("rs " + std::to_string(type) + "=" + std::to_string(value));
    target().render[type] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE type, DWORD* value)
{
    if (!value)
        return D3DERR_INVALIDCALL;
    *value = render(type);
    return D3D_OK;
}

HRESULT Device::BeginStateBlock()
{
    // Recordings do not nest; a second Begin fails and leaves the first one running.
    if (recording)
        return D3DERR_INVALIDCALL;
    recording = new StateBlock;
    recording->device = this;
    // Listed at once, so the device frees the block even if EndStateBlock is never called. Its
    // initial reference passes to whoever ends the recording.
    state_blocks.push_back(recording);
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block)
{
    if (!recording || !block)
        return D3DERR_INVALIDCALL;
    StateBlock* b = recording;
    // Recording stops before the failure switch is looked at, so later state calls reach the
    // device again either way.
    recording = nullptr;
    if (fail_state_blocks) {
        b->Release();
        *block = nullptr;
        return D3DERR_INVALIDCALL;
    }
    *block = b;
    // The block has been handed out even if this result is a failure code, which lets a test
    // exercise a caller that gets both.
    return end_state_block_result;
}

HRESULT Device::SetTexture(DWORD s, IDirect3DBaseTexture9* texture)
{
    log("tex " + std::to_string(s) + (texture ? "=set" : "=null"));
    // Stores the bare pointer without adding a reference, so refs keeps showing only what callers
    // hold. Null is stored too, which GetTexture reports just like a stage never set.
    target().textures[s] = texture;
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD s, IDirect3DBaseTexture9** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    auto it = state.textures.find(s);
    *texture = it == state.textures.end() ? nullptr : it->second;
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    log("tss " + std::to_string(s) + " " + std::to_string(type) + "=" + std::to_string(value));
    target().stage[{s, type}] = value;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (!value)
        return D3DERR_INVALIDCALL;
    *value = stage(s, type);
    return D3D_OK;
}

Draw Device::record(D3DPRIMITIVETYPE type, bool indexed, UINT count)
{
    // Copies the device's state and material by value, so later changes do not alter a recorded
    // draw. The zeros are base_vertex, min_index, num_vertices and start, which the draw calls
    // fill in as they apply.
    Draw d{type, indexed, 0, 0, 0, 0, count, fvf, stream, stride, indices, {}, material, state, render_target};
    // The bytes are copied because a buffer may be refilled between draws. The cast requires the
    // stream to be a buffer this double made.
    if (stream && keep_stream_bytes)
        d.stream_bytes = static_cast<VertexBuffer*>(stream)->bytes;
    return d;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count)
{
    Draw d = record(type, false, count);
    d.start = start;
    draws.push_back(std::move(d));
    log("draw");
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT num_vertices,
                                     UINT start, UINT count)
{
    Draw d = record(type, true, count);
    d.base_vertex = base_vertex;
    d.min_index = min_index;
    d.num_vertices = num_vertices;
    d.start = start;
    draws.push_back(std::move(d));
    log("draw");
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD format)
{
    fvf = format;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* format)
{
    if (!format)
        return D3DERR_INVALIDCALL;
    *format = fvf;
    return D3D_OK;
}

// Stream number and offset are ignored: there is one stream, and the last call wins.
HRESULT Device::SetStreamSource(UINT, IDirect3DVertexBuffer9* buffer, UINT, UINT s)
{
    stream = buffer;
    stride = s;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer)
{
    indices = buffer;
    return D3D_OK;
}

}  // namespace fake
