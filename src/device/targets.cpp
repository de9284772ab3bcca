// Render targets: framebuffers for surfaces, shared depth buffers, the
// current target.
#include <algorithm>
#include <cstdio>

#include "device/device.h"

namespace gldev {

// --- targets -------------------------------------------------------------------------------

GLuint Device::depth_buffer_for(UINT w, UINT h)
{
    // Width goes in the high 16 bits and height in the low ones, so 1024×768 gives 0x04000300;
    // both must stay below 65536 for different sizes to keep different keys.
    std::uint32_t k = (w << 16) | h;
    // Surfaces of equal size share one buffer, so depth and stencil contents carry over between
    // such targets until cleared.
    for (auto& e : targets.depth_buffers)
        if (e.first == k)
            return e.second;
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    targets.depth_buffers.emplace_back(k, rb);
    return rb;
}

bool Device::ensure_fbo(Surface* s)
{
    if (s->fbo)
        return true;
    glGenFramebuffers(1, &s->fbo);
    gl_bind_framebuffer(gl, s->fbo);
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

void Device::touch_target()
{
    // A target must be set before this is called. A surface without a texture behind it needs no
    // bookkeeping here.
    Texture* t = targets.target->container;
    if (!t)
        return;
    // Only the level drawn to loses its flag here; SetRenderTarget clears the flags of all levels
    // when the target is left.
    t->shadow_valid[targets.target->level] = false;
    if (t->levels > 1 && (t->usage & D3DUSAGE_AUTOGENMIPMAP))
        t->mips_dirty = true;
}

bool Device::target_has_alpha() const
{
    // A format for which format_info returns null counts as having no alpha.
    const FormatInfo* fi = format_info(targets.target->format);
    return fi && fi->alpha;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    if (index != 0 || !surface)
        return D3DERR_INVALIDCALL;
    auto* s = static_cast<Surface*>(surface);
    // A surface without a container skips the usage test.
    if (s->container && !(s->container->usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    if (!ensure_fbo(s))
        return D3DERR_INVALIDCALL;
    if (s != targets.target) {
        if (targets.target && targets.target->container) {
            // What was drawn into the old target is now only in GL.
            Texture* t = targets.target->container;
            if (t->levels > 1)
                t->mips_dirty = true;
            std::fill(t->shadow_valid.begin(), t->shadow_valid.end(), false);
        }
        swap_ref(targets.target, s);
        ++measures.counters.target_switches;
    }
    // ensure_fbo binds only a framebuffer it has just made, so an existing one depends on this
    // bind.
    gl_bind_framebuffer(gl, s->fbo);
    dirty.set(Dirty::raster);  // blending with destination alpha depends on the target's format
    // As in Direct3D 9, setting a target resets the viewport to the whole surface, even when the
    // same target is set again.
    const D3DVIEWPORT9 v = {0, 0, s->width, s->height, 0.f, 1.f};
    set_viewport(v);
    dirty.set(Dirty::viewport);
    uniforms_changed.set(Uniforms::viewport);
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface)
{
    if (index != 0 || !surface)
        return D3DERR_INVALIDCALL;
    *surface = targets.target;
    // The caller gets its own reference and must release it; without a target it gets null and
    // D3DERR_NOTFOUND.
    if (targets.target)
        targets.target->AddRef();
    return targets.target ? D3D_OK : D3DERR_NOTFOUND;
}

}  // namespace gldev
