/*
 * Keeps textures in one growing array and hands out positions in it as indices. texture_load and
 * texture_register both look the name up first and append only when it is new, so one name has one
 * index. Entries are never removed singly, so an index stays valid until texture_release_all
 * empties the array. The array is a global without a lock.
 */
#include "image/texture_cache.h"

#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "device/d3dx9.h"
#include "codec/image_decode.h"
#include "image/prefetch.h"

namespace {

// An entry owns its copy of the name and one reference to its texture; texture_release_all gives
// up both.
struct TextureEntry {
    IDirect3DBaseTexture9* texture;
    char* name;
};

struct TextureCache {
    TextureEntry* entries;
    int count;
    int capacity;
};

TextureCache texture_cache;

// The comparison is exact, so a difference in case or in the path's spelling makes a separate
// entry.
int find_entry(const char* name)
{
    for (int i = 0; i < texture_cache.count; ++i)
        if (std::strcmp(texture_cache.entries[i].name, name) == 0)
            return i;
    return -1;
}

bool make_room()
{
    if (texture_cache.count < texture_cache.capacity)
        return true;
    int capacity = texture_cache.capacity ? texture_cache.capacity * 2 : 16;
    // The capacity runs 16, 32, 64 and so on. The result goes to a separate pointer because a
    // failed realloc leaves the old array in place, and it must stay reachable.
    void* grown = std::realloc(texture_cache.entries, sizeof(TextureEntry) * static_cast<std::size_t>(capacity));
    if (!grown)
        return false;
    texture_cache.entries = static_cast<TextureEntry*>(grown);
    texture_cache.capacity = capacity;
    return true;
}

// Requires a free slot, so make_room has to succeed first. If the name can't be copied, the count
// is unchanged and the texture still belongs to the caller.
int append(const char* name, IDirect3DBaseTexture9* texture)
{
    char* copy = strdup(name);
    if (!copy)
        return -1;
    texture_cache.entries[texture_cache.count] = TextureEntry{texture, copy};
    return texture_cache.count++;
}

}  // namespace

int texture_load(IDirect3DDevice9* device, const char* name, int full_screen)
{
    if (!name || !name[0])
        return -1;
    // full_screen isn't part of the key: a picture already loaded keeps its first size and pool,
    // whatever a later call asks for.
    int found = find_entry(name);
    if (found >= 0)
        return found;
    // Done before any decoding, so that a failure here leaves no texture to clean up.
    if (!make_room())
        return -1;
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr;
    DecodedImage image;
    if (texture_prefetch_take(name, full_screen, image)) {
        // Decoded ahead (and, if full-screen, scaled to 640 × 480 unless it is
        // a large one): the same texture as below.
        data_note_request(name, true);
        // The decoded image already has its final size, so the full-screen branch passes its own
        // dimensions and a single level. The other branch leaves size and mip levels to the D3DX
        // defaults.
        if (full_screen)
            hr = d3dx_texture_from_image(device, image, image.width, image.height, 1, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_DEFAULT, 0, &texture);
        else
            hr = d3dx_texture_from_image(device, image, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_MANAGED, 0, &texture);
    } else {
        bool large = false;
        MemFile* file = data_load_picture(name, &large);
        if (!file)
            return -1;
        // A large full-screen picture (data_set_picture_archive) keeps its own size.
        const UINT width = large ? D3DX_DEFAULT_NONPOW2 : FULL_SCREEN_WIDTH;
        // These sizes serve only the full-screen branch. The non-power-of-two default keeps a
        // large picture's exact dimensions rather than rounding them up.
        const UINT height = large ? D3DX_DEFAULT_NONPOW2 : FULL_SCREEN_HEIGHT;
        if (full_screen)
            hr = D3DXCreateTextureFromFileInMemoryEx(device, file->bytes, file->size, width, height, 1, 0,
                                                     D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                     nullptr, nullptr, &texture);
        else
            hr = D3DXCreateTextureFromFileInMemory(device, file->bytes, file->size, &texture);
        // D3DX has finished reading the bytes when it returns, so the file is closed whether or
        // not the texture was made.
        mem_close(file);
    }
    if (FAILED(hr) || !texture)
        return -1;
    int index = append(name, texture);
    // Without an entry nothing would ever release the texture, so it is released here.
    if (index < 0)
        texture->Release();
    return index;
}

// No reference is added, so a newly entered texture passes the caller's reference to the cache,
// which releases it in texture_release_all. If the name is already known, the existing index comes
// back and the given texture isn't taken.
int texture_register(IDirect3DDevice9*, const char* name, IDirect3DBaseTexture9* texture)
{
    if (!name || !name[0])
        return -1;
    int found = find_entry(name);
    if (found >= 0)
        return found;
    if (!make_room())
        return -1;
    return append(name, texture);
}

void texture_bind(IDirect3DDevice9* device, int stage, int index)
{
    auto s = static_cast<DWORD>(stage);
    // Only a valid index or −1 has an effect; with another value the stage keeps its previous
    // texture and operations.
    if (index >= 0 && index < texture_cache.count) {
        device->SetTexture(s, texture_cache.entries[index].texture);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    } else if (index == -1) {
        device->SetTexture(s, nullptr);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

void texture_stages_single(IDirect3DDevice9* device)
{
    for (DWORD stage = 1; stage < 8; ++stage) {
        device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
        texture_bind(device, static_cast<int>(stage), -1);
    }
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // At stage 0 the current value is the vertex colour, so alpha comes from the vertices and the
    // texture's own alpha is ignored.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
}

void texture_release_all()
{
    texture_prefetch_stop();
    for (int i = 0; i < texture_cache.count; ++i) {
        if (texture_cache.entries[i].texture)
            texture_cache.entries[i].texture->Release();
        std::free(texture_cache.entries[i].name);
    }
    std::free(texture_cache.entries);
    // Zeroing pointer, count and capacity together lets the next load start afresh at 16 entries.
    // Indices handed out before this no longer hold.
    texture_cache = TextureCache{};
}

int texture_count() { return texture_cache.count; }
int texture_capacity() { return texture_cache.capacity; }
IDirect3DBaseTexture9* texture_get(int index)
{
    return index >= 0 && index < texture_cache.count ? texture_cache.entries[index].texture : nullptr;
}
