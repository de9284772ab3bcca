// The device record, shared by the device's parts:
//   state.cpp      the state, its defaults, setters and dirty marks; recording; state blocks
//   ffp.h, ffp.cpp the fixed-function key and the GLSL generated from it (no GL)
//   program.cpp    a GL program per key, and its uniforms
//   gl_cache.h     the GL state as set: one record, one reset
//   resources.cpp  textures, surfaces, vertex and index buffers
//   targets.cpp    render targets and their depth buffers
//   draw.cpp       clears and draws (GL brought up to date from the state), presentation
//   device.cpp     life cycle, the Direct3D object, our additions (device_ext.h)
#pragma once

#include "device/gl_api.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "device/d3d9.h"
#include "device/device_ext.h"
#include "device/ffp.h"
#include "device/flags.h"
#include "device/gl_cache.h"
#include "device/program.h"
#include "device/resources.h"
#include "device/state.h"

namespace gldev {

struct GlContext;

// What a draw brings up to date from the device state before it draws.
enum class Dirty : unsigned {
    program,  // a state of the fixed-function key
    raster,   // depth, blending, culling, colour mask, fill
    viewport,
    transforms,  // the world-view(-projection) and normal matrices
    lights,      // the enabled lights in camera space
    sampler0,    // sampler0 + s: the sampler states of stage s
    count = sampler0 + D3D_MAX_SAMPLERS
};
inline Dirty dirty_sampler(DWORD stage) { return static_cast<Dirty>(static_cast<unsigned>(Dirty::sampler0) + stage); }

// One vertex array per vertex format, with the stream it was last pointed at.
struct VaoEntry {
    DWORD fvf = 0;
    GLuint vao = 0;
    GLuint vb = 0;
    UINT offset = 0, stride = 0;
    GLuint ib = 0;
    bool set = false;
};

// A depth buffer shared by the targets of one pixel size and sample count.
struct DepthBuffer {
    UINT width, height;
    int samples;
    GLuint renderbuffer;
};

// The back buffer, the render target being drawn to and their depth buffers.
//
// Sizes: the device's state is in the show's own units (bb_width × bb_height,
// viewports, clear rectangles, GetDesc, state blocks); a surface that scales
// (the back buffer, and render targets of the back buffer's size) holds
// scale × as many pixels each way, and only where GL meets its pixels
// (storage, glViewport, glScissor, read-back, presentation) is that size used.
struct DeviceTargets {
    UINT bb_width = 640, bb_height = 480;
    D3DFORMAT bb_format = D3DFMT_X8R8G8B8;
    bool auto_depth = true;
    UINT present_interval = 0;
    double scale = 1.0;                    // pixels of a scaling surface per show unit
    UINT px_width = 640, px_height = 480;  // the back buffer's pixels
    int samples = 1;                       // of the back buffer and the scaling targets that take them
    Surface* back_buffer = nullptr;
    Surface* target = nullptr;  // current render target 0 (referenced)
    std::vector<DepthBuffer> depth_buffers;
};

// Values the programs' uniforms take from the state, brought up to date
// before a draw: the matrices and the enabled lights in camera space.
struct DerivedValues {
    float wvp[16], wv[16], nmat[9];
    int light_count = 0;
    float l_pos[8 * 3], l_dir[8 * 3], l_dif[8 * 4], l_amb[8 * 4], l_spec[8 * 4], l_att[8 * 4], l_spot[8 * 4];
};

// GL objects of the device's own, beside the GL state cache.
struct DeviceGlObjects {
    GLuint samplers[D3D_MAX_SAMPLERS] = {};
    std::vector<VaoEntry> vaos;
    std::size_t vao = 0;  // index of the current vertex format's entry, valid after update_vao
    GLsync frame_fence = nullptr;
};

// What the device counts and tells about itself.
struct DeviceMeasures {
    DeviceCounters counters;
    // While counting pixels: the samples-passed queries of this frame and of
    // the last one (not yet counted), each with the sample count of the
    // targets it ran over (a multisampled target passes that many samples a
    // pixel), and spare queries.
    struct FillQuery {
        GLuint query;
        int samples;
    };
    bool counting_pixels = false;
    std::vector<FillQuery> fill_frame, fill_pending;
    std::vector<GLuint> fill_spare;
    DrawFault last_fault = DrawFault::none;
    std::uint32_t faults_told = 0;  // bits of the DrawFaults already told on stderr
    TextureFault last_texture_fault = TextureFault::none;
    std::uint32_t texture_faults_told = 0;  // bits of the TextureFaults already told
};

// What the GL can make, read once when the device is made.
struct DeviceLimits {
    GLint max_texture = 0;       // texture side
    GLint max_renderbuffer = 0;  // renderbuffer side
    GLint max_viewport[2] = {};
    GLint max_samples = 1;
    float max_anisotropy = 1.f;  // 1: no anisotropic filtering to be had
};

struct DeviceModes {
    float anisotropy = 1.f;  // of mipmapped sampling (device_set_anisotropy)
    bool warming = false;    // draws fill nothing (an empty scissor box), clears are skipped
    bool in_scene = false;
    bool lost = false;
};

struct Device final : IDirect3DDevice9 {
    ULONG refs = 1;
    GlContext* ctx = nullptr;
    Resource* resources = nullptr;  // list head
    DeviceTargets targets;

    StateSet st{};
    StateBlock* recording = nullptr;
    Flags<Dirty> dirty;
    Flags<Uniforms> uniforms_changed;  // since the last draw; spread to every program's stale set
    DerivedValues derived;

    std::unordered_map<ffp::Key, Program, ffp::KeyHash> programs;
    Program* program = nullptr;  // of the current key; null when it failed to build

    GlCache gl;
    DeviceGlObjects objects;
    DeviceMeasures measures;
    DeviceModes modes;
    DeviceLimits limits;

    // IUnknown
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;

    HRESULT EvictManagedResources() override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND override_window, const void* dirty) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE* shared) override;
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

    // The device's own setters (no recording), used by Set* and by state blocks; they mark what they change dirty.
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
    void set_vertex_shader() {}  // only the fixed-function pipeline
    void apply_block(const StateBlock& b);
    template <typename Set> HRESULT record_or_set(Set set);
    void capture_block(StateBlock& b);

    // GL helpers
    bool init_gl();
    void destroy();
    GLuint depth_buffer_for(UINT w, UINT h, int samples);
    bool ensure_fbo(Surface* s);
    // The framebuffer draws into: the multisampled one of a surface that has it.
    GLuint draw_fbo(const Surface* s) const;
    // Copies a multisampled surface's samples into its texture (a resolve),
    // if it was drawn since the last one.
    void resolve(Surface* s);
    // The pixel rectangle of a rectangle in show units on the current target.
    void target_pixels(LONG x1, LONG y1, LONG x2, LONG y2, GLint* x, GLint* y, GLsizei* w, GLsizei* h) const;
    // New storage for every scaling surface at the current scale and samples.
    bool resize_targets();
    void bind_scratch(GLuint texture) { gl_bind_scratch(gl, texture); }
    DrawFault stream_fault() const;
    DrawFault prepare_draw();
    HRESULT refuse_draw(DrawFault fault);
    HRESULT refuse_texture(TextureFault fault);
    void update_program();
    void update_uniforms();
    void update_raster();
    void update_sampler(DWORD stage);
    void update_vao();
    void update_derived_xforms();
    void update_lights();
    bool target_has_alpha() const;
    // The scissor between clears: none, or while warming an empty box (draws fill nothing).
    GlScissor resting_scissor() const { return modes.warming ? GlScissor{true, 0, 0, 0, 0} : GlScissor{}; }
    void touch_target();
    void count_pixels_of_frame();
    // A new samples-passed query for draws into targets of this many samples.
    void begin_fill_query(int samples);
};

}  // namespace gldev
