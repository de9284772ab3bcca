// Drawing: scenes, clears, draws and presentation. Every target, the back
// buffer included, is drawn with its top row in texture row 0, so that a
// target sampled as a texture comes out upright; presentation and read-back
// turn it the right way round.
#include <algorithm>
#include <cstdint>

#include "device/device.h"
#include "device/gl_context.h"
#include "device/values.h"
#include "device/vertex_format.h"

namespace gldev {

namespace {

GLint gl_address(DWORD a) {
    switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
    }
}

}  // namespace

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


}  // namespace gldev
