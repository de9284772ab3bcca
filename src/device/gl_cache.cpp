// The GL state the device has set: framebuffer and texture bindings, the
// raster state, and the vertex arrays.
#include <cstdint>

#include "device/device.h"
#include "device/vertex_format.h"

namespace gldev {

namespace {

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

}  // namespace

void Device::bind_fbo(GLuint fbo) {
    if (bound_fbo == fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    bound_fbo = fbo;
}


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


}  // namespace gldev
