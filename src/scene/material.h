// Materials: KRM0 files turned into fixed-function lighting values and a
// recorded state block, shared through a process-wide cache keyed by name.
#pragma once

#include <cstdint>

#include "device/d3d9.h"

struct Material {
    std::int32_t two_sided;  // nonzero: no back-face culling (always so when additive)
    std::int32_t additive;   // 0 normal, 1 additive; selects the draw pass
    float specular_colour[3];
    float specular_level;
    float glossiness;
    std::int32_t colour_map;            // texture index or -1
    std::int32_t reflection_map;        // texture index or -1
    std::int32_t add_map;               // texture index or -1
    D3DMATERIAL9 d3d_material;          // Specular and Power are filled in by material_apply
    IDirect3DStateBlock9* state_block;  // owned
};

// The cached material for a file name (loaded on first request), or null.
// An empty name gives null without touching the cache.
Material* material_get(IDirect3DDevice9* device, const char* name);
// Reads one KRM0 file and records its state block; null on any failure.
Material* material_load(IDirect3DDevice9* device, const char* path);
// Applies the state block and sets the lighting material.
void material_apply(IDirect3DDevice9* device, Material* material);
// Releases the state block and the record; accepts null.
void material_free(Material* material);
// Releases every cached material and name, then the table.
void materials_free();

// A new string (free() it): the path up to and including its last '/' or
// '\', or empty when it has neither.
char* path_dir(const char* path);

// Inspection of the cache, for tests.
int material_cache_count();
int material_cache_capacity();
