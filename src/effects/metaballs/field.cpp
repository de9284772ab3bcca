// The metaball field: every ball adds a smooth falloff 2·(1 − 2t)², t being
// the squared distance in units of the squared radius, to the samples of its
// box, and the vector toward its centre weighted the same way to the normals.
#include <cmath>
#include <cstring>

#include "effects/metaballs/metaballs.h"

namespace {

constexpr float SAMPLE_STEP = 0.03125f;

// Sample coordinate of index n on any axis, the same value sample_pos holds.
constexpr float axis_coord(int n) { return static_cast<float>(n - 16) * SAMPLE_STEP; }

// The samples lo ≤ n < hi of one axis that a ball at coordinate c with box
// half-width e (in samples) visits; false when there are none. Everything is
// decided in floating point before conversion, so NaN or huge coordinates
// give an empty range instead of an out-of-range index.
bool axis_range(float c, float e, int& lo, int& hi)
{
    float g = 32.0f * c + 16.0f;
    float first = std::ceil(g - e);
    float last = std::floor(g + e);
    if (first < 0.0f)
        first = 0.0f;
    if (last > 32.0f)
        last = 32.0f;
    if (!(first < last))
        return false;
    lo = static_cast<int>(first);
    hi = static_cast<int>(last);
    return true;
}

void add_ball(MetaballField& field, Metaball& ball)
{
    ball.radius_sq = ball.radius * ball.radius;
    ball.inv_radius_sq = 1.0f / ball.radius_sq;
    // The box reaches 0.707 radii, a little short of √½.
    auto e = static_cast<float>(static_cast<double>(ball.radius) * 0.707 * 32.0);

    int lo[3], hi[3];
    if (!axis_range(ball.x, e, lo[0], hi[0]) || !axis_range(ball.y, e, lo[1], hi[1]) ||
        !axis_range(ball.z, e, lo[2], hi[2]))
        return;

    // Per-axis offsets and their squares, the same float operations the
    // per-sample formula performs, computed once per ball.
    float dx[32], dy[32], dz[32], dx2[32], dy2[32], dz2[32];
    for (int n = lo[0]; n < hi[0]; ++n) {
        dx[n] = ball.x - axis_coord(n);
        dx2[n] = dx[n] * dx[n];
    }
    for (int n = lo[1]; n < hi[1]; ++n) {
        dy[n] = ball.y - axis_coord(n);
        dy2[n] = dy[n] * dy[n];
    }
    for (int n = lo[2]; n < hi[2]; ++n) {
        dz[n] = ball.z - axis_coord(n);
        dz2[n] = dz[n] * dz[n];
    }

    const float inv = ball.inv_radius_sq;
    for (int i = lo[0]; i < hi[0]; ++i) {
        const float xi = dx[i], xi2 = dx2[i];
        for (int j = lo[1]; j < hi[1]; ++j) {
            const float yj = dy[j], yj2 = dy2[j];
            const int row = i * 1024 + j * 32;
            for (int k = lo[2]; k < hi[2]; ++k) {
                float t = (dz2[k] + yj2 + xi2) * inv;
                if (t < 0.5f) {
                    float w = 2.0f * (1.0f - 4.0f * (t - t * t));
                    float* normal = field.normal[row + k];
                    normal[0] += xi * w;
                    normal[1] += yj * w;
                    normal[2] += dz[k] * w;
                    field.value[row + k] += w;
                }
            }
        }
    }
}

}  // namespace

void metaballs_field(MetaballField& field, Metaball* balls, int count)
{
    metaballs_field_clear(field);
    for (int n = 0; n < count; ++n)
        add_ball(field, balls[n]);
}

void metaballs_field_clear(MetaballField& field)
{
    std::memset(field.value, 0, sizeof field.value);
    std::memset(field.normal, 0, sizeof field.normal);
}

void metaballs_field_fade(MetaballField& field, Metaball* balls, int count, float factor)
{
    for (float& v : field.value)
        v *= factor;
    for (auto& normal : field.normal) {
        normal[0] *= factor;
        normal[1] *= factor;
        normal[2] *= factor;
    }
    for (int n = 0; n < count; ++n)
        add_ball(field, balls[n]);
}

void animate_balls(Metaball* balls, int n, float time)
{
    for (int n_i = 0; n_i < n; ++n_i) {
        auto i = static_cast<float>(n_i);
        float px = std::sin(time + i - std::sin(0.1212111f * i)) * 0.35f;
        float py = std::cos(time - 0.29342112f * i) * 0.35f;
        float pz = std::sin(0.31121f * time + std::sin(i - time)) * 0.35f;
        float length = std::sqrt(px * px + py * py + pz * pz);
        float d = 0.2f * (std::sin(time + std::sin(1.3f * time - i)) + std::cos(0.11131f * i - 0.55311f * time));
        float scale = length > 0.0f ? d / length : 0.0f;
        balls[n_i].x = px * scale;
        balls[n_i].y = py * scale;
        balls[n_i].z = pz * scale;
        balls[n_i].radius = 0.15f + 0.01f * std::sin(time + i);
    }
}
