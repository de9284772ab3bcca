// Metaballs: a scalar field sampled on a fixed 32×32×32 grid over the cube
// −0.5 … +0.5, filled from a list of balls, and its iso-surface cut out by
// surface-tracking marching cubes into a static triangle list that one dynamic
// vertex buffer draws.
#pragma once

#include <cstdint>

#include "device/d3d9.h"

// One ball. The caller fills the centre and radius; the field operations write
// radius_sq and inv_radius_sq of every ball they add.
struct Metaball {
    float x, y, z;
    float radius;
    float radius_sq;
    float inv_radius_sq;
};

// One vertex of the extracted surface: position, then the (unnormalised)
// field normal. Vertex format D3DFVF_XYZ | D3DFVF_NORMAL.
struct SurfaceVertex {
    float x, y, z;
    float nx, ny, nz;
};

// One cube of the grid, cube (i, j, k) with corners at samples i..i+1,
// j..j+1, k..k+1. Corner n sits at offset (x, y, z):
//   0 (0,0,0)  1 (1,0,0)  2 (1,1,0)  3 (0,1,0)
//   4 (0,0,1)  5 (1,0,1)  6 (1,1,1)  7 (0,1,1)
// The positions point into sample_pos (set by metaballs_init), the values and
// normals into the field the surface is extracted from (metaballs_bind).
struct MetaCube {
    const float* corner_value[8];
    const float* corner_pos[8];
    const float* corner_normal[8];
    std::int32_t visited;
    std::uint8_t case_index;
};

constexpr int METABALL_GRID = 32;                              // samples per axis
constexpr int METABALL_SAMPLES = 32 * 32 * 32;                 // 32,768
constexpr int METABALL_CUBE_AXIS = 31;                         // cubes per axis
constexpr int METABALL_CUBES = 31 * 31 * 31;                   // 29,791
constexpr int SURFACE_MAX_TRIS = 200000;                       // triangles kept per update
constexpr int TRACK_STACK_ENTRIES = 655360;                    // pending cubes
constexpr DWORD SURFACE_FVF = D3DFVF_XYZ | D3DFVF_NORMAL;      // 18
constexpr UINT SURFACE_TRI_BYTES = 3 * sizeof(SurfaceVertex);  // 72
// The vertex buffer holds every triangle the update can keep, so no upload or
// draw ever reaches past it.
constexpr UINT SURFACE_VB_BYTES = SURFACE_MAX_TRIS * SURFACE_TRI_BYTES;  // 14,400,000

// A field sampled on the grid: a value and an (unnormalised) normal at every
// sample, sample (i, j, k) at index i·1024 + j·32 + k. Whoever draws a surface
// holds its field (the show carries the korridor's from frame to frame).
struct MetaballField {
    float value[METABALL_SAMPLES];
    float normal[METABALL_SAMPLES][3];
};

// The balls' motion of the show (the korridor's five, the finale's 640):
// centres and radii of n balls at time `time`, radius_sq and inv_radius_sq
// left to the field.
void animate_balls(Metaball* balls, int n, float time);

// Field: made anew from the balls, or faded by `factor` and added to.
void metaballs_field(MetaballField& field, Metaball* balls, int count);
void metaballs_field_fade(MetaballField& field, Metaball* balls, int count, float factor);
// An empty field (all samples and normals zero), as before the first frame.
void metaballs_field_clear(MetaballField& field);

// Surface (main thread only).
int metaballs_init(IDirect3DDevice9* device);
void metaballs_release();
// The cubes read their corners from `field` from now on (metaballs_update
// does this itself when it is given another field than the one before).
void metaballs_bind(const MetaballField& field);
// Extracts the surface of `field` at `threshold`, tracked from the balls'
// centres, and uploads it.
void metaballs_update(const MetaballField& field, const Metaball* balls, int count, float threshold);
void metaballs_draw(IDirect3DDevice9* device);

// Steps of the update, exposed for tests.
void surface_track(int i, int j, int k, float threshold);
void cube_polygonise(MetaCube* cube, float threshold);
SurfaceVertex edge_interp(float threshold, const float* pa, const float* pb, const float* na, const float* nb, float va,
                          float vb);

// Marching-cubes tables: the crossed-edge mask and the triangulation (edge
// triples ending in −1) of each of the 256 corner classifications.
extern const std::uint32_t edge_table[256];
extern const std::int32_t tri_table[256][16];

// The surface's storage, one instance for the whole run: the samples'
// positions, the cubes (cube (i, j, k) at index i·961 + j·31 + k) and the
// triangles of the last update.
extern float sample_pos[METABALL_SAMPLES][3];
extern MetaCube cubes[METABALL_CUBES];
extern SurfaceVertex surface_tris[SURFACE_MAX_TRIS][3];
extern std::int32_t surface_tri_count;
