// The device on OpenGL 3.3 core: state, dirty tracking, drawing, targets and
// presentation. Every target, the back buffer included, is drawn with its top
// row in texture row 0, so that a target sampled as a texture comes out
// upright; presentation and read-back turn it the right way round.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/device_internal.h"
#include "device/gl_context.h"

namespace gldev {

namespace {

bool refused_formats[256];

float f_of(DWORD v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
DWORD dw_of(float f) {
    DWORD v;
    std::memcpy(&v, &f, 4);
    return v;
}

void colour4(D3DCOLOR c, float* out) {
    out[0] = static_cast<float>((c >> 16) & 255) / 255.f;
    out[1] = static_cast<float>((c >> 8) & 255) / 255.f;
    out[2] = static_cast<float>(c & 255) / 255.f;
    out[3] = static_cast<float>((c >> 24) & 255) / 255.f;
}

const D3DMATRIX& identity() {
    static const D3DMATRIX m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return m;
}

void mat_mul(const float* a, const float* b, float* out) {  // out = a * b (row-major)
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    std::memcpy(out, r, sizeof r);
}

// Dirty classes of render states.
enum : unsigned char { RS_KEY = 1, RS_RASTER = 2, RS_FRAG = 4, RS_MATERIAL = 8 };
unsigned char rs_class[D3D_RENDERSTATE_COUNT];
void init_rs_class() {
    static bool done = false;
    if (done) return;
    done = true;
    for (DWORD s : {D3DRS_LIGHTING, D3DRS_SPECULARENABLE, D3DRS_FOGENABLE, D3DRS_FOGTABLEMODE, D3DRS_FOGVERTEXMODE,
                    D3DRS_LOCALVIEWER, D3DRS_NORMALIZENORMALS, D3DRS_COLORVERTEX, D3DRS_DIFFUSEMATERIALSOURCE,
                    D3DRS_SPECULARMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE,
                    D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC, D3DRS_SHADEMODE})
        rs_class[s] |= RS_KEY;
    for (DWORD s : {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
                    D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_CULLMODE, D3DRS_COLORWRITEENABLE, D3DRS_FILLMODE})
        rs_class[s] |= RS_RASTER;
    for (DWORD s : {D3DRS_TEXTUREFACTOR, D3DRS_FOGCOLOR, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
                    D3DRS_ALPHAREF})
        rs_class[s] |= RS_FRAG;
    rs_class[D3DRS_AMBIENT] |= RS_MATERIAL;
}

struct FvfLayout {
    UINT pos_size = 0;  // bytes of the position
    bool rhw = false;
    int normal = -1, diffuse = -1, specular = -1;
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int tex_size[8] = {};
    int tex_count = 0;
    UINT stride = 0;
};

FvfLayout fvf_layout(DWORD fvf) {
    FvfLayout l;
    UINT off = 0;
    switch (fvf & 0x400E) {
        case D3DFVF_XYZ: off = 12; break;
        case D3DFVF_XYZRHW: off = 16; l.rhw = true; break;
        case 0x006: off = 16; break;  // XYZB1..B5: blend weights skipped
        case 0x008: off = 20; break;
        case 0x00A: off = 24; break;
        case 0x00C: off = 28; break;
        case 0x00E: off = 32; break;
        case 0x4002: off = 16; break;  // XYZW
        default: off = 0; break;
    }
    l.pos_size = l.rhw ? 16 : 12;
    if (fvf & D3DFVF_NORMAL) { l.normal = static_cast<int>(off); off += 12; }
    if (fvf & D3DFVF_PSIZE) off += 4;
    if (fvf & D3DFVF_DIFFUSE) { l.diffuse = static_cast<int>(off); off += 4; }
    if (fvf & D3DFVF_SPECULAR) { l.specular = static_cast<int>(off); off += 4; }
    l.tex_count = std::min<int>((fvf >> 8) & 15, 8);
    for (int i = 0; i < l.tex_count; ++i) {
        static const int sizes[4] = {2, 3, 4, 1};
        l.tex_size[i] = sizes[(fvf >> (16 + 2 * i)) & 3];
        l.tex[i] = static_cast<int>(off);
        off += 4u * static_cast<UINT>(l.tex_size[i]);
    }
    l.stride = off;
    return l;
}

GLenum gl_blend(DWORD b, bool dest_alpha) {
    switch (b) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return dest_alpha ? GL_DST_ALPHA : GL_ONE;
        case D3DBLEND_INVDESTALPHA: return dest_alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ZERO;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case 11: return GL_SRC_ALPHA_SATURATE;
        default: return GL_ONE;
    }
}

GLenum gl_cmp(DWORD c) {
    switch (c) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

GLint gl_address(DWORD a) {
    switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
    }
}

bool is_identity_affine(const D3DMATRIX& p) {
    return p.m[0][3] == 0.f && p.m[1][3] == 0.f && p.m[2][3] == 0.f && p.m[3][3] == 1.f;
}

}  // namespace

int transform_slot(D3DTRANSFORMSTATETYPE t) {
    if (t == D3DTS_WORLD) return XF_WORLD;
    if (t == D3DTS_VIEW) return XF_VIEW;
    if (t == D3DTS_PROJECTION) return XF_PROJ;
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return XF_TEX0 + static_cast<int>(t - D3DTS_TEXTURE0);
    return -1;
}

void state_defaults(StateSet& s, UINT width, UINT height, bool auto_depth) {
    std::memset(s.rs, 0, sizeof s.rs);
    DWORD* rs = s.rs;
    rs[D3DRS_ZENABLE] = auto_depth ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = 3;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    rs[D3DRS_FOGSTART] = dw_of(0.f);
    rs[D3DRS_FOGEND] = dw_of(1.f);
    rs[D3DRS_FOGDENSITY] = dw_of(1.f);
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_AMBIENT] = 0;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_NORMALIZENORMALS] = FALSE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    for (DWORD i = 0; i < D3D_MAX_TEXTURE_STAGES; ++i) {
        DWORD* t = s.tss[i];
        std::memset(t, 0, sizeof s.tss[i]);
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (DWORD i = 0; i < D3D_MAX_SAMPLERS; ++i) {
        DWORD* p = s.samp[i];
        std::memset(p, 0, sizeof s.samp[i]);
        p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        p[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (auto& t : s.tex) t = nullptr;
    for (auto& m : s.xf) m = identity();
    s.material = D3DMATERIAL9{};
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        s.light[i] = D3DLIGHT9{};
        s.light[i].Type = D3DLIGHT_DIRECTIONAL;
        s.light[i].Diffuse = {1, 1, 1, 0};
        s.light[i].Direction = {0, 0, 1};
        s.light_on[i] = FALSE;
    }
    s.fvf = 0;
    s.stream = nullptr;
    s.stream_offset = s.stream_stride = 0;
    s.indices = nullptr;
    s.viewport = {0, 0, width, height, 0.f, 1.f};
}

// --- setters (the device's own state) ------------------------------------------------

void Device::set_rs(DWORD state, DWORD value) {
    if (state >= D3D_RENDERSTATE_COUNT || st.rs[state] == value) return;
    st.rs[state] = value;
    unsigned char c = rs_class[state];
    if (c & RS_KEY) ffp_dirty = true;
    if (c & RS_RASTER) raster_dirty = true;
    if (c & RS_FRAG) ++version[UG_FRAG];
    if (c & RS_MATERIAL) ++version[UG_MATERIAL];
}

void Device::set_tss(DWORD stage, DWORD type, DWORD value) {
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT || st.tss[stage][type] == value) return;
    st.tss[stage][type] = value;
    ffp_dirty = true;
}

void Device::set_samp(DWORD sampler, DWORD type, DWORD value) {
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT || st.samp[sampler][type] == value) return;
    st.samp[sampler][type] = value;
    sampler_dirty[sampler] = true;
}

void Device::set_texture(DWORD stage, Texture* t) {
    if (stage >= D3D_MAX_TEXTURE_STAGES || st.tex[stage] == t) return;
    if ((st.tex[stage] == nullptr) != (t == nullptr)) ffp_dirty = true;
    if (t) t->AddRef();
    if (st.tex[stage]) st.tex[stage]->Release();
    st.tex[stage] = t;
    tex_dirty = true;
}

void Device::set_transform(int slot, const D3DMATRIX& m) {
    if (std::memcmp(&st.xf[slot], &m, sizeof m) == 0) return;
    if (slot == XF_PROJ && is_identity_affine(st.xf[slot]) != is_identity_affine(m)) ffp_dirty = true;
    st.xf[slot] = m;
    if (slot <= XF_PROJ) derived_xform_dirty = true;
    if (slot == XF_VIEW) lights_dirty = true;
    if (slot >= XF_TEX0) ++version[UG_TEXMAT];
}

void Device::set_material(const D3DMATERIAL9& m) {
    if (std::memcmp(&st.material, &m, sizeof m) == 0) return;
    st.material = m;
    ++version[UG_MATERIAL];
}

void Device::set_light(DWORD index, const D3DLIGHT9& l) {
    if (std::memcmp(&st.light[index], &l, sizeof l) == 0) return;
    if (st.light[index].Type != l.Type && st.light_on[index]) ffp_dirty = true;
    st.light[index] = l;
    lights_dirty = true;
}

void Device::set_light_on(DWORD index, BOOL on) {
    on = on ? TRUE : FALSE;
    if (st.light_on[index] == on) return;
    st.light_on[index] = on;
    lights_dirty = true;
    ffp_dirty = true;
}

void Device::set_fvf(DWORD fvf) {
    if (st.fvf == fvf) return;
    st.fvf = fvf;
    ffp_dirty = true;
}

void Device::set_stream(VertexBuffer* vb, UINT offset, UINT stride) {
    if (st.stream != vb) {
        if (vb) vb->AddRef();
        if (st.stream) st.stream->Release();
        st.stream = vb;
    }
    st.stream_offset = offset;
    st.stream_stride = stride;
}

void Device::set_indices(IndexBuffer* ib) {
    if (st.indices == ib) return;
    if (ib) ib->AddRef();
    if (st.indices) st.indices->Release();
    st.indices = ib;
}

void Device::set_viewport(const D3DVIEWPORT9& v) {
    if (std::memcmp(&st.viewport, &v, sizeof v) == 0) return;
    st.viewport = v;
    viewport_dirty = true;
    ++version[UG_VIEWPORT];
}

void Device::apply_block(const StateBlock& b) {
    const StateMask& m = b.mask;
    const StateSet& s = b.state;
    for (DWORD i = 0; i < D3D_RENDERSTATE_COUNT; ++i)
        if (m.rs[i]) set_rs(i, s.rs[i]);
    for (DWORD t = 0; t < D3D_MAX_TEXTURE_STAGES; ++t) {
        for (DWORD i = 0; i < D3D_TEXTURESTAGESTATE_COUNT; ++i)
            if (m.tss[t][i]) set_tss(t, i, s.tss[t][i]);
        if (m.tex[t]) set_texture(t, s.tex[t]);
    }
    for (DWORD t = 0; t < D3D_MAX_SAMPLERS; ++t)
        for (DWORD i = 0; i < D3D_SAMPLERSTATE_COUNT; ++i)
            if (m.samp[t][i]) set_samp(t, i, s.samp[t][i]);
    for (int i = 0; i < XF_COUNT; ++i)
        if (m.xf[i]) set_transform(i, s.xf[i]);
    if (m.material) set_material(s.material);
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (m.light[i]) set_light(i, s.light[i]);
        if (m.light_on[i]) set_light_on(i, s.light_on[i]);
    }
    if (m.fvf) set_fvf(s.fvf);
    if (m.stream) set_stream(s.stream, s.stream_offset, s.stream_stride);
    if (m.indices) set_indices(s.indices);
    if (m.viewport) set_viewport(s.viewport);
}

void Device::capture_block(StateBlock& b) {
    const StateMask& m = b.mask;
    StateSet& s = b.state;
    for (DWORD i = 0; i < D3D_RENDERSTATE_COUNT; ++i)
        if (m.rs[i]) s.rs[i] = st.rs[i];
    for (DWORD t = 0; t < D3D_MAX_TEXTURE_STAGES; ++t) {
        for (DWORD i = 0; i < D3D_TEXTURESTAGESTATE_COUNT; ++i)
            if (m.tss[t][i]) s.tss[t][i] = st.tss[t][i];
        if (m.tex[t] && s.tex[t] != st.tex[t]) {
            if (st.tex[t]) st.tex[t]->AddRef();
            if (s.tex[t]) s.tex[t]->Release();
            s.tex[t] = st.tex[t];
        }
    }
    for (DWORD t = 0; t < D3D_MAX_SAMPLERS; ++t)
        for (DWORD i = 0; i < D3D_SAMPLERSTATE_COUNT; ++i)
            if (m.samp[t][i]) s.samp[t][i] = st.samp[t][i];
    for (int i = 0; i < XF_COUNT; ++i)
        if (m.xf[i]) s.xf[i] = st.xf[i];
    if (m.material) s.material = st.material;
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (m.light[i]) s.light[i] = st.light[i];
        if (m.light_on[i]) s.light_on[i] = st.light_on[i];
    }
    if (m.fvf) s.fvf = st.fvf;
    if (m.stream) {
        if (s.stream != st.stream) {
            if (st.stream) st.stream->AddRef();
            if (s.stream) s.stream->Release();
            s.stream = st.stream;
        }
        s.stream_offset = st.stream_offset;
        s.stream_stride = st.stream_stride;
    }
    if (m.indices && s.indices != st.indices) {
        if (st.indices) st.indices->AddRef();
        if (s.indices) s.indices->Release();
        s.indices = st.indices;
    }
    if (m.viewport) s.viewport = st.viewport;
}

// --- the public setters: recorded while a block is being recorded ----------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= D3D_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.rs[state] = value;
        recording->mask.rs[state] = true;
        return D3D_OK;
    }
    set_rs(state, value);
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (state >= D3D_RENDERSTATE_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = st.rs[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.tss[stage][type] = value;
        recording->mask.tss[stage][type] = true;
        return D3D_OK;
    }
    set_tss(stage, type, value);
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = st.tss[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.samp[sampler][type] = value;
        recording->mask.samp[sampler][type] = true;
        return D3D_OK;
    }
    set_samp(sampler, type, value);
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = st.samp[sampler][type];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (stage >= D3D_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
    auto* t = static_cast<Texture*>(texture);
    if (recording) {
        if (recording->state.tex[stage] != t) {
            if (t) t->AddRef();
            if (recording->state.tex[stage]) recording->state.tex[stage]->Release();
            recording->state.tex[stage] = t;
        }
        recording->mask.tex[stage] = true;
        return D3D_OK;
    }
    set_texture(stage, t);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    if (stage >= D3D_MAX_TEXTURE_STAGES || !texture) return D3DERR_INVALIDCALL;
    *texture = st.tex[stage];
    if (st.tex[stage]) st.tex[stage]->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    int slot = transform_slot(state);
    if (slot < 0 || !matrix) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.xf[slot] = *matrix;
        recording->mask.xf[slot] = true;
        return D3D_OK;
    }
    set_transform(slot, *matrix);
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    int slot = transform_slot(state);
    if (slot < 0 || !matrix) return D3DERR_INVALIDCALL;
    *matrix = st.xf[slot];
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.viewport = *viewport;
        recording->mask.viewport = true;
        return D3D_OK;
    }
    set_viewport(*viewport);
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = st.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.material = *material;
        recording->mask.material = true;
        return D3D_OK;
    }
    set_material(*material);
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = st.material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
    if (index >= D3D_MAX_LIGHTS || !light) return D3DERR_INVALIDCALL;
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.light[index] = *light;
        recording->mask.light[index] = true;
        return D3D_OK;
    }
    set_light(index, *light);
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
    if (index >= D3D_MAX_LIGHTS || !light) return D3DERR_INVALIDCALL;
    *light = st.light[index];
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
    if (index >= D3D_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    if (recording) {
        recording->state.light_on[index] = enable ? TRUE : FALSE;
        recording->mask.light_on[index] = true;
        return D3D_OK;
    }
    set_light_on(index, enable);
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
    if (recording) {
        recording->state.fvf = fvf;
        recording->mask.fvf = true;
        return D3D_OK;
    }
    set_fvf(fvf);
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = st.fvf;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(void* shader) {
    if (shader) return D3DERR_INVALIDCALL;
    if (recording) recording->mask.vshader = true;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    if (stream != 0) return D3DERR_INVALIDCALL;
    auto* vb = static_cast<VertexBuffer*>(buffer);
    if (recording) {
        StateSet& s = recording->state;
        if (s.stream != vb) {
            if (vb) vb->AddRef();
            if (s.stream) s.stream->Release();
            s.stream = vb;
        }
        s.stream_offset = offset;
        s.stream_stride = stride;
        recording->mask.stream = true;
        return D3D_OK;
    }
    set_stream(vb, offset, stride);
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
    auto* ib = static_cast<IndexBuffer*>(buffer);
    if (recording) {
        StateSet& s = recording->state;
        if (s.indices != ib) {
            if (ib) ib->AddRef();
            if (s.indices) s.indices->Release();
            s.indices = ib;
        }
        recording->mask.indices = true;
        return D3D_OK;
    }
    set_indices(ib);
    return D3D_OK;
}

// --- state blocks ------------------------------------------------------------------------

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
    if (!block) return D3DERR_INVALIDCALL;
    *block = nullptr;
    if (recording || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
    auto* b = new StateBlock;
    resource_link(this, b);
    StateMask& m = b->mask;
    const bool all = type == D3DSBT_ALL, pixel = type == D3DSBT_PIXELSTATE, vertex = type == D3DSBT_VERTEXSTATE;
    for (bool& x : m.rs) x = true;
    for (auto& t : m.tss)
        for (bool& x : t) x = all || pixel;
    if (vertex)
        for (auto& t : m.tss) t[D3DTSS_TEXCOORDINDEX] = t[D3DTSS_TEXTURETRANSFORMFLAGS] = true;
    for (auto& t : m.samp)
        for (bool& x : t) x = all || pixel;
    for (bool& x : m.tex) x = all;
    for (bool& x : m.xf) x = all;
    m.material = all;
    for (bool& x : m.light) x = all || vertex;
    for (bool& x : m.light_on) x = all || vertex;
    m.fvf = all || vertex;
    m.stream = m.indices = m.viewport = all;
    m.vshader = all || vertex;
    state_defaults(b->state, bb_width, bb_height, auto_depth);
    capture_block(*b);
    *block = b;
    return D3D_OK;
}

HRESULT Device::BeginStateBlock() {
    if (recording) return D3DERR_INVALIDCALL;
    auto* b = new StateBlock;
    resource_link(this, b);
    state_defaults(b->state, bb_width, bb_height, auto_depth);
    recording = b;
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block) {
    if (!block) return D3DERR_INVALIDCALL;
    *block = nullptr;
    if (!recording) return D3DERR_INVALIDCALL;
    *block = recording;
    recording = nullptr;
    return D3D_OK;
}

// --- resources ------------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = format_info(format);
    if (!info || width == 0 || height == 0 || width > 8192 || height > 8192) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    UINT full = 1;
    for (UINT m = std::max(width, height); m > 1; m >>= 1) ++full;
    if (levels == 0 || levels > full) levels = (levels == 0) ? full : full;
    auto* t = new Texture;
    t->width = width;
    t->height = height;
    t->levels = levels;
    t->usage = usage;
    t->format = format;
    t->pool = pool;
    t->info = info;
    t->shadow.resize(levels);
    t->shadow_valid.assign(levels, false);
    t->surfaces.assign(levels, nullptr);
    glGenTextures(1, &t->name);
    bind_unit_texture(8, t->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info->swizzle);
    for (UINT l = 0; l < levels; ++l)
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), info->internal, static_cast<GLsizei>(std::max(1u, width >> l)),
                     static_cast<GLsizei>(std::max(1u, height >> l)), 0, info->format, info->type, nullptr);
    resource_link(this, t);
    *texture = t;
    return D3D_OK;
}

static HRESULT make_buffer(Device* d, Buffer* b, UINT length, DWORD usage) {
    b->size = length;
    b->usage = usage;
    glGenBuffers(1, &b->name);
    buffer_bind_copy(b->name);
    glBufferData(GL_COPY_WRITE_BUFFER, length, nullptr, (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    resource_link(d, b);
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* shared) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
    auto* b = new VertexBuffer;
    b->fvf = fvf;
    make_buffer(this, b, length, usage);
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || length > (1u << 30) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    auto* b = new IndexBuffer;
    b->format = format;
    make_buffer(this, b, length, usage);
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::EvictManagedResources() { return D3D_OK; }

// --- targets -------------------------------------------------------------------------------

GLuint Device::depth_buffer_for(UINT w, UINT h) {
    std::uint32_t k = (w << 16) | h;
    for (auto& e : depth_buffers)
        if (e.first == k) return e.second;
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    depth_buffers.emplace_back(k, rb);
    return rb;
}

bool Device::ensure_fbo(Surface* s) {
    if (s->fbo) return true;
    glGenFramebuffers(1, &s->fbo);
    bind_fbo(s->fbo);
    GLuint colour = s->container ? s->container->name : s->colour_rb;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, static_cast<GLint>(s->level));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depth_buffer_for(s->width, s->height));
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "device: render target %ux%u is incomplete\n", s->width, s->height);
        return false;
    }
    return true;
}

void Device::bind_fbo(GLuint fbo) {
    if (bound_fbo == fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    bound_fbo = fbo;
}

void Device::touch_target() {
    Texture* t = target->container;
    if (!t) return;
    t->shadow_valid[target->level] = false;
    if (t->levels > 1 && (t->usage & D3DUSAGE_AUTOGENMIPMAP)) t->mips_dirty = true;
}

bool Device::target_has_alpha() const {
    const FormatInfo* fi = format_info(target->format);
    return fi && fi->alpha;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    if (index != 0 || !surface) return D3DERR_INVALIDCALL;
    auto* s = static_cast<Surface*>(surface);
    if (s->container && !(s->container->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (!ensure_fbo(s)) return D3DERR_INVALIDCALL;
    if (s != target) {
        s->AddRef();
        if (target) {
            if (target->container && target->container->levels > 1) target->container->mips_dirty = true;
            if (target->container) std::fill(target->container->shadow_valid.begin(), target->container->shadow_valid.end(), false);
            target->Release();
        }
        if (bool(format_info(s->format)->alpha) != (target && target_has_alpha())) raster_dirty = true;
        target = s;
    }
    bind_fbo(s->fbo);
    raster_dirty = true;
    D3DVIEWPORT9 v = {0, 0, s->width, s->height, 0.f, 1.f};
    viewport_dirty = true;
    set_viewport(v);
    ++version[UG_VIEWPORT];
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    if (index != 0 || !surface) return D3DERR_INVALIDCALL;
    *surface = target;
    if (target) target->AddRef();
    return target ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::BeginScene() {
    if (in_scene) return D3DERR_INVALIDCALL;
    in_scene = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!in_scene) return D3DERR_INVALIDCALL;
    in_scene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
    if (!target) return D3DERR_INVALIDCALL;
    bind_fbo(target->fbo);
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) {
        bits |= GL_COLOR_BUFFER_BIT;
        float c[4];
        colour4(colour, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.colour_mask = 0xFFFFFFFF;
        raster_dirty = true;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        bits |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(std::clamp(z, 0.f, 1.f));
        glDepthMask(GL_TRUE);
        gl.depth_write = -1;
        raster_dirty = true;
    }
    if (flags & D3DCLEAR_STENCIL) {
        bits |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(stencil));
        glStencilMask(0xFF);
    }
    if (!bits) return D3D_OK;
    touch_target();
    // The viewport bounds the clear; targets are stored top row first.
    const D3DVIEWPORT9& v = st.viewport;
    auto clear_box = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        x1 = std::max<LONG>(x1, static_cast<LONG>(v.X));
        y1 = std::max<LONG>(y1, static_cast<LONG>(v.Y));
        x2 = std::min<LONG>(x2, static_cast<LONG>(v.X + v.Width));
        y2 = std::min<LONG>(y2, static_cast<LONG>(v.Y + v.Height));
        x2 = std::min<LONG>(x2, static_cast<LONG>(target->width));
        y2 = std::min<LONG>(y2, static_cast<LONG>(target->height));
        if (x2 <= x1 || y2 <= y1) return;
        glScissor(x1, y1, x2 - x1, y2 - y1);
        glClear(bits);
    };
    glEnable(GL_SCISSOR_TEST);
    if (count == 0 || !rects) {
        clear_box(0, 0, static_cast<LONG>(target->width), static_cast<LONG>(target->height));
    } else {
        for (DWORD i = 0; i < count; ++i) clear_box(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    glDisable(GL_SCISSOR_TEST);
    return D3D_OK;
}

// --- drawing ---------------------------------------------------------------------------------

void Device::bind_unit_texture(int unit, GLuint name) {
    if (active_unit != unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        active_unit = unit;
    }
    if (unit < static_cast<int>(D3D_MAX_TEXTURE_STAGES)) {
        if (bound_tex[unit] == name) return;
        bound_tex[unit] = name;
    }
    glBindTexture(GL_TEXTURE_2D, name);
}

void Device::update_derived_xforms() {
    mat_mul(&st.xf[XF_WORLD].m[0][0], &st.xf[XF_VIEW].m[0][0], wv);
    mat_mul(wv, &st.xf[XF_PROJ].m[0][0], wvp);
    // Normal matrix: inverse transpose of the upper 3x3 of world-view.
    const float a = wv[0], b = wv[1], c = wv[2], d = wv[4], e = wv[5], f = wv[6], g = wv[8], h = wv[9], i = wv[10];
    float co[9] = {e * i - f * h, -(d * i - f * g), d * h - e * g, -(b * i - c * h), a * i - c * g,
                   -(a * h - b * g), b * f - c * e, -(a * f - c * d), a * e - b * d};
    float det = a * co[0] + b * co[1] + c * co[2];
    float inv_det = (std::fabs(det) > 1e-30f) ? 1.f / det : 0.f;
    // co is the cofactor matrix = det * inverse^T (row-major); uploaded as is it
    // becomes its transpose in GLSL, which is the inverse: N = inverse * n works
    // out to n * inverse^T for row vectors.
    for (int k = 0; k < 9; ++k) nmat[k] = co[k] * inv_det;
    derived_xform_dirty = false;
    ++version[UG_XFORM];
}

void Device::update_lights() {
    const float* v = &st.xf[XF_VIEW].m[0][0];
    int n = 0;
    light_types = 0;
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (!st.light_on[i]) continue;
        const D3DLIGHT9& l = st.light[i];
        const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
        l_pos[n * 3 + 0] = px * v[0] + py * v[4] + pz * v[8] + v[12];
        l_pos[n * 3 + 1] = px * v[1] + py * v[5] + pz * v[9] + v[13];
        l_pos[n * 3 + 2] = px * v[2] + py * v[6] + pz * v[10] + v[14];
        const float dx = l.Direction.x, dy = l.Direction.y, dz = l.Direction.z;
        float ex = dx * v[0] + dy * v[4] + dz * v[8], ey = dx * v[1] + dy * v[5] + dz * v[9],
              ez = dx * v[2] + dy * v[6] + dz * v[10];
        float len = std::sqrt(ex * ex + ey * ey + ez * ez);
        if (len > 0) ex /= len, ey /= len, ez /= len;
        l_dir[n * 3 + 0] = ex;
        l_dir[n * 3 + 1] = ey;
        l_dir[n * 3 + 2] = ez;
        auto put = [&](float* dst, const D3DCOLORVALUE& c) {
            dst[n * 4 + 0] = c.r;
            dst[n * 4 + 1] = c.g;
            dst[n * 4 + 2] = c.b;
            dst[n * 4 + 3] = c.a;
        };
        put(l_dif, l.Diffuse);
        put(l_amb, l.Ambient);
        put(l_spec, l.Specular);
        l_att[n * 4 + 0] = l.Attenuation0;
        l_att[n * 4 + 1] = l.Attenuation1;
        l_att[n * 4 + 2] = l.Attenuation2;
        l_att[n * 4 + 3] = l.Range;
        l_spot[n * 4 + 0] = std::cos(l.Theta * 0.5f);
        l_spot[n * 4 + 1] = std::cos(l.Phi * 0.5f);
        l_spot[n * 4 + 2] = l.Falloff;
        l_spot[n * 4 + 3] = 0.f;
        light_types |= (static_cast<std::uint32_t>(l.Type) & 3u) << (2 * n);
        ++n;
    }
    light_count = n;
    lights_dirty = false;
    ++version[UG_LIGHTS];
}

void Device::update_program() {
    if (lights_dirty) update_lights();
    FfpKey k{};
    const DWORD fvf = st.fvf;
    const FvfLayout lay = fvf_layout(fvf);
    const DWORD* rs = st.rs;
    std::uint32_t g = 0;
    const bool has_normal = lay.normal >= 0 && !lay.rhw;
    if (has_normal) g |= key::HAS_NORMAL;
    if (lay.diffuse >= 0) g |= key::HAS_DIFFUSE;
    if (lay.specular >= 0) g |= key::HAS_SPECULAR;
    if (lay.rhw) g |= key::RHW;
    const bool lighting = rs[D3DRS_LIGHTING] && has_normal;
    if (lighting) {
        g |= key::LIGHTING;
        if (rs[D3DRS_LOCALVIEWER]) g |= key::LOCALVIEWER;
        auto src = [&](DWORD v) -> std::uint32_t {
            if (!rs[D3DRS_COLORVERTEX]) return 0;
            if (v == D3DMCS_COLOR1 && lay.diffuse >= 0) return 1;
            if (v == D3DMCS_COLOR2 && lay.specular >= 0) return 2;
            return 0;
        };
        g |= src(rs[D3DRS_DIFFUSEMATERIALSOURCE]) << key::DIFSRC_SHIFT;
        g |= src(rs[D3DRS_AMBIENTMATERIALSOURCE]) << key::AMBSRC_SHIFT;
        g |= src(rs[D3DRS_SPECULARMATERIALSOURCE]) << key::SPECSRC_SHIFT;
        g |= src(rs[D3DRS_EMISSIVEMATERIALSOURCE]) << key::EMISRC_SHIFT;
        k.w[1] = static_cast<std::uint32_t>(light_count) | (light_types << key::LIGHTTYPE_SHIFT);
    }
    if (rs[D3DRS_SPECULARENABLE]) g |= key::SPECULAR_ON;
    if (rs[D3DRS_NORMALIZENORMALS]) g |= key::NORMALIZE;
    if (rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT) g |= key::FLAT;
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
        g |= key::ALPHATEST;
        g |= (rs[D3DRS_ALPHAFUNC] & 15u) << key::ALPHAFUNC_SHIFT;
    }
    g |= static_cast<std::uint32_t>(lay.tex_count) << key::TEXCOUNT_SHIFT;
    if (rs[D3DRS_FOGENABLE]) {
        DWORD mode = rs[D3DRS_FOGTABLEMODE];
        bool table = mode != D3DFOG_NONE;
        if (!table) mode = rs[D3DRS_FOGVERTEXMODE];
        if (mode >= 1 && mode <= 3) {
            g |= mode << key::FOGMODE_SHIFT;
            if (!table || !is_identity_affine(st.xf[XF_PROJ])) g |= key::WFOG;
        }
    }
    k.w[0] = g;
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) {
        const DWORD* t = st.tss[s];
        DWORD cop = t[D3DTSS_COLOROP];
        if (cop == D3DTOP_DISABLE || cop < 1 || cop > D3DTOP_BLENDCURRENTALPHA) break;
        DWORD aop = t[D3DTSS_ALPHAOP];
        if (aop < 1 || aop > D3DTOP_BLENDCURRENTALPHA) aop = D3DTOP_DISABLE;
        auto reads = [](DWORD a) { return (a & 15) == D3DTA_TEXTURE; };
        auto op_reads = [&](DWORD op, DWORD a1, DWORD a2) {
            if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
            if (op == D3DTOP_SELECTARG1) return reads(a1);
            if (op == D3DTOP_SELECTARG2) return reads(a2);
            return reads(a1) || reads(a2);
        };
        // Without a texture, a colour or alpha operation that reads it passes CURRENT on.
        const bool skip_colour = !st.tex[s] && op_reads(cop, t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2]);
        const bool skip_alpha =
            !st.tex[s] && aop != D3DTOP_DISABLE && op_reads(aop, t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2]);
        DWORD tci = t[D3DTSS_TEXCOORDINDEX];
        DWORD ci = tci & 0xFFFF, gen = (tci >> 16) & 7;
        if (ci > 7) ci = 7;
        DWORD ttf = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        DWORD count = ttf & 7;
        if (count > 4) count = 0;
        DWORD size = (ci < static_cast<DWORD>(lay.tex_count)) ? static_cast<DWORD>(lay.tex_size[ci]) : 2;
        k.w[2 + 2 * s] = (cop & 31) | ((t[D3DTSS_COLORARG1] & 63) << 5) | ((t[D3DTSS_COLORARG2] & 63) << 11) |
                         ((aop & 31) << 17) | ((t[D3DTSS_ALPHAARG1] & 63) << 22) | (1u << 29) |
                         (skip_colour ? (1u << 30) : 0u) | (skip_alpha ? (1u << 31) : 0u);
        k.w[3 + 2 * s] = (t[D3DTSS_ALPHAARG2] & 63) | (ci << 6) | (gen << 9) | (count << 12) |
                         ((ttf & D3DTTFF_PROJECTED) ? (1u << 15) : 0u) | (size << 16);
    }
    ffp_dirty = false;
    if (key_valid && k == current_key) return;
    current_key = k;
    key_valid = true;
    auto it = programs.find(k);
    if (it == programs.end()) {
        FfpProgram p;
        if (!ffp_build(k, p)) p.program = 0;
        it = programs.emplace(k, p).first;
    }
    program = it->second.program ? &it->second : nullptr;
    if (program) glUseProgram(program->program);
}

void Device::update_uniforms() {
    FfpProgram& p = *program;
    if (p.version[UG_XFORM] != version[UG_XFORM]) {
        glUniformMatrix4fv(p.u_wvp, 1, GL_FALSE, wvp);
        if (p.u_wv >= 0) glUniformMatrix4fv(p.u_wv, 1, GL_FALSE, wv);
        if (p.u_nmat >= 0) glUniformMatrix3fv(p.u_nmat, 1, GL_FALSE, nmat);
        p.version[UG_XFORM] = version[UG_XFORM];
    }
    if (p.version[UG_TEXMAT] != version[UG_TEXMAT]) {
        if (p.u_texmat >= 0) glUniformMatrix4fv(p.u_texmat, 8, GL_FALSE, &st.xf[XF_TEX0].m[0][0]);
        p.version[UG_TEXMAT] = version[UG_TEXMAT];
    }
    if (p.version[UG_LIGHTS] != version[UG_LIGHTS]) {
        if (p.u_lpos >= 0 && light_count > 0) {
            glUniform3fv(p.u_lpos, light_count, l_pos);
            glUniform3fv(p.u_ldir, light_count, l_dir);
            glUniform4fv(p.u_ldif, light_count, l_dif);
            glUniform4fv(p.u_lamb, light_count, l_amb);
            glUniform4fv(p.u_lspec, light_count, l_spec);
            glUniform4fv(p.u_latt, light_count, l_att);
            glUniform4fv(p.u_lspot, light_count, l_spot);
        } else if (light_count > 0) {
            // Some arrays may be unused by this program; set those that are.
            if (p.u_ldir >= 0) glUniform3fv(p.u_ldir, light_count, l_dir);
            if (p.u_ldif >= 0) glUniform4fv(p.u_ldif, light_count, l_dif);
            if (p.u_lamb >= 0) glUniform4fv(p.u_lamb, light_count, l_amb);
            if (p.u_lspec >= 0) glUniform4fv(p.u_lspec, light_count, l_spec);
        }
        p.version[UG_LIGHTS] = version[UG_LIGHTS];
    }
    if (p.version[UG_MATERIAL] != version[UG_MATERIAL]) {
        if (p.u_mdif >= 0) glUniform4fv(p.u_mdif, 1, &st.material.Diffuse.r);
        if (p.u_mamb >= 0) glUniform4fv(p.u_mamb, 1, &st.material.Ambient.r);
        if (p.u_mspec >= 0) glUniform4fv(p.u_mspec, 1, &st.material.Specular.r);
        if (p.u_memis >= 0) glUniform4fv(p.u_memis, 1, &st.material.Emissive.r);
        if (p.u_mpower >= 0) glUniform1f(p.u_mpower, st.material.Power);
        if (p.u_gamb >= 0) {
            float c[4];
            colour4(st.rs[D3DRS_AMBIENT], c);
            glUniform4fv(p.u_gamb, 1, c);
        }
        p.version[UG_MATERIAL] = version[UG_MATERIAL];
    }
    if (p.version[UG_FRAG] != version[UG_FRAG]) {
        float c[4];
        colour4(st.rs[D3DRS_TEXTUREFACTOR], c);
        glUniform4fv(p.u_tfactor, 1, c);
        if (p.u_fog >= 0)
            glUniform4f(p.u_fog, f_of(st.rs[D3DRS_FOGSTART]), f_of(st.rs[D3DRS_FOGEND]), f_of(st.rs[D3DRS_FOGDENSITY]), 0.f);
        if (p.u_fogcolour >= 0) {
            colour4(st.rs[D3DRS_FOGCOLOR], c);
            glUniform3fv(p.u_fogcolour, 1, c);
        }
        if (p.u_alpharef >= 0) glUniform1f(p.u_alpharef, static_cast<float>(st.rs[D3DRS_ALPHAREF] & 255));
        p.version[UG_FRAG] = version[UG_FRAG];
    }
    if (p.version[UG_VIEWPORT] != version[UG_VIEWPORT]) {
        const D3DVIEWPORT9& v = st.viewport;
        float w = v.Width ? static_cast<float>(v.Width) : 1.f, h = v.Height ? static_cast<float>(v.Height) : 1.f;
        glUniform4f(p.u_posfix, 1.f / w, 1.f / h, 0.f, 0.f);
        if (p.u_vp >= 0) glUniform4f(p.u_vp, static_cast<float>(v.X), static_cast<float>(v.Y), w, h);
        p.version[UG_VIEWPORT] = version[UG_VIEWPORT];
    }
}

void Device::update_raster() {
    const DWORD* rs = st.rs;
    int depth_test = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    if (gl.depth_test != depth_test) {
        depth_test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        gl.depth_test = depth_test;
    }
    GLenum func = gl_cmp(rs[D3DRS_ZFUNC]);
    if (gl.depth_func != func) {
        glDepthFunc(func);
        gl.depth_func = func;
    }
    int depth_write = rs[D3DRS_ZWRITEENABLE] ? 1 : 0;
    if (gl.depth_write != depth_write) {
        glDepthMask(depth_write ? GL_TRUE : GL_FALSE);
        gl.depth_write = depth_write;
    }
    int blend = rs[D3DRS_ALPHABLENDENABLE] ? 1 : 0;
    if (gl.blend != blend) {
        blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        gl.blend = blend;
    }
    if (blend) {
        const bool dest_alpha = target_has_alpha();
        GLenum src = gl_blend(rs[D3DRS_SRCBLEND], dest_alpha), dst = gl_blend(rs[D3DRS_DESTBLEND], dest_alpha);
        if (gl.src != src || gl.dst != dst) {
            glBlendFunc(src, dst);
            gl.src = src;
            gl.dst = dst;
        }
        GLenum eq = GL_FUNC_ADD;
        switch (rs[D3DRS_BLENDOP]) {
            case D3DBLENDOP_SUBTRACT: eq = GL_FUNC_SUBTRACT; break;
            case D3DBLENDOP_REVSUBTRACT: eq = GL_FUNC_REVERSE_SUBTRACT; break;
            case 4: eq = GL_MIN; break;
            case 5: eq = GL_MAX; break;
            default: break;
        }
        if (gl.eq != eq) {
            glBlendEquation(eq);
            gl.eq = eq;
        }
    }
    // Front faces are clockwise on screen; targets are stored upside down, so
    // they are counter-clockwise for GL (glFrontFace(GL_CCW) is set once).
    int cull = rs[D3DRS_CULLMODE] == D3DCULL_NONE ? 0 : 1;
    if (gl.cull != cull) {
        cull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
        gl.cull = cull;
    }
    if (cull) {
        GLenum face = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
        if (gl.cull_face != face) {
            glCullFace(face);
            gl.cull_face = face;
        }
    }
    DWORD mask = rs[D3DRS_COLORWRITEENABLE] & 15;
    if (gl.colour_mask != mask) {
        glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
        gl.colour_mask = mask;
    }
    int fill = static_cast<int>(rs[D3DRS_FILLMODE]);
    if (gl.fill != fill) {
        glPolygonMode(GL_FRONT_AND_BACK, fill == 1 ? GL_POINT : fill == 2 ? GL_LINE : GL_FILL);
        gl.fill = fill;
    }
    raster_dirty = false;
}

void Device::update_vao() {
    const DWORD fvf = st.fvf;
    if (!vao || vao->fvf != fvf) {
        vao = nullptr;
        for (VaoEntry& e : vaos)
            if (e.fvf == fvf) vao = &e;
        if (!vao) {
            if (vaos.size() == vaos.capacity()) {
                // Entries are referenced by pointer; the table is reserved up front.
                vao = &vaos.back();
            } else {
                vaos.push_back(VaoEntry{});
                vao = &vaos.back();
            }
            if (vao->vao) glDeleteVertexArrays(1, &vao->vao);
            *vao = VaoEntry{};
            vao->fvf = fvf;
            glGenVertexArrays(1, &vao->vao);
        }
        glBindVertexArray(vao->vao);
    }
    VertexBuffer* vb = st.stream;
    const UINT stride = st.stream_stride;
    if (!vao->set || vao->vb != vb->name || vao->offset != st.stream_offset || vao->stride != stride) {
        glBindBuffer(GL_ARRAY_BUFFER, vb->name);
        bound_array_buffer = vb->name;
        const FvfLayout lay = fvf_layout(fvf);
        auto ptr = [&](UINT off) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(st.stream_offset + off)); };
        const GLsizei s = static_cast<GLsizei>(stride);
        if (!vao->set) {
            for (GLuint i = 0; i < 13; ++i) glDisableVertexAttribArray(i);
            glEnableVertexAttribArray(0);
            if (lay.normal >= 0) glEnableVertexAttribArray(1);
            if (lay.diffuse >= 0) glEnableVertexAttribArray(2);
            if (lay.specular >= 0) glEnableVertexAttribArray(3);
            for (int i = 0; i < lay.tex_count; ++i) glEnableVertexAttribArray(5 + static_cast<GLuint>(i));
        }
        glVertexAttribPointer(0, lay.rhw ? 4 : 3, GL_FLOAT, GL_FALSE, s, ptr(0));
        if (lay.normal >= 0) glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, s, ptr(static_cast<UINT>(lay.normal)));
        if (lay.diffuse >= 0) glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, s, ptr(static_cast<UINT>(lay.diffuse)));
        if (lay.specular >= 0) glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, s, ptr(static_cast<UINT>(lay.specular)));
        for (int i = 0; i < lay.tex_count; ++i)
            glVertexAttribPointer(5 + static_cast<GLuint>(i), lay.tex_size[i], GL_FLOAT, GL_FALSE, s,
                                  ptr(static_cast<UINT>(lay.tex[i])));
        vao->vb = vb->name;
        vao->offset = st.stream_offset;
        vao->stride = stride;
        vao->set = true;
    }
}

bool Device::prepare_draw() {
    if (!st.stream || !st.stream->name || st.stream->locked || !target) return false;
    if (st.stream_stride == 0) return false;
    if (derived_xform_dirty) update_derived_xforms();
    if (lights_dirty) update_lights();
    if (ffp_dirty) update_program();
    if (!program) return false;
    update_vao();
    update_uniforms();
    if (raster_dirty) update_raster();
    if (viewport_dirty) {
        const D3DVIEWPORT9& v = st.viewport;
        glViewport(static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLsizei>(v.Width),
                   static_cast<GLsizei>(v.Height));
        glDepthRange(v.MinZ, v.MaxZ);
        viewport_dirty = false;
    }
    bind_fbo(target->fbo);
    touch_target();
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) {
        Texture* t = st.tex[s];
        if (t == target->container && t) {
            // Sampling the target being drawn: leave the stage unbound.
            bind_unit_texture(static_cast<int>(s), 0);
            continue;
        }
        if (t && t->mips_dirty) t->GenerateMipSubLevels();
        if (tex_dirty) bind_unit_texture(static_cast<int>(s), t ? t->name : 0);
        if (sampler_dirty[s]) {
            const DWORD* p = st.samp[s];
            GLuint smp = samplers[s];
            const bool mag_linear = p[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
            const bool min_linear = p[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
            GLint min;
            switch (p[D3DSAMP_MIPFILTER]) {
                case D3DTEXF_POINT: min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
                case D3DTEXF_LINEAR:
                case D3DTEXF_ANISOTROPIC: min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
                default: min = min_linear ? GL_LINEAR : GL_NEAREST; break;
            }
            glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
            glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, min);
            glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, gl_address(p[D3DSAMP_ADDRESSU]));
            glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, gl_address(p[D3DSAMP_ADDRESSV]));
            float border[4];
            colour4(p[D3DSAMP_BORDERCOLOR], border);
            glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
            glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, f_of(p[D3DSAMP_MIPMAPLODBIAS]));
            glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, static_cast<float>(p[D3DSAMP_MAXMIPLEVEL]));
            sampler_dirty[s] = false;
        }
    }
    tex_dirty = false;
    return true;
}

static GLenum gl_mode(D3DPRIMITIVETYPE type, UINT prims, GLsizei& count) {
    switch (type) {
        case D3DPT_POINTLIST: count = static_cast<GLsizei>(prims); return GL_POINTS;
        case D3DPT_LINELIST: count = static_cast<GLsizei>(prims * 2); return GL_LINES;
        case D3DPT_LINESTRIP: count = static_cast<GLsizei>(prims + 1); return GL_LINE_STRIP;
        case D3DPT_TRIANGLELIST: count = static_cast<GLsizei>(prims * 3); return GL_TRIANGLES;
        case D3DPT_TRIANGLESTRIP: count = static_cast<GLsizei>(prims + 2); return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN: count = static_cast<GLsizei>(prims + 2); return GL_TRIANGLE_FAN;
        default: count = 0; return GL_POINTS;
    }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) {
    if (primitive_count == 0) return D3D_OK;
    GLsizei count = 0;
    GLenum mode = gl_mode(type, primitive_count, count);
    if (count == 0 || primitive_count > (1u << 26)) return D3DERR_INVALIDCALL;
    if (!prepare_draw()) return D3DERR_INVALIDCALL;
    // Keep the draw inside the buffer.
    const std::uint64_t end = st.stream_offset +
                              (static_cast<std::uint64_t>(start_vertex) + static_cast<std::uint64_t>(count) - 1) * st.stream_stride +
                              fvf_layout(st.fvf).stride;
    if (end > st.stream->size) return D3DERR_INVALIDCALL;
    glDrawArrays(mode, static_cast<GLint>(start_vertex), count);
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT num_vertices,
                                     UINT start_index, UINT primitive_count) {
    if (primitive_count == 0) return D3D_OK;
    if (!st.indices || !st.indices->name || st.indices->locked) return D3DERR_INVALIDCALL;
    GLsizei count = 0;
    GLenum mode = gl_mode(type, primitive_count, count);
    if (count == 0 || primitive_count > (1u << 26)) return D3DERR_INVALIDCALL;
    const UINT isize = st.indices->format == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<std::uint64_t>(start_index) + static_cast<std::uint64_t>(count)) * isize > st.indices->size)
        return D3DERR_INVALIDCALL;
    if (!prepare_draw()) return D3DERR_INVALIDCALL;
    if (vao->ib != st.indices->name) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.indices->name);
        vao->ib = st.indices->name;
    }
    glDrawElementsBaseVertex(mode, count, isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start_index) * isize), base_vertex);
    return D3D_OK;
}

// --- presentation, life cycle -----------------------------------------------------------

HRESULT Device::Present(const RECT*, const RECT*, HWND, const void*) {
    if (lost || gl_context_lost(ctx)) {
        lost = true;
        return D3DERR_DEVICELOST;
    }
    if (target && target->container) {
        Texture* t = target->container;
        if (t->levels > 1) t->mips_dirty = true;
    }
    gl_context_swap(ctx, back_buffer->fbo, static_cast<int>(bb_width), static_cast<int>(bb_height));
    if (gl_context_windowed(ctx)) {
        bound_fbo = 0xFFFFFFFF;
        viewport_dirty = true;
        gl.colour_mask = 0xFFFFFFFF;
        raster_dirty = true;
        if (target) bind_fbo(target->fbo);
    }
    // At most one frame in flight.
    if (frame_fence) {
        glClientWaitSync(frame_fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        glDeleteSync(frame_fence);
    }
    frame_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (gl_context_lost(ctx)) {
        lost = true;
        return D3DERR_DEVICELOST;
    }
    return D3D_OK;
}

bool Device::init_gl() {
    init_rs_class();
    vaos.reserve(64);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glFrontFace(GL_CCW);
    glGenSamplers(static_cast<GLsizei>(D3D_MAX_SAMPLERS), samplers);
    for (GLuint i = 0; i < D3D_MAX_SAMPLERS; ++i) glBindSampler(i, samplers[i]);

    back_buffer = new Surface;
    back_buffer->device = this;
    back_buffer->refs = 0;
    back_buffer->width = bb_width;
    back_buffer->height = bb_height;
    back_buffer->format = bb_format;
    glGenTextures(1, &back_buffer->colour_rb);
    bind_unit_texture(8, back_buffer->colour_rb);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(bb_width), static_cast<GLsizei>(bb_height), 0,
                 GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (!ensure_fbo(back_buffer)) return false;
    state_defaults(st, bb_width, bb_height, auto_depth);
    target = back_buffer;
    back_buffer->refs = 1;  // the device's own hold as render target 0
    bind_fbo(back_buffer->fbo);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return glGetError() == GL_NO_ERROR;
}

void Device::destroy() {
    if (!ctx) return;
    gl_context_make_current(ctx);
    if (recording) {
        recording->Release();
        recording = nullptr;
    }
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) set_texture(s, nullptr);
    set_stream(nullptr, 0, 0);
    set_indices(nullptr);
    const ULONG own_hold = (target == back_buffer) ? 1 : 0;
    if (target && target != back_buffer) target->Release();
    target = nullptr;
    // Objects still referenced by the show lose their GL side and stay valid.
    while (resources) {
        Resource* r = resources;
        r->gl_free();
        resource_unlink(r);
    }
    back_buffer->gl_free();
    back_buffer->device = nullptr;
    back_buffer->refs -= std::min(back_buffer->refs, own_hold);
    if (back_buffer->refs == 0) delete back_buffer;  // else the last Release frees it
    back_buffer = nullptr;
    for (auto& e : programs)
        if (e.second.program) glDeleteProgram(e.second.program);
    programs.clear();
    for (VaoEntry& v : vaos)
        if (v.vao) glDeleteVertexArrays(1, &v.vao);
    vaos.clear();
    for (auto& d : depth_buffers) glDeleteRenderbuffers(1, &d.second);
    depth_buffers.clear();
    glDeleteSamplers(static_cast<GLsizei>(D3D_MAX_SAMPLERS), samplers);
    if (frame_fence) glDeleteSync(frame_fence);
    frame_fence = nullptr;
    gl_context_destroy(ctx);
    ctx = nullptr;
}

ULONG Device::Release() {
    if (refs == 0) return 0;
    ULONG r = --refs;
    if (r == 0) {
        destroy();
        delete this;
    }
    return r;
}

// --- the Direct3D object ---------------------------------------------------------------------

struct D3D9 final : IDirect3D9 {
    ULONG refs = 1;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        if (refs == 0) return 0;
        ULONG r = --refs;
        if (r == 0) delete this;
        return r;
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
        mode->Width = 640;
        mode->Height = 480;
        mode->RefreshRate = 60;
        mode->Format = D3DFMT_X8R8G8B8;
        if (SDL_WasInit(SDL_INIT_VIDEO)) {
            SDL_DisplayMode dm;
            if (SDL_GetDesktopDisplayMode(0, &dm) == 0) {
                mode->Width = static_cast<UINT>(dm.w);
                mode->Height = static_cast<UINT>(dm.h);
                mode->RefreshRate = static_cast<UINT>(dm.refresh_rate);
            }
        }
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter != D3DADAPTER_DEFAULT || !params) return D3DERR_INVALIDCALL;
        D3DFORMAT fmt = params->BackBufferFormat;
        if (fmt == D3DFMT_UNKNOWN) fmt = D3DFMT_X8R8G8B8;
        if (fmt != D3DFMT_X8R8G8B8 && fmt != D3DFMT_A8R8G8B8 && fmt != D3DFMT_X1R5G5B5 && fmt != D3DFMT_R5G6B5 &&
            fmt != D3DFMT_A1R5G5B5)
            return D3DERR_NOTAVAILABLE;
        if (refused_formats[fmt & 255]) return D3DERR_NOTAVAILABLE;
        UINT w = params->BackBufferWidth ? params->BackBufferWidth : 640;
        UINT h = params->BackBufferHeight ? params->BackBufferHeight : 480;
        if (w > 8192 || h > 8192) return D3DERR_INVALIDCALL;
        HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus_window;
        const UINT interval = params->PresentationInterval;
        GlContext* ctx = gl_context_create(window, interval != D3DPRESENT_INTERVAL_IMMEDIATE);
        if (!ctx) return D3DERR_NOTAVAILABLE;
        auto* d = new Device;
        d->ctx = ctx;
        d->bb_width = w;
        d->bb_height = h;
        d->bb_format = fmt;
        d->auto_depth = params->EnableAutoDepthStencil != FALSE;
        d->present_interval = interval;
        if (!d->init_gl()) {
            d->Release();
            return D3DERR_NOTAVAILABLE;
        }
        params->BackBufferWidth = w;
        params->BackBufferHeight = h;
        params->BackBufferFormat = fmt;
        *device = d;
        return D3D_OK;
    }
};

}  // namespace gldev

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
    if (sdk_version != D3D_SDK_VERSION) return nullptr;
    return new gldev::D3D9;
}

HRESULT device_read_back_buffer(IDirect3DDevice9* device, std::uint32_t* pixels) {
    if (!device || !pixels) return D3DERR_INVALIDCALL;
    auto* d = static_cast<gldev::Device*>(device);
    if (!d->ctx || !d->back_buffer) return D3DERR_INVALIDCALL;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->back_buffer->fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The back buffer is stored top row first, as the caller wants it.
    glReadPixels(0, 0, static_cast<GLsizei>(d->bb_width), static_cast<GLsizei>(d->bb_height), GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->bound_fbo == 0xFFFFFFFF ? 0 : d->bound_fbo);
    const gldev::FormatInfo* fi = gldev::format_info(d->bb_format);
    if (!fi || !fi->alpha) {
        const size_t n = static_cast<size_t>(d->bb_width) * d->bb_height;
        for (size_t i = 0; i < n; ++i) pixels[i] |= 0xFF000000u;
    }
    return D3D_OK;
}

const char* device_last_error() { return gldev::gl_context_last_error(); }

void device_refuse_format(D3DFORMAT format, bool refuse) { gldev::refused_formats[format & 255] = refuse; }
