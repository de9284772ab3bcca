// The device's state: defaults, setters with their dirty marks, recording
// into a state block, and state blocks.
#include <array>
#include <cstring>

#include "device/device.h"
#include "device/values.h"

namespace gldev {

namespace {

// What a change of each render state marks.
enum : unsigned char { RS_KEY = 1, RS_RASTER = 2, RS_PIXEL = 4, RS_MATERIAL = 8 };

// Builds at compile time the table that set_rs looks up. A state can be in several lists, so the
// bits are ORed together: one that is in both ffp::KEY_RENDER_STATES and the raster list carries
// RS_KEY | RS_RASTER, which is 3.
constexpr std::array<unsigned char, D3D_RENDERSTATE_COUNT> make_rs_class()
{
    // The zero fill matters beyond constexpr: a state in none of the lists keeps class 0, so
    // set_rs stores its value and marks nothing. A state that starts to affect drawing must be
    // added to a list here.
    std::array<unsigned char, D3D_RENDERSTATE_COUNT> c{};
    for (D3DRENDERSTATETYPE s : ffp::KEY_RENDER_STATES)
        c[s] |= RS_KEY;
    for (DWORD s : {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
                    D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_CULLMODE, D3DRS_COLORWRITEENABLE, D3DRS_FILLMODE})
        c[s] |= RS_RASTER;
    for (DWORD s :
         {D3DRS_TEXTUREFACTOR, D3DRS_FOGCOLOR, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_ALPHAREF})
        c[s] |= RS_PIXEL;
    c[D3DRS_AMBIENT] |= RS_MATERIAL;
    return c;
}
constexpr std::array<unsigned char, D3D_RENDERSTATE_COUNT> rs_class = make_rs_class();

}  // namespace

// Maps a D3D transform type to an index into StateSet::xf, or -1 for a type without a slot, which
// SetTransform and GetTransform turn into D3DERR_INVALIDCALL.
int transform_slot(D3DTRANSFORMSTATETYPE t)
{
    if (t == D3DTS_WORLD)
        return XF_WORLD;
    if (t == D3DTS_VIEW)
        return XF_VIEW;
    if (t == D3DTS_PROJECTION)
        return XF_PROJ;
    // The texture types are consecutive, so the distance from the first one picks the slot:
    // D3DTS_TEXTURE3 gives 3 + 3 = 6, and D3DTS_TEXTURE7 gives 10, the last slot below XF_COUNT.
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7)
        return XF_TEX0 + static_cast<int>(t - D3DTS_TEXTURE0);
    return -1;
}

// Writes straight into the set, with no dirty marks and no reference counting. The texture, stream
// and index pointers are overwritten without a Release, so the set passed in must not hold
// references; the state block callers pass a freshly made one.
void state_defaults(StateSet& s, UINT width, UINT height, bool auto_depth)
{
    // States not named below stay 0, so the whole array has defined content before anything
    // compares against it or copies from it.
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
    // D3D9 passes float render states as the bits of the float in a DWORD, so 1.0f is held as
    // 0x3F800000 and not as the integer 1.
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
        // Only stage 0 is active: it multiplies the texture colour by the current colour and takes
        // alpha from the texture alone. A disabled colour operation at stage 1 ends the cascade
        // there.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts with the coordinate set of its own number, so stage 2 reads set 2.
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
    for (auto& t : s.tex)
        t = nullptr;
    for (auto& m : s.xf)
        m = identity();
    s.material = D3DMATERIAL9{};
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        s.light[i] = D3DLIGHT9{};
        // A zeroed light would have type 0, below D3DLIGHT_POINT, which SetLight refuses. The
        // default is a white directional light shining along +z, switched off.
        s.light[i].Type = D3DLIGHT_DIRECTIONAL;
        s.light[i].Diffuse = {1, 1, 1, 0};
        s.light[i].Direction = {0, 0, 1};
        s.light_on[i] = FALSE;
    }
    s.fvf = 0;
    s.stream = nullptr;
    s.stream_offset = s.stream_stride = 0;
    s.indices = nullptr;
    // Covers the whole given size from its top left corner, with the full depth range 0 to 1.
    s.viewport = {0, 0, width, height, 0.f, 1.f};
}

// --- setters (the device's own state) ------------------------------------------------

void Device::set_rs(DWORD state, DWORD value)
{
    // The range test has to come first, as it guards the array read. Setting a value that is
    // already there marks nothing, so redundant calls cost no later work.
    if (state >= D3D_RENDERSTATE_COUNT || st.rs[state] == value)
        return;
    st.rs[state] = value;
    const unsigned char c = rs_class[state];
    if (c & RS_KEY)
        dirty.set(Dirty::program);
    if (c & RS_RASTER)
        dirty.set(Dirty::raster);
    // These states only change values handed to the shader, so the uniforms are marked and not the
    // program, unless the state also has RS_KEY.
    if (c & RS_PIXEL)
        uniforms_changed.set(Uniforms::pixel);
    if (c & RS_MATERIAL)
        uniforms_changed.set(Uniforms::material);
}

void Device::set_tss(DWORD stage, DWORD type, DWORD value)
{
    // No classes here as there are for render states: a change to any stage state marks the
    // program.
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT || st.tss[stage][type] == value)
        return;
    st.tss[stage][type] = value;
    dirty.set(Dirty::program);
}

void Device::set_samp(DWORD sampler, DWORD type, DWORD value)
{
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT || st.samp[sampler][type] == value)
        return;
    st.samp[sampler][type] = value;
    // The mark is per sampler, so changing one sampler leaves the others unmarked.
    dirty.set(dirty_sampler(sampler));
}

void Device::set_texture(DWORD stage, Texture* t)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES || st.tex[stage] == t)
        return;
    // The program is marked only when the stage goes from empty to bound or back. Replacing one
    // texture with another marks nothing here. The test needs the old pointer, so it must run
    // before swap_ref.
    if ((st.tex[stage] == nullptr) != (t == nullptr))
        dirty.set(Dirty::program);
    swap_ref(st.tex[stage], t);
}

// The slot is not checked here. Callers pass 0 to XF_COUNT - 1: SetTransform rejects -1 first, and
// state_transfer loops over the valid slots.
void Device::set_transform(int slot, const D3DMATRIX& m)
{
    if (std::memcmp(&st.xf[slot], &m, sizeof m) == 0)
        return;
    // For the projection, the program is marked only when the answer of is_identity_affine flips,
    // not for each new matrix. Both matrices are needed, so this comes before the store.
    if (slot == XF_PROJ && is_identity_affine(st.xf[slot]) != is_identity_affine(m))
        dirty.set(Dirty::program);
    st.xf[slot] = m;
    // Slots 0 to 2 are world, view and projection; the texture matrices from slot 3 up are marked
    // as uniforms below.
    if (slot <= XF_PROJ)
        dirty.set(Dirty::transforms);
    // D3D lights are given in world space, so a new view matrix changes where they lie relative to
    // the camera even though no light was set.
    if (slot == XF_VIEW)
        dirty.set(Dirty::lights);
    if (slot >= XF_TEX0)
        uniforms_changed.set(Uniforms::texture_matrices);
}

void Device::set_material(const D3DMATERIAL9& m)
{
    if (std::memcmp(&st.material, &m, sizeof m) == 0)
        return;
    st.material = m;
    uniforms_changed.set(Uniforms::material);
}

void Device::set_light(DWORD index, const D3DLIGHT9& l)
{
    if (std::memcmp(&st.light[index], &l, sizeof l) == 0)
        return;
    // The type of a light that is off does not mark the program. Turning light 2 from directional
    // to point while off marks only the lights; set_light_on marks the program when it is enabled
    // later. The old type is compared, so this precedes the store.
    if (st.light[index].Type != l.Type && st.light_on[index])
        dirty.set(Dirty::program);
    st.light[index] = l;
    dirty.set(Dirty::lights);
}

void Device::set_light_on(DWORD index, BOOL on)
{
    // Any nonzero BOOL becomes TRUE, so enabling with 5 a light that is already on compares equal
    // and marks nothing.
    on = on ? TRUE : FALSE;
    if (st.light_on[index] == on)
        return;
    st.light_on[index] = on;
    dirty.set(Dirty::lights);
    dirty.set(Dirty::program);
}

void Device::set_fvf(DWORD fvf)
{
    if (st.fvf == fvf)
        return;
    st.fvf = fvf;
    dirty.set(Dirty::program);
}

// Sets no dirty marks. Offset and stride are stored even when the buffer is the same, since
// swap_ref returns early only for the pointer. A null buffer unbinds and drops the old reference.
void Device::set_stream(VertexBuffer* vb, UINT offset, UINT stride)
{
    swap_ref(st.stream, vb);
    st.stream_offset = offset;
    st.stream_stride = stride;
}

void Device::set_indices(IndexBuffer* ib) { swap_ref(st.indices, ib); }

void Device::set_viewport(const D3DVIEWPORT9& v)
{
    if (std::memcmp(&st.viewport, &v, sizeof v) == 0)
        return;
    st.viewport = v;
    dirty.set(Dirty::viewport);
    uniforms_changed.set(Uniforms::viewport);
}

namespace {

// Hands every piece of state a mask holds from `from` to the setters of `to`
// (the device's own, or a state block's of the same names), in one fixed
// order. Applying a block (block to device) and capturing one (device to
// block) are both this walk, so the two cannot hold different pieces.
template <typename To> void state_transfer(const StateMask& m, const StateSet& from, To& to)
{
    for (DWORD i = 0; i < D3D_RENDERSTATE_COUNT; ++i)
        if (m.rs[i])
            to.set_rs(i, from.rs[i]);
    for (DWORD t = 0; t < D3D_MAX_TEXTURE_STAGES; ++t) {
        for (DWORD i = 0; i < D3D_TEXTURESTAGESTATE_COUNT; ++i)
            if (m.tss[t][i])
                to.set_tss(t, i, from.tss[t][i]);
        if (m.tex[t])
            to.set_texture(t, from.tex[t]);
    }
    for (DWORD t = 0; t < D3D_MAX_SAMPLERS; ++t)
        for (DWORD i = 0; i < D3D_SAMPLERSTATE_COUNT; ++i)
            if (m.samp[t][i])
                to.set_samp(t, i, from.samp[t][i]);
    for (int i = 0; i < XF_COUNT; ++i)
        if (m.xf[i])
            to.set_transform(i, from.xf[i]);
    if (m.material)
        to.set_material(from.material);
    // Whichever way a type change and an on/off change combine, the program gets marked: set_light
    // does it if the light was on, and set_light_on does it if the light is switched.
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (m.light[i])
            to.set_light(i, from.light[i]);
        if (m.light_on[i])
            to.set_light_on(i, from.light_on[i]);
    }
    if (m.fvf)
        to.set_fvf(from.fvf);
    // Buffer, offset and stride share one mask flag and always travel together.
    if (m.stream)
        to.set_stream(from.stream, from.stream_offset, from.stream_stride);
    if (m.indices)
        to.set_indices(from.indices);
    if (m.viewport)
        to.set_viewport(from.viewport);
}

}  // namespace

// The device's setters compare before storing, so the parts of the block that already match the
// device add no marks for the states that have them.
void Device::apply_block(const StateBlock& b) { state_transfer(b.mask, b.state, *this); }

// The block's setters mark what they set as held; the mask holds it already.
void Device::capture_block(StateBlock& b) { state_transfer(StateMask(b.mask), st, b); }

// --- the public setters: recorded while a block is being recorded ----------------------

// Every Set* call goes through here: to the block being recorded, or else to
// the device's own state. Both have setters of the same names.
template <typename Set> HRESULT Device::record_or_set(Set set)
{
    // The callable is a generic lambda compiled for both StateBlock and Device, so each needs a
    // setter that accepts the same arguments. While recording, the device's own state stays
    // untouched, and the Get* methods keep returning that state, not the recorded values.
    if (recording)
        set(*recording);
    else
        set(*this);
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // The check must be here and not only in Device::set_rs: StateBlock::set_rs indexes its arrays
    // unchecked. The same holds for the other indexed setters below.
    if (state >= D3D_RENDERSTATE_COUNT)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_rs(state, value); });
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (state >= D3D_RENDERSTATE_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = st.rs[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_tss(stage, type, value); });
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES || type >= D3D_TEXTURESTAGESTATE_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = st.tss[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_samp(sampler, type, value); });
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    if (sampler >= D3D_MAX_SAMPLERS || type >= D3D_SAMPLERSTATE_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = st.samp[sampler][type];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES)
        return D3DERR_INVALIDCALL;
    // The cast assumes that the object is one of this library's Texture objects. Null stays null
    // and unbinds the stage.
    auto* t = static_cast<Texture*>(texture);
    return record_or_set([&](auto& to) { to.set_texture(stage, t); });
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES || !texture)
        return D3DERR_INVALIDCALL;
    *texture = st.tex[stage];
    // The caller receives its own reference and must release it. An empty stage returns null with
    // D3D_OK.
    if (st.tex[stage])
        st.tex[stage]->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    const int slot = transform_slot(state);
    if (slot < 0 || !matrix)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_transform(slot, *matrix); });
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix)
{
    const int slot = transform_slot(state);
    if (slot < 0 || !matrix)
        return D3DERR_INVALIDCALL;
    *matrix = st.xf[slot];
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_viewport(*viewport); });
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = st.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_material(*material); });
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = st.material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (index >= D3D_MAX_LIGHTS || !light)
        return D3DERR_INVALIDCALL;
    // The valid types are consecutive: point 1, spot 2, directional 3.
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_light(index, *light); });
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light)
{
    if (index >= D3D_MAX_LIGHTS || !light)
        return D3DERR_INVALIDCALL;
    *light = st.light[index];
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (index >= D3D_MAX_LIGHTS)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_light_on(index, enable); });
}

HRESULT Device::SetFVF(DWORD fvf)
{
    return record_or_set([&](auto& to) { to.set_fvf(fvf); });
}

HRESULT Device::GetFVF(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = st.fvf;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(void* shader)
{
    // Only null, meaning fixed-function processing, is accepted. That is why set_vertex_shader
    // takes no value.
    if (shader)
        return D3DERR_INVALIDCALL;
    return record_or_set([&](auto& to) { to.set_vertex_shader(); });
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    // StateSet has room for a single stream, so any other stream number is refused.
    if (stream != 0)
        return D3DERR_INVALIDCALL;
    auto* vb = static_cast<VertexBuffer*>(buffer);
    return record_or_set([&](auto& to) { to.set_stream(vb, offset, stride); });
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer)
{
    auto* ib = static_cast<IndexBuffer*>(buffer);
    return record_or_set([&](auto& to) { to.set_indices(ib); });
}

// --- state blocks ------------------------------------------------------------------------

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block)
{
    // Chooses by type what the mask holds, then fills those parts from the device. The output is
    // set to null before the remaining checks, so a refused call leaves no stale pointer.
    if (!block)
        return D3DERR_INVALIDCALL;
    *block = nullptr;
    if (recording || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE)
        return D3DERR_INVALIDCALL;
    auto* b = new StateBlock;
    resource_link(this, b);
    StateMask& m = b->mask;
    const bool all = type == D3DSBT_ALL, pixel = type == D3DSBT_PIXELSTATE, vertex = type == D3DSBT_VERTEXSTATE;
    for (bool& x : m.rs)
        x = true;
    for (auto& t : m.tss)
        for (bool& x : t)
            x = all || pixel;
    // A vertex block holds just these two stage states, the ones about texture coordinates; a
    // pixel block or a full one already holds them all.
    if (vertex)
        for (auto& t : m.tss)
            t[D3DTSS_TEXCOORDINDEX] = t[D3DTSS_TEXTURETRANSFORMFLAGS] = true;
    for (auto& t : m.samp)
        for (bool& x : t)
            x = all || pixel;
    for (bool& x : m.tex)
        x = all;
    for (bool& x : m.xf)
        x = all;
    m.material = all;
    for (bool& x : m.light)
        x = all || vertex;
    for (bool& x : m.light_on)
        x = all || vertex;
    m.fvf = all || vertex;
    m.stream = m.indices = m.viewport = all;
    m.vshader = all || vertex;
    // Gives the parts outside the mask defined values. It must run before the capture, because it
    // would overwrite the captured pointers and lose their references.
    state_defaults(b->state, targets.bb_width, targets.bb_height, targets.auto_depth);
    // Takes references on the textures and buffers captured, so they stay alive as long as the
    // block holds them.
    capture_block(*b);
    *block = b;
    return D3D_OK;
}

HRESULT Device::BeginStateBlock()
{
    if (recording)
        return D3DERR_INVALIDCALL;
    auto* b = new StateBlock;
    resource_link(this, b);
    // The mask stays empty: each recorded Set* call adds its own entry. A block recorded with just
    // SetFVF later applies only the FVF, and these defaults are never handed to the device.
    state_defaults(b->state, targets.bb_width, targets.bb_height, targets.auto_depth);
    recording = b;
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block)
{
    if (!block)
        return D3DERR_INVALIDCALL;
    *block = nullptr;
    if (!recording)
        return D3DERR_INVALIDCALL;
    *block = recording;
    // The reference the block was born with passes to the caller, so there is no AddRef. From here
    // on, Set* calls reach the device again.
    recording = nullptr;
    return D3D_OK;
}

// --- state block objects -------------------------------------------------------------

ULONG StateBlock::Release()
{
    if (refs == 0)
        return 0;
    ULONG r = --refs;
    if (r == 0) {
        if (device) {
            // Without this, releasing a block in mid-recording would leave the device's pointer
            // aimed at freed memory, and the next Set* call would write there.
            if (device->recording == this)
                device->recording = nullptr;
            resource_unlink(this);
        }
        // The destructor calls drop_refs, which gives back the texture and buffer references.
        // After this only the local r may be read, as refs is gone.
        delete this;
    }
    return r;
}

// swap_ref leaves each slot null, so a second call, such as the one from the destructor, releases
// nothing twice. The mask is left as it is.
void StateBlock::drop_refs()
{
    for (Texture*& t : state.tex)
        swap_ref(t, nullptr);
    swap_ref(state.stream, nullptr);
    swap_ref(state.indices, nullptr);
}

HRESULT StateBlock::Capture()
{
    // Refreshes only what the mask already holds: a block that recorded one render state captures
    // that state's present value and nothing else.
    if (!device || device->recording)
        return D3DERR_INVALIDCALL;
    device->capture_block(*this);
    return D3D_OK;
}

HRESULT StateBlock::Apply()
{
    if (!device)
        return D3DERR_INVALIDCALL;
    device->apply_block(*this);
    return D3D_OK;
}

}  // namespace gldev
