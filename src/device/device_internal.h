// Inner records of the OpenGL device: resources, the state set shared by the
// device and its state blocks, and the fixed-function program cache.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "device/d3d9.h"

namespace gldev {

// Declares the records of a Direct3D 9 style device that draws through OpenGL: its textures,
// surfaces, buffers and state blocks, and the device that owns their list. The current state sits
// in one StateSet, and a state block carries a StateSet of its own plus a mask of what it covers.
// Dirty flags and version counters on the device tell what a draw still has to derive or send to
// GL. The states that shape a shader are packed into an FfpKey, under which the built programs are
// cached. A further group of fields mirrors what GL has bound, so that repeated binds can be
// skipped.
struct Device;

// Every device object is on its device's list so that the device can free the
// GL objects of those still alive when it goes away first.
struct Resource {
    Device* device = nullptr;
    // Links both ways let a single resource leave the list without a walk from the head, which is
    // Device::resources.
    Resource* prev = nullptr;
    Resource* next = nullptr;
    // The device reaches it through the list without knowing the kind of resource. A StateBlock
    // overrides it with an empty body because it owns no GL object itself.
    virtual void gl_free() = 0;  // frees GL objects; the record stays
    virtual ~Resource() = default;
};
void resource_link(Device* device, Resource* r);
void resource_unlink(Resource* r);

// Gives the GL side of a D3D format: internal is how GL stores the texels, while format and type
// describe the bytes handed over in an upload.
struct FormatInfo {
    GLint internal;
    GLenum format;
    GLenum type;
    UINT bytes;
    GLint swizzle[4];
    bool alpha;  // the format has a real alpha channel
};
const FormatInfo* format_info(D3DFORMAT format);

struct Texture;

// A drawable level of a texture, or the back buffer. The count starts at 1, so whoever creates the
// surface holds the first reference.
struct Surface final : IDirect3DSurface9, Resource {
    ULONG refs = 1;
    Texture* container = nullptr;  // null for the back buffer
    UINT level = 0;
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    GLuint fbo = 0;          // framebuffer drawing into this surface
    GLuint colour_rb = 0;    // back buffer: its colour texture
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    void gl_free() override;
};

struct Texture final : IDirect3DTexture9, Resource {
    ULONG refs = 1;
    GLuint name = 0;
    UINT width = 0, height = 0, levels = 1;
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    D3DPOOL pool = D3DPOOL_MANAGED;
    const FormatInfo* info = nullptr;
    // Set when the smaller levels no longer match level 0, so that rebuilding them can wait until
    // they are needed.
    bool mips_dirty = false;
    std::vector<std::vector<std::uint8_t>> shadow;  // per level, made by the first lock
    // A level's bytes can exist and still be stale, so validity is kept apart from whether the
    // shadow has been allocated.
    std::vector<bool> shadow_valid;                  // the shadow holds the level's content
    // UnlockRect is given nothing but the level, so the flags of the LockRect before it have to be
    // remembered.
    DWORD lock_flags = 0;
    std::vector<Surface*> surfaces;                  // per level, made on demand
    // -1 means no level is locked. One number can name one level, so two levels cannot be recorded
    // as locked at once.
    int locked_level = -1;
    ULONG AddRef() override;
    ULONG Release() override;
    DWORD GetLevelCount() override;
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    void gl_free() override;
    ~Texture() override;
};

// What vertex and index buffers share; the two COM classes below forward Lock and Unlock to it.
// fvf belongs to vertex buffers and format to index buffers, as the parameters of their Create
// calls show.
struct Buffer : Resource {
    ULONG refs = 1;
    GLuint name = 0;
    UINT size = 0;
    DWORD usage = 0;
    DWORD fvf = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<std::uint8_t> shadow;
    // Bytes written through a GL mapping go past this copy, which then can no longer stand for the
    // buffer's content.
    bool shadow_valid = true;   // false after a write-through-mapping lock
    bool locked = false;
    // Tells unlock how the lock was made: a GL mapping has to be unmapped, while bytes written to
    // the shadow still have to be sent to GL.
    bool mapped = false;        // the lock is a GL mapping
    // unlock takes no arguments, so the byte range that was locked is kept here for it.
    UINT lock_offset = 0, lock_size = 0;
    DWORD lock_flags = 0;
    HRESULT lock(UINT offset, UINT length, void** data, DWORD flags);
    HRESULT unlock();
    void gl_free() override;
};

struct VertexBuffer final : IDirect3DVertexBuffer9, Buffer {
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT length, void** data, DWORD flags) override { return lock(offset, length, data, flags); }
    HRESULT Unlock() override { return unlock(); }
};

struct IndexBuffer final : IDirect3DIndexBuffer9, Buffer {
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT length, void** data, DWORD flags) override { return lock(offset, length, data, flags); }
    HRESULT Unlock() override { return unlock(); }
};

// Transform slots: world, view, projection, texture 0..7.
constexpr int XF_WORLD = 0, XF_VIEW = 1, XF_PROJ = 2, XF_TEX0 = 3, XF_COUNT = 11;
// D3D's numbers for transforms lie far apart (view 2, projection 3, textures from 16, world 256),
// so they cannot index a small array. Texture transform 2, for example, belongs in slot XF_TEX0 +
// 2 = 5, and the last one in slot 10.
int transform_slot(D3DTRANSFORMSTATETYPE t);

// The settable state of a device, also the content of a state block.
struct StateSet {
    // Indexed directly by D3D's own state number, so a lookup needs no search; numbers that D3D
    // leaves out are simply unused entries.
    DWORD rs[D3D_RENDERSTATE_COUNT];
    DWORD tss[D3D_MAX_TEXTURE_STAGES][D3D_TEXTURESTAGESTATE_COUNT];
    DWORD samp[D3D_MAX_SAMPLERS][D3D_SAMPLERSTATE_COUNT];
    // Counted references in a plain struct: assigning one StateSet to another copies the pointers
    // but not the counts. Code that copies or overwrites them has to add and release references
    // itself, and so it is for stream and indices.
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

// Follows StateSet member by member: true means the block covers that value. The single stream
// flag stands for the buffer, its offset and its stride together.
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

// The size and auto_depth are needed because in D3D9 the first viewport covers the whole back
// buffer, and depth testing starts on or off depending on whether the device has an automatic
// depth buffer.
void state_defaults(StateSet& s, UINT width, UINT height, bool auto_depth);

struct StateBlock final : IDirect3DStateBlock9, Resource {
    ULONG refs = 1;
    // Zeroed, so that its pointers are null until something is recorded or captured and drop_refs
    // has nothing to release in a block destroyed before that.
    StateSet state{};
    StateMask mask{};
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Capture() override;
    HRESULT Apply() override;
    // Gives back the references state holds on textures, stream and indices. The destructor relies
    // on it.
    void drop_refs();
    void gl_free() override {}
    ~StateBlock() override { drop_refs(); }
};

// --- fixed-function programs --------------------------------------------------
constexpr int FFP_KEY_WORDS = 2 + 2 * D3D_MAX_TEXTURE_STAGES;
// Stage s has its two words at 2 + 2s and 3 + 2s, so stage 3 uses words 8 and 9. The words start
// as zeros, which makes fields left unset compare equal.
struct FfpKey {
    std::array<std::uint32_t, FFP_KEY_WORDS> w{};
    bool operator==(const FfpKey& o) const { return w == o.w; }
};
// Works in the manner of FNV-1a, but on whole 32-bit words: xor, then multiply, so the order of
// the words matters. Two keys may share a hash, since the map still compares them with ==.
struct FfpKeyHash {
    size_t operator()(const FfpKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t v : k.w) h = (h ^ v) * 1099511628211ull;
        // The product wraps modulo 2^64, which is well defined for unsigned numbers. Where size_t
        // has 32 bits the low half is kept.
        return static_cast<size_t>(h);
    }
};

// Uniforms that change together share a group, so a change of material need not send the matrices
// again.
enum UniformGroup { UG_XFORM, UG_TEXMAT, UG_LIGHTS, UG_MATERIAL, UG_FRAG, UG_VIEWPORT, UG_COUNT };

struct FfpProgram {
    GLuint program = 0;
    // GL keeps uniform values per program, so each program notes which version of each group it
    // last received. It starts at 0 and the device at 1, so a new program is behind in all groups
    // and gets everything on first use.
    std::uint32_t version[UG_COUNT] = {};
    // -1 is GL's own answer for a uniform the program does not have, and glUniform calls ignore
    // it, so a program without fog or lights needs no special case.
    GLint u_wvp = -1, u_wv = -1, u_nmat = -1, u_texmat = -1, u_posfix = -1, u_vp = -1;
    GLint u_lpos = -1, u_ldir = -1, u_ldif = -1, u_lamb = -1, u_lspec = -1, u_latt = -1, u_lspot = -1;
    GLint u_mdif = -1, u_mamb = -1, u_mspec = -1, u_memis = -1, u_mpower = -1, u_gamb = -1;
    GLint u_tfactor = -1, u_fog = -1, u_fogcolour = -1, u_alpharef = -1;
};

// Builds the GLSL pair for a key; returns false when it fails to compile.
bool ffp_build(const FfpKey& key, FfpProgram& out);

// Fields of the key (word 0 and 1 are global, then two words per stage).
namespace key {
// word 0
constexpr std::uint32_t HAS_NORMAL = 1u << 0, HAS_DIFFUSE = 1u << 1, HAS_SPECULAR = 1u << 2, RHW = 1u << 3,
                        LIGHTING = 1u << 4, SPECULAR_ON = 1u << 5, LOCALVIEWER = 1u << 6, NORMALIZE = 1u << 7,
                        FLAT = 1u << 8, ALPHATEST = 1u << 9;
// Takes bits 10 to 13. Counts run from 0 to 8, and 8 does not fit in three bits; three textures
// give 3 << 10 = 3072.
constexpr int TEXCOUNT_SHIFT = 10;       // 4 bits
constexpr int FOGMODE_SHIFT = 14;        // 2 bits: 0 none, 1 exp, 2 exp2, 3 linear
constexpr std::uint32_t WFOG = 1u << 16;
// Takes bits 17 to 20. D3D's compare functions run from 1 to 8, which again needs the fourth bit.
constexpr int ALPHAFUNC_SHIFT = 17;      // 4 bits
constexpr int DIFSRC_SHIFT = 21, AMBSRC_SHIFT = 23, SPECSRC_SHIFT = 25, EMISRC_SHIFT = 27;  // 2 bits each
// word 1
constexpr int LIGHTCOUNT_SHIFT = 0;      // 4 bits
// Light i sits at bit 4 + 2i, so eight lights fill bits 4 to 19. A spot light (type 2) as light 2
// adds 2 << 8 = 512.
constexpr int LIGHTTYPE_SHIFT = 4;       // 2 bits per light
constexpr int TEXSIZE_SHIFT = 20;        // (word 1) not used
// stage word a: colorop 5, arg1 6, arg2 6, alphaop 5, aarg1 6 (=28) + tex present 1 + reads texture 1
// stage word b: aarg2 6, coord index 3, tci 3, ttf count 3, projected 1, texcoord size 3
}  // namespace key

// --- the device ----------------------------------------------------------------
struct GlContext;

// Notes what a GL vertex array was last pointed at, so that the attribute pointers can be left
// alone while the stream stays the same. While set is false, the buffer, offset and stride say
// nothing.
struct VaoEntry {
    DWORD fvf = 0;
    GLuint vao = 0;
    GLuint vb = 0;
    UINT offset = 0, stride = 0;
    // GL stores the index buffer binding inside the vertex array, so it is remembered per entry
    // and not once for the device.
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
    // The key is the size, so targets of equal size share one depth buffer: 640 × 480 gives 640 <<
    // 16 | 480 = 41943520. Sides have to stay below 65536 for keys to be distinct.
    std::vector<std::pair<std::uint32_t, GLuint>> depth_buffers;  // (w << 16 | h) -> renderbuffer

    StateSet st{};
    // Non-null between BeginStateBlock and EndStateBlock: Set calls then go into this block
    // instead of through the direct setters.
    StateBlock* recording = nullptr;

    // dirty tracking
    bool ffp_dirty = true;
    // The flags start true because nothing has been sent to GL yet, so the first draw must set it
    // all.
    bool raster_dirty = true;
    bool viewport_dirty = true;
    bool sampler_dirty[D3D_MAX_SAMPLERS] = {true, true, true, true, true, true, true, true};
    bool tex_dirty = true;
    bool derived_xform_dirty = true;
    bool lights_dirty = true;
    // A counter and not a flag, since many programs must catch up with one change, each at the
    // time it is next used.
    std::uint32_t version[UG_COUNT] = {1, 1, 1, 1, 1, 1};

    // derived values
    float wvp[16], wv[16], nmat[9];
    // Lights lie packed in the arrays below: light i has its position at l_pos[3 * i] and its
    // diffuse colour at l_dif[4 * i], so light 2 starts at 6 and at 8.
    int light_count = 0;
    float l_pos[8 * 3], l_dir[8 * 3], l_dif[8 * 4], l_amb[8 * 4], l_spec[8 * 4], l_att[8 * 4], l_spot[8 * 4];
    std::uint32_t light_types = 0;

    // programs
    std::unordered_map<FfpKey, FfpProgram, FfpKeyHash> programs;
    FfpKey current_key{};
    // Points into programs. An unordered_map leaves its elements in place when it grows, so the
    // pointer survives later inserts, but not an erase or clear.
    FfpProgram* program = nullptr;
    // An all-zero current_key could also be a real key, so this flag says whether it has been
    // computed at all.
    bool key_valid = false;

    // GL shadow state
    struct Raster {
        // -1 is neither off nor on, so the first comparison with a wanted value differs and the GL
        // call is made.
        int depth_test = -1, depth_write = -1, blend = -1, cull = -1, fill = -1;
        GLenum depth_func = 0, src = 0, dst = 0, src_a = 0, dst_a = 0, eq = 0, cull_face = 0;
        DWORD colour_mask = 0xFFFFFFFF;
        bool separate = false;
    } gl;
    // D3D9 keeps filters and wrapping per stage, GL by default per texture. A sampler object bound
    // to a unit overrides the texture's own settings, which restores the D3D arrangement.
    GLuint samplers[D3D_MAX_SAMPLERS] = {};
    GLuint bound_tex[D3D_MAX_TEXTURE_STAGES] = {};
    // 0 would name GL's default framebuffer, so "nothing known" needs a value of its own.
    GLuint bound_fbo = 0xFFFFFFFF;
    int active_unit = -1;
    std::vector<VaoEntry> vaos;
    // Points into a vector: adding an entry to vaos may move them all, after which this has to be
    // set again.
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

void buffer_bind_copy(GLuint name);

}  // namespace gldev
