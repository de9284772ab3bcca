// The image layer's shared device resources (screen quad, warp-grid mesh, the
// flat pixel-space state block, two full-screen blur targets) and the two
// operations that lay a texture over the whole 640×480 screen.
#pragma once

#include <cstdint>

#include "device/d3d9.h"

// Screen-quad vertex: position in pixels, one texture coordinate pair.
struct QuadVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 20);

// Warp-grid vertex: position in pixels, colour 0xAARRGGBB, texture coordinates.
struct GridVertex {
    float x, y, z;
    std::uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(GridVertex) == 24);

constexpr DWORD QUAD_FVF = D3DFVF_XYZ | D3DFVF_TEX1;                   // 258
constexpr DWORD GRID_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 322
constexpr int GRID_COLUMNS = 81;
constexpr int GRID_ROWS = 61;
constexpr int GRID_POINTS = GRID_COLUMNS * GRID_ROWS;                     // 4941
constexpr int GRID_TRIANGLES = (GRID_COLUMNS - 1) * (GRID_ROWS - 1) * 2;  // 9600
constexpr int GRID_INDICES = GRID_TRIANGLES * 3;                          // 28800

// The layer's module state; one instance, filled by overlay_init.
struct ImageLayer {
    IDirect3DVertexBuffer9* quad_vb;
    IDirect3DVertexBuffer9* grid_vb;
    IDirect3DIndexBuffer9* grid_ib;
    IDirect3DStateBlock9* overlay_state;
    IDirect3DTexture9* blur_target[2];   // references owned by the texture cache
    IDirect3DSurface9* blur_surface[2];  // level 0 of each target, owned here
};
const ImageLayer& image_layer();

// Creates the layer's resources. 1 on success, 0 on any failure (whatever was
// created is still released by overlay_release).
int overlay_init(IDirect3DDevice9* device);
void overlay_release();

// Lays texture `index` over the screen, its coordinates shifted by (du, dv).
// Opacity 0 draws nothing; above 1 counts as 1, below 0 as 0. Not additive:
// blended by the image's alpha times the opacity. Additive: the image's
// colour times the opacity added to the screen.
void draw_image(IDirect3DDevice9* device, int index, float du, float dv, float opacity, int additive);
// Full opacity at `start`, fading linearly to nothing at start + duration;
// nothing outside that window.
void draw_image_window(IDirect3DDevice9* device, int index, float now, float start, float duration);

// The vertex and index contents written by overlay_init.
void overlay_fill_quad(QuadVertex* vertices);            // 4 vertices, a triangle fan
void overlay_fill_grid_vertices(GridVertex* vertices);   // GRID_POINTS vertices at rest
void overlay_fill_grid_indices(std::uint16_t* indices);  // GRID_INDICES indices
