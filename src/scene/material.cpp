/*
 * Turns material files into lighting values, texture indices and a recorded Direct3D state block,
 * and keeps the results in one global table searched by name. material_get is the shared route: it
 * runs material_load on the first request for a name, and the table owns the result until
 * materials_free. A material taken straight from material_load belongs to the caller instead.
 * Drawing code calls material_apply, which replays the block and then sets the lighting values.
 * The table has no lock, so its users must not run at the same time.
 */
#include "scene/material.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "device/blend.h"
#include "image/texture_cache.h"
#include "scene/reader.h"

namespace {

struct MaterialEntry {
    Material* material;  // may be null: a failed load is remembered
    char* name;          // owned copy
};

struct MaterialCache {
    MaterialEntry* entries;
    int count;
    int capacity;
};

MaterialCache material_cache;

// Makes sure one more entry fits, growing the table 64, 128, 256 and so on. A failed realloc
// leaves the old table valid. Growth may move the entries but not the materials they point to, so
// pointers already given out stay good.
bool make_room()
{
    if (material_cache.count < material_cache.capacity)
        return true;
    int capacity = material_cache.capacity ? material_cache.capacity * 2 : 64;
    void* grown = std::realloc(material_cache.entries, sizeof(MaterialEntry) * static_cast<std::size_t>(capacity));
    if (!grown)
        return false;
    material_cache.entries = static_cast<MaterialEntry*>(grown);
    material_cache.capacity = capacity;
    return true;
}

// Records one texture map on stage s: texture, coordinates and colour operation.
void record_map(IDirect3DDevice9* device, DWORD s, int index, DWORD coordinates, DWORD colour_op)
{
    texture_bind(device, static_cast<int>(s), index);
    device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, coordinates);
    device->SetTextureStageState(s, D3DTSS_COLOROP, colour_op);
    device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Alpha passes through from the stage before; maps change only the colour.
    device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
}

// Device state set between BeginStateBlock and EndStateBlock is recorded, not put into effect, so
// loading a material does not disturb the current drawing state.
bool record_states(IDirect3DDevice9* device, Material* m)
{
    if (FAILED(device->BeginStateBlock()))
        return false;
    if (m->additive) {
        // Written back to the material, so that the field agrees with the recorded cull mode.
        m->two_sided = 1;
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    } else if (m->two_sided) {
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    } else {
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    if (m->additive) {
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        blend_set(device, BlendMode::add);
    } else {
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        blend_set(device, BlendMode::opaque);
    }

    // Maps fill the stages without gaps: with no add map, the colour map takes stage 0 and the
    // reflection map stage 1. Their order fixes the result: (lit colour + add map) * colour map +
    // reflection.
    DWORD stage = 0;
    if (m->add_map >= 0)
        record_map(device, stage++, m->add_map, 0, D3DTOP_ADD);
    if (m->colour_map >= 0)
        record_map(device, stage++, m->colour_map, 0, D3DTOP_MODULATE);
    if (m->reflection_map >= 0)
        record_map(device, stage++, m->reflection_map, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTOP_ADD);
    // The remaining stages are recorded too, so the block covers all eight and a reflection
    // coordinate mode from another material does not linger.
    for (; stage < 8; ++stage) {
        texture_bind(device, static_cast<int>(stage), -1);
        device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
    }

    IDirect3DStateBlock9* block = nullptr;
    if (FAILED(device->EndStateBlock(&block)) || !block)
        return false;
    m->state_block = block;
    return true;
}

}  // namespace

char* path_dir(const char* path)
{
    // `end` stays one past the latest separator: "a/b.x" gives n = 2 and "a/", while "b.x" gives n
    // = 0 and an empty string.
    const char* end = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            end = p + 1;
    std::size_t n = static_cast<std::size_t>(end - path);
    auto* out = static_cast<char*>(std::malloc(n + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, path, n);
    out[n] = 0;
    return out;
}

Material* material_load(IDirect3DDevice9* device, const char* path)
{
    std::printf("*** LOADING MATERIAL: %s\n", path);
    MemFile* file = reader_open(path, "KRM0");
    if (!file)
        return nullptr;

    auto* m = static_cast<Material*>(std::calloc(1, sizeof(Material)));
    if (!m) {
        mem_close(file);
        return nullptr;
    }
    float ambient[3], diffuse[3];
    std::int32_t reserved;
    // The reads follow the file's field order and stop at the first that fails. `reserved` is read
    // only to step over its four bytes. A failure just clears `ok`, so the cleanup below serves
    // both outcomes.
    bool ok = reader_floats(file, ambient, 3) && reader_floats(file, diffuse, 3) &&
              reader_floats(file, m->specular_colour, 3) && reader_floats(file, &m->specular_level, 1) &&
              reader_floats(file, &m->glossiness, 1) && reader_i32(file, &m->two_sided) &&
              reader_i32(file, &reserved) && reader_i32(file, &m->additive);
    m->d3d_material.Ambient = D3DCOLORVALUE{ambient[0], ambient[1], ambient[2], 0.0f};
    m->d3d_material.Diffuse = D3DCOLORVALUE{diffuse[0], diffuse[1], diffuse[2], 0.0f};

    // The three map names, all read before any texture is loaded, so that a
    // file cut short inside them loads nothing.
    char* names[3] = {};
    // Names not reached stay null, which the later free accepts.
    for (char*& name : names)
        if (ok && !(name = reader_string(file)))
            ok = false;
    mem_close(file);

    char* dir = ok ? path_dir(path) : nullptr;
    if (!dir)
        ok = false;
    std::int32_t* maps[3] = {&m->colour_map, &m->reflection_map, &m->add_map};
    // The file names the maps in the order colour, reflection, add, unlike the stage order. Each
    // name is taken relative to the material's own folder. A negative index from texture_load does
    // not fail the material; record_states treats it as no map.
    for (int i = 0; i < 3; ++i) {
        *maps[i] = -1;
        if (!ok)
            continue;
        char* joined = string_join(dir, names[i]);
        if (!joined) {
            ok = false;
            continue;
        }
        *maps[i] = texture_load(device, joined, 0);
        std::free(joined);
    }
    std::free(dir);
    for (char* name : names)
        std::free(name);

    // Plain free is enough here, since state_block is set only when record_states succeeds.
    if (!ok || !record_states(device, m)) {
        std::free(m);
        return nullptr;
    }
    return m;
}

Material* material_get(IDirect3DDevice9* device, const char* name)
{
    if (!name || !name[0])
        return nullptr;
    // The match is exact, so two spellings of one path make two entries.
    for (int i = 0; i < material_cache.count; ++i)
        if (std::strcmp(material_cache.entries[i].name, name) == 0)
            return material_cache.entries[i].material;
    // Room and the name copy are secured before loading, so a loaded material always has a slot.
    // If either fails nothing is recorded, and a later request tries again.
    if (!make_room())
        return nullptr;
    char* copy = strdup(name);
    if (!copy)
        return nullptr;
    Material* material = material_load(device, name);
    // A null result is stored as well, so a file that failed is not read again on later requests.
    material_cache.entries[material_cache.count++] = MaterialEntry{material, copy};
    return material;
}

void material_apply(IDirect3DDevice9* device, Material* material)
{
    if (!device || !material)
        return;
    // The block must exist, as it does in every material that material_load returns.
    material->state_block->Apply();
    D3DMATERIAL9& d = material->d3d_material;
    // Worked out at each call, so a changed colour or level shows at the next apply: colour 0.5 at
    // level 2 gives 1.0.
    d.Specular.r = material->specular_colour[0] * material->specular_level;
    d.Specular.g = material->specular_colour[1] * material->specular_level;
    d.Specular.b = material->specular_colour[2] * material->specular_level;
    d.Power = material->glossiness;
    device->SetMaterial(&d);
}

// Only for materials the caller owns: one from material_get would leave its table entry pointing
// at freed memory.
void material_free(Material* material)
{
    if (!material)
        return;
    if (material->state_block)
        material->state_block->Release();
    std::free(material);
}

void materials_free()
{
    for (int i = 0; i < material_cache.count; ++i) {
        material_free(material_cache.entries[i].material);
        std::free(material_cache.entries[i].name);
    }
    std::free(material_cache.entries);
    // Zeroed, so the cache can be filled again from empty. Pointers that material_get gave out
    // earlier are now invalid.
    material_cache = MaterialCache{};
}

int material_cache_count() { return material_cache.count; }
int material_cache_capacity() { return material_cache.capacity; }
