// Per-frame cost of the metaball and sprite effects on the processor, with the
// balls moving as the show moves them. Prints its figures; no assertions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "math/random.h"
#include "support/fake_device.h"

namespace {

// The field the tests fill and extract from.
MetaballField the_field;

using Clock = std::chrono::steady_clock;

// Runs three simulated scenes against a fake device and times the processor side of each frame.
// The two metaball scenes share the_field and go through the same steps: move the balls, build or
// fade the field, extract the surface, then read the counters left in globals. The field and
// update steps are timed separately and gathered in a Figures; moving the balls and reading the
// counters stay outside the clock. The sprite scene draws one unchanging cloud and prints its own
// mean and median.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sums the visited marks in the global cube table, so it has to be read after a frame's
// metaballs_update and before the next one.
int classified_cubes()
{
    int n = 0;
    for (const MetaCube& c : cubes)
        n += c.visited;
    return n;
}

// field[n] and update[n] belong to the same frame, so both need one entry per frame, and print
// needs at least one frame.
struct Figures {
    std::vector<double> field, update;
    long cubes = 0, tris = 0;
    int max_tris = 0;
    void print(const char* what, int frames) const
    {
        auto mean = [&](const std::vector<double>& v) {
            double s = 0;
            for (double x : v)
                s += x;
            return s / static_cast<double>(v.size());
        };
        // Takes a copy, since sorting the original would break the pairing of field and update.
        // For an even count it picks the upper middle value: index 300 of 600.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // Adding per frame first makes the maximum that of a real frame: fields 1 and 3 with
        // updates 4 and 1 give 5 and 4, so 5, not 3 + 4 = 7.
        std::vector<double> total(field.size());
        for (std::size_t n = 0; n < field.size(); ++n)
            total[n] = field[n] + update[n];
        std::printf("%s (%d frames)\n", what, frames);
        std::printf("  field      mean %.3f ms  median %.3f ms\n", mean(field), median(field));
        std::printf("  update     mean %.3f ms  median %.3f ms\n", mean(update), median(update));
        std::printf("  per frame  mean %.3f ms  median %.3f ms  max %.3f ms\n", mean(total), median(total),
                    *std::max_element(total.begin(), total.end()));
        // 29791 is 31 cubed. A sum of 1,787,460 cubes over 600 frames prints as 2979, or 10.0%.
        std::printf("  cubes classified per frame %.0f of 29791 (%.1f%%), triangles mean %.0f max %d\n",
                    static_cast<double>(cubes) / frames, 100.0 * static_cast<double>(cubes) / frames / 29791.0,
                    static_cast<double>(tris) / frames, max_tris);
    }
};

}  // namespace

int main()
{
    fake::Device device;
    device.keep_stream_bytes = false;
    if (!metaballs_init(&device) || !sprites_init(&device)) {
        std::printf("init failed\n");
        return 1;
    }
    const int frames = 600;
    const float dt = 1.0f / 60.0f;

    // The finale: 640 balls at half speed, the field rebuilt every frame.
    static Metaball many[640];
    Figures big;
    for (int f = 0; f < frames; ++f) {
        // Time advances by a fixed step and not by the clock, so the work is the same on a slow
        // machine: frame 60 is t = 153, and the balls are placed for 76.5.
        float t = 152.0f + static_cast<float>(f) * dt;
        animate_balls(many, 640, t / 2);
        auto start = Clock::now();
        metaballs_field(the_field, many, 640);
        big.field.push_back(ms_since(start));
        start = Clock::now();
        metaballs_update(the_field, many, 640, 0.9f);
        big.update.push_back(ms_since(start));
        big.cubes += classified_cubes();
        big.tris += surface_tri_count;
        big.max_tris = std::max(big.max_tris, static_cast<int>(surface_tri_count));
    }
    big.print("640 balls, metaballs_field + metaballs_update", frames);

    // The korridor section: five balls, the field fading by 0.98 per frame.
    static Metaball five[5];
    // The fade carries the previous frame's field on, so the field is first rebuilt with no balls;
    // otherwise the 640 balls would weigh on the first frames here. At 0.98 a frame, about 30% is
    // left after 60 frames.
    metaballs_field(the_field, nullptr, 0);
    Figures small;
    for (int f = 0; f < frames; ++f) {
        float t = 90.0f + static_cast<float>(f) * dt;
        animate_balls(five, 5, t);
        auto start = Clock::now();
        metaballs_field_fade(the_field, five, 5, 0.98f);
        small.field.push_back(ms_since(start));
        start = Clock::now();
        metaballs_update(the_field, five, 5, 0.9f);
        small.update.push_back(ms_since(start));
        small.cubes += classified_cubes();
        small.tris += surface_tri_count;
        small.max_tris = std::max(small.max_tris, static_cast<int>(surface_tri_count));
    }
    small.print("5 balls, metaballs_field_fade (0.98) + metaballs_update", frames);

    // The still cloud of 5,000 sprites.
    std::vector<Particle> cloud(5000);
    RandomSequence random;
    cloud_seed(cloud.data(), 5000, 0.0f, 0.0f, 0.0f, 800.0f, random);
    D3DMATRIX view{};
    for (int n = 0; n < 4; ++n)
        view.m[n][n] = 1.0f;
    device.SetTransform(D3DTS_VIEW, &view);
    std::vector<double> sprite_ms;
    for (int f = 0; f < frames; ++f) {
        auto start = Clock::now();
        sprites_draw(&device, cloud.data(), 5000, -1);
        sprite_ms.push_back(ms_since(start));
        // The fake device records what it is sent; emptying its lists after the clock has stopped
        // keeps them from growing over the 600 frames.
        device.draws.clear();
        device.calls.clear();
    }
    std::sort(sprite_ms.begin(), sprite_ms.end());
    double sum = 0;
    for (double x : sprite_ms)
        sum += x;
    std::printf("sprites_draw of 5000 particles (CPU side, recording device) (%d frames)\n", frames);
    std::printf("  mean %.3f ms  median %.3f ms\n", sum / frames, sprite_ms[sprite_ms.size() / 2]);

    sprites_release();
    metaballs_release();
    return 0;
}
