// The device record: the state, the dirty tracking and the GL shadow state
// shared by the device's parts (state.cpp, ffp.cpp, program.cpp, gl_cache.cpp,
// resources.cpp, targets.cpp, draw.cpp, device.cpp).
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "device/d3d9.h"
#include "device/ffp.h"
#include "device/program.h"
#include "device/resources.h"
#include "device/state.h"

namespace gldev {

struct GlContext;

struct VaoEntry {
    DWORD fvf = 0;
    GLuint vao = 0;
    GLuint vb = 0;
    UINT offset = 0, stride = 0;
    GLuint ib = 0;
    bool set = false;
};

struct Device final : IDirect3DDevice9 {
    ULONG refs = 1;
    GlContext* ctx = nullptr;
    Resource* resources = nullptr;  // list head
    UINT bb_width = 640, bb_height = 480;
    D3DFORMAT bb_format = D3DFMT_X8R8G8B8;
    bool auto_depth = true;
    UINT present_interval = 0;
    Surface* back_buffer = nullptr;
    Surface* target = nullptr;  // current render target 0 (referenced)
    std::vector<std::pair<std::uint32_t, GLuint>> depth_buffers;  // (w << 16 | h) -> renderbuffer

    StateSet st{};
    StateBlock* recording = nullptr;

    // dirty tracking
    bool ffp_dirty = true;
    bool raster_dirty = true;
    bool viewport_dirty = true;
    bool sampler_dirty[D3D_MAX_SAMPLERS] = {true, true, true, true, true, true, true, true};
    bool tex_dirty = true;
    bool derived_xform_dirty = true;
    bool lights_dirty = true;
    std::uint32_t version[UG_COUNT] = {1, 1, 1, 1, 1, 1};

    // derived values
    float wvp[16], wv[16], nmat[9];
    int light_count = 0;
    float l_pos[8 * 3], l_dir[8 * 3], l_dif[8 * 4], l_amb[8 * 4], l_spec[8 * 4], l_att[8 * 4], l_spot[8 * 4];

    // programs
    std::unordered_map<ffp::Key, Program, ffp::KeyHash> programs;
    ffp::Key current_key{};
    Program* program = nullptr;
    bool key_valid = false;

    // GL shadow state
    struct Raster {
        int depth_test = -1, depth_write = -1, blend = -1, cull = -1, fill = -1;
        GLenum depth_func = 0, src = 0, dst = 0, src_a = 0, dst_a = 0, eq = 0, cull_face = 0;
        DWORD colour_mask = 0xFFFFFFFF;
        bool separate = false;
    } gl;
    GLuint samplers[D3D_MAX_SAMPLERS] = {};
    GLuint bound_tex[D3D_MAX_TEXTURE_STAGES] = {};
    GLuint bound_fbo = 0xFFFFFFFF;
    int active_unit = -1;
    std::vector<VaoEntry> vaos;
    VaoEntry* vao = nullptr;
    GLuint bound_array_buffer = 0;
    GLsync frame_fence = nullptr;
    bool in_scene = false;
    bool lost = false;

    // IUnknown
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;

    HRESULT EvictManagedResources() override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND override_window, const void* dirty) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT num_vertices,
                                 UINT start_index, UINT primitive_count) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetVertexShader(void* shader) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;

    // direct setters (no recording), used by Set* and by state blocks
    void set_rs(DWORD state, DWORD value);
    void set_tss(DWORD stage, DWORD type, DWORD value);
    void set_samp(DWORD sampler, DWORD type, DWORD value);
    void set_texture(DWORD stage, Texture* t);
    void set_transform(int slot, const D3DMATRIX& m);
    void set_material(const D3DMATERIAL9& m);
    void set_light(DWORD index, const D3DLIGHT9& l);
    void set_light_on(DWORD index, BOOL on);
    void set_fvf(DWORD fvf);
    void set_stream(VertexBuffer* vb, UINT offset, UINT stride);
    void set_indices(IndexBuffer* ib);
    void set_viewport(const D3DVIEWPORT9& v);
    void apply_block(const StateBlock& b);
    void capture_block(StateBlock& b);

    // GL helpers
    bool init_gl();
    void destroy();
    GLuint depth_buffer_for(UINT w, UINT h);
    bool ensure_fbo(Surface* s);
    void bind_fbo(GLuint fbo);
    void bind_unit_texture(int unit, GLuint name);
    bool prepare_draw();
    void update_program();
    void update_uniforms();
    void update_raster();
    void update_vao();
    void update_derived_xforms();
    void update_lights();
    bool target_has_alpha() const;
    void touch_target();
};

}  // namespace gldev
