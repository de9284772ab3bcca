// The GL state the device has set, in one record, so that each piece is set
// again only when it changes. Every change of cached GL state goes through
// these functions; anything else that sets GL state (the window's
// presentation) is followed by one reset.
#pragma once

#include "device/gl_api.h"

#include "device/d3d9.h"

namespace gldev {

// The texture unit for uploads, read-backs and mip builds: past the draw
// stages, so that binding a texture there never disturbs a draw's textures.
constexpr GLuint SCRATCH_UNIT = D3D_MAX_TEXTURE_STAGES;
constexpr GLuint TEXTURE_UNITS = D3D_MAX_TEXTURE_STAGES + 1;

// Depth, blending, culling, colour mask and fill as GL takes them. The
// initial values are GL's own.
struct GlRaster {
    bool depth_test = false;
    bool depth_write = true;
    GLenum depth_func = GL_LESS;
    bool blend = false;
    GLenum blend_src = GL_ONE, blend_dst = GL_ZERO, blend_equation = GL_FUNC_ADD;
    bool cull = false;
    GLenum cull_face = GL_BACK;
    GLenum polygon_mode = GL_FILL;
    unsigned colour_mask = 0xF;  // bits: red, green, blue, alpha
    bool operator==(const GlRaster&) const = default;
};

struct GlViewport {
    GLint x = 0, y = 0;
    GLsizei width = 0, height = 0;
    float min_z = 0.f, max_z = 1.f;
    bool operator==(const GlViewport&) const = default;
};

// The scissor test and its box (GL's bottom-left origin).
struct GlScissor {
    bool enabled = false;
    GLint x = 0, y = 0;
    GLsizei width = 0, height = 0;
    bool operator==(const GlScissor&) const = default;
};

struct GlCache {
    GLuint framebuffer = 0;  // bound for drawing and reading
    GLuint active_unit = 0;
    GLuint textures[TEXTURE_UNITS] = {};  // GL_TEXTURE_2D of each unit
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint array_buffer = 0;
    GlRaster raster;
    GlViewport viewport;
    GlScissor scissor;
};

// Sets GL to the record's initial values and records them.
void gl_cache_reset(GlCache& cache);

void gl_bind_framebuffer(GlCache& cache, GLuint framebuffer);
void gl_bind_texture(GlCache& cache, GLuint unit, GLuint texture);
// Binds a texture on the scratch unit and leaves that unit active, for the
// texture calls that follow (uploads, read-backs, mip builds).
void gl_bind_scratch(GlCache& cache, GLuint texture);
void gl_use_program(GlCache& cache, GLuint program);
void gl_bind_vertex_array(GlCache& cache, GLuint vertex_array);
void gl_bind_array_buffer(GlCache& cache, GLuint buffer);
void gl_set_raster(GlCache& cache, const GlRaster& raster);
void gl_set_viewport(GlCache& cache, const GlViewport& viewport);
void gl_set_scissor(GlCache& cache, const GlScissor& scissor);

// GL drops the bindings of an object it deletes; the record follows.
void gl_forget_texture(GlCache& cache, GLuint texture);
void gl_forget_framebuffer(GlCache& cache, GLuint framebuffer);
void gl_forget_buffer(GlCache& cache, GLuint buffer);
void gl_forget_vertex_array(GlCache& cache, GLuint vertex_array);

}  // namespace gldev
