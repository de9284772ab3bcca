// The ball motion the show's timeline uses, for tests and pictures.
#pragma once

#include <cmath>

#include "effects/metaballs/metaballs.h"

// Places n balls at time t: sines give each ball a direction, which is scaled to unit length and
// then by a signed distance d within ±0.4. The radius stays between 0.14 and 0.16; x, y, z and
// radius are the fields written.
inline void test_animate_balls(Metaball* balls, int n, float t)
{
    for (int b = 0; b < n; ++b) {
        const auto i = static_cast<float>(b);
        float px = std::sin(t + i - std::sin(0.1212111f * i)) * 0.35f;
        float py = std::cos(t - 0.29342112f * i) * 0.35f;
        float pz = std::sin(0.31121f * t + std::sin(i - t)) * 0.35f;
        float radius = 0.15f + 0.01f * std::sin(t + i);
        float d = 0.2f * (std::sin(t + std::sin(1.3f * t - i)) + std::cos(0.11131f * i - 0.55311f * t));
        float len = std::sqrt(px * px + py * py + pz * pz);
        balls[b].x = px / len * d;
        balls[b].y = py / len * d;
        balls[b].z = pz / len * d;
        balls[b].radius = radius;
    }
}
