// Drawing: scenes, clears, draws and presentation. Every target, the back
// buffer included, is drawn with its top row in texture row 0, so that a
// target sampled as a texture comes out upright; presentation and read-back
// turn it the right way round.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "device/device.h"
#include "device/gl_context.h"
#include "device/values.h"
#include "device/vertex_format.h"

namespace gldev {

namespace {

// Carries out the Direct3D scene, clear, draw and present calls in OpenGL. A draw is checked
// first, and a refusal is recorded and told once; prepare_draw then brings derived values,
// program, vertex array, uniforms, raster state, viewport, framebuffer and textures up to date in
// that order, and the GL draw follows. GL state goes through a cache, and dirty bits tell which
// parts must be worked out again, so code that changes GL behind them has to set the bits. Present
// resolves and shows the back buffer, waits for the frame before on desktop GL, and collects the
// pixel counts.
GLenum gl_blend(DWORD b, bool dest_alpha)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    // D3D reads the alpha of a target that has none as 1, so this factor becomes 1 and its inverse
    // below 1 - 1 = 0. Whatever the GL texture happens to hold in alpha then has no effect.
    case D3DBLEND_DESTALPHA: return dest_alpha ? GL_DST_ALPHA : GL_ONE;
    case D3DBLEND_INVDESTALPHA: return dest_alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ZERO;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

GLenum gl_cmp(DWORD c)
{
    switch (c) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    // D3DCMP_ALWAYS ends up here together with values D3D does not define, so an odd value lets
    // everything pass.
    default: return GL_ALWAYS;
    }
}

GLint gl_address(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    // D3DTADDRESS_WRAP, the default in D3D, has no case of its own and is answered here.
    default: return GL_REPEAT;
    }
}

}  // namespace

// Begin and end have to alternate: a second BeginScene, or an EndScene without one, is refused.
// The flag checks just this pairing; the draw calls below do not look at it.
HRESULT Device::BeginScene()
{
    if (modes.in_scene)
        return D3DERR_INVALIDCALL;
    modes.in_scene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (!modes.in_scene)
        return D3DERR_INVALIDCALL;
    modes.in_scene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    if (!targets.target)
        return D3DERR_INVALIDCALL;
    // Tested after the target, so a clear without a target is refused while warming too.
    if (modes.warming)
        return D3D_OK;
    gl_bind_framebuffer(gl, draw_fbo(targets.target));
    GLbitfield bits = 0;
    // A clear writes every channel and the depth, whatever the draws' masks;
    // the next draw puts its own back.
    GlRaster raster = gl.raster;
    if (flags & D3DCLEAR_TARGET) {
        bits |= GL_COLOR_BUFFER_BIT;
        float c[4];
        colour4(colour, c);
        if (!GL_DESKTOP && !target_has_alpha())
            c[3] = 1.f;  // no swizzle to read it as 1 (gl_es.h)
        glClearColor(c[0], c[1], c[2], c[3]);
        raster.colour_mask = 0xF;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        bits |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(std::clamp(z, 0.f, 1.f));
        raster.depth_write = true;
    }
    // glClear obeys the colour and depth masks. After a draw with D3DRS_ZWRITEENABLE 0, a depth
    // clear finds depth_write off here, turns it on, and the dirty bit makes the next
    // update_raster turn it off again.
    if (!(raster == gl.raster)) {
        gl_set_raster(gl, raster);
        dirty.set(Dirty::raster);
    }
    if (flags & D3DCLEAR_STENCIL) {
        bits |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(stencil));
        glStencilMask(0xFF);
    }
    // Flags that name nothing to clear succeed and are not counted.
    if (!bits)
        return D3D_OK;
    ++measures.counters.clears;
    touch_target();
    // The viewport bounds the clear; targets are stored top row first.
    const D3DVIEWPORT9& v = st.viewport;
    // Cuts a rectangle, in show units, to the viewport and then to the target. A full 640 × 480
    // rectangle with a viewport at X 100 and width 200 leaves x from 100 to 300.
    auto clear_box = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        x1 = std::max<LONG>(x1, static_cast<LONG>(v.X));
        y1 = std::max<LONG>(y1, static_cast<LONG>(v.Y));
        x2 = std::min<LONG>(x2, static_cast<LONG>(v.X + v.Width));
        y2 = std::min<LONG>(y2, static_cast<LONG>(v.Y + v.Height));
        x2 = std::min<LONG>(x2, static_cast<LONG>(targets.target->width));
        y2 = std::min<LONG>(y2, static_cast<LONG>(targets.target->height));
        // A rectangle wholly outside ends up with its sides crossed. It has to stop here, as GL
        // raises an error for a scissor of negative size.
        if (x2 <= x1 || y2 <= y1)
            return;
        // glClear ignores the GL viewport but obeys the scissor, so the scissor carries the limits
        // of the clear.
        GlScissor box{true, 0, 0, 0, 0};
        target_pixels(x1, y1, x2, y2, &box.x, &box.y, &box.width, &box.height);
        gl_set_scissor(gl, box);
        glClear(bits);
    };
    // Without rectangles the whole target is asked for, which clear_box still cuts to the
    // viewport.
    if (count == 0 || !rects) {
        clear_box(0, 0, static_cast<LONG>(targets.target->width), static_cast<LONG>(targets.target->height));
    } else {
        for (DWORD i = 0; i < count; ++i)
            clear_box(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    // Otherwise the following draws would be clipped to the last rectangle cleared.
    gl_set_scissor(gl, resting_scissor());
    return D3D_OK;
}

// --- drawing ---------------------------------------------------------------------------------

DrawFault Device::stream_fault() const
{
    // A name of 0 means the GL buffer has been freed although the record is still referenced.
    if (!st.stream || !st.stream->name)
        return DrawFault::no_stream;
    if (st.stream->locked)
        return DrawFault::stream_locked;
    if (st.stream_stride == 0)
        return DrawFault::no_stride;
    // prepare_draw uses the target without testing it, so both draw calls rely on this answer
    // first.
    if (!targets.target)
        return DrawFault::no_target;
    return DrawFault::none;
}

// Expects stream_fault to have found nothing. Derived transforms and lights come first, so that
// the program and uniform steps find them current.
DrawFault Device::prepare_draw()
{
    if (dirty.has(Dirty::transforms))
        update_derived_xforms();
    if (dirty.has(Dirty::lights))
        update_lights();
    if (dirty.has(Dirty::program))
        update_program();
    if (!program)
        return DrawFault::no_program;
    // Compared before the switch, while gl.program still names the program of the draw before.
    if (gl.program != program->name)
        ++measures.counters.program_switches;
    gl_use_program(gl, program->name);
    update_vao();
    // glUniform writes to the program in use, so this has to follow gl_use_program.
    update_uniforms();
    if (dirty.has(Dirty::raster))
        update_raster();
    if (dirty.has(Dirty::viewport)) {
        // The viewport is in show units; GL takes the target's pixels. (The
        // vertex program's half-pixel fix-up stays half a show pixel: it is
        // made from the viewport in show units.)
        const D3DVIEWPORT9& v = st.viewport;
        GlViewport gv{0, 0, 0, 0, v.MinZ, v.MaxZ};
        // With a 1280 × 960 back buffer for a 640 × 480 show, x from 100 to 300 becomes 200 to
        // 600. y is not flipped, since targets keep their top row first.
        target_pixels(static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                      static_cast<LONG>(v.Y + v.Height), &gv.x, &gv.y, &gv.width, &gv.height);
        gl_set_viewport(gl, gv);
        dirty.clear(Dirty::viewport);
    }
    gl_bind_framebuffer(gl, draw_fbo(targets.target));
    touch_target();
    // Decided per draw: a stage whose texture is the target being drawn reads black.
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) {
        // The loop visits stages without a texture as well: they bind name 0, which takes away
        // what an earlier draw left on the unit.
        Texture* t = st.tex[s];
        GLuint name = 0;
        // In GL, sampling a texture while drawing into it gives undefined results; with no texture
        // bound the sample is black.
        if (t && t != targets.target->container) {
            if (!t->surfaces.empty() && t->surfaces[0] && t->surfaces[0]->unresolved) {
                resolve(t->surfaces[0]);
                // resolve works on framebuffers of its own, so the target has to be bound again
                // before the draw.
                gl_bind_framebuffer(gl, draw_fbo(targets.target));
            }
            // Comes after the resolve, because the smaller levels are made from what level 0 holds
            // by then.
            if (t->mips_dirty)
                t->GenerateMipSubLevels();
            name = t->name;
        }
        gl_bind_texture(gl, s, name);
        if (dirty.has(dirty_sampler(s)))
            update_sampler(s);
    }
    return DrawFault::none;
}

// Each fault owns one bit of a 32-bit mask: too_large is 4, so its bit is 16. The fault is stored
// at every refusal, the message printed only when its bit was still clear.
HRESULT Device::refuse_texture(TextureFault fault)
{
    measures.last_texture_fault = fault;
    const std::uint32_t bit = 1u << static_cast<unsigned>(fault);
    if (!(measures.texture_faults_told & bit)) {
        measures.texture_faults_told |= bit;
        std::fprintf(stderr, "device: texture refused: %s\n", device_texture_fault_text(fault));
    }
    return D3DERR_INVALIDCALL;
}

// Works as refuse_texture does, with a mask of its own, so that a texture fault and a draw fault
// of the same number do not silence each other.
HRESULT Device::refuse_draw(DrawFault fault)
{
    measures.last_fault = fault;
    const std::uint32_t bit = 1u << static_cast<unsigned>(fault);
    if (!(measures.faults_told & bit)) {
        measures.faults_told |= bit;
        std::fprintf(stderr, "device: draw refused: %s\n", device_draw_fault_text(fault));
    }
    return D3DERR_INVALIDCALL;
}

void Device::update_sampler(DWORD stage)
{
    const DWORD* p = st.samp[stage];
    const GLuint smp = objects.samplers[stage];
    // The filter numbers run none 0, point 1, linear 2, anisotropic 3, so this counts anisotropic
    // as linear.
    const bool mag_linear = p[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool min_linear = p[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    GLint min;
    // GL joins the filter within a level and the one between levels in a single value:
    // GL_LINEAR_MIPMAP_NEAREST is linear within, nearest between. Without a mip filter, level 0
    // alone is sampled.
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
    // D3D passes this float as its raw bits in a DWORD, so it is reinterpreted; the level on the
    // next line is a true integer and is converted.
    glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, f_of(p[D3DSAMP_MIPMAPLODBIAS]));
    // D3DSAMP_MAXMIPLEVEL names the most detailed level allowed, which for GL is the lowest LOD: 2
    // keeps levels 0 and 1 from being used.
    glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, static_cast<float>(p[D3DSAMP_MAXMIPLEVEL]));
    if (limits.max_anisotropy > 1.f) {
        // Only where mip levels are sampled (device_set_anisotropy).
        const bool mipmapped = p[D3DSAMP_MIPFILTER] != D3DTEXF_NONE;
        // Sends 1 explicitly where no mip levels are used, as the sampler object would otherwise
        // keep the value of an earlier state.
        glSamplerParameterf(smp, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, mipmapped ? modes.anisotropy : 1.f);
    }
    dirty.clear(dirty_sampler(stage));
}

void Device::update_raster()
{
    const DWORD* rs = st.rs;
    GlRaster r = gl.raster;  // what a disabled part does not use stays as it is
    r.depth_test = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    r.depth_func = gl_cmp(rs[D3DRS_ZFUNC]);
    // In GL nothing is written to the depth buffer while the depth test is off, whatever this mask
    // says.
    r.depth_write = rs[D3DRS_ZWRITEENABLE] != 0;
    r.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    if (r.blend) {
        // The factors depend on the target as well as on the states, so going from a target with
        // alpha to one without requires Dirty::raster.
        const bool dest_alpha = target_has_alpha();
        r.blend_src = gl_blend(rs[D3DRS_SRCBLEND], dest_alpha);
        r.blend_dst = gl_blend(rs[D3DRS_DESTBLEND], dest_alpha);
        switch (rs[D3DRS_BLENDOP]) {
        case D3DBLENDOP_SUBTRACT: r.blend_equation = GL_FUNC_SUBTRACT; break;
        case D3DBLENDOP_REVSUBTRACT: r.blend_equation = GL_FUNC_REVERSE_SUBTRACT; break;
        case D3DBLENDOP_MIN: r.blend_equation = GL_MIN; break;
        case D3DBLENDOP_MAX: r.blend_equation = GL_MAX; break;
        default: r.blend_equation = GL_FUNC_ADD; break;
        }
    }
    // Front faces are clockwise on screen; targets are stored upside down, so
    // they are counter-clockwise for GL (glFrontFace(GL_CCW) is set once).
    r.cull = rs[D3DRS_CULLMODE] != D3DCULL_NONE;
    // D3DCULL_CW drops clockwise faces, which are the front ones here; D3DCULL_CCW, the D3D
    // default, drops the back ones.
    if (r.cull)
        r.cull_face = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    // The bits are red 1, green 2, blue 4 and alpha 8, so the mask with 7 below takes away alpha
    // alone.
    r.colour_mask = rs[D3DRS_COLORWRITEENABLE] & 15;
    // A target without alpha keeps alpha 1 where no swizzle reads it as 1 (gl_es.h).
    if (!GL_DESKTOP && !target_has_alpha())
        r.colour_mask &= 7;
    const DWORD fill = rs[D3DRS_FILLMODE];
    // D3D numbers the modes point 1, wireframe 2, solid 3; any value but 1 and 2 fills.
    r.polygon_mode = fill == 1 ? GL_POINT : fill == 2 ? GL_LINE : GL_FILL;
    gl_set_raster(gl, r);
    dirty.clear(Dirty::raster);
}

// Keeps one GL vertex array per vertex format and points it at the current stream. The entry is
// held as an index, since the vector may move its entries when it grows.
void Device::update_vao()
{
    const DWORD fvf = st.fvf;
    if (objects.vao >= objects.vaos.size() || objects.vaos[objects.vao].fvf != fvf) {
        // The size stands for "not found" during the search. If it remains so, the push below puts
        // the new entry at exactly this index.
        objects.vao = objects.vaos.size();
        for (std::size_t i = 0; i < objects.vaos.size(); ++i)
            if (objects.vaos[i].fvf == fvf)
                objects.vao = i;
        if (objects.vao == objects.vaos.size()) {
            VaoEntry e;
            e.fvf = fvf;
            glGenVertexArrays(1, &e.vao);
            objects.vaos.push_back(e);
        }
    }
    VaoEntry& e = objects.vaos[objects.vao];
    gl_bind_vertex_array(gl, e.vao);
    const VertexBuffer* vb = st.stream;
    const UINT stride = st.stream_stride;
    if (!e.set || e.vb != vb->name || e.offset != st.stream_offset || e.stride != stride) {
        // glVertexAttribPointer takes over the buffer bound at the time of the call, so the
        // binding has to come first.
        gl_bind_array_buffer(gl, vb->name);
        const FvfLayout lay = fvf_layout(fvf);
        // GL takes a byte offset into that buffer in the guise of a pointer: stream offset 320 and
        // an attribute at 12 give 332.
        auto ptr = [&](UINT off) {
            return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(st.stream_offset + off));
        };
        const GLsizei s = static_cast<GLsizei>(stride);
        // Which attributes are on depends on the vertex format alone, and that is fixed for an
        // entry, so once is enough.
        if (!e.set) {
            // The slots are position 0, normal 1, diffuse 2, specular 3 and texture coordinates
            // from 5; eight sets end at 12, hence 13.
            for (GLuint i = 0; i < 13; ++i)
                glDisableVertexAttribArray(i);
            glEnableVertexAttribArray(0);
            if (lay.normal >= 0)
                glEnableVertexAttribArray(1);
            if (lay.diffuse >= 0)
                glEnableVertexAttribArray(2);
            if (lay.specular >= 0)
                glEnableVertexAttribArray(3);
            for (int i = 0; i < lay.tex_count; ++i)
                glEnableVertexAttribArray(5 + static_cast<GLuint>(i));
        }
        // A vertex that is already transformed carries a fourth float, its reciprocal w.
        glVertexAttribPointer(0, lay.rhw ? 4 : 3, GL_FLOAT, GL_FALSE, s, ptr(0));
        if (lay.normal >= 0)
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, s, ptr(static_cast<UINT>(lay.normal)));
        // A D3DCOLOR 0xAARRGGBB lies in little-endian memory as blue, green, red, alpha. GL_BGRA
        // puts the channels in order, and normalising maps 0..255 to 0..1.
        if (lay.diffuse >= 0)
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, s, ptr(static_cast<UINT>(lay.diffuse)));
        if (lay.specular >= 0)
            glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, s, ptr(static_cast<UINT>(lay.specular)));
        for (int i = 0; i < lay.tex_count; ++i)
            glVertexAttribPointer(5 + static_cast<GLuint>(i), lay.tex_size[i], GL_FLOAT, GL_FALSE, s,
                                  ptr(static_cast<UINT>(lay.tex[i])));
        e.vb = vb->name;
        e.offset = st.stream_offset;
        e.stride = stride;
        e.set = true;
    }
}

// Turns primitives into vertices: ten triangles take 30 as a list but 12 as a strip or fan. A
// count of 0 marks an unknown type for the callers.
static GLenum gl_mode(D3DPRIMITIVETYPE type, UINT prims, GLsizei& count)
{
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

// While warming a draw needs its states, not its size: the program and the
// driver's code for them are the same for one primitive as for all of them.
static GLsizei warm_count(D3DPRIMITIVETYPE type, GLsizei count)
{
    // The vertices of a single primitive: a list of 300 vertices shrinks to 3, and so does a fan
    // of 12.
    GLsizei one = 0;
    gl_mode(type, 1, one);
    return one < count ? one : count;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count)
{
    measures.last_fault = DrawFault::none;
    if (primitive_count == 0)
        return D3D_OK;
    GLsizei count = 0;
    GLenum mode = gl_mode(type, primitive_count, count);
    // Up to 2^26 primitives the largest count is 3 × 2^26 = 201326592, which fits a GLsizei.
    // Beyond that the multiplication could wrap, and such a count is dropped here before it is
    // used.
    if (count == 0 || primitive_count > (1u << 26))
        return refuse_draw(DrawFault::bad_primitive);
    if (DrawFault f = stream_fault(); f != DrawFault::none)
        return refuse_draw(f);
    // Keep the draw inside the buffer.
    const std::uint64_t end =
        st.stream_offset +
        (static_cast<std::uint64_t>(start_vertex) + static_cast<std::uint64_t>(count) - 1) * st.stream_stride +
        fvf_layout(st.fvf).stride;
    // The last vertex needs just the bytes of its format, not a full stream stride. Six vertices
    // from vertex 10, at 20 bytes each and stream offset 0, end at 15 × 20 + 20 = 320. The sum is
    // made in 64 bits, so large arguments cannot wrap round to a small end.
    if (end > st.stream->size)
        return refuse_draw(DrawFault::beyond_stream);
    if (DrawFault f = prepare_draw(); f != DrawFault::none)
        return refuse_draw(f);
    // Cut down after the checks, so a warming draw is refused for the same reasons as a real one.
    if (modes.warming)
        count = warm_count(type, count);
    glDrawArrays(mode, static_cast<GLint>(start_vertex), count);
    ++measures.counters.draws;
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT num_vertices,
                                     UINT start_index, UINT primitive_count)
{
    measures.last_fault = DrawFault::none;
    if (primitive_count == 0)
        return D3D_OK;
    GLsizei count = 0;
    GLenum mode = gl_mode(type, primitive_count, count);
    if (count == 0 || primitive_count > (1u << 26))
        return refuse_draw(DrawFault::bad_primitive);
    if (!st.indices || !st.indices->name)
        return refuse_draw(DrawFault::no_indices);
    if (st.indices->locked)
        return refuse_draw(DrawFault::indices_locked);
    const UINT isize = st.indices->format == D3DFMT_INDEX32 ? 4 : 2;
    // Counted in bytes and in 64 bits: 6 indices from index 6, two bytes each, need a buffer of
    // 24.
    if ((static_cast<std::uint64_t>(start_index) + static_cast<std::uint64_t>(count)) * isize > st.indices->size)
        return refuse_draw(DrawFault::beyond_indices);
    if (DrawFault f = stream_fault(); f != DrawFault::none)
        return refuse_draw(f);
    if (DrawFault f = prepare_draw(); f != DrawFault::none)
        return refuse_draw(f);
    // Has to follow prepare_draw, which binds this entry's vertex array. Bound any earlier, the
    // index buffer would be stored in the array of the draw before.
    VaoEntry& e = objects.vaos[objects.vao];
    if (e.ib != st.indices->name) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.indices->name);  // part of the bound vertex array
        e.ib = st.indices->name;
    }
    if (modes.warming)
        count = warm_count(type, count);
    const GLenum itype = isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // Again a byte offset as a pointer: index 100 of 16 bits is byte 200.
    const void* first = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start_index) * isize);
#if SK_GL_ES
    // WebGL 2 has no base vertex: the stream is pointed base_vertex vertices
    // on for this draw (and back by the next one).
    if (base_vertex != 0) {
        const std::int64_t offset =
            static_cast<std::int64_t>(st.stream_offset) + static_cast<std::int64_t>(base_vertex) * st.stream_stride;
        if (offset < 0 || offset > static_cast<std::int64_t>(st.stream->size))
            return refuse_draw(DrawFault::beyond_stream);
        // update_vao reads the offset from the state, so it is shifted for one call and put back.
        // The format is unchanged, so update_vao finds the same entry and adds none, and the
        // reference e stays valid.
        const UINT kept = st.stream_offset;
        st.stream_offset = static_cast<UINT>(offset);
        e.set = false;
        update_vao();
        st.stream_offset = kept;
        // The pointers now carry the shift, so the next draw must set them anew.
        e.set = false;
    }
    glDrawElements(mode, count, itype, first);
#else
    glDrawElementsBaseVertex(mode, count, itype, first, base_vertex);
#endif
    ++measures.counters.draws;
    return D3D_OK;
}

// --- presentation, life cycle -----------------------------------------------------------

HRESULT Device::Present(const RECT*, const RECT*, HWND, const void*)
{
    // Once lost, the device stays lost: the flag answers later calls without asking the context
    // again.
    if (modes.lost || gl_context_lost(ctx)) {
        modes.lost = true;
        return D3DERR_DEVICELOST;
    }
    // The target may have been drawn into during the frame, so its smaller levels count as stale;
    // prepare_draw has them rebuilt when the texture is next sampled.
    if (targets.target && targets.target->container) {
        Texture* t = targets.target->container;
        if (t->levels > 1)
            t->mips_dirty = true;
    }
    resolve(targets.back_buffer);
    gl_context_swap(ctx, targets.back_buffer->fbo, static_cast<int>(targets.px_width),
                    static_cast<int>(targets.px_height));
    if (gl_context_windowed(ctx)) {
        // Showing the frame in the window set GL state of its own.
        gl_cache_reset(gl);
        gl_set_scissor(gl, resting_scissor());
        // Programs and bindings go through the reset cache at every draw, but raster state and
        // viewport are sent only when their bits are set.
        dirty.set(Dirty::raster);
        dirty.set(Dirty::viewport);
    }
    // Ended before this frame's fence is placed below, so that once the fence has passed the
    // result is there to read.
    if (measures.counting_pixels)
        glEndQuery(GL_SAMPLES_PASSED);
    // At most one frame in flight (the browser paces WebGL's frames itself).
    if (GL_DESKTOP && objects.frame_fence) {
        // Waits for the frame before, for at most 10^9 ns, one second, and then goes on
        // regardless. The flush bit makes sure the fence has been sent to the GPU, without which
        // the wait could run its full length.
        glClientWaitSync(objects.frame_fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        glDeleteSync(objects.frame_fence);
    }
    if (measures.counting_pixels)
        count_pixels_of_frame();
    if (GL_DESKTOP)
        objects.frame_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Asked again because the context can also be lost while the frame is being shown.
    if (gl_context_lost(ctx)) {
        modes.lost = true;
        return D3DERR_DEVICELOST;
    }
    return D3D_OK;
}

// The last frame's query is done (its fence has passed): counted; this
// frame's waits for the next Present, and a new one starts.
void Device::count_pixels_of_frame()
{
    DeviceMeasures& m = measures;
    for (const DeviceMeasures::FillQuery& q : m.fill_pending) {
        GLuint64 samples = 0;
        glGetQueryObjectui64v(q.query, GL_QUERY_RESULT, &samples);
        // GL counts samples, not pixels: 8000 samples on a target with 4 a pixel are 2000 pixels.
        m.counters.pixels += samples / static_cast<GLuint64>(q.samples);
        m.fill_spare.push_back(q.query);
    }
    // The queries just read change places with those of the frame that ended; their names are
    // already in fill_spare, so the list can be emptied.
    m.fill_pending.swap(m.fill_frame);
    m.fill_frame.clear();
    begin_fill_query(targets.target ? targets.target->samples : 1);
}

// The sample count is stored with the query and later divides its result, so one query must not
// span targets of different sample counts. GL allows one such query at a time, so the one before
// has to be ended first.
void Device::begin_fill_query(int samples)
{
    DeviceMeasures& m = measures;
    GLuint query = 0;
    // Queries already read are used again, so new ones are made only while none is spare.
    if (m.fill_spare.empty()) {
        glGenQueries(1, &query);
    } else {
        query = m.fill_spare.back();
        m.fill_spare.pop_back();
    }
    m.fill_frame.push_back(DeviceMeasures::FillQuery{query, samples});
    glBeginQuery(GL_SAMPLES_PASSED, query);
}

}  // namespace gldev
