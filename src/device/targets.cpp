// Render targets: framebuffers for surfaces, shared depth buffers, the
// current target.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/device.h"

namespace gldev {

// --- targets -------------------------------------------------------------------------------

GLuint Device::depth_buffer_for(UINT w, UINT h, int samples)
{
    for (const DepthBuffer& d : targets.depth_buffers)
        if (d.width == w && d.height == h && d.samples == samples)
            return d.renderbuffer;
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    if (samples > 1)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(w),
                                         static_cast<GLsizei>(h));
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    targets.depth_buffers.push_back(DepthBuffer{w, h, samples, rb});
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
    // Multisampled, the surface is drawn in a framebuffer of its own; the
    // colour texture only takes the resolved picture and needs no depth.
    const bool multisampled = s->samples > 1;
    if (!multisampled)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth_buffer_for(s->px_width, s->px_height, 1));
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete && multisampled) {
        glGenRenderbuffers(1, &s->msaa_colour);
        glBindRenderbuffer(GL_RENDERBUFFER, s->msaa_colour);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, s->samples, GL_RGBA8, static_cast<GLsizei>(s->px_width),
                                         static_cast<GLsizei>(s->px_height));
        glGenFramebuffers(1, &s->msaa_fbo);
        gl_bind_framebuffer(gl, s->msaa_fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s->msaa_colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth_buffer_for(s->px_width, s->px_height, s->samples));
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) {
        std::fprintf(stderr, "device: render target %ux%u (%ux%u pixels, %d samples) is incomplete\n", s->width,
                     s->height, s->px_width, s->px_height, s->samples);
        return false;
    }
    return true;
}

GLuint Device::draw_fbo(const Surface* s) const { return s->msaa_fbo ? s->msaa_fbo : s->fbo; }

void Device::resolve(Surface* s)
{
    if (!s || !s->unresolved || !s->msaa_fbo)
        return;
    s->unresolved = false;
    // A blit goes through the scissor test: none for it.
    const GlScissor scissor = gl.scissor;
    gl_set_scissor(gl, GlScissor{});
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s->msaa_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s->fbo);
    const auto w = static_cast<GLint>(s->px_width), h = static_cast<GLint>(s->px_height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
    gl_set_scissor(gl, scissor);
}

void Device::target_pixels(LONG x1, LONG y1, LONG x2, LONG y2, GLint* x, GLint* y, GLsizei* w, GLsizei* h) const
{
    const Surface* s = targets.target;
    // Edges are scaled one by one, so that rectangles side by side stay side by side.
    auto edge = [](LONG v, UINT show, UINT px) {
        return show == px ? static_cast<GLint>(v)
                          : static_cast<GLint>(std::llround(static_cast<double>(v) * px / static_cast<double>(show)));
    };
    const GLint ax = edge(x1, s->width, s->px_width), bx = edge(x2, s->width, s->px_width);
    const GLint ay = edge(y1, s->height, s->px_height), by = edge(y2, s->height, s->px_height);
    *x = ax;
    *y = ay;
    *w = static_cast<GLsizei>(bx - ax);
    *h = static_cast<GLsizei>(by - ay);
}

void Device::touch_target()
{
    if (targets.target->msaa_fbo)
        targets.target->unresolved = true;
    Texture* t = targets.target->container;
    if (!t)
        return;
    t->shadow_valid[targets.target->level] = false;
    if (t->levels > 1 && (t->usage & D3DUSAGE_AUTOGENMIPMAP))
        t->mips_dirty = true;
}

bool Device::target_has_alpha() const
{
    const FormatInfo* fi = format_info(targets.target->format);
    return fi && fi->alpha;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    if (index != 0 || !surface)
        return D3DERR_INVALIDCALL;
    auto* s = static_cast<Surface*>(surface);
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
        // Fill counts stay pixels: draws into targets of another sample count go to a query of their own.
        if (measures.counting_pixels && (!targets.target || targets.target->samples != s->samples)) {
            glEndQuery(GL_SAMPLES_PASSED);
            begin_fill_query(s->samples);
        }
        swap_ref(targets.target, s);
        ++measures.counters.target_switches;
    }
    gl_bind_framebuffer(gl, draw_fbo(s));
    dirty.set(Dirty::raster);  // blending with destination alpha depends on the target's format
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
    if (targets.target)
        targets.target->AddRef();
    return targets.target ? D3D_OK : D3DERR_NOTFOUND;
}

}  // namespace gldev
