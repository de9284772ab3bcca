// The device's life cycle, the Direct3D object that makes devices, and our
// own additions to the interface.
#include <SDL.h>

#include <algorithm>

#include "device/device.h"
#include "device/gl_context.h"

namespace gldev {

namespace {

// Brings a device up on a new GL context, rebuilds its scaling surfaces when the render size
// changes, and takes it all down at the last release. CreateDevice settles format and size, makes
// the context and calls init_gl, which gives the back buffer its storage through resize_targets,
// as later size changes do. The device_ functions cast the interface to Device and work on its
// record directly. Sizes come in show units (bb_) and in pixels (px_). This table, indexed by a
// format's low eight bits, marks the formats CreateDevice must refuse.
bool refused_formats[256];

}  // namespace

bool Device::init_gl()
{
    // The cache has to start from a known record on the new context, and with everything dirty the
    // first draw sets all it needs.
    gl_cache_reset(gl);
    dirty = Flags<Dirty>::all();
    // Rows are tightly packed. With GL's default of 4, a row of three 16-bit texels would be taken
    // as 8 bytes instead of 6.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Direct3D takes a flat-shaded primitive's colour from its first vertex, while GL's default is
    // the last.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glFrontFace(GL_CCW);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.max_texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits.max_renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limits.max_viewport);
    glGetIntegerv(GL_MAX_SAMPLES, &limits.max_samples);
    // Anisotropic filtering is an extension on GL 3.3 and WebGL 2: asked for, an
    // error says it is not there.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLfloat anisotropy = 1.f;
    glGetFloatv(0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY */, &anisotropy);
    // The error queue was emptied above, so an error here belongs to this query. It then gives 1,
    // which means no anisotropic filtering.
    limits.max_anisotropy = glGetError() == GL_NO_ERROR && anisotropy > 1.f ? anisotropy : 1.f;
    glGenSamplers(static_cast<GLsizei>(D3D_MAX_SAMPLERS), objects.samplers);
    // A bound sampler object overrides the texture's own filter and wrap parameters on its unit.
    for (GLuint i = 0; i < D3D_MAX_SAMPLERS; ++i)
        glBindSampler(i, objects.samplers[i]);

    targets.back_buffer = new Surface;
    targets.back_buffer->device = this;
    // No hold is counted until the surface becomes the render target below. If resize_targets
    // fails first, destroy finds no target and a count of 0, and deletes the surface.
    targets.back_buffer->refs = 0;
    targets.back_buffer->width = targets.bb_width;
    targets.back_buffer->height = targets.bb_height;
    targets.back_buffer->format = targets.bb_format;
    targets.px_width = targets.bb_width;
    targets.px_height = targets.bb_height;
    // Despite its name, colour_rb holds a texture; resize_targets gives it storage.
    glGenTextures(1, &targets.back_buffer->colour_rb);
    // There is no current target yet, so this also binds the back buffer's framebuffer.
    if (!resize_targets())
        return false;
    state_defaults(st, targets.bb_width, targets.bb_height, targets.auto_depth);
    targets.target = targets.back_buffer;
    targets.back_buffer->refs = 1;  // the device's own hold as render target 0
    gl_bind_framebuffer(gl, targets.back_buffer->fbo);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return glGetError() == GL_NO_ERROR;
}

void Device::destroy()
{
    // A null ctx marks a device that is already torn down, so a second call does nothing.
    if (!ctx)
        return;
    // GL deletions act on the current context, so this must come before every one below.
    gl_context_make_current(ctx);
    if (recording) {
        recording->Release();
        recording = nullptr;
    }
    // The state lets go of its textures and buffers while the context still exists and before the
    // resource list is emptied.
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s)
        set_texture(s, nullptr);
    set_stream(nullptr, 0, 0);
    set_indices(nullptr);
    // The device holds one reference on its current target. If that is the back buffer, the hold
    // is taken off its count further down; another target gets an ordinary Release.
    const ULONG own_hold = (targets.target == targets.back_buffer) ? 1 : 0;
    if (targets.target && targets.target != targets.back_buffer)
        targets.target->Release();
    targets.target = nullptr;
    // Objects still referenced by the show lose their GL side and stay valid.
    while (resources) {
        // Takes the head each time rather than walking next, because unlinking changes the list.
        Resource* r = resources;
        r->gl_free();
        resource_unlink(r);
    }
    targets.back_buffer->gl_free();
    targets.back_buffer->device = nullptr;
    // The min keeps the unsigned count from wrapping below 0. With a count of 3 and the device's
    // hold of 1, 2 remain for outside holders and the surface outlives the device.
    targets.back_buffer->refs -= std::min(targets.back_buffer->refs, own_hold);
    if (targets.back_buffer->refs == 0)
        delete targets.back_buffer;  // else the last Release frees it
    targets.back_buffer = nullptr;
    for (auto& e : programs)
        if (e.second.name)
            glDeleteProgram(e.second.name);
    programs.clear();
    for (VaoEntry& v : objects.vaos)
        if (v.vao)
            glDeleteVertexArrays(1, &v.vao);
    objects.vaos.clear();
    for (auto& d : targets.depth_buffers)
        glDeleteRenderbuffers(1, &d.renderbuffer);
    targets.depth_buffers.clear();
    glDeleteSamplers(static_cast<GLsizei>(D3D_MAX_SAMPLERS), objects.samplers);
    if (objects.frame_fence)
        glDeleteSync(objects.frame_fence);
    objects.frame_fence = nullptr;
    ::device_count_pixels(this, false);
    // Must come after the last GL call. The pixel counting just above also needs ctx, since it
    // returns early when ctx is null.
    gl_context_destroy(ctx);
    ctx = nullptr;
}

ULONG Device::Release()
{
    // An extra Release at 0 returns 0 instead of wrapping the unsigned count.
    if (refs == 0)
        return 0;
    ULONG r = --refs;
    if (r == 0) {
        // GL objects are freed here explicitly; the record's members hold only their names, so
        // deleting the record alone would not free them.
        destroy();
        delete this;
    }
    return r;
}

// The back buffer and every texture that scales get storage of the current
// pixel size and sample count; their framebuffers and the depth buffers are
// made again on first use. What they held is gone (the next frame draws them).
bool Device::resize_targets()
{
    // Drops what hangs on a surface's old size but keeps its colour texture, which gets new
    // storage under the same name. The cache must forget a framebuffer before it is deleted: GL
    // may hand the same name out again, and the cache could then take the new one for already
    // bound. Nothing is left to resolve once the multisampled colour is gone.
    auto drop_framebuffers = [this](Surface* s) {
        if (s->fbo) {
            gl_forget_framebuffer(gl, s->fbo);
            glDeleteFramebuffers(1, &s->fbo);
            s->fbo = 0;
        }
        if (s->msaa_fbo) {
            gl_forget_framebuffer(gl, s->msaa_fbo);
            glDeleteFramebuffers(1, &s->msaa_fbo);
            s->msaa_fbo = 0;
        }
        if (s->msaa_colour) {
            glDeleteRenderbuffers(1, &s->msaa_colour);
            s->msaa_colour = 0;
        }
        s->unresolved = false;
    };
    for (DepthBuffer& d : targets.depth_buffers)
        glDeleteRenderbuffers(1, &d.renderbuffer);
    targets.depth_buffers.clear();

    Surface* bb = targets.back_buffer;
    drop_framebuffers(bb);
    bb->px_width = targets.px_width;
    bb->px_height = targets.px_height;
    bb->samples = targets.samples;
    bind_scratch(bb->colour_rb);
    // The texture has one level. GL's default maximum level would make it incomplete under a
    // mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(bb->px_width), static_cast<GLsizei>(bb->px_height), 0,
                 GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    bool ok = true;
    for (Resource* r = resources; r; r = r->next) {
        // The list holds other kinds of resource too, so the cast picks out the textures. A
        // texture that does not scale, or has no GL name, keeps what it has.
        auto* t = dynamic_cast<Texture*>(r);
        if (!t || !t->scales || !t->name)
            continue;
        bind_scratch(t->name);
        glTexImage2D(GL_TEXTURE_2D, 0, t->info->internal, static_cast<GLsizei>(targets.px_width),
                     static_cast<GLsizei>(targets.px_height), 0, t->info->format, t->info->type, nullptr);
        // The level 0 surface may not exist yet; the texture storage above is renewed either way.
        if (Surface* s = t->surfaces.empty() ? nullptr : t->surfaces[0]) {
            drop_framebuffers(s);
            s->px_width = targets.px_width;
            s->px_height = targets.px_height;
            // With the device at 4 samples, a texture marked single-sampled stays at 1.
            s->samples = t->single_sampled ? 1 : targets.samples;
            // Only the current target needs its framebuffer at once, because it is bound again
            // below.
            if (s == targets.target)
                ok = ensure_fbo(s) && ok;
        }
    }
    // The call stands left of the && so that it runs even after an earlier failure.
    ok = ensure_fbo(bb) && ok;
    // Deleting a bound framebuffer makes GL fall back to framebuffer 0, so the current target has
    // to be bound again.
    gl_bind_framebuffer(gl, draw_fbo(targets.target ? targets.target : bb));
    // The viewport is kept in show units, and its pixel rectangle changes with the new size.
    dirty.set(Dirty::viewport);
    return ok && glGetError() == GL_NO_ERROR;
}

// --- the Direct3D object ---------------------------------------------------------------------

struct D3D9 final : IDirect3D9 {
    // The first reference belongs to the caller of Direct3DCreate9.
    ULONG refs = 1;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        if (refs == 0)
            return 0;
        ULONG r = --refs;
        if (r == 0)
            delete this;
        return r;
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        if (adapter != D3DADAPTER_DEFAULT || !mode)
            return D3DERR_INVALIDCALL;
        // These values stand when SDL video is not running or the desktop mode cannot be read.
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
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter != D3DADAPTER_DEFAULT || !params)
            return D3DERR_INVALIDCALL;
        D3DFORMAT fmt = params->BackBufferFormat;
        if (fmt == D3DFMT_UNKNOWN)
            fmt = D3DFMT_X8R8G8B8;
        // The choice does not alter the storage, which resize_targets makes RGBA8 in each case; it
        // does decide whether read-back keeps alpha.
        if (fmt != D3DFMT_X8R8G8B8 && fmt != D3DFMT_A8R8G8B8 && fmt != D3DFMT_X1R5G5B5 && fmt != D3DFMT_R5G6B5 &&
            fmt != D3DFMT_A1R5G5B5)
            return D3DERR_NOTAVAILABLE;
        // Checked after the list above, so only the five accepted formats are looked up. The mask
        // keeps the index inside the table.
        if (refused_formats[fmt & 255])
            return D3DERR_NOTAVAILABLE;
        // Each side has its own default: 1024 by 0 becomes 1024 by 480.
        UINT w = params->BackBufferWidth ? params->BackBufferWidth : 640;
        UINT h = params->BackBufferHeight ? params->BackBufferHeight : 480;
        // Refused before the context exists, so there is nothing to undo.
        if (w > 8192 || h > 8192)
            return D3DERR_INVALIDCALL;
        HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus_window;
        const UINT interval = params->PresentationInterval;
        GlContext* ctx = gl_context_create(window, interval != D3DPRESENT_INTERVAL_IMMEDIATE);
        if (!ctx)
            return D3DERR_NOTAVAILABLE;
        auto* d = new Device;
        d->ctx = ctx;
        d->targets.bb_width = w;
        d->targets.bb_height = h;
        d->targets.bb_format = fmt;
        d->targets.auto_depth = params->EnableAutoDepthStencil != FALSE;
        d->targets.present_interval = interval;
        if (!d->init_gl()) {
            // Drops the only reference, so destroy frees the half-built device and its context.
            // This works because init_gl makes the back buffer before its first return.
            d->Release();
            return D3DERR_NOTAVAILABLE;
        }
        // On success the caller learns which size and format the zeros and the unknown format
        // became.
        params->BackBufferWidth = w;
        params->BackBufferHeight = h;
        params->BackBufferFormat = fmt;
        *device = d;
        return D3D_OK;
    }
};

}  // namespace gldev

IDirect3D9* Direct3DCreate9(UINT sdk_version)
{
    if (sdk_version != D3D_SDK_VERSION)
        return nullptr;
    return new gldev::D3D9;
}

// Fills pixels with px_width × px_height 32-bit values, without padding, so the buffer must fit
// the render size and not the show size: 1280 by 960 needs 1,228,800 values.
HRESULT device_read_back_buffer(IDirect3DDevice9* device, std::uint32_t* pixels)
{
    if (!device || !pixels)
        return D3DERR_INVALIDCALL;
    auto* d = static_cast<gldev::Device*>(device);
    if (!d->ctx || !d->targets.back_buffer)
        return D3DERR_INVALIDCALL;
    // glReadPixels cannot read a multisampled framebuffer, so the samples go into the texture
    // first.
    d->resolve(d->targets.back_buffer);
    // Bound past the cache, which is why the cached framebuffer is bound back after the read.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->targets.back_buffer->fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The back buffer is stored top row first, as the caller wants it.
    glReadPixels(0, 0, static_cast<GLsizei>(d->targets.px_width), static_cast<GLsizei>(d->targets.px_height), GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels);
    // Back to the value init_gl set, which other reads may count on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->gl.framebuffer);
    const gldev::FormatInfo* fi = gldev::format_info(d->targets.bb_format);
    // A format without alpha must read as opaque: 0x00123456 becomes 0xFF123456.
    if (!fi || !fi->alpha) {
        const size_t n = static_cast<size_t>(d->targets.px_width) * d->targets.px_height;
        for (size_t i = 0; i < n; ++i)
            pixels[i] |= 0xFF000000u;
    }
    return D3D_OK;
}

void device_render_size(IDirect3DDevice9* device, UINT* width, UINT* height)
{
    // A null device gives 0 by 0; both out pointers must be valid.
    auto* d = static_cast<gldev::Device*>(device);
    *width = d ? d->targets.px_width : 0;
    *height = d ? d->targets.px_height : 0;
}

// Changes how many pixels stand behind the show's units; the units themselves stay the same. It is
// refused while a state block is being recorded.
HRESULT device_set_render_size(IDirect3DDevice9* device, UINT width, UINT height, int samples)
{
    auto* d = static_cast<gldev::Device*>(device);
    if (!d || !d->ctx || d->recording)
        return D3DERR_INVALIDCALL;
    gldev::DeviceTargets& t = d->targets;
    const gldev::DeviceLimits& l = d->limits;
    // The show's own shape, one scale for both sides.
    const bool shape =
        width > 0 && height > 0 &&
        static_cast<std::uint64_t>(width) * t.bb_height == static_cast<std::uint64_t>(height) * t.bb_width;
    // One limit serves both sides, the smallest of all, since a target needs a texture, a
    // renderbuffer and a viewport of its size.
    const auto side =
        static_cast<UINT>(std::min({l.max_texture, l.max_renderbuffer, l.max_viewport[0], l.max_viewport[1]}));
    // The shape test multiplies crosswise in 64 bits to avoid rounding and overflow. For a 640 by
    // 480 show, 1280 by 960 passes (614,400 on both sides), while 1280 by 720 fails (614,400
    // against 460,800).
    if (!shape || width > side || height > side || samples < 1 || samples > std::max(1, l.max_samples))
        return D3DERR_INVALIDCALL;
    // Returning early keeps the surfaces' contents, which a resize would discard.
    if (width == t.px_width && height == t.px_height && samples == t.samples)
        return D3D_OK;
    gldev::gl_context_make_current(d->ctx);
    t.px_width = width;
    t.px_height = height;
    // Width alone is enough, as the shape test has made both ratios equal: 1280 over 640 gives 2.
    t.scale = static_cast<double>(width) / t.bb_width;
    t.samples = samples;
    return d->resize_targets() ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

void device_set_anisotropy(IDirect3DDevice9* device, float samples)
{
    auto* d = static_cast<gldev::Device*>(device);
    if (!d || !d->ctx)
        return;
    // With a limit of 8, a request for 16 becomes 8; anything below 1 becomes 1.
    d->modes.anisotropy = std::clamp(samples, 1.f, d->limits.max_anisotropy);
    // Sampler objects are not touched here; the marks leave that to the next draw's update.
    for (DWORD s = 0; s < D3D_MAX_SAMPLERS; ++s)
        d->dirty.set(gldev::dirty_sampler(s));
}

// Sets a mark that resize_targets reads when it hands out sample counts.
void device_target_single_sampled(IDirect3DTexture9* texture)
{
    // (Any other device's texture, a test double's, is left alone.)
    if (auto* t = dynamic_cast<gldev::Texture*>(texture))
        t->single_sampled = true;
}

void device_counters(IDirect3DDevice9* device, DeviceCounters* counters)
{
    *counters = device ? static_cast<gldev::Device*>(device)->measures.counters : DeviceCounters{};
}

// Switches the samples-passed queries on or off. A call that changes nothing returns early, which
// keeps each begin paired with one end.
void device_count_pixels(IDirect3DDevice9* device, bool on)
{
    auto* d = static_cast<gldev::Device*>(device);
    // WebGL 2 has no samples-passed query: no pixel counts there.
    if (!gldev::GL_DESKTOP || !d || !d->ctx || on == d->measures.counting_pixels)
        return;
    gldev::DeviceMeasures& m = d->measures;
    m.counting_pixels = on;
    if (on) {
        // The query remembers the target's sample count, because a multisampled target passes
        // several samples for one pixel.
        d->begin_fill_query(d->targets.target ? d->targets.target->samples : 1);
        return;
    }
    // The running query must end before its name is deleted. All names are then gathered in the
    // spare list for a single deletion, and results not yet counted are dropped.
    glEndQuery(GL_SAMPLES_PASSED);
    for (const auto* list : {&m.fill_frame, &m.fill_pending})
        for (const auto& q : *list)
            m.fill_spare.push_back(q.query);
    m.fill_frame.clear();
    m.fill_pending.clear();
    if (!m.fill_spare.empty())
        glDeleteQueries(static_cast<GLsizei>(m.fill_spare.size()), m.fill_spare.data());
    m.fill_spare.clear();
}

void device_warm(IDirect3DDevice9* device, bool on)
{
    auto* d = static_cast<gldev::Device*>(device);
    if (!d || !d->ctx || d->modes.warming == on)
        return;
    d->modes.warming = on;
    // resting_scissor reads the warming flag, so the flag is set first. Applying the box now makes
    // the change hold from the next draw.
    gldev::gl_set_scissor(d->gl, d->resting_scissor());
}

const char* device_last_error() { return gldev::gl_context_last_error(); }

// Affects later CreateDevice calls only; a device already made keeps its format. The refusal lasts
// until it is called with false.
void device_refuse_format(D3DFORMAT format, bool refuse) { gldev::refused_formats[format & 255] = refuse; }

DrawFault device_draw_fault(IDirect3DDevice9* device)
{
    return device ? static_cast<gldev::Device*>(device)->measures.last_fault : DrawFault::none;
}

TextureFault device_texture_fault(IDirect3DDevice9* device)
{
    return device ? static_cast<gldev::Device*>(device)->measures.last_texture_fault : TextureFault::none;
}

// Returns string literals, which the caller must not free. The switch has no default, so a
// compiler that checks enum switches can point out a new fault without a text; values outside the
// enum end at "unknown".
const char* device_texture_fault_text(TextureFault fault)
{
    switch (fault) {
    case TextureFault::none: return "none";
    case TextureFault::no_result: return "no place for the texture";
    case TextureFault::unknown_format: return "not a format of textures";
    case TextureFault::no_size: return "a width or height of 0";
    case TextureFault::too_large: return "larger than the largest texture";
    case TextureFault::target_pool: return "a render target outside the default pool";
    case TextureFault::count: break;
    }
    return "unknown";
}

const char* device_draw_fault_text(DrawFault fault)
{
    switch (fault) {
    case DrawFault::none: return "none";
    case DrawFault::bad_primitive: return "not a primitive type, or too many primitives";
    case DrawFault::no_stream: return "no vertex buffer";
    case DrawFault::stream_locked: return "the vertex buffer is locked";
    case DrawFault::no_stride: return "the stream's stride is 0";
    case DrawFault::beyond_stream: return "the vertices run past the end of the vertex buffer";
    case DrawFault::no_indices: return "no index buffer";
    case DrawFault::indices_locked: return "the index buffer is locked";
    case DrawFault::beyond_indices: return "the indices run past the end of the index buffer";
    case DrawFault::no_target: return "no render target";
    case DrawFault::no_program: return "the program for these states did not build";
    case DrawFault::count: break;
    }
    return "unknown";
}
