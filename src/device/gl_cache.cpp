/*
 * Keeps a record of GL state and calls GL only where the wanted value differs from the recorded
 * one. The setters compare, call GL and then store, so the record matches the context as long as
 * nothing else sets the same state. gl_cache_reset brings both sides to one starting point and has
 * to run again after outside GL calls. The gl_forget functions make no GL call: they follow
 * deletions, by which GL itself drops bindings.
 */
#include "device/gl_cache.h"

namespace gldev {

namespace {

void enable(GLenum capability, bool on) { on ? glEnable(capability) : glDisable(capability); }

}  // namespace

void gl_cache_reset(GlCache& cache)
{
    cache = GlCache{};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Counts down so that unit 0 is activated last, as active_unit = 0 in the fresh record claims.
    // Counting up would leave the scratch unit active, and the next bind meant for unit 0 would
    // land there.
    for (GLuint unit = TEXTURE_UNITS; unit-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GlRaster& r = cache.raster;
    enable(GL_DEPTH_TEST, r.depth_test);
    glDepthMask(r.depth_write ? GL_TRUE : GL_FALSE);
    glDepthFunc(r.depth_func);
    enable(GL_BLEND, r.blend);
    glBlendFunc(r.blend_src, r.blend_dst);
    glBlendEquation(r.blend_equation);
    enable(GL_CULL_FACE, r.cull);
    glCullFace(r.cull_face);
    glPolygonMode(GL_FRONT_AND_BACK, r.polygon_mode);
    // Written out by hand, unlike the values taken from the record, so it must stay in step with
    // the default colour_mask of 0xF.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GlViewport& v = cache.viewport;
    glViewport(v.x, v.y, v.width, v.height);
    glDepthRange(v.min_z, v.max_z);
    const GlScissor& sc = cache.scissor;
    enable(GL_SCISSOR_TEST, sc.enabled);
    glScissor(sc.x, sc.y, sc.width, sc.height);
}

void gl_bind_framebuffer(GlCache& cache, GLuint framebuffer)
{
    if (cache.framebuffer == framebuffer)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    cache.framebuffer = framebuffer;
}

namespace {

void activate(GlCache& cache, GLuint unit)
{
    if (cache.active_unit == unit)
        return;
    glActiveTexture(GL_TEXTURE0 + unit);
    cache.active_unit = unit;
}

}  // namespace

void gl_bind_texture(GlCache& cache, GLuint unit, GLuint texture)
{
    // A hit returns before the unit is activated, so another unit may still be active afterwards.
    if (cache.textures[unit] == texture)
        return;
    activate(cache, unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    cache.textures[unit] = texture;
}

void gl_bind_scratch(GlCache& cache, GLuint texture)
{
    // Needed even when the texture is already bound here: gl_bind_texture then returns early, and
    // the texture calls that follow would act on another unit's texture.
    activate(cache, SCRATCH_UNIT);
    gl_bind_texture(cache, SCRATCH_UNIT, texture);
}

void gl_use_program(GlCache& cache, GLuint program)
{
    if (cache.program == program)
        return;
    glUseProgram(program);
    cache.program = program;
}

void gl_bind_vertex_array(GlCache& cache, GLuint vertex_array)
{
    if (cache.vertex_array == vertex_array)
        return;
    glBindVertexArray(vertex_array);
    cache.vertex_array = vertex_array;
}

void gl_bind_array_buffer(GlCache& cache, GLuint buffer)
{
    if (cache.array_buffer == buffer)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    cache.array_buffer = buffer;
}

void gl_set_raster(GlCache& cache, const GlRaster& want)
{
    GlRaster& have = cache.raster;
    if (have == want)
        return;
    if (have.depth_test != want.depth_test)
        enable(GL_DEPTH_TEST, want.depth_test);
    if (have.depth_write != want.depth_write)
        glDepthMask(want.depth_write ? GL_TRUE : GL_FALSE);
    if (have.depth_func != want.depth_func)
        glDepthFunc(want.depth_func);
    if (have.blend != want.blend)
        enable(GL_BLEND, want.blend);
    // GL takes both factors in one call, so a change of either sends the pair.
    if (have.blend_src != want.blend_src || have.blend_dst != want.blend_dst)
        glBlendFunc(want.blend_src, want.blend_dst);
    if (have.blend_equation != want.blend_equation)
        glBlendEquation(want.blend_equation);
    if (have.cull != want.cull)
        enable(GL_CULL_FACE, want.cull);
    if (have.cull_face != want.cull_face)
        glCullFace(want.cull_face);
    if (have.polygon_mode != want.polygon_mode)
        glPolygonMode(GL_FRONT_AND_BACK, want.polygon_mode);
    if (have.colour_mask != want.colour_mask) {
        // A mask of 0x7 gives 1, 1, 1, 0: colours are written and alpha is kept.
        const unsigned m = want.colour_mask;
        glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    }
    have = want;
}

void gl_set_viewport(GlCache& cache, const GlViewport& want)
{
    GlViewport& have = cache.viewport;
    if (have.x != want.x || have.y != want.y || have.width != want.width || have.height != want.height)
        glViewport(want.x, want.y, want.width, want.height);
    if (have.min_z != want.min_z || have.max_z != want.max_z)
        glDepthRange(want.min_z, want.max_z);
    have = want;
}

void gl_forget_texture(GlCache& cache, GLuint texture)
{
    // One texture can be bound on several units, so the search goes on after a match. GL may hand
    // out a deleted name again; a stale entry would make gl_bind_texture skip binding the new
    // texture.
    for (GLuint& bound : cache.textures)
        if (bound == texture)
            bound = 0;
}

void gl_forget_framebuffer(GlCache& cache, GLuint framebuffer)
{
    if (cache.framebuffer == framebuffer)
        cache.framebuffer = 0;
}

void gl_forget_buffer(GlCache& cache, GLuint buffer)
{
    if (cache.array_buffer == buffer)
        cache.array_buffer = 0;
}

void gl_forget_vertex_array(GlCache& cache, GLuint vertex_array)
{
    if (cache.vertex_array == vertex_array)
        cache.vertex_array = 0;
}

void gl_set_scissor(GlCache& cache, const GlScissor& scissor)
{
    GlScissor& c = cache.scissor;
    if (c.enabled != scissor.enabled)
        enable(GL_SCISSOR_TEST, scissor.enabled);
    if (c.x != scissor.x || c.y != scissor.y || c.width != scissor.width || c.height != scissor.height)
        glScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    c = scissor;
}

}  // namespace gldev
