// The stand-ins of gl_es.h: desktop OpenGL's pixel formats and calls on WebGL 2.
#include "device/gl_es.h"

#undef glTexImage2D
#undef glTexSubImage2D
#undef glTexParameteriv
#undef glDeleteTextures
#undef glGetTexImage
#undef glReadPixels
#undef glGetQueryObjectui64v
#undef glSamplerParameteri
#undef glSamplerParameterf
#undef glSamplerParameterfv
#undef glVertexAttribPointer

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace gldev::es {

namespace {

// What a texture's swizzle made of its channels, and its levels' sizes
// (WebGL 2 cannot be asked for them).
enum class Channels { rgba, opaque, luminance, alpha };
struct TextureInfo {
    // Stands in for a swizzle, which WebGL 2 lacks: convert applies the effect to the pixels at
    // upload time.
    Channels channels = Channels::rgba;
    // Indexed by mip level, width first; a level skipped so far holds 0 by 0.
    std::vector<std::pair<GLsizei, GLsizei>> sizes;
};
// Keyed by GL texture name. An entry appears with the first tex_image_2d or swizzle call and goes
// in delete_textures.
std::unordered_map<GLuint, TextureInfo> textures_known;

// Conversions reuse one buffer: uploads happen while the show plays.
std::vector<std::uint8_t> scratch;

GLuint bound_texture()
{
    // Asks GL on the active unit, so the right texture has to be bound there before any of the
    // functions below is called.
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return static_cast<GLuint>(name);
}

Channels bound_channels()
{
    auto it = textures_known.find(bound_texture());
    // A texture not yet known counts as plain rgba, and looking it up creates no entry.
    return it == textures_known.end() ? Channels::rgba : it->second.channels;
}

// The arguments for one GL upload. When pixels points into scratch it holds only until the next
// conversion or read-back, so it must be passed to GL at once.
struct Upload {
    GLint internal;
    GLenum format;
    GLenum type;
    const void* pixels;
};

// Desktop pixels as WebGL 2 takes them, converted into `scratch` when needed.
Upload convert(GLint internal, GLenum format, GLenum type, GLsizei width, GLsizei height, const void* pixels,
               Channels channels)
{
    // The loops below read the source as tightly packed, with no padding between rows.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The swizzled one-channel textures become the old unsized formats, whose sampling gives the
    // same result: L, L, L, 1 or 0, 0, 0, A. The bytes need no change, one per pixel.
    if (channels == Channels::luminance || channels == Channels::alpha) {
        const GLenum f = channels == Channels::luminance ? GL_LUMINANCE : GL_ALPHA;
        return {static_cast<GLint>(f), f, GL_UNSIGNED_BYTE, pixels};
    }
    const bool opaque = channels == Channels::opaque;
    if (format == GL_BGRA && type == GL_UNSIGNED_BYTE) {
        // Null pixels only reserve storage, but the format still has to change, because WebGL 2
        // rejects GL_BGRA.
        if (!pixels)
            return {internal, GL_RGBA, GL_UNSIGNED_BYTE, nullptr};
        scratch.resize(n * 4);
        const auto* p = static_cast<const std::uint8_t*>(pixels);
        std::uint8_t* q = scratch.data();
        for (std::size_t i = 0; i < n; ++i, p += 4, q += 4) {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            // An opaque texture ignores the source's fourth byte, which may hold anything; 255
            // stands in for the swizzle's constant one.
            q[3] = opaque ? 255 : p[3];
        }
        return {internal, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data()};
    }
    if (format == GL_BGRA && type == GL_UNSIGNED_SHORT_1_5_5_5_REV) {
        if (!pixels)
            return {internal, GL_RGBA, GL_UNSIGNED_BYTE, nullptr};
        scratch.resize(n * 4);
        const auto* p = static_cast<const std::uint8_t*>(pixels);
        std::uint8_t* q = scratch.data();
        for (std::size_t i = 0; i < n; ++i, p += 2, q += 4) {
            // Put together from bytes, low byte first, so the source needs no 16-bit alignment.
            // For example 0xFC00 has the alpha bit and all five red bits set and becomes 255, 0,
            // 0, 255.
            const unsigned v = static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
            // Repeats the top bits in the low ones so that the full range is reached: 31 gives 248
            // + 7 = 255 and 16 gives 128 + 4 = 132. A plain shift would stop at 248.
            auto five = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
            q[0] = five((v >> 10) & 31);
            q[1] = five((v >> 5) & 31);
            q[2] = five(v & 31);
            q[3] = (opaque || (v & 0x8000)) ? 255 : 0;
        }
        return {internal, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data()};
    }
    if (format == GL_BGR && type == GL_UNSIGNED_BYTE) {
        if (!pixels)
            return {internal, GL_RGB, GL_UNSIGNED_BYTE, nullptr};
        scratch.resize(n * 3);
        const auto* p = static_cast<const std::uint8_t*>(pixels);
        std::uint8_t* q = scratch.data();
        for (std::size_t i = 0; i < n; ++i, p += 3, q += 3) {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
        return {internal, GL_RGB, GL_UNSIGNED_BYTE, scratch.data()};
    }
    // Already in a format WebGL 2 takes, but the caller's pixels are const, so alpha is
    // overwritten in a copy. With null pixels the call falls through unchanged.
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE && opaque && pixels) {
        scratch.resize(n * 4);
        std::memcpy(scratch.data(), pixels, n * 4);
        for (std::size_t i = 0; i < n; ++i)
            scratch[i * 4 + 3] = 255;
        return {internal, format, type, scratch.data()};
    }
    return {internal, format, type, pixels};
}

// RGBA bytes read from GL into the desktop format asked for, in place.
void from_rgba(std::uint8_t* rgba, std::size_t n, GLenum format, GLenum type, void* out)
{
    // Rows are written without padding. A format and type pair that no branch below handles leaves
    // the output untouched.
    auto* q = static_cast<std::uint8_t*>(out);
    if (format == GL_BGRA && type == GL_UNSIGNED_BYTE) {
        for (std::size_t i = 0; i < n; ++i, rgba += 4, q += 4) {
            q[0] = rgba[2];
            q[1] = rgba[1];
            q[2] = rgba[0];
            q[3] = rgba[3];
        }
    } else if (format == GL_RGBA && type == GL_UNSIGNED_BYTE) {
        std::memcpy(q, rgba, n * 4);
    } else if ((format == GL_BGR || format == GL_RGB) && type == GL_UNSIGNED_BYTE) {
        const bool swap = format == GL_BGR;
        for (std::size_t i = 0; i < n; ++i, rgba += 4, q += 3) {
            q[0] = rgba[swap ? 2 : 0];
            q[1] = rgba[1];
            q[2] = rgba[swap ? 0 : 2];
        }
    } else if (format == GL_BGRA && type == GL_UNSIGNED_SHORT_1_5_5_5_REV) {
        for (std::size_t i = 0; i < n; ++i, rgba += 4, q += 2) {
            // The reverse of the upload: 255, 0, 0, 255 gives 0x8000 + 0x7C00 = 0xFC00. Alpha
            // becomes one bit, set from 128 up, and dropping the low three bits of a colour
            // restores the five bits it was expanded from.
            const unsigned v = ((rgba[3] >= 128) ? 0x8000u : 0u) | (static_cast<unsigned>(rgba[0] >> 3) << 10) |
                               (static_cast<unsigned>(rgba[1] >> 3) << 5) | static_cast<unsigned>(rgba[2] >> 3);
            q[0] = static_cast<std::uint8_t>(v);
            q[1] = static_cast<std::uint8_t>(v >> 8);
        }
    } else if (format == GL_RGB && type == GL_UNSIGNED_SHORT_5_6_5) {
        for (std::size_t i = 0; i < n; ++i, rgba += 4, q += 2) {
            // Green keeps six bits, red and blue five, and there is no alpha: white gives 0xFFFF.
            const unsigned v = (static_cast<unsigned>(rgba[0] >> 3) << 11) |
                               (static_cast<unsigned>(rgba[1] >> 2) << 5) | static_cast<unsigned>(rgba[2] >> 3);
            q[0] = static_cast<std::uint8_t>(v);
            q[1] = static_cast<std::uint8_t>(v >> 8);
        }
    } else if (format == GL_RED && type == GL_UNSIGNED_BYTE) {
        for (std::size_t i = 0; i < n; ++i, rgba += 4)
            q[i] = rgba[0];
    }
}

}  // namespace

void tex_image_2d(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels)
{
    TextureInfo& info = textures_known[bound_texture()];
    if (level >= 0) {
        // Levels may arrive in any order: level 2 first makes three entries, the first two 0 by 0.
        // The vector never shrinks when level 0 is set again.
        if (info.sizes.size() <= static_cast<std::size_t>(level))
            info.sizes.resize(static_cast<std::size_t>(level) + 1);
        info.sizes[static_cast<std::size_t>(level)] = {width, height};
    }
    // The channels are read now, so a swizzle has to be set before the upload; setting it later
    // does not convert what is already stored.
    const Upload u = convert(internal, format, type, width, height, pixels, info.channels);
    glTexImage2D(target, level, u.internal, width, height, border, u.format, u.type, u.pixels);
}

void tex_sub_image_2d(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                      GLenum type, const void* pixels)
{
    // The 0 fills the internal format, which glTexSubImage2D does not take. Using the same
    // channels as tex_image_2d keeps the format matched to the texture's storage.
    const Upload u = convert(0, format, type, width, height, pixels, bound_channels());
    glTexSubImage2D(target, level, x, y, width, height, u.format, u.type, u.pixels);
}

void tex_parameteriv(GLenum target, GLenum name, const GLint* v)
{
    if (name != GL_TEXTURE_SWIZZLE_RGBA) {
        glTexParameteriv(target, name, v);
        return;
    }
    Channels c = Channels::rgba;
    // The order matters: red, red, red, one is luminance, though it would also pass the opaque
    // test at the end. Red, green, blue, one gets that far and is opaque. No GL call is made for a
    // swizzle.
    if (v[0] == GL_RED && v[1] == GL_RED && v[2] == GL_RED)
        c = Channels::luminance;
    else if (v[0] == GL_ZERO && v[3] == GL_RED)
        c = Channels::alpha;
    else if (v[3] == GL_ONE)
        c = Channels::opaque;
    textures_known[bound_texture()].channels = c;
}

void delete_textures(GLsizei count, const GLuint* textures)
{
    // GL can reuse a deleted name, and a leftover entry would give the new texture the old one's
    // channels and sizes. Erasing a name that is not there does nothing.
    for (GLsizei i = 0; i < count; ++i)
        textures_known.erase(textures[i]);
    glDeleteTextures(count, textures);
}

void get_tex_image(GLenum target, GLint level, GLenum format, GLenum type, void* pixels)
{
    const auto it = textures_known.find(bound_texture());
    // A texture or level never given to tex_image_2d has no known size, so the caller's buffer is
    // left as it was.
    if (it == textures_known.end() || level < 0 || static_cast<std::size_t>(level) >= it->second.sizes.size())
        return;
    const auto [width, height] = it->second.sizes[static_cast<std::size_t>(level)];
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (it->second.channels == Channels::luminance || it->second.channels == Channels::alpha) {
        // Not a format a framebuffer can have: such textures are only ever written from the CPU.
        std::memset(pixels, 0, n);
        return;
    }
    // Read through a framebuffer of its own, then the one bound before is bound again.
    GLint previous = 0;
    // Only the read binding is saved and changed; drawing goes on into the same framebuffer.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    // Made at the first read-back and kept for the later ones.
    static GLuint fbo = 0;
    if (!fbo)
        glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, it->first, level);
    read_pixels(0, 0, width, height, format, type, pixels);
    // Detached again, since an attachment to a framebuffer that is not bound would keep the
    // texture's storage alive after its deletion.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void read_pixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)
{
    // GL writes straight to the caller here, under the caller's own pack alignment.
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE) {
        glReadPixels(x, y, width, height, format, type, pixels);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    scratch.resize(n * 4);
    GLint pack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // from_rgba expects rows without gaps. With an alignment of 8, a row of 3 pixels would take 16
    // bytes instead of 12 and run past a buffer sized for n * 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    from_rgba(scratch.data(), n, format, type, pixels);
}

// WebGL 2 has no 64-bit query results, so any time measured through this reads as 0.
void get_query_object_ui64v(GLuint, GLenum, GLuint64* value) { *value = 0; }

void sampler_parameteri(GLuint sampler, GLenum name, GLint value)
{
    // OpenGL ES 3.0 has no border clamping, so the edge texel is repeated instead. Only the value
    // is tested, whichever wrap axis is named.
    if (value == GL_CLAMP_TO_BORDER)
        value = GL_CLAMP_TO_EDGE;
    glSamplerParameteri(sampler, name, value);
}

void sampler_parameterf(GLuint sampler, GLenum name, GLfloat value)
{
    // OpenGL ES 3.0 samplers have no level-of-detail bias; passing it on would only raise a GL
    // error.
    if (name == GL_TEXTURE_LOD_BIAS)
        return;
    glSamplerParameterf(sampler, name, value);
}

void sampler_parameterfv(GLuint sampler, GLenum name, const GLfloat* values)
{
    // Without border clamping the colour has no use, so it is dropped.
    if (name == GL_TEXTURE_BORDER_COLOR)
        return;
    glSamplerParameterfv(sampler, name, values);
}

void vertex_attrib_pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                           const void* pointer)
{
    // Desktop GL takes GL_BGRA as a size meaning four swapped components. Here they arrive
    // unswapped, and the vertex program has to reorder them.
    glVertexAttribPointer(index, size == GL_BGRA ? 4 : size, type, normalized, stride, pointer);
}

}  // namespace gldev::es
