// Desktop OpenGL on WebGL 2 (OpenGL ES 3.0): the names the device uses that
// WebGL 2 does not have, and how each is covered.
//
// - BGRA and BGR pixels, 1-5-5-5 pixels in BGRA order: converted on the CPU
//   to RGBA, RGB and RGBA bytes when uploaded, and back when read.
// - Texture swizzles: a texture without alpha gets alpha 255 when uploaded
//   (and the device keeps such render targets' alpha at 1); luminance and
//   alpha textures are made as GL_LUMINANCE and GL_ALPHA.
// - glGetTexImage: the level is attached to a framebuffer and read.
// - BGRA vertex colours: read as RGBA; the generated vertex program swaps
//   them back (ffp::Dialect::glsl_es_300).
// - Border addressing (GL_CLAMP_TO_BORDER) becomes clamping to the edge; the
//   border colour and the mip LOD bias are left out.
// - Fill modes other than solid, the first-vertex convention of flat shading
//   and fragment data locations (one output: location 0) have no call.
// - Samples-passed queries (the benchmark's pixel counts): not offered; the
//   names exist so the desktop code compiles.
// Buffer mapping, base vertices and fence waits are avoided where the device
// uses them (see GL_DESKTOP in gl_api.h).
#pragma once

#include <GLES3/gl3.h>

#define GL_BGR 0x80E0
#define GL_BGRA 0x80E1
#define GL_UNSIGNED_SHORT_1_5_5_5_REV 0x8366
#define GL_CLAMP_TO_BORDER 0x812D
#define GL_TEXTURE_BORDER_COLOR 0x1004
#define GL_TEXTURE_LOD_BIAS 0x8501
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#define GL_FIRST_VERTEX_CONVENTION 0x8E4D
#define GL_POINT 0x1B00
#define GL_LINE 0x1B01
#define GL_FILL 0x1B02
#define GL_SAMPLES_PASSED 0x8914

namespace gldev::es {

void tex_image_2d(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels);
void tex_sub_image_2d(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                      GLenum type, const void* pixels);
void tex_parameteriv(GLenum target, GLenum name, const GLint* values);
void delete_textures(GLsizei count, const GLuint* textures);
void get_tex_image(GLenum target, GLint level, GLenum format, GLenum type, void* pixels);
void read_pixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels);
void sampler_parameteri(GLuint sampler, GLenum name, GLint value);
void sampler_parameterf(GLuint sampler, GLenum name, GLfloat value);
void sampler_parameterfv(GLuint sampler, GLenum name, const GLfloat* values);
void get_query_object_ui64v(GLuint query, GLenum name, GLuint64* value);
void vertex_attrib_pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                           const void* pointer);

}  // namespace gldev::es

#define glTexImage2D gldev::es::tex_image_2d
#define glTexSubImage2D gldev::es::tex_sub_image_2d
#define glTexParameteriv gldev::es::tex_parameteriv
#define glDeleteTextures gldev::es::delete_textures
#define glGetTexImage gldev::es::get_tex_image
#define glReadPixels gldev::es::read_pixels
#define glGetQueryObjectui64v gldev::es::get_query_object_ui64v
#define glSamplerParameteri gldev::es::sampler_parameteri
#define glSamplerParameterf gldev::es::sampler_parameterf
#define glSamplerParameterfv gldev::es::sampler_parameterfv
#define glVertexAttribPointer gldev::es::vertex_attrib_pointer

inline void glClearDepth(double depth) { glClearDepthf(static_cast<GLfloat>(depth)); }
inline void glDepthRange(double near, double far)
{
    glDepthRangef(static_cast<GLfloat>(near), static_cast<GLfloat>(far));
}
inline void glPolygonMode(GLenum, GLenum) {}
inline void glProvokingVertex(GLenum) {}
inline void glBindFragDataLocation(GLuint, GLuint, const char*) {}

// WebGL 2 reads buffers back (emscripten's GL library has the call; its ES 3.0 header does not).
extern "C" void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data);

// Never reached (the device maps buffers only on desktop GL); WebGL 2 has no
// mapping, and emscripten's stand-in copies the whole range on every unmap.
namespace gldev::es {
inline void* map_buffer_range(GLenum, GLintptr, GLsizeiptr, GLbitfield) { return nullptr; }
inline GLboolean unmap_buffer(GLenum) { return GL_FALSE; }
}  // namespace gldev::es
#define glMapBufferRange gldev::es::map_buffer_range
#define glUnmapBuffer gldev::es::unmap_buffer
