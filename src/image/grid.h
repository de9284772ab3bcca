// Warp grids: 81 × 61 points, 8 pixels apart, whose texture coordinates and
// colours are computed on the CPU before each draw through the image layer's
// grid mesh. Point k = 81·row + column lies on screen pixel (8·column, 8·row).
#pragma once

#include <cstdint>

#include "device/d3d9.h"
#include "image/overlay.h"

struct WarpPoint {
    float u, v;
    std::uint32_t colour;  // 0xAARRGGBB, modulates the texture
};
static_assert(sizeof(WarpPoint) == 12);

// Every grid argument is an array of GRID_POINTS points owned by the caller.

// Rest coordinates (the undistorted image) shifted by (du, dv); colour white.
void grid_reset(WarpPoint* grid, float du, float dv);
// u = v = 0, colour white.
void grid_clear(WarpPoint* grid);
// Adds one ripple around (cx, cy), measured in screen widths from the screen
// centre: points nearer than π / f sample the image farther from the centre.
void grid_ripple(WarpPoint* grid, float cx, float cy, float f, float a);
struct RandomSequence;

// Adds random displacements of up to ±amount/2, two draws of the random
// sequence per point (u first), whatever the amount.
void grid_jitter(WarpPoint* grid, float amount, RandomSequence& random);
// Fills the table of view rays used by grid_tunnel_map.
void grid_tunnel_init();
// Adds the coordinates where each point's view ray, turned by the upper 3×3 of
// m from the eye at m's fourth row, meets a cylinder of radius 5 around the z
// axis, and darkens the colours with depth (alpha becomes 0). A ray without a
// hit adds nothing to u and v and turns its colour black.
void grid_tunnel_map(WarpPoint* grid, const float* m);
// Draws the grid full-screen with texture `index`: opaque, or added to the screen.
void grid_draw(IDirect3DDevice9* device, const WarpPoint* grid, int index, int additive);

// The view ray of point k (3 floats), for tests.
const float* grid_tunnel_ray(int k);
