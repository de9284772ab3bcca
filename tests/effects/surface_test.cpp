/*
 * Tests marching-cubes surface extraction from a metaball field, with a recording fake in place of
 * the graphics device. The table tests check tri_table and edge_table against geometry rebuilt
 * from EDGE and OFFSET, and need no setup. The fixture tests fill the field from balls or write
 * single samples, then run metaballs_update or cube_polygonise and read the results from the
 * global cubes, surface_tris and surface_tri_count. These globals and the field outlive each test,
 * so SetUp clears the field and tests that bypass metaballs_update reset counters themselves. The
 * last test follows the triangles into the vertex buffer and the draw call.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "effects/metaballs/metaballs.h"
#include "support/fake_device.h"

namespace {

// The field the tests fill and extract from.
MetaballField field;

// Corner pairs joined by each edge: 0 to 3 ring the low-k face, 4 to 7 ring the high-k face, 8 to
// 11 link the two. Direction matters to interpolation: edge 0 runs up the first axis while edge 2
// runs down it.
constexpr int EDGE[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                             {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Step in (i, j, k) from a cube's own index to corner n. The same n is the corner's bit in the
// case index, so corners 0 and 6, which are diagonally opposite, give 1 + 64 = 65.
constexpr int OFFSET[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// Edge numbers of case c up to the first -1, three per triangle. The bound of 16 keeps the scan
// inside the row even if the terminator is absent.
std::vector<int> row(int c)
{
    std::vector<int> v;
    for (int n = 0; n < 16 && tri_table[c][n] != -1; ++n)
        v.push_back(tri_table[c][n]);
    return v;
}

// Flat index with k running fastest over 32 samples per axis: (0, 16, 31) gives 16 × 32 + 31 =
// 543. Indices must lie in 0 to 31, as nothing is checked here.
int sample_at(int i, int j, int k) { return i * 1024 + j * 32 + k; }
// Cubes sit between samples, so there are 31 per axis and the strides are 961 and 31: (3, 7, 30)
// gives 2883 + 217 + 30 = 3130.
MetaCube* cube(int i, int j, int k) { return &cubes[i * 961 + j * 31 + k]; }

struct Vec {
    double x, y, z;
};
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// The operand order fixes the sign: for a triangle, edge 0-1 crossed with edge 0-2 points to the
// side from which the winding looks counter-clockwise in right-handed axes.
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec pos(const SurfaceVertex& v) { return {v.x, v.y, v.z}; }
Vec nrm(const SurfaceVertex& v) { return {v.nx, v.ny, v.nz}; }

TEST(MarchingCubesTables, PublishedRows)
{
    // With all corners on one side no edge is crossed, so both extreme cases are empty.
    EXPECT_TRUE(row(0).empty());
    EXPECT_TRUE(row(255).empty());
    // Only corner 0 is above, so the triangle cuts the three edges that meet there: 0, 3 and 8.
    EXPECT_EQ(row(1), (std::vector<int>{0, 8, 3}));
    EXPECT_EQ(row(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
    EXPECT_EQ(row(7), (std::vector<int>{2, 8, 3, 2, 10, 8, 10, 9, 8}));
    EXPECT_EQ(row(128), (std::vector<int>{7, 6, 11}));
    // The complement of case 1 cuts the same edges but swaps two of them, which turns the triangle
    // round to face the other side.
    EXPECT_EQ(row(254), (std::vector<int>{0, 3, 8}));
    // Bits 0, 3 and 8 are set, the edges of row 1. Case 254 shares the mask because winding does
    // not enter into it.
    EXPECT_EQ(edge_table[1], 0x109u);
    EXPECT_EQ(edge_table[128], 0x8c0u);
    EXPECT_EQ(edge_table[254], 0x109u);

    int triangles = 0;
    for (int c = 0; c < 256; ++c) {
        // A -1 in the last slot guarantees that a scan for the terminator ends within the row, and
        // limits a case to five triangles.
        EXPECT_EQ(tri_table[c][15], -1) << c;
        auto v = row(c);
        EXPECT_EQ(v.size() % 3, 0u) << c;
        triangles += static_cast<int>(v.size() / 3);
        // The rest of the row after the first terminator must be -1 too, so no stray edge number
        // hides behind it.
        for (std::size_t n = v.size(); n < 16; ++n)
            EXPECT_EQ(tri_table[c][n], -1) << c;
    }
    EXPECT_EQ(triangles, 820);
}

// Derives the crossed edges from the corner bits alone and holds both tables to them. For case 3,
// corners 0 and 1 are above: edge 0 joins two such corners and is not crossed, while edges 1, 3, 8
// and 9 are, giving mask 0x30a.
TEST(MarchingCubesTables, EdgesFollowTheCornerClassification)
{
    for (int c = 0; c < 256; ++c) {
        std::uint32_t mask = 0;
        for (int e = 0; e < 12; ++e)
            if (((c >> EDGE[e][0]) & 1) != ((c >> EDGE[e][1]) & 1))
                mask |= 1u << e;
        EXPECT_EQ(edge_table[c], mask) << c;
        // Collecting the edges the triangles use catches a crossed edge left out of the surface as
        // well as a vertex on an uncrossed edge.
        std::uint32_t used = 0;
        for (int e : row(c))
            used |= 1u << e;
        EXPECT_EQ(used, mask) << "triangles of case " << c << " use exactly its crossed edges";
    }
}

// Every triangle of every case, built on edge midpoints, faces the corners
// above the threshold (right-hand rule), judged by the trilinear blend of the
// corner classification on either side of the triangle's centre.
TEST(MarchingCubesTables, TrianglesFaceTheCornersAbove)
{
    auto mid = [](int e) {
        const int* a = OFFSET[EDGE[e][0]];
        const int* b = OFFSET[EDGE[e][1]];
        return Vec{(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
    };
    // Each corner weighs in by the product of its closeness along the three axes, so the result is
    // 1 at a corner above, 0 at one below, and rises toward the corners above.
    auto blend = [](int c, Vec p) {
        double s = 0;
        for (int n = 0; n < 8; ++n) {
            double w = (OFFSET[n][0] ? p.x : 1 - p.x) * (OFFSET[n][1] ? p.y : 1 - p.y) * (OFFSET[n][2] ? p.z : 1 - p.z);
            s += w * ((c >> n) & 1);
        }
        return s;
    };
    // Cases 0 and 255 have no triangles to judge.
    for (int c = 1; c < 255; ++c) {
        auto v = row(c);
        for (std::size_t t = 0; t < v.size(); t += 3) {
            Vec a = mid(v[t]), b = mid(v[t + 1]), d = mid(v[t + 2]);
            // For case 1 the midpoints are (0.5, 0, 0), (0, 0, 0.5) and (0, 0.5, 0), and the
            // product is (-0.25, -0.25, -0.25), which points at corner 0, the one above.
            Vec n = cross(sub(b, a), sub(d, a));
            Vec g{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
            // The normal is not normalised, so the step scales with the triangle's area. It only
            // has to be small enough to compare the blend just either side of the centre.
            const double s = 0.05;
            double front = blend(c, {g.x + s * n.x, g.y + s * n.y, g.z + s * n.z});
            double back = blend(c, {g.x - s * n.x, g.y - s * n.y, g.z - s * n.z});
            EXPECT_GT(front, back) << "case " << c << " triangle " << t / 3;
        }
    }
}

TEST(EdgeInterp, ExactRules)
{
    // The ends differ by 1, 2 and 4 along the axes, so a mixed-up component shows in the result.
    const float pa[3] = {0.0f, 0.0f, 0.0f}, pb[3] = {1.0f, 2.0f, 4.0f};
    const float na[3] = {1.0f, 0.0f, 0.0f}, nb[3] = {0.0f, 1.0f, 3.0f};
    struct Case {
        float va, vb;
        float mu;  // expected place along the edge
    } cases[] = {
        {0.9f, 0.9f, 0.0f},  // both at the threshold: the first corner
        {0.9f, 2.0f, 0.0f},  // first corner at the threshold
        {0.0f, 0.9f, 1.0f},  // second corner at the threshold
        {0.5f, 0.5f, 0.0f},  // equal values away from the threshold
        {0.4f, 1.4f, 0.5f},  // interpolated
        {1.4f, 0.4f, 0.5f}, {0.8f, 1.8f, 0.1f},
    };
    // The general rule is mu = (0.9 - va) / (vb - va): 0.4 and 1.4 give 0.5, 0.8 and 1.8 give 0.1.
    // Equal values would divide by zero, hence the expected fallback to the first corner. Normals
    // are blended with the same mu and not renormalised.
    for (const Case& c : cases) {
        SurfaceVertex v = edge_interp(0.9f, pa, pb, na, nb, c.va, c.vb);
        EXPECT_NEAR(v.x, c.mu * 1.0f, 1e-6f) << c.va << " " << c.vb;
        EXPECT_NEAR(v.y, c.mu * 2.0f, 1e-6f);
        EXPECT_NEAR(v.z, c.mu * 4.0f, 1e-6f);
        EXPECT_NEAR(v.nx, 1.0f - c.mu, 1e-6f);
        EXPECT_NEAR(v.ny, c.mu, 1e-6f);
        EXPECT_NEAR(v.nz, 3.0f * c.mu, 1e-6f);
    }
    // The corner cases return the corner's values bit for bit.
    SurfaceVertex v = edge_interp(0.9f, pa, pb, na, nb, 0.1f, 0.9f);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.nz, 3.0f);
}

// Gives each test an initialised module whose cubes refer to the shared field, with that field
// built from no balls. Binding here matters to the tests that call cube_polygonise directly,
// without an update that names a field. If initialisation fails, the assertion skips the test
// body, but TearDown still runs.
class Surface : public ::testing::Test {
protected:
    fake::Device device;
    void SetUp() override
    {
        ASSERT_EQ(metaballs_init(&device), 1);
        metaballs_bind(field);
        metaballs_field(field, nullptr, 0);
    }
    void TearDown() override { metaballs_release(); }

    // The buffer created last, so it needs at least one successful metaballs_init on this device.
    fake::VertexBuffer* vb() { return device.vertex_buffers.back(); }
    // Counts cubes by summing their visited flags, which works because a flag is 0 or 1.
    int classified() const
    {
        int n = 0;
        for (const MetaCube& c : cubes)
            n += c.visited;
        return n;
    }
    // Returns a copy, flattened to three vertices per triangle, so a result can be compared after
    // a later update has overwritten surface_tris.
    std::vector<SurfaceVertex> triangles() const
    {
        std::vector<SurfaceVertex> v(3 * static_cast<std::size_t>(surface_tri_count));
        std::memcpy(v.data(), surface_tris, v.size() * sizeof(SurfaceVertex));
        return v;
    }
};

TEST_F(Surface, InitCreatesAVertexBufferForEveryKeptTriangle)
{
    ASSERT_EQ(device.vertex_buffers.size(), 1u);
    // A triangle takes 3 × 24 = 72 bytes, so the buffer has room for 200,000 of them.
    EXPECT_EQ(vb()->bytes.size(), 14400000u);
    EXPECT_EQ(vb()->usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // 18 is D3DFVF_XYZ | D3DFVF_NORMAL, matching the six floats of a SurfaceVertex.
    EXPECT_EQ(vb()->fvf, 18u);
    EXPECT_EQ(vb()->pool, D3DPOOL_DEFAULT);
    // Corner references.
    const MetaCube* c = cube(3, 7, 30);
    // With k = 30 this cube is the last along its axis, so corners 4 to 7 must refer to the final
    // sample layer. The checks compare addresses, not values: a cube has to see later changes to
    // the field.
    for (int n = 0; n < 8; ++n) {
        int s = sample_at(3 + OFFSET[n][0], 7 + OFFSET[n][1], 30 + OFFSET[n][2]);
        EXPECT_EQ(c->corner_value[n], &field.value[s]);
        EXPECT_EQ(c->corner_pos[n], sample_pos[s]);
        EXPECT_EQ(c->corner_normal[n], field.normal[s]);
    }
    // A sample lies at index / 32 - 0.5, so the grid starts at -0.5 but ends at 31 / 32 - 0.5 =
    // 0.46875.
    EXPECT_EQ(sample_pos[sample_at(0, 16, 31)][0], -0.5f);
    EXPECT_EQ(sample_pos[sample_at(0, 16, 31)][1], 0.0f);
    EXPECT_EQ(sample_pos[sample_at(0, 16, 31)][2], 0.46875f);

    fake::Device refusing;
    refusing.fail_vertex_buffer = true;
    EXPECT_EQ(metaballs_init(&refusing), 0);
    // Initialising again on the working device shows that a refusal is recoverable, and leaves the
    // module ready for TearDown.
    EXPECT_EQ(metaballs_init(&device), 1);
}

TEST_F(Surface, NothingFound)
{
    struct Case {
        const char* what;
        std::vector<Metaball> balls;
    } cases[] = {
        {"no balls", {}},
        {"too small to reach the threshold", {{0.0f, 0.0f, 0.0f, 0.02f, 0, 0}}},
        {"seed in the last layer (x = 0.4375)", {{0.4375f, 0.0f, 0.0f, 0.15f, 0, 0}}},
        {"seed past the grid", {{0.47f, 0.1f, -0.1f, 0.15f, 0, 0}}},
        {"NaN centre", {{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.15f, 0, 0}}},
    };
    // The seed 0.4375 maps to 32 × 0.4375 + 16 = 30, the last cube index, and 0.47 maps to 31.04,
    // beyond it. With no triangles the draw must issue no call at all.
    for (auto& c : cases) {
        metaballs_field(field, c.balls.data(), static_cast<int>(c.balls.size()));
        metaballs_update(field, c.balls.data(), static_cast<int>(c.balls.size()), 0.9f);
        EXPECT_EQ(surface_tri_count, 0) << c.what;
        device.draws.clear();
        metaballs_draw(&device);
        EXPECT_TRUE(device.draws.empty()) << c.what;
    }
}

TEST_F(Surface, WalkNeverExaminesTheLastLayer)
{
    // Only cubes with i = 30 are crossed; a walk along +x from i = 28 stops
    // before them.
    field.value[sample_at(31, 16, 16)] = 1.0f;
    // Aiming at 28.5 keeps the truncated index at 28 whatever the float rounding.
    Metaball seed{28.5f / 32.0f - 0.5f, 0.0f, 0.0f, 0.15f, 0, 0};
    metaballs_update(field, &seed, 1, 0.9f);
    EXPECT_EQ(surface_tri_count, 0);
    EXPECT_EQ(cube(30, 16, 16)->visited, 0);
    EXPECT_EQ(cube(29, 16, 16)->visited, 1);
}

TEST_F(Surface, SeedTruncatesTowardZero)
{
    // Only cubes touching sample (15, 16, 16) are crossed. A seed of 15 on x
    // finds them at once; a seed of 16 walks away from them.
    field.value[sample_at(15, 16, 16)] = 1.0f;
    // Truncation has to come before the 16 is added: rounding -0.32 down instead would give -1 and
    // a seed of 15, which finds the surface.
    Metaball b{-0.01f, 0.0f, 0.0f, 0.15f, 0, 0};  // 32 × −0.01 = −0.32 → 16
    metaballs_update(field, &b, 1, 0.9f);
    EXPECT_EQ(surface_tri_count, 0);
    EXPECT_EQ(cube(15, 16, 16)->visited, 0);

    b.x = -0.04f;  // −1.28 → 15
    metaballs_update(field, &b, 1, 0.9f);
    EXPECT_GT(surface_tri_count, 0);
    EXPECT_EQ(cube(15, 16, 16)->visited, 1);
    // The closed surface around one sample: eight cubes, one triangle each.
    EXPECT_EQ(surface_tri_count, 8);
}

TEST_F(Surface, MergedBallsGiveOneSurfaceClassifiedOnce)
{
    Metaball pair[2] = {{-0.05f, 0.0f, 0.0f, 0.15f, 0, 0}, {0.05f, 0.02f, 0.0f, 0.15f, 0, 0}};
    metaballs_field(field, pair, 2);
    // The field holds both balls but only the first serves as a seed, so the whole merged surface
    // has to be traced from there.
    metaballs_update(field, pair, 1, 0.9f);
    const auto from_first = triangles();
    const int classified_first = classified();
    ASSERT_GT(from_first.size(), 0u);

    metaballs_update(field, pair, 2, 0.9f);
    EXPECT_EQ(triangles().size(), from_first.size());
    // Byte equality also pins the order of the triangles: the second seed must add nothing and
    // disturb nothing.
    EXPECT_EQ(std::memcmp(triangles().data(), from_first.data(), from_first.size() * sizeof(SurfaceVertex)), 0);
    EXPECT_EQ(classified(), classified_first);

    // Far apart, each ball has a surface of its own.
    Metaball apart[2] = {{-0.25f, 0.0f, 0.0f, 0.15f, 0, 0}, {0.25f, 0.0f, 0.0f, 0.15f, 0, 0}};
    // The centres fall on samples 8 and 24 along x, so both balls sit alike on the grid and their
    // surfaces have equal triangle counts.
    metaballs_field(field, apart, 2);
    metaballs_update(field, apart, 1, 0.9f);
    const int one = surface_tri_count;
    metaballs_update(field, apart, 2, 0.9f);
    EXPECT_EQ(surface_tri_count, 2 * one);
}

TEST_F(Surface, TrackingClassifiesOnlyCubesNearTheSurface)
{
    Metaball b{0.0f, 0.0f, 0.0f, 0.15f, 0, 0};
    metaballs_field(field, &b, 1);
    metaballs_update(field, &b, 1, 0.9f);
    // Every crossed cube of the grid was found, and every classified cube
    // is crossed or next to a crossed one.
    std::set<int> crossed;
    for (int i = 0; i < 31; ++i)
        for (int j = 0; j < 31; ++j)
            for (int k = 0; k < 31; ++k) {
                // Classifies by brute force straight from the field, without the cubes' pointers
                // or the tracking, so it is an independent reference. The comparison is strict, as
                // in the extraction.
                unsigned c = 0;
                for (int n = 0; n < 8; ++n)
                    if (field.value[sample_at(i + OFFSET[n][0], j + OFFSET[n][1], k + OFFSET[n][2])] > 0.9f)
                        c |= 1u << n;
                if (c != 0 && c != 255) {
                    crossed.insert(i * 961 + j * 31 + k);
                    EXPECT_EQ(cube(i, j, k)->visited, 1);
                    EXPECT_EQ(cube(i, j, k)->case_index, c);
                }
            }
    // The tracker also touches uncrossed cubes on the walk and beside the surface, hence more than
    // the crossed ones, but far fewer than the 29,791 in the grid.
    EXPECT_LT(classified(), 3 * static_cast<int>(crossed.size()));
    EXPECT_GT(classified(), static_cast<int>(crossed.size()));
}

TEST_F(Surface, NeighbourPushedLastIsClassifiedFirst)
{
    Metaball b{0.0f, 0.0f, 0.0f, 0.15f, 0, 0};
    metaballs_field(field, &b, 1);
    metaballs_update(field, &b, 1, 0.9f);
    // The walk from (16, 16, 16) stops at the first crossed cube along +x.
    int i = 16;
    // Safe to read because the walk has already classified these cubes in the same order; it ends
    // where the walk itself stopped.
    while (!(cube(i, 16, 16)->case_index != 0 && cube(i, 16, 16)->case_index != 255))
        ++i;
    // Triangles carry no cube number, so the table's count for each case tells where one cube's
    // output ends and the next begins.
    const int first = static_cast<int>(row(cube(i, 16, 16)->case_index).size() / 3);
    const int next = static_cast<int>(row(cube(i, 16, 17)->case_index).size() / 3);
    ASSERT_GT(next, 0);
    ASSERT_GE(surface_tri_count, first + next);
    // Triangles first+0 … first+next−1 lie in cube (i, 16, 17).
    const float x0 = static_cast<float>(i - 16) * 0.03125f, z0 = 1 * 0.03125f;
    // Lying inside the neighbour at k + 1 shows that it was processed straight after the first
    // cube, that is, last in, first out. The bounds are multiples of 1/32, exact in float, so they
    // need no tolerance.
    for (int t = first; t < first + next; ++t)
        for (const SurfaceVertex& v : surface_tris[t]) {
            EXPECT_GE(v.x, x0);
            EXPECT_LE(v.x, x0 + 0.03125f);
            EXPECT_GE(v.z, z0);
            EXPECT_LE(v.z, z0 + 0.03125f);
        }
}

TEST_F(Surface, CornerAtTheThresholdStaysBelow)
{
    // Cube (10, 10, 10): corner 0 exactly at the threshold, corner 1 above.
    field.value[sample_at(10, 10, 10)] = 0.9f;
    field.value[sample_at(11, 10, 10)] = 1.0f;
    // Calling cube_polygonise directly skips the reset done for a whole update, and both the count
    // and the flag may be left over from another test.
    surface_tri_count = 0;
    cube(10, 10, 10)->visited = 0;
    cube_polygonise(cube(10, 10, 10), 0.9f);
    EXPECT_EQ(cube(10, 10, 10)->case_index, 2);  // only corner 1
    ASSERT_EQ(surface_tri_count, 1);             // row 2: 0 1 9
    // Edge 0 runs from corner 0, which sits on the threshold: its vertex is
    // that corner exactly.
    const float* p0 = sample_pos[sample_at(10, 10, 10)];
    EXPECT_EQ(surface_tris[0][0].x, p0[0]);
    EXPECT_EQ(surface_tris[0][0].y, p0[1]);
    EXPECT_EQ(surface_tris[0][0].z, p0[2]);
    // A classified cube is not classified again.
    cube_polygonise(cube(10, 10, 10), 0.9f);
    EXPECT_EQ(surface_tri_count, 1);
}

TEST_F(Surface, CapKeepsExactlyTheFirstTriangles)
{
    // Cube (5, 5, 5): corners 0 and 6 above (case 65, two triangles); cube
    // (20, 20, 20): corner 0 above (case 1, one triangle).
    field.value[sample_at(5, 5, 5)] = 2.0f;
    field.value[sample_at(6, 6, 6)] = 2.0f;
    field.value[sample_at(20, 20, 20)] = 2.0f;
    // Leaves exactly one free slot, so a cube with two triangles meets the cap halfway through.
    surface_tri_count = SURFACE_MAX_TRIS - 1;
    // Placed in the slot before the free one, the marker would reveal a write that lands too low.
    SurfaceVertex marker{7, 7, 7, 7, 7, 7};
    surface_tris[SURFACE_MAX_TRIS - 2][0] = marker;
    cube(5, 5, 5)->visited = 0;
    cube_polygonise(cube(5, 5, 5), 0.9f);
    EXPECT_EQ(cube(5, 5, 5)->case_index, 65);
    EXPECT_EQ(surface_tri_count, SURFACE_MAX_TRIS);
    // The first of its two triangles was kept, the second dropped.
    const float corner = sample_pos[sample_at(5, 5, 5)][0];
    // The x coordinate stands in for y because all three indices are 5. The tolerance is a little
    // over one cell, 0.03125.
    EXPECT_NEAR(surface_tris[SURFACE_MAX_TRIS - 1][0].y, corner, 0.04f);
    EXPECT_EQ(surface_tris[SURFACE_MAX_TRIS - 2][0].x, 7.0f);
    const SurfaceVertex last = surface_tris[SURFACE_MAX_TRIS - 1][0];
    cube(20, 20, 20)->visited = 0;
    cube_polygonise(cube(20, 20, 20), 0.9f);
    EXPECT_EQ(surface_tri_count, SURFACE_MAX_TRIS);
    EXPECT_EQ(std::memcmp(&surface_tris[SURFACE_MAX_TRIS - 1][0], &last, sizeof last), 0);
    // Classification goes on past the cap.
    EXPECT_EQ(cube(20, 20, 20)->visited, 1);
    EXPECT_EQ(cube(20, 20, 20)->case_index, 1);
}

// A closed surface with consistent winding: every directed edge of every
// triangle is matched by the opposite edge of another, and the geometric
// normals agree with the interpolated ones.
void expect_closed_and_facing_normals(const std::vector<SurfaceVertex>& tris)
{
    using Key = std::tuple<long, long, long>;
    // Neighbouring cubes can interpolate a shared edge from opposite ends and differ in the last
    // bits, so vertices are matched after rounding to 1e-5.
    auto key = [](const SurfaceVertex& v) {
        return Key{std::lround(v.x * 1e5), std::lround(v.y * 1e5), std::lround(v.z * 1e5)};
    };
    std::map<std::pair<Key, Key>, int> edges;
    int agree = 0, degenerate = 0;
    const int count = static_cast<int>(tris.size() / 3);
    for (int t = 0; t < count; ++t) {
        const SurfaceVertex* v = &tris[3 * t];
        Vec g = cross(sub(pos(v[1]), pos(v[0])), sub(pos(v[2]), pos(v[0])));
        Vec n{nrm(v[0]).x + nrm(v[1]).x + nrm(v[2]).x, nrm(v[0]).y + nrm(v[1]).y + nrm(v[2]).y,
              nrm(v[0]).z + nrm(v[1]).z + nrm(v[2]).z};
        // Slivers appear where the surface passes very near a corner. Their direction is mostly
        // rounding noise, so they are counted apart and not judged.
        if (dot(g, g) < 1e-16)
            ++degenerate;
        else if (dot(g, n) > 0)
            ++agree;
        for (int e = 0; e < 3; ++e) {
            Key a = key(v[e]), b = key(v[(e + 1) % 3]);
            // An edge whose ends round to the same point is its own reverse and says nothing. The
            // two other edges of such a collapsed triangle cancel each other.
            if (a != b)
                ++edges[{a, b}];
        }
    }
    EXPECT_EQ(agree + degenerate, count) << "triangles facing away from the field normal";
    int unmatched = 0;
    for (const auto& [edge, n] : edges) {
        auto back = edges.find({edge.second, edge.first});
        // The counts must be equal, not just present, since an edge may be used more than once.
        if (back == edges.end() || back->second != n)
            ++unmatched;
    }
    EXPECT_EQ(unmatched, 0) << "of " << edges.size() << " edges";
}

TEST_F(Surface, OneBallClosedAndFacingItsNormals)
{
    // An off-sample centre avoids the symmetry that could hide a mistake in one axis or direction.
    Metaball b{0.013f, -0.021f, 0.007f, 0.15f, 0, 0};
    metaballs_field(field, &b, 1);
    metaballs_update(field, &b, 1, 0.9f);
    ASSERT_GT(surface_tri_count, 50);
    expect_closed_and_facing_normals(triangles());
    // The surface lies about 0.406 radii from the centre.
    for (const SurfaceVertex& v : triangles()) {
        double r = std::sqrt((v.x - b.x) * (v.x - b.x) + (v.y - b.y) * (v.y - b.y) + (v.z - b.z) * (v.z - b.z));
        // The expected radius is about 0.061. The tolerance, a quarter of a cell, allows for
        // linear interpolation of a curved field.
        EXPECT_NEAR(r, 0.406 * 0.15, 0.008);
    }
}

TEST_F(Surface, AnimatedBallsClosedAndFacingTheirNormals)
{
    Metaball balls[640];
    for (float t : {0.0f, 3.7f, 80.2f}) {
        animate_balls(balls, 5, t);
        metaballs_field(field, balls, 5);
        metaballs_update(field, balls, 5, 0.9f);
        ASSERT_GT(surface_tri_count, 100);
        expect_closed_and_facing_normals(triangles());
    }
    // The crowded field is checked only for producing a surface that stays under the cap, not for
    // closedness.
    animate_balls(balls, 640, 150.0f / 2);
    metaballs_field(field, balls, 640);
    metaballs_update(field, balls, 640, 0.9f);
    ASSERT_GT(surface_tri_count, 100);
    EXPECT_LT(surface_tri_count, SURFACE_MAX_TRIS);
}

TEST_F(Surface, ExtractsTheFieldItIsGiven)
{
    // Two fields in turn (as the korridor's trails and the finale's own): each
    // update reads the field it is given, whichever it read before.
    static MetaballField other;
    Metaball left{-0.2f, 0.0f, 0.0f, 0.15f, 0, 0}, right{0.2f, 0.0f, 0.0f, 0.15f, 0, 0};
    metaballs_field(field, &left, 1);
    metaballs_field(other, &right, 1);
    // The second round makes the switch happen in both directions, each time with the other field
    // read just before.
    for (int round = 0; round < 2; ++round) {
        metaballs_update(other, &right, 1, 0.9f);
        ASSERT_GT(surface_tri_count, 50) << round;
        for (const SurfaceVertex& v : triangles())
            ASSERT_GT(v.x, 0.0f) << round;
        metaballs_update(field, &left, 1, 0.9f);
        ASSERT_GT(surface_tri_count, 50) << round;
        for (const SurfaceVertex& v : triangles())
            ASSERT_LT(v.x, 0.0f) << round;
    }
}

TEST_F(Surface, UploadAndDraw)
{
    Metaball b{0.0f, 0.0f, 0.0f, 0.15f, 0, 0};
    metaballs_field(field, &b, 1);
    metaballs_update(field, &b, 1, 0.9f);
    const int count = surface_tri_count;
    ASSERT_GT(count, 0);
    ASSERT_EQ(vb()->locks.size(), 1u);
    EXPECT_EQ(vb()->locks[0].offset, 0u);
    // Only the filled part of the buffer is locked, not its full capacity.
    EXPECT_EQ(vb()->locks[0].size, static_cast<UINT>(count) * 72u);
    EXPECT_EQ(vb()->locks[0].flags, D3DLOCK_DISCARD);
    EXPECT_EQ(vb()->unlocks, 1);
    EXPECT_EQ(std::memcmp(vb()->bytes.data(), surface_tris, static_cast<std::size_t>(count) * 72u), 0);

    metaballs_draw(&device);
    ASSERT_EQ(device.draws.size(), 1u);
    const fake::Draw& d = device.draws[0];
    EXPECT_FALSE(d.indexed);
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.start, 0u);
    EXPECT_EQ(d.primitive_count, static_cast<UINT>(count));
    EXPECT_EQ(d.fvf, 18u);
    EXPECT_EQ(d.stream, vb());
    EXPECT_EQ(d.stride, 24u);
    // Render states, textures and transforms are therefore left to the caller.
    EXPECT_EQ(device.calls, std::vector<std::string>{"draw"}) << "the draw sets no render states";

    // A failed lock copies nothing; the count is still the new one and the
    // draw uses what the buffer held before.
    Metaball bigger{0.0f, 0.0f, 0.0f, 0.25f, 0, 0};
    metaballs_field(field, &bigger, 1);
    vb()->fail_lock = true;
    std::vector<std::uint8_t> before = vb()->bytes;
    metaballs_update(field, &bigger, 1, 0.9f);
    EXPECT_GT(surface_tri_count, count);
    // Still the one from the first upload: a lock that failed must not be paired with an unlock.
    EXPECT_EQ(vb()->unlocks, 1);
    EXPECT_EQ(vb()->bytes, before);
    metaballs_draw(&device);
    EXPECT_EQ(device.draws.back().primitive_count, static_cast<UINT>(surface_tri_count));
    // The new count exceeds what was last uploaded, yet the draw stays inside the buffer because
    // that was sized for the cap.
    EXPECT_LE(static_cast<std::size_t>(surface_tri_count) * 72u, vb()->bytes.size());
}

}  // namespace
