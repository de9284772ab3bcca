// Particle clouds (caller-owned arrays scattered through a cube and pulled
// toward a fixed attractor) and their drawing as camera-facing textured
// squares with alpha-weighted additive blending.
#pragma once

#include <cstdint>

#include "device/d3d9.h"

struct Particle {
    float x, y, z;
    float size;   // edge length of the square; half of it is the half-width
    float alpha;  // stored as given, clamped into 0…1 when drawn
};

// One corner of a sprite square. Vertex format D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1.
struct SpriteVertex {
    float x, y, z;
    D3DCOLOR diffuse;
    float u, v;
};

constexpr DWORD SPRITE_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;     // 322
constexpr int SPRITE_BATCH = 4096;                                          // squares per draw call
constexpr UINT SPRITE_VB_BYTES = SPRITE_BATCH * 4 * sizeof(SpriteVertex);   // 393,216
constexpr UINT SPRITE_IB_BYTES = SPRITE_BATCH * 6 * sizeof(std::uint16_t);  // 49,152

// The point every attracted cloud streams toward.
constexpr float ATTRACTOR_X = 0.0f, ATTRACTOR_Y = -40.0f, ATTRACTOR_Z = 500.0f;

struct RandomSequence;

// Scatters the particles through a cube of edge `spread` around the centre,
// three draws of the random sequence per particle.
void cloud_seed(Particle* particles, int count, float centre_x, float centre_y, float centre_z, float spread,
                RandomSequence& random);
void cloud_attract(Particle* particles, int count, float step);

int sprites_init(IDirect3DDevice9* device);
void sprites_release();
void sprites_draw(IDirect3DDevice9* device, const Particle* particles, int count, int texture);

// Alpha byte of a particle's colour: trunc(clamp(alpha, 0, 1) × 255); NaN gives 0.
std::uint32_t sprite_alpha_byte(float alpha);
