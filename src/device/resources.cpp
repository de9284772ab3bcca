// Device resources: textures and their surfaces, vertex and index buffers.
#include <algorithm>
#include <cstring>

#include "device/device.h"

namespace gldev {

// Puts r at the head of the device's doubly linked list and sets its device. r must not be in a
// list already, as its old links are overwritten.
void resource_link(Device* device, Resource* r)
{
    r->device = device;
    r->prev = nullptr;
    r->next = device->resources;
    if (device->resources)
        device->resources->prev = r;
    device->resources = r;
}

// A null device means "not linked", so a second call does nothing. It also clears r->device, so
// whatever still needs the device, such as gl_free, has to run first.
void resource_unlink(Resource* r)
{
    if (!r->device)
        return;
    // Without a predecessor r is the head, and the device's own pointer has to move on.
    if (r->prev)
        r->prev->next = r->next;
    else
        r->device->resources = r->next;
    if (r->next)
        r->next->prev = r->prev;
    r->prev = r->next = nullptr;
    r->device = nullptr;
}

// Maps a Direct3D format to its GL upload format, bytes per pixel and swizzle, or null if it is
// not supported. The entries are static: textures keep the pointer and nobody frees it.
const FormatInfo* format_info(D3DFORMAT format)
{
    static const FormatInfo argb = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
                                    true};
    // The X formats have a filler byte or bit where alpha would be. The GL_ONE in the swizzle
    // makes shaders read alpha as 1 whatever it holds.
    static const FormatInfo xrgb = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false};
    static const FormatInfo abgr = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
                                    true};
    static const FormatInfo xbgr = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false};
    static const FormatInfo rgb24 = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false};
    static const FormatInfo r565 = {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE},
                                    false};
    static const FormatInfo x1555 = {
        GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false};
    static const FormatInfo a1555 = {
        GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true};
    // One-channel formats are stored in red. L8 spreads red over the three colours with alpha 1;
    // A8 gives black with red as its alpha.
    static const FormatInfo l8 = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {GL_RED, GL_RED, GL_RED, GL_ONE}, false};
    static const FormatInfo a8 = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}, true};
    switch (format) {
    case D3DFMT_A8R8G8B8: return &argb;
    case D3DFMT_X8R8G8B8: return &xrgb;
    case D3DFMT_A8B8G8R8: return &abgr;
    case D3DFMT_X8B8G8R8: return &xbgr;
    case D3DFMT_R8G8B8: return &rgb24;
    case D3DFMT_R5G6B5: return &r565;
    case D3DFMT_X1R5G5B5: return &x1555;
    case D3DFMT_A1R5G5B5: return &a1555;
    case D3DFMT_L8: return &l8;
    case D3DFMT_A8: return &a8;
    default: return nullptr;
    }
}

// --- surfaces ---------------------------------------------------------------------

ULONG Surface::AddRef()
{
    // A texture level has no count of its own: references to it keep the whole texture alive.
    if (container)
        return container->AddRef();
    return ++refs;
}

ULONG Surface::Release()
{
    if (container)
        return container->Release();
    // refs is unsigned, so an extra Release must stop here or the count would wrap round.
    if (refs == 0)
        return 0;
    ULONG r = --refs;
    // The back buffer belongs to its device; it outlives it only while referenced.
    if (r == 0 && !device)
        delete this;
    return r;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{};
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = D3DUSAGE_RENDERTARGET;
    desc->Pool = D3DPOOL_DEFAULT;
    desc->Width = width;
    desc->Height = height;
    return D3D_OK;
}

// Frees the GL objects but not the record, and zeroes the names so that a second call does
// nothing.
void Surface::gl_free()
{
    if (fbo) {
        // The cache has to forget the name because GL may give it to a new framebuffer, which the
        // cache would then take for the one already bound.
        if (device)
            gl_forget_framebuffer(device->gl, fbo);
        glDeleteFramebuffers(1, &fbo);
        fbo = 0;
    }
    if (colour_rb) {
        // Despite its name, colour_rb is a texture here and is deleted as one.
        glDeleteTextures(1, &colour_rb);
        colour_rb = 0;
    }
}

// --- textures -----------------------------------------------------------------------

ULONG Texture::AddRef() { return ++refs; }

// On the last reference the order matters: gl_free reads `device` to reach the GL cache, and
// resource_unlink then clears it. With no device the GL names are left alone and only the record
// is deleted.
ULONG Texture::Release()
{
    if (refs == 0)
        return 0;
    ULONG r = --refs;
    if (r == 0) {
        if (device) {
            gl_free();
            resource_unlink(this);
        }
        delete this;
    }
    return r;
}

// Deletes the level surfaces directly, as their Release would call back into this texture. Levels
// that were not asked for are null, which delete accepts.
Texture::~Texture()
{
    for (Surface* s : surfaces)
        delete s;
}

// Frees the surfaces' framebuffers before the texture they may be attached to.
void Texture::gl_free()
{
    for (Surface* s : surfaces) {
        if (!s)
            continue;
        // A level surface normally has no device. It is lent one for this call so that
        // Surface::gl_free can clear its framebuffer from the cache.
        s->device = device;
        s->gl_free();
        s->device = nullptr;
    }
    if (name) {
        if (device) {
            gl_forget_texture(device->gl, name);
        }
        glDeleteTextures(1, &name);
        name = 0;
    }
}

// With automatic mip generation the application sees one level, as in Direct3D 9, while `levels`
// keeps the real number.
DWORD Texture::GetLevelCount() { return (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : levels; }

void Texture::GenerateMipSubLevels()
{
    if (!device || !name || levels <= 1)
        return;
    device->bind_scratch(name);
    glGenerateMipmap(GL_TEXTURE_2D);
    mips_dirty = false;
    // GL has just rewritten the levels below the top, so their CPU copies are out of date and the
    // next lock reads them back. Level 0 was the source and keeps its state.
    std::fill(shadow_valid.begin() + 1, shadow_valid.end(), false);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (!desc || level >= levels)
        return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{};
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Width = std::max(1u, width >> level);
    desc->Height = std::max(1u, height >> level);
    return D3D_OK;
}

// Makes a level's surface on first request and keeps it until the texture dies, so repeated calls
// return the same pointer. The reference handed out is counted on the texture, where the surface's
// Release also goes.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (level >= levels)
        return D3DERR_INVALIDCALL;
    if (!surfaces[level]) {
        auto* s = new Surface;
        s->container = this;
        s->level = level;
        s->width = std::max(1u, width >> level);
        s->height = std::max(1u, height >> level);
        s->format = format;
        surfaces[level] = s;
    }
    AddRef();
    *out = surfaces[level];
    return D3D_OK;
}

// Gives the caller a pointer into a CPU copy of the level (`shadow`), which UnlockRect uploads.
// One level can be locked at a time. All checks come before any state changes, so a refused call
// leaves the texture as it was.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked || level >= levels || locked_level >= 0 || !device)
        return D3DERR_INVALIDCALL;
    const UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    // Rows are packed without padding: 5 pixels of a 2-byte format make a pitch of 10.
    const UINT pitch = w * info->bytes;
    if (rect && (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(w) ||
                 rect->bottom > static_cast<LONG>(h) || rect->left >= rect->right || rect->top >= rect->bottom))
        return D3DERR_INVALIDCALL;
    // The copy is made at the first lock, so textures that are not locked cost no CPU memory.
    std::vector<std::uint8_t>& sh = shadow[level];
    if (sh.size() != static_cast<size_t>(pitch) * h) {
        sh.assign(static_cast<size_t>(pitch) * h, 0);
        shadow_valid[level] = false;
    }
    if (!shadow_valid[level] && !(flags & D3DLOCK_DISCARD)) {
        // The level was written by the device (drawing, mip generation, an upload): read it back.
        device->bind_scratch(name);
        // Matches the packed rows. With GL's default of 4, a 3-pixel row of 3-byte pixels would be
        // written as 12 bytes instead of 9 and run past the end of the copy.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), info->format, info->type, sh.data());
    }
    shadow_valid[level] = true;
    locked->Pitch = static_cast<INT>(pitch);
    std::uint8_t* p = sh.data();
    // For example, left 2 and top 3 in a level 16 pixels wide at 4 bytes: 3 * 64 + 2 * 4 = byte
    // 200.
    if (rect)
        p += static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * info->bytes;
    locked->pBits = p;
    locked_level = static_cast<int>(level);
    lock_flags = flags;
    return D3D_OK;
}

// Uploads the whole level even if only a rectangle was locked; the copy holds the rest of the
// level too.
HRESULT Texture::UnlockRect(UINT level)
{
    if (locked_level != static_cast<int>(level) || !device)
        return D3DERR_INVALIDCALL;
    // Cleared before the read-only exit, or a read-only lock would block later ones.
    locked_level = -1;
    if (lock_flags & D3DLOCK_READONLY)
        return D3D_OK;
    const UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    device->bind_scratch(name);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    info->format, info->type, shadow[level].data());
    // Only marks the smaller levels as out of date; GenerateMipSubLevels rebuilds them and clears
    // the mark.
    if (level == 0 && (usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1)
        mips_dirty = true;
    return D3D_OK;
}

// --- buffers ------------------------------------------------------------------------

GLenum buffer_bind_copy(Buffer& buffer)
{
    // WebGL 2 binds an index buffer to no other target, and only while no
    // vertex array is bound (which would keep it).
    if (!GL_DESKTOP && buffer.format != D3DFMT_UNKNOWN) {
        if (buffer.device)
            gl_bind_vertex_array(buffer.device->gl, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.name);
        return GL_ELEMENT_ARRAY_BUFFER;
    }
    // The copy target is not used for drawing, so binding here leaves the vertex and index
    // bindings alone.
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name);
    return GL_COPY_WRITE_BUFFER;
}

// Hands out either mapped GL memory or a pointer into the CPU copy; `mapped` tells unlock which. A
// length of 0 means everything from the offset to the end. A buffer takes one lock at a time.
HRESULT Buffer::lock(UINT offset, UINT length, void** data, DWORD flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked || !device || offset > size)
        return D3DERR_INVALIDCALL;
    if (length == 0)
        length = size - offset;
    // Comparing with size - offset cannot wrap, since offset is at most size by now, whereas
    // offset + length could. With size 100 and offset 40, a length of 80 is more than 60 and is
    // refused.
    if (length > size - offset)
        return D3DERR_INVALIDCALL;
    const GLenum target = buffer_bind_copy(*this);
    // WebGL 2 maps no buffers: there every lock writes the copy, which then
    // always holds what the buffer holds.
    constexpr bool map = GL_DESKTOP;
    if (map && (flags & D3DLOCK_DISCARD) && !(flags & D3DLOCK_READONLY)) {
        // The old contents are given up: the driver may hand out new storage
        // (draws already issued keep the old) or reuse what no draw reads.
        void* p = glMapBufferRange(target, offset, length, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (!p)
            return D3DERR_INVALIDCALL;
        mapped = true;
        // The caller now writes straight to GL memory and bypasses the copy, so the next lock
        // through the copy has to read the buffer back.
        shadow_valid = false;
        *data = p;
    } else if (map && (flags & D3DLOCK_NOOVERWRITE) && !(flags & D3DLOCK_READONLY)) {
        // Unsynchronised: GL does not wait for draws in flight, as the caller has promised to
        // leave the data they use untouched.
        void* p = glMapBufferRange(target, offset, length, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        if (!p)
            return D3DERR_INVALIDCALL;
        mapped = true;
        shadow_valid = false;
        *data = p;
    } else {
        if (shadow.size() != size) {
            shadow.assign(size, 0);
            shadow_valid = !map;  // a new WebGL buffer holds zeros
        }
        if (!shadow_valid) {
            // Reads the whole buffer and not just the locked range, because shadow_valid speaks
            // for all of the copy.
            glGetBufferSubData(target, 0, size, shadow.data());
            shadow_valid = true;
        }
        mapped = false;
        *data = shadow.data() + offset;
    }
    locked = true;
    lock_offset = offset;
    lock_size = length;
    lock_flags = flags;
    return D3D_OK;
}

// Binds the buffer again, since other calls may have changed the binding since the lock. A mapped
// range is already in GL's memory and needs only unmapping; the copy is uploaded unless the lock
// was read-only.
HRESULT Buffer::unlock()
{
    if (!locked || !device)
        return D3DERR_INVALIDCALL;
    locked = false;
    const GLenum target = buffer_bind_copy(*this);
    if (mapped) {
        glUnmapBuffer(target);
        mapped = false;
        return D3D_OK;
    }
    if (lock_flags & D3DLOCK_READONLY)
        return D3D_OK;
    if (lock_offset == 0 && lock_size == size) {
        // Whole buffer rewritten: fresh storage avoids waiting for draws still reading it.
        glBufferData(target, size, shadow.data(), (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    } else {
        // Only the locked range is sent; the bytes around it in GL are unchanged.
        glBufferSubData(target, lock_offset, lock_size, shadow.data() + lock_offset);
    }
    return D3D_OK;
}

void Buffer::gl_free()
{
    if (!name)
        return;
    if (device) {
        // Vertex array entries remember buffers by name, and GL may reuse a deleted name. An entry
        // left as it is would seem to match a new buffer with the same name, so it is reset first.
        for (VaoEntry& v : device->objects.vaos) {
            if (v.vb == name) {
                v.vb = 0;
                v.set = false;
            }
            if (v.ib == name)
                v.ib = 0;
        }
        gl_forget_buffer(device->gl, name);
    }
    // Binding needs the name, so this comes before the deletion.
    if (mapped) {
        glUnmapBuffer(buffer_bind_copy(*this));
        mapped = false;
    }
    glDeleteBuffers(1, &name);
    name = 0;
}

namespace {
// The last reference frees the buffer's GL storage and the record.
template <typename T> ULONG release_buffer(T* buffer)
{
    if (buffer->refs == 0)
        return 0;
    // Follows the same order as Texture::Release: free the GL storage, unlink, delete.
    ULONG r = --buffer->refs;
    if (r == 0) {
        if (buffer->device) {
            buffer->gl_free();
            resource_unlink(buffer);
        }
        delete buffer;
    }
    return r;
}
}  // namespace

ULONG VertexBuffer::Release() { return release_buffer(this); }
ULONG IndexBuffer::Release() { return release_buffer(this); }

// --- resources ------------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared)
{
    // Every refusal comes before anything is allocated, so there is nothing to undo, and each
    // passes its own TextureFault to refuse_texture.
    if (!texture)
        return refuse_texture(TextureFault::no_result);
    *texture = nullptr;
    const FormatInfo* info = format_info(format);
    if (!info)
        return refuse_texture(TextureFault::unknown_format);
    if (width == 0 || height == 0)
        return refuse_texture(TextureFault::no_size);
    const auto largest = static_cast<UINT>(limits.max_texture);
    if (width > largest || height > largest)
        return refuse_texture(TextureFault::too_large);
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)
        return refuse_texture(TextureFault::target_pool);
    measures.last_texture_fault = TextureFault::none;
    // 0 levels, or more than the size has: the full chain down to 1 × 1.
    UINT full = 1;
    // Halves the larger side until it reaches 1: 256 x 64 takes 8 halvings, so the full chain has
    // 9 levels.
    for (UINT m = std::max(width, height); m > 1; m >>= 1)
        ++full;
    if (levels == 0 || levels > full)
        levels = full;
    auto* t = new Texture;
    t->width = width;
    t->height = height;
    t->levels = levels;
    t->usage = usage;
    t->format = format;
    t->pool = pool;
    t->info = info;
    t->shadow.resize(levels);
    // No level has a valid copy yet, so the first lock without D3DLOCK_DISCARD reads from GL.
    t->shadow_valid.assign(levels, false);
    t->surfaces.assign(levels, nullptr);
    glGenTextures(1, &t->name);
    bind_scratch(t->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum is far above a real chain. A texture with fewer levels than the full
    // chain would count as incomplete for mipmapped sampling without this limit.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info->swizzle);
    // Null data reserves storage for each level, so that later uploads can use glTexSubImage2D.
    for (UINT l = 0; l < levels; ++l)
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), info->internal,
                     static_cast<GLsizei>(std::max(1u, width >> l)), static_cast<GLsizei>(std::max(1u, height >> l)), 0,
                     info->format, info->type, nullptr);
    resource_link(this, t);
    *texture = t;
    return D3D_OK;
}

// The shared part of both create calls. An index buffer's format must be set before this, because
// buffer_bind_copy chooses the target by it and also reads the name and device set here.
static HRESULT make_buffer(Device* d, Buffer* b, UINT length, DWORD usage)
{
    b->size = length;
    b->usage = usage;
    glGenBuffers(1, &b->name);
    b->device = d;
    const GLenum target = buffer_bind_copy(*b);
    glBufferData(target, length, nullptr, (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    resource_link(d, b);
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* shared)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Lengths run from 1 byte to 1 GiB (1 << 30).
    if (length == 0 || length > (1u << 30))
        return D3DERR_INVALIDCALL;
    auto* b = new VertexBuffer;
    b->fvf = fvf;
    make_buffer(this, b, length, usage);
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || length > (1u << 30) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    auto* b = new IndexBuffer;
    // Set ahead of make_buffer so that the first binding already treats this as an index buffer.
    b->format = format;
    make_buffer(this, b, length, usage);
    *buffer = b;
    return D3D_OK;
}

// Reports success without doing anything; textures and buffers keep their GL storage.
HRESULT Device::EvictManagedResources() { return D3D_OK; }

}  // namespace gldev
