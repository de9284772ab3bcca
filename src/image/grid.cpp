/*
 * Builds warped texture coordinates and colours in an array the caller owns, then draws them
 * through the image layer's grid mesh. A caller starts with grid_reset or grid_clear, because the
 * ripple, jitter and tunnel steps add to the u and v already there. The tunnel step reads a table
 * shared across calls, so grid_tunnel_init has to run before it. grid_draw copies the finished
 * array into the vertex buffer and needs overlay_init to have succeeded.
 */
#include "image/grid.h"

#include <cmath>
#include <cstdlib>

#include "device/blend.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "math/random.h"

namespace {

// All zero until grid_tunnel_init runs; a zero ray has a == 0 in grid_tunnel_map, so the point
// turns black.
float tunnel_rays[GRID_POINTS][3];

constexpr float pi = 3.1415927f;
constexpr float inv_pi = 0.31830987732601135f;

}  // namespace

void grid_reset(WarpPoint* grid, float du, float dv)
{
    for (int row = 0; row < GRID_ROWS; ++row)
        for (int column = 0; column < GRID_COLUMNS; ++column) {
            WarpPoint& p = grid[GRID_COLUMNS * row + column];
            // The factors are 1/640 and 1/480: column 40 gives u = 0.5, and column 80 gives u = 1.
            p.u = static_cast<float>(8 * column) * 0.0015625f + du;
            p.v = static_cast<float>(8 * row) * 0.0020833334f + dv;
            p.colour = 0xFFFFFFFFu;
        }
}

void grid_clear(WarpPoint* grid)
{
    for (int k = 0; k < GRID_POINTS; ++k)
        grid[k] = WarpPoint{0.0f, 0.0f, 0xFFFFFFFFu};
}

void grid_ripple(WarpPoint* grid, float cx, float cy, float f, float a)
{
    for (int row = 0; row < GRID_ROWS; ++row) {
        // Both axes are divided by the width, 640, so the ripple is round on screen; dy spans
        // ±0.375 where dx spans ±0.5 before the centre is subtracted.
        float dy = static_cast<float>(8 * row - 240) * 0.0015625f - cy;
        for (int column = 0; column < GRID_COLUMNS; ++column) {
            float dx = static_cast<float>(8 * column - 320) * 0.0015625f - cx;
            float phi = std::sqrt(dx * dx + dy * dy) * f;
            // cos(phi) + 1 reaches 0 at phi = π, so the displacement fades out at the rim without
            // a seam; further out the cosine would rise again.
            if (phi < pi) {
                float e = (std::cos(phi) + 1.0f) * a;
                WarpPoint& p = grid[GRID_COLUMNS * row + column];
                p.u += dx * e;
                p.v += dy * e;
            }
        }
    }
}

void grid_jitter(WarpPoint* grid, float amount, RandomSequence& random)
{
    // For a non-negative draw the remainder less 16383 lies in ±16383, and the last factor is
    // 1/32767. Separate statements fix the order of the two draws.
    for (int k = 0; k < GRID_POINTS; ++k) {
        int r1 = random_next(random);
        grid[k].u += static_cast<float>(r1 % 32767 - 16383) * amount * 3.0518509e-05f;
        int r2 = random_next(random);
        grid[k].v += static_cast<float>(r2 % 32767 - 16383) * amount * 3.0518509e-05f;
    }
}

void grid_tunnel_init()
{
    for (int row = 0; row < GRID_ROWS; ++row)
        for (int column = 0; column < GRID_COLUMNS; ++column) {
            float* ray = tunnel_rays[GRID_COLUMNS * row + column];
            // The middle point, column 40 and row 30, looks along (0, 0, -35). Rows grow
            // downwards, hence 30 - row. The rays are not normalised, so t in grid_tunnel_map
            // counts ray lengths, not distance.
            ray[0] = static_cast<float>(column - 40);
            ray[1] = static_cast<float>(30 - row);
            ray[2] = -35.0f;
        }
}

const float* grid_tunnel_ray(int k) { return tunnel_rays[k]; }

void grid_tunnel_map(WarpPoint* grid, const float* m)
{
    const float px = m[12], py = m[13], pz = m[14];
    const float q = px * px + py * py;
    // Constant term of a·t² + b·t + (q - 25) = 0, the ray against radius 5 in the xy plane;
    // negative while the eye is inside.
    const float k_term = q - 25.0f;
    for (int k = 0; k < GRID_POINTS; ++k) {
        float d[3];
        vec_transform_dir(d, m, tunnel_rays[k][0], tunnel_rays[k][1], tunnel_rays[k][2]);
        float a = d[0] * d[0] + d[1] * d[1];
        float b = 2.0f * (d[0] * px + d[1] * py);
        float disc = b * b - 4.0f * a * k_term;
        WarpPoint& p = grid[k];

        // A ray along the axis, or one that misses the cylinder, runs off to
        // infinite depth: it samples nothing new and fades to black, the
        // limit its neighbours approach.
        int s = 0;
        if (a != 0.0f && disc >= 0.0f) {
            // The smaller root. With the eye inside it is negative, so the hit lies on the ray's
            // backward extension; the shading below expects that sign.
            float t = (-b - std::sqrt(disc)) / (2.0f * a);
            float x = px + t * d[0];
            float y = py + t * d[1];
            float z = pz + t * d[2];
            // The angle from the +y axis, folded to 0..1. Taking the absolute value mirrors the
            // two halves, so u doesn't jump where atan2 changes sign at ±π.
            float du = std::fabs(std::atan2(x, y)) * inv_pi;
            float dv = z * 0.03125f;
            if (std::isfinite(t) && std::isfinite(du) && std::isfinite(dv)) {
                p.u += du;
                p.v += dv;
                // Full brightness for t from about -0.43 to -0.34, black from t = -1.2 downwards.
                // On the axis, d = (40, 0, -35) gives t = -0.125, w = 0.7225 and s = 133.
                float w = 1.06f - std::fabs(1.3f * t + 0.5f);
                w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                s = static_cast<int>(w * w * 255.0f);
            }
        }
        auto su = static_cast<std::uint32_t>(s);
        std::uint32_t c = p.colour;
        std::uint32_t r = (((c >> 16) & 0xFFu) * su) >> 8;
        std::uint32_t g = (((c >> 8) & 0xFFu) * su) >> 8;
        std::uint32_t bl = ((c & 0xFFu) * su) >> 8;
        p.colour = (r << 16) | (g << 8) | bl;
    }
}

void grid_draw(IDirect3DDevice9* device, const WarpPoint* grid, int index, int additive)
{
    const ImageLayer& layer = image_layer();
    if (!layer.grid_vb || !layer.grid_ib || !layer.overlay_state || !device)
        return;

    layer.overlay_state->Apply();
    texture_bind(device, 0, index);
    blend_set(device, additive ? BlendMode::add : BlendMode::opaque);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // Alpha comes from the texture factor, so the zero alpha left by grid_tunnel_map does not
    // reach the blend.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);

    void* data = nullptr;
    // Only u, v and diffuse are rewritten; the positions are those overlay_init stored, so a
    // discarding lock would lose them.
    if (SUCCEEDED(layer.grid_vb->Lock(0, 0, &data, 0)) && data) {
        auto* vertices = static_cast<GridVertex*>(data);
        for (int k = 0; k < GRID_POINTS; ++k) {
            vertices[k].u = grid[k].u;
            vertices[k].v = grid[k].v;
            vertices[k].diffuse = grid[k].colour;
        }
        layer.grid_vb->Unlock();
    }

    device->SetFVF(GRID_FVF);
    device->SetStreamSource(0, layer.grid_vb, 0, sizeof(GridVertex));
    device->SetIndices(layer.grid_ib);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, GRID_POINTS, 0, GRID_TRIANGLES);
}
