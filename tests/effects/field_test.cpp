/*
 * Checks the metaball field builder against a plain reference and against samples worked out by
 * hand. ReferenceField sums the falloff of its balls into arrays of its own, and
 * expect_equal_to_field compares these with the shared field, value and normal alike. All tests
 * use that one field, so each rebuilds or clears it before reading. metaballs_field starts from an
 * empty field, while metaballs_field_fade scales what is there and then adds, so for the latter
 * the order of calls matters.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "effects/metaballs/metaballs.h"

namespace {

// The field the tests fill and extract from.
MetaballField field;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// k runs fastest: at(16, 16, 16) is 16384 + 512 + 16 = 16912. Nothing checks the range, and k = 32
// is the same index as k = 0 in the next j.
int at(int i, int j, int k) { return i * 1024 + j * 32 + k; }

// The field by its definition, sample by sample, with none of the
// shortcuts of the real implementation.
struct ReferenceField {
    std::vector<float> value = std::vector<float>(METABALL_SAMPLES, 0.0f);
    std::vector<float> normal = std::vector<float>(METABALL_SAMPLES * 3, 0.0f);

    // Finds the box of samples the ball can reach, cuts it to the grid and adds the falloff inside
    // it. A ball without a box returns before anything is added.
    void add(const Metaball& b)
    {
        float r2 = b.radius * b.radius;
        float inv = 1.0f / r2;
        // Half the box in samples, about r/√2, where the falloff ends. The product is taken in
        // double and narrowed once, since a float product could round differently and the
        // comparison is exact.
        auto e = static_cast<float>(static_cast<double>(b.radius) * 0.707 * 32.0);
        int lo[3], hi[3];
        const float c[3] = {b.x, b.y, b.z};
        for (int a = 0; a < 3; ++a) {
            // Maps a coordinate to sample units: −0.5 becomes 0, the centre 16, and 0.5 becomes
            // 32.
            float g = 32.0f * c[a] + 16.0f;
            float l = std::ceil(g - e), h = std::floor(g + e);
            // Written as !(l < h) so that NaN fails it too. Radius 0 on a sample gives l == h, a
            // negative radius l > h, and for a centre of 1e30 the half width is lost in rounding,
            // so l == h again. Returning here also keeps such values away from the int conversions
            // below.
            if (!(l < h) || h <= 0.0f || l >= 32.0f)
                return;
            lo[a] = l < 0.0f ? 0 : static_cast<int>(l);
            // The end is exclusive and held at 32; the comparison comes before the conversion to
            // int.
            hi[a] = h > 32.0f ? 32 : static_cast<int>(h);
        }
        for (int i = lo[0]; i < hi[0]; ++i)
            for (int j = lo[1]; j < hi[1]; ++j)
                for (int k = lo[2]; k < hi[2]; ++k) {
                    // The spacing is 1/32, a power of two, so sample positions are exact in float.
                    float px = static_cast<float>(i - 16) * 0.03125f;
                    float py = static_cast<float>(j - 16) * 0.03125f;
                    float pz = static_cast<float>(k - 16) * 0.03125f;
                    float dx = b.x - px, dy = b.y - py, dz = b.z - pz;
                    // The sum runs z, y, x; another order could round differently and break the
                    // exact comparison.
                    float t = (dz * dz + dy * dy + dx * dx) * inv;
                    if (t < 0.5f) {
                        // Equals 2(1 − 2t)²: 2 at the centre and 0 at t = 0.5. Past that it would
                        // rise again, which is why the cut-off above is needed.
                        float w = 2.0f * (1.0f - 4.0f * (t - t * t));
                        int s = at(i, j, k);
                        // The normal sums the vectors from the sample to the ball's centre,
                        // weighted by w, and is not brought to unit length.
                        normal[3 * s] += dx * w;
                        normal[3 * s + 1] += dy * w;
                        normal[3 * s + 2] += dz * w;
                        value[s] += w;
                    }
                }
    }

    // Exact equality, sample by sample.
    void expect_equal_to_field() const
    {
        // Stops after five mismatches, so a broken field does not print thousands of failures.
        int mismatches = 0;
        for (int s = 0; s < METABALL_SAMPLES && mismatches < 5; ++s) {
            bool same = value[s] == field.value[s] && normal[3 * s] == field.normal[s][0] &&
                        normal[3 * s + 1] == field.normal[s][1] && normal[3 * s + 2] == field.normal[s][2];
            if (!same) {
                ++mismatches;
                // Prints the values only. If the two numbers are equal, it is the normal that
                // differs.
                ADD_FAILURE() << "sample " << s << ": " << field.value[s] << " expected " << value[s];
            }
        }
    }
};

// NaN differs from 0, so a sample spoilt by NaN is counted as well.
int nonzero_samples()
{
    int n = 0;
    for (int s = 0; s < METABALL_SAMPLES; ++s)
        if (field.value[s] != 0.0f || field.normal[s][0] != 0.0f || field.normal[s][1] != 0.0f ||
            field.normal[s][2] != 0.0f)
            ++n;
    return n;
}

Metaball ball(float x, float y, float z, float r) { return Metaball{x, y, z, r, 0.0f, 0.0f}; }

TEST(MetaballField, MatchesTheDefinitionExactly)
{
    std::vector<Metaball> sets[4];
    sets[0].resize(640);
    animate_balls(sets[0].data(), 640, 71.3f);
    sets[1].resize(5);
    animate_balls(sets[1].data(), 5, 0.7f);
    // Balls at and across every edge of the grid, large and tiny ones.
    sets[2] = {ball(0.49f, 0.49f, 0.49f, 0.15f), ball(-0.5f, -0.5f, -0.5f, 0.2f), ball(0.6f, 0.0f, 0.0f, 0.15f),
               ball(-0.55f, 0.1f, 0.2f, 0.15f),  ball(0.0f, 0.47f, -0.48f, 0.3f), ball(0.01f, 0.02f, 0.03f, 0.01f)};
    sets[3] = {ball(0.0f, 0.0f, 0.0f, 2.0f), ball(0.1f, -0.1f, 0.0f, 0.7f)};
    for (auto& set : sets) {
        // The balls are added in the order of the set, because float sums depend on the order.
        ReferenceField reference;
        for (const Metaball& b : set)
            reference.add(b);
        metaballs_field(field, set.data(), static_cast<int>(set.size()));
        reference.expect_equal_to_field();
    }
}

TEST(MetaballField, BallAtOriginCoversSamples13To18)
{
    Metaball b = ball(0.0f, 0.0f, 0.0f, 0.15f);
    metaballs_field(field, &b, 1);
    // The call writes the squared radius and its inverse back into the ball, so balls passed to it
    // cannot be const.
    EXPECT_EQ(b.radius_sq, 0.15f * 0.15f);
    EXPECT_EQ(b.inv_radius_sq, 1.0f / (0.15f * 0.15f));

    // Three samples from the centre on the low side: visited, w = 2(1 − 2t)².
    const float w = field.value[at(13, 16, 16)];
    // Distance 3/32 = 0.09375, so t = 0.0087891 / 0.0225 = 0.390625 and w = 2 × 0.21875² = 0.0957.
    EXPECT_NEAR(w, 0.0957f, 1e-4f);
    EXPECT_FLOAT_EQ(field.normal[at(13, 16, 16)][0], 0.09375f * w);  // toward the centre
    EXPECT_EQ(field.normal[at(13, 16, 16)][1], 0.0f);
    // Equally far on the high side: the box ends before it.
    EXPECT_EQ(field.value[at(19, 16, 16)], 0.0f);
    EXPECT_EQ(field.value[at(16, 19, 16)], 0.0f);
    EXPECT_EQ(field.value[at(16, 16, 19)], 0.0f);
    EXPECT_GT(field.value[at(16, 13, 16)], 0.0f);
    EXPECT_GT(field.value[at(16, 16, 13)], 0.0f);
    EXPECT_FLOAT_EQ(field.value[at(16, 16, 16)], 2.0f);

    // Nothing outside 13..18 on any axis.
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k) {
                bool inside = i >= 13 && i <= 18 && j >= 13 && j <= 18 && k >= 13 && k <= 18;
                if (!inside) {
                    ASSERT_EQ(field.value[at(i, j, k)], 0.0f) << i << " " << j << " " << k;
                }
            }
}

TEST(MetaballField, BoxesNearTheHighEdge)
{
    // x = 0.35 covers x samples 24..29: 30 would be in reach of the falloff.
    Metaball b = ball(0.35f, 0.0f, 0.0f, 0.15f);
    // The centre is at 27.2 and the half width 3.39, so the box runs from ceil(23.81) = 24 up to,
    // not including, floor(30.59) = 30. Sample 30 has t = 0.34, so it is the box that leaves it
    // out.
    metaballs_field(field, &b, 1);
    EXPECT_GT(field.value[at(24, 16, 16)], 0.0f);
    EXPECT_GT(field.value[at(29, 16, 16)], 0.0f);
    EXPECT_EQ(field.value[at(30, 16, 16)], 0.0f);

    // z = 0.49 covers z samples 29..31; its box end of 35 is held at 32, so
    // nothing spills into the first samples of the next row.
    b = ball(0.0f, 0.0f, 0.49f, 0.15f);
    metaballs_field(field, &b, 1);
    EXPECT_GT(field.value[at(16, 16, 31)], 0.0f);
    EXPECT_GT(field.value[at(16, 16, 29)], 0.0f);
    // Without the limit, k = 32, 33 and 34 of row 16 would be written to these three samples.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(field.value[at(16, 17, k)], 0.0f);
    ReferenceField reference;
    reference.add(b);
    reference.expect_equal_to_field();
}

TEST(MetaballField, BallsThatAddNothing)
{
    struct Case {
        const char* what;
        Metaball b;
    } cases[] = {
        {"wholly outside", ball(5.0f, 0.0f, 0.0f, 0.15f)}, {"just outside low", ball(-0.7f, 0.0f, 0.0f, 0.15f)},
        {"radius 0", ball(0.0f, 0.0f, 0.0f, 0.0f)},        {"negative radius", ball(0.0f, 0.0f, 0.0f, -0.15f)},
        {"NaN centre", ball(NaN, 0.0f, 0.0f, 0.15f)},      {"NaN radius", ball(0.0f, 0.0f, 0.0f, NaN)},
        {"huge centre", ball(1e30f, -1e30f, 0.0f, 0.15f)},
    };
    for (auto& c : cases) {
        // Rebuilds the field for each case, so nothing left by an earlier test or case can hide a
        // contribution.
        metaballs_field(field, &c.b, 1);
        EXPECT_EQ(nonzero_samples(), 0) << c.what;
    }
    Metaball zero = ball(0.0f, 0.0f, 0.0f, 0.0f);
    metaballs_field(field, &zero, 1);
    // The derived fields are filled in even for a ball that adds nothing; 1/0 gives infinity.
    EXPECT_EQ(zero.radius_sq, 0.0f);
    EXPECT_TRUE(std::isinf(zero.inv_radius_sq));
}

TEST(MetaballField, SampleAtHalfTheSquaredRadiusAddsNothing)
{
    // Radius 0.25: r² = 1/16 exactly, and sample (20, 20, 16) lies at
    // d² = 2 × 0.125² = 1/32, so t is exactly 0.5.
    Metaball b = ball(0.0f, 0.0f, 0.0f, 0.25f);
    // The box covers samples 11 to 20 here, so both samples are visited and it is the strict t <
    // 0.5 that leaves them out.
    metaballs_field(field, &b, 1);
    EXPECT_EQ(field.value[at(20, 20, 16)], 0.0f);
    EXPECT_EQ(field.value[at(12, 12, 16)], 0.0f);
    // Just inside: a tiny contribution.
    b = ball(-0.0001f, -0.0001f, 0.0f, 0.25f);
    // The shift brings sample (12, 12, 16) to t ≈ 0.4992, which gives w ≈ 5e-6.
    metaballs_field(field, &b, 1);
    EXPECT_GT(field.value[at(12, 12, 16)], 0.0f);
    EXPECT_LT(field.value[at(12, 12, 16)], 1e-4f);
}

TEST(MetaballField, CountZeroClearsOrOnlyScales)
{
    Metaball b = ball(0.1f, 0.0f, -0.1f, 0.2f);
    metaballs_field(field, &b, 1);
    ASSERT_GT(nonzero_samples(), 0);
    // A null pointer is allowed here because the count is 0.
    metaballs_field(field, nullptr, 0);
    EXPECT_EQ(nonzero_samples(), 0);

    metaballs_field(field, &b, 1);
    std::vector<float> before(field.value, field.value + METABALL_SAMPLES);
    std::vector<float> before_n(3 * METABALL_SAMPLES);
    std::memcpy(before_n.data(), field.normal, sizeof field.normal);
    // A negative count acts like 0: the field is scaled, and the ball passed along is not added.
    metaballs_field_fade(field, &b, -3, 0.5f);
    for (int s = 0; s < METABALL_SAMPLES; ++s) {
        ASSERT_EQ(field.value[s], before[s] * 0.5f);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(field.normal[s][c], before_n[3 * s + c] * 0.5f);
    }
}

TEST(MetaballField, FadeFactors)
{
    Metaball b = ball(0.05f, 0.0f, 0.0f, 0.15f);
    Metaball other = ball(-0.2f, 0.1f, 0.1f, 0.15f);

    // Factor 0 is the same as rebuilding from nothing.
    metaballs_field(field, &other, 1);
    metaballs_field_fade(field, &b, 1, 0.0f);
    ReferenceField only_b;
    only_b.add(b);
    only_b.expect_equal_to_field();

    // Factor 1 accumulates: twice the ball from an empty field is 2w.
    metaballs_field(field, nullptr, 0);
    // The first call fills the empty field and the second adds to it; w + w is exact in float, so
    // equality can be asked for.
    metaballs_field_fade(field, &b, 1, 1.0f);
    metaballs_field_fade(field, &b, 1, 1.0f);
    for (int s = 0; s < METABALL_SAMPLES; ++s)
        ASSERT_EQ(field.value[s], only_b.value[s] + only_b.value[s]);

    // Factor 0.98: the old field scaled, then the balls added.
    metaballs_field(field, &other, 1);
    // Copied first, because the fade changes the field in place.
    std::vector<float> old(field.value, field.value + METABALL_SAMPLES);
    metaballs_field_fade(field, &b, 1, 0.98f);
    for (int s = 0; s < METABALL_SAMPLES; ++s)
        ASSERT_EQ(field.value[s], old[s] * 0.98f + only_b.value[s]);
}

}  // namespace
