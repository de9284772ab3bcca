// Surface extraction: marching cubes over the metaball field, but only over
// the cubes the surface passes through. From each ball a walk along +x finds
// the first crossed cube, and a flood over crossed neighbours follows the
// surface from there. Triangles go to a static list that is copied once per
// update into a discard-locked dynamic vertex buffer.
#include <cmath>
#include <cstring>

#include "effects/metaballs/metaballs.h"

float sample_pos[METABALL_SAMPLES][3];
MetaCube cubes[METABALL_CUBES];
SurfaceVertex surface_tris[SURFACE_MAX_TRIS][3];
std::int32_t surface_tri_count;

namespace {

struct TrackEntry {
    std::int32_t i, j, k;
};

// A cube pushes its neighbours only in the call that first classifies it, so
// at most 6 × 29,791 entries are ever pending; the stack has room for more.
TrackEntry track_stack[TRACK_STACK_ENTRIES];
int track_top;

IDirect3DVertexBuffer9* surface_vb;
const MetaballField* bound_field;  // the field the cubes' corners read

constexpr int EDGE_CORNERS[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
constexpr int CORNER_OFFSET[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

inline MetaCube* cube_at(int i, int j, int k) { return &cubes[i * 961 + j * 31 + k]; }

// The sample at corner n of cube (i, j, k).
inline int corner_sample(int i, int j, int k, int n)
{
    return (i + CORNER_OFFSET[n][0]) * 1024 + (j + CORNER_OFFSET[n][1]) * 32 + (k + CORNER_OFFSET[n][2]);
}

inline void push(int i, int j, int k)
{
    if (track_top < TRACK_STACK_ENTRIES)
        track_stack[track_top++] = TrackEntry{i, j, k};
}

// The six neighbours of cube (i, j, k) that lie inside the grid, in the order
// −x, +x, −y, +y, −z, +z (so +z is popped first).
void push_neighbours(int i, int j, int k)
{
    if (i > 0)
        push(i - 1, j, k);
    if (i < 30)
        push(i + 1, j, k);
    if (j > 0)
        push(i, j - 1, k);
    if (j < 30)
        push(i, j + 1, k);
    if (k > 0)
        push(i, j, k - 1);
    if (k < 30)
        push(i, j, k + 1);
}

inline bool crossed(const MetaCube* cube) { return cube->case_index != 0 && cube->case_index != 255; }

// Seed cube coordinate of a centre coordinate: 16 + the integer part of 32·c,
// truncated toward zero. Out-of-range values are held far enough outside the
// grid that tracking clamps them; false for a NaN.
bool seed_coord(float c, int& out)
{
    float g = 32.0f * c;
    if (g != g)
        return false;
    if (g > 1000.0f)
        g = 1000.0f;
    if (g < -1000.0f)
        g = -1000.0f;
    out = 16 + static_cast<int>(g);
    return true;
}

inline int clamp_cube(int n) { return n < 0 ? 0 : (n > 30 ? 30 : n); }

}  // namespace

SurfaceVertex edge_interp(float threshold, const float* pa, const float* pb, const float* na, const float* nb, float va,
                          float vb)
{
    if (threshold - va == 0.0f)
        return SurfaceVertex{pa[0], pa[1], pa[2], na[0], na[1], na[2]};
    if (threshold - vb == 0.0f)
        return SurfaceVertex{pb[0], pb[1], pb[2], nb[0], nb[1], nb[2]};
    if (va - vb == 0.0f)
        return SurfaceVertex{pa[0], pa[1], pa[2], na[0], na[1], na[2]};
    float mu = (threshold - va) / (vb - va);
    return SurfaceVertex{pa[0] + (pb[0] - pa[0]) * mu, pa[1] + (pb[1] - pa[1]) * mu, pa[2] + (pb[2] - pa[2]) * mu,
                         na[0] + (nb[0] - na[0]) * mu, na[1] + (nb[1] - na[1]) * mu, na[2] + (nb[2] - na[2]) * mu};
}

void cube_polygonise(MetaCube* cube, float threshold)
{
    if (cube->visited)
        return;
    unsigned index = 0;
    for (int n = 0; n < 8; ++n)
        if (*cube->corner_value[n] > threshold)
            index |= 1u << n;
    cube->visited = 1;
    cube->case_index = static_cast<std::uint8_t>(index);
    if (index == 0 || index == 255)
        return;

    SurfaceVertex vertex[12];
    const std::uint32_t edges = edge_table[index];
    for (int e = 0; e < 12; ++e) {
        if (!(edges & (1u << e)))
            continue;
        int a = EDGE_CORNERS[e][0], b = EDGE_CORNERS[e][1];
        vertex[e] = edge_interp(threshold, cube->corner_pos[a], cube->corner_pos[b], cube->corner_normal[a],
                                cube->corner_normal[b], *cube->corner_value[a], *cube->corner_value[b]);
    }
    const std::int32_t* row = tri_table[index];
    for (int n = 0; row[n] != -1; n += 3) {
        if (surface_tri_count >= SURFACE_MAX_TRIS)
            continue;
        SurfaceVertex* tri = surface_tris[surface_tri_count++];
        tri[0] = vertex[row[n]];
        tri[1] = vertex[row[n + 1]];
        tri[2] = vertex[row[n + 2]];
    }
}

void surface_track(int i, int j, int k, float threshold)
{
    i = clamp_cube(i);
    j = clamp_cube(j);
    k = clamp_cube(k);
    if (cube_at(i, j, k)->visited)
        return;

    // Walk along +x to the first cube the surface crosses; the last layer
    // (i = 30) is never examined by the walk.
    for (;;) {
        if (i >= 30)
            return;
        MetaCube* cube = cube_at(i, j, k);
        if (cube->visited)
            return;
        cube_polygonise(cube, threshold);
        if (crossed(cube))
            break;
        ++i;
    }

    // Flood over the crossed cubes connected to it.
    push_neighbours(i, j, k);
    while (track_top > 0) {
        TrackEntry entry = track_stack[--track_top];
        MetaCube* cube = cube_at(entry.i, entry.j, entry.k);
        if (cube->visited)
            continue;
        cube_polygonise(cube, threshold);
        if (crossed(cube))
            push_neighbours(entry.i, entry.j, entry.k);
    }
}

int metaballs_init(IDirect3DDevice9* device)
{
    for (int i = 0; i < METABALL_GRID; ++i)
        for (int j = 0; j < METABALL_GRID; ++j)
            for (int k = 0; k < METABALL_GRID; ++k) {
                float* p = sample_pos[i * 1024 + j * 32 + k];
                p[0] = static_cast<float>(i - 16) * 0.03125f;
                p[1] = static_cast<float>(j - 16) * 0.03125f;
                p[2] = static_cast<float>(k - 16) * 0.03125f;
            }

    for (int i = 0; i < METABALL_CUBE_AXIS; ++i)
        for (int j = 0; j < METABALL_CUBE_AXIS; ++j)
            for (int k = 0; k < METABALL_CUBE_AXIS; ++k) {
                MetaCube* cube = cube_at(i, j, k);
                for (int n = 0; n < 8; ++n)
                    cube->corner_pos[n] = sample_pos[corner_sample(i, j, k, n)];
            }

    if (surface_vb) {
        surface_vb->Release();
        surface_vb = nullptr;
    }
    HRESULT hr = device->CreateVertexBuffer(SURFACE_VB_BYTES, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, SURFACE_FVF,
                                            D3DPOOL_DEFAULT, &surface_vb, nullptr);
    if (FAILED(hr)) {
        surface_vb = nullptr;
        return 0;
    }
    return surface_vb ? 1 : 0;
}

void metaballs_release()
{
    if (surface_vb) {
        surface_vb->Release();
        surface_vb = nullptr;
    }
}

void metaballs_bind(const MetaballField& field)
{
    for (int i = 0; i < METABALL_CUBE_AXIS; ++i)
        for (int j = 0; j < METABALL_CUBE_AXIS; ++j)
            for (int k = 0; k < METABALL_CUBE_AXIS; ++k) {
                MetaCube* cube = cube_at(i, j, k);
                for (int n = 0; n < 8; ++n) {
                    const int s = corner_sample(i, j, k, n);
                    cube->corner_value[n] = &field.value[s];
                    cube->corner_normal[n] = field.normal[s];
                }
            }
    bound_field = &field;
}

void metaballs_update(const MetaballField& field, const Metaball* balls, int count, float threshold)
{
    if (bound_field != &field)
        metaballs_bind(field);
    for (MetaCube& cube : cubes)
        cube.visited = 0;
    surface_tri_count = 0;
    track_top = 0;

    for (int n = 0; n < count; ++n) {
        int i, j, k;
        if (!seed_coord(balls[n].x, i) || !seed_coord(balls[n].y, j) || !seed_coord(balls[n].z, k))
            continue;
        surface_track(i, j, k, threshold);
    }

    if (!surface_vb)
        return;
    void* data = nullptr;
    const UINT bytes = static_cast<UINT>(surface_tri_count) * SURFACE_TRI_BYTES;
    if (FAILED(surface_vb->Lock(0, bytes, &data, D3DLOCK_DISCARD)))
        return;
    if (data)
        std::memcpy(data, surface_tris, bytes);
    surface_vb->Unlock();
}

void metaballs_draw(IDirect3DDevice9* device)
{
    if (!surface_vb || surface_tri_count <= 0)
        return;
    device->SetStreamSource(0, surface_vb, 0, sizeof(SurfaceVertex));
    device->SetFVF(SURFACE_FVF);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(surface_tri_count));
}
