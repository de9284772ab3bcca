// Device resources: every object a device makes (textures and their
// surfaces, vertex and index buffers) and the table of texture formats.
#pragma once

#include "device/gl_api.h"

#include <cstdint>
#include <vector>

#include "device/d3d9.h"

namespace gldev {

struct Device;

// Every device object is on its device's list so that the device can free the
// GL objects of those still alive when it goes away first.
struct Resource {
    Device* device = nullptr;
    Resource* prev = nullptr;
    Resource* next = nullptr;
    virtual void gl_free() = 0;  // frees GL objects; the record stays
    virtual ~Resource() = default;
};
void resource_link(Device* device, Resource* r);
void resource_unlink(Resource* r);

struct FormatInfo {
    GLint internal;
    GLenum format;
    GLenum type;
    UINT bytes;
    GLint swizzle[4];
    bool alpha;  // the format has a real alpha channel
};
const FormatInfo* format_info(D3DFORMAT format);

struct Texture;

struct Surface final : IDirect3DSurface9, Resource {
    ULONG refs = 1;
    Texture* container = nullptr;  // null for the back buffer
    UINT level = 0;
    UINT width = 0, height = 0;        // in show units
    UINT px_width = 0, px_height = 0;  // its pixels (the same unless it scales)
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    GLuint fbo = 0;        // framebuffer of the colour texture
    GLuint colour_rb = 0;  // back buffer: its colour texture
    // Multisampled: drawing goes to these, and a resolve copies them into the colour texture.
    GLuint msaa_fbo = 0;
    GLuint msaa_colour = 0;
    int samples = 1;
    bool unresolved = false;  // drawn since the last resolve
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    void gl_free() override;
};

struct Texture final : IDirect3DTexture9, Resource {
    ULONG refs = 1;
    GLuint name = 0;
    UINT width = 0, height = 0, levels = 1;  // in show units
    bool scales = false;          // a render target of the back buffer's size: its pixels follow the render scale
    bool single_sampled = false;  // never multisampled (device_target_single_sampled)
    DWORD usage = 0;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    D3DPOOL pool = D3DPOOL_MANAGED;
    const FormatInfo* info = nullptr;
    bool mips_dirty = false;
    std::vector<std::vector<std::uint8_t>> shadow;  // per level, made by the first lock
    std::vector<bool> shadow_valid;                 // the shadow holds the level's content
    DWORD lock_flags = 0;
    std::vector<Surface*> surfaces;  // per level, made on demand
    int locked_level = -1;
    ULONG AddRef() override;
    ULONG Release() override;
    DWORD GetLevelCount() override;
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    void gl_free() override;
    ~Texture() override;
};

struct Buffer : Resource {
    ULONG refs = 1;
    GLuint name = 0;
    UINT size = 0;
    DWORD usage = 0;
    DWORD fvf = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<std::uint8_t> shadow;
    bool shadow_valid = true;  // false after a write-through-mapping lock
    bool locked = false;
    bool mapped = false;  // the lock is a GL mapping
    UINT lock_offset = 0, lock_size = 0;
    DWORD lock_flags = 0;
    HRESULT lock(UINT offset, UINT length, void** data, DWORD flags);
    HRESULT unlock();
    void gl_free() override;
};

struct VertexBuffer final : IDirect3DVertexBuffer9, Buffer {
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT length, void** data, DWORD flags) override
    {
        return lock(offset, length, data, flags);
    }
    HRESULT Unlock() override { return unlock(); }
};

struct IndexBuffer final : IDirect3DIndexBuffer9, Buffer {
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT length, void** data, DWORD flags) override
    {
        return lock(offset, length, data, flags);
    }
    HRESULT Unlock() override { return unlock(); }
};

// Binds the buffer for writing; returns the target it is bound to.
GLenum buffer_bind_copy(Buffer& buffer);

}  // namespace gldev
