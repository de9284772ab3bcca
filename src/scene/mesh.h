// Mesh objects: a placement and a triangle mesh split into groups by
// material, loaded from KRO0 files and drawn in two passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/d3d9.h"
#include "scene/material.h"

constexpr DWORD MESH_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112

struct MeshVertex {
    float position[3];
    float normal[3];
    float uv[2];
};
static_assert(sizeof(MeshVertex) == 32);

struct MeshGroup {
    Material* material;  // shared, owned by the material cache; may be null
    std::uint32_t triangle_count;
    std::uint16_t* indices;               // 3 per triangle, owned, every one below the vertex count
    IDirect3DIndexBuffer9* index_buffer;  // owned
};

struct MeshObject {
    std::int32_t changed;  // vertices edited: the next draw recomputes normals and refills the buffer
    float world[16];       // placement matrix of position, rotation and scale
    float position[3];
    float rotation[4];  // directly after position, so one track can write both
    float scale[3];
    std::uint32_t frame_count;
    float* frames;  // 3 floats per frame and vertex, owned, not drawn
    std::uint32_t vertex_count;
    MeshVertex* vertices;                   // owned
    IDirect3DVertexBuffer9* vertex_buffer;  // owned; null without vertices
    std::uint32_t group_count;
    MeshGroup* groups;  // owned
};
static_assert(offsetof(MeshObject, rotation) == offsetof(MeshObject, position) + 3 * sizeof(float));

// Loads a KRO0 file; null on any failure (no message).
MeshObject* mesh_load(IDirect3DDevice9* device, const char* path);
// Draws the groups of one pass: 0 the groups whose material is not additive
// and those without material, 1 the additive ones.
void mesh_draw(IDirect3DDevice9* device, MeshObject* mesh, int pass);
// Every vertex normal becomes the sum of the (unnormalised) face normals of the
// triangles that use it.
void mesh_normals(MeshObject* mesh);
// Releases the buffers, arrays and the record; accepts null. Materials stay cached.
void mesh_free(MeshObject* mesh);
