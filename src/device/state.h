// The settable state of a device, also the content of a state block, and the
// state blocks themselves.
#pragma once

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
};

}  // namespace gldev
