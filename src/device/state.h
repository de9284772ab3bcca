// The settable state of a device, also the content of a state block, and the
// state blocks themselves.
#pragma once

#include <type_traits>

#include "device/d3d9.h"
#include "device/resources.h"

namespace gldev {

// Transform slots: world, view, projection, texture 0..7.
constexpr int XF_WORLD = 0, XF_VIEW = 1, XF_PROJ = 2, XF_TEX0 = 3, XF_COUNT = 11;
int transform_slot(D3DTRANSFORMSTATETYPE t);

// The settable state of a device, also the content of a state block.
struct StateSet {
    DWORD rs[D3D_RENDERSTATE_COUNT];
    DWORD tss[D3D_MAX_TEXTURE_STAGES][D3D_TEXTURESTAGESTATE_COUNT];
    DWORD samp[D3D_MAX_SAMPLERS][D3D_SAMPLERSTATE_COUNT];
    Texture* tex[D3D_MAX_TEXTURE_STAGES];  // referenced
    D3DMATRIX xf[XF_COUNT];
    D3DMATERIAL9 material;
    D3DLIGHT9 light[D3D_MAX_LIGHTS];
    BOOL light_on[D3D_MAX_LIGHTS];
    DWORD fvf;
    VertexBuffer* stream;  // referenced
    UINT stream_offset, stream_stride;
    IndexBuffer* indices;  // referenced
    D3DVIEWPORT9 viewport;
};

struct StateMask {
    bool rs[D3D_RENDERSTATE_COUNT];
    bool tss[D3D_MAX_TEXTURE_STAGES][D3D_TEXTURESTAGESTATE_COUNT];
    bool samp[D3D_MAX_SAMPLERS][D3D_SAMPLERSTATE_COUNT];
    bool tex[D3D_MAX_TEXTURE_STAGES];
    bool xf[XF_COUNT];
    bool material;
    bool light[D3D_MAX_LIGHTS];
    bool light_on[D3D_MAX_LIGHTS];
    bool fvf, stream, indices, viewport, vshader;
};

void state_defaults(StateSet& s, UINT width, UINT height, bool auto_depth);

// Points a referencing slot at an object: the new object gains a reference,
// the old one loses the slot's.
template <typename T> void swap_ref(T*& slot, std::type_identity_t<T>* object)
{
    if (slot == object)
        return;
    if (object)
        object->AddRef();
    if (slot)
        slot->Release();
    slot = object;
}

// A state block holds a StateSet and a mask of what it holds. While the
// device records, its Set* calls go to the block's setters, which have the
// same names as the device's own (device.h): each stores the value and marks
// it held.
struct StateBlock final : IDirect3DStateBlock9, Resource {
    ULONG refs = 1;
    StateSet state{};
    StateMask mask{};
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Capture() override;
    HRESULT Apply() override;
    void drop_refs();
    void gl_free() override {}
    ~StateBlock() override { drop_refs(); }

    void set_rs(DWORD type, DWORD value)
    {
        state.rs[type] = value;
        mask.rs[type] = true;
    }
    void set_tss(DWORD stage, DWORD type, DWORD value)
    {
        state.tss[stage][type] = value;
        mask.tss[stage][type] = true;
    }
    void set_samp(DWORD sampler, DWORD type, DWORD value)
    {
        state.samp[sampler][type] = value;
        mask.samp[sampler][type] = true;
    }
    void set_texture(DWORD stage, Texture* t)
    {
        swap_ref(state.tex[stage], t);
        mask.tex[stage] = true;
    }
    void set_transform(int slot, const D3DMATRIX& m)
    {
        state.xf[slot] = m;
        mask.xf[slot] = true;
    }
    void set_material(const D3DMATERIAL9& m)
    {
        state.material = m;
        mask.material = true;
    }
    void set_light(DWORD index, const D3DLIGHT9& l)
    {
        state.light[index] = l;
        mask.light[index] = true;
    }
    void set_light_on(DWORD index, BOOL on)
    {
        state.light_on[index] = on ? TRUE : FALSE;
        mask.light_on[index] = true;
    }
    void set_fvf(DWORD fvf)
    {
        state.fvf = fvf;
        mask.fvf = true;
    }
    void set_stream(VertexBuffer* vb, UINT offset, UINT stride)
    {
        swap_ref(state.stream, vb);
        state.stream_offset = offset;
        state.stream_stride = stride;
        mask.stream = true;
    }
    void set_indices(IndexBuffer* ib)
    {
        swap_ref(state.indices, ib);
        mask.indices = true;
    }
    void set_viewport(const D3DVIEWPORT9& v)
    {
        state.viewport = v;
        mask.viewport = true;
    }
    void set_vertex_shader() { mask.vshader = true; }
};

}  // namespace gldev
