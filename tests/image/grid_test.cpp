// The CPU side of the image layer: mesh contents and the warp-grid maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/grid.h"
#include "image/overlay.h"
#include "image/radial_blur.h"
#include "math/math.h"
#include "math/random.h"

namespace {

// Row-major index over 81 columns, shared by the mesh vertices and the warp points: row 1 column 0
// is 81, and row 60 column 80 is 4940, the last point.
int point(int row, int column) { return GRID_COLUMNS * row + column; }

// Start state for tests of code that adds to the grid: with u and v at 0, what is read afterwards
// is exactly what was added.
std::vector<WarpPoint> cleared_grid()
{
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_clear(grid.data());
    return grid;
}

// Start state in which each point samples its own place on the screen, (0, 0) at the top left to
// (1, 1) at the bottom right, so a difference from it is pure displacement.
std::vector<WarpPoint> rest_grid()
{
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_reset(grid.data(), 0.0f, 0.0f);
    return grid;
}

// Fixes both the winding and the order of the cells. A cell with top-left index k is split into
// (k, k+1, k+81) and (k+1, k+82, k+81), so both triangles turn the same way.
TEST(ImageMesh, GridIndicesRunCellByCellTwoTrianglesEach)
{
    // The spare last element catches a write past the end. The filler 0xBEEF is 48879, far above
    // the highest point index 4940, so an entry left unwritten also fails the range check at the
    // end.
    std::vector<std::uint16_t> indices(GRID_INDICES + 1, 0xBEEF);
    overlay_fill_grid_indices(indices.data());
    const std::uint16_t first[6] = {0, 1, 81, 1, 82, 81};
    const std::uint16_t last[6] = {4858, 4859, 4939, 4859, 4940, 4939};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(indices[static_cast<std::size_t>(i)], first[i]) << i;
        EXPECT_EQ(indices[static_cast<std::size_t>(GRID_INDICES - 6 + i)], last[i]) << i;
    }
    // The cell at row 1, column 0 starts a new row of the mesh.
    EXPECT_EQ(indices[80 * 6], 81);
    // 60 rows of 80 cells with 6 indices each make 28800, so this element has to keep its filler.
    EXPECT_EQ(indices[GRID_INDICES], 0xBEEF) << "wrote past 28800 indices";
    for (int i = 0; i < GRID_INDICES; ++i)
        ASSERT_LT(indices[static_cast<std::size_t>(i)], GRID_POINTS);
}

// Cells are 8 pixels wide and high, so x is 8 * column - 0.5 and y is 8 * row - 0.5. Direct3D 9
// puts pixel centres on whole coordinates, and without the half-pixel shift texels would fall
// between pixels.
TEST(ImageMesh, GridVerticesSitOnPixelCornersWithRestCoordinates)
{
    std::vector<GridVertex> v(GRID_POINTS);
    overlay_fill_grid_vertices(v.data());
    // The row 1, column 2 case tells the axes apart: x = 16 - 0.5, y = 8 - 0.5, u = 2/80 and v =
    // 8/480. The corners and the middle alone would not show an uneven spacing.
    struct Case {
        int row, column;
        float x, y, u, v;
    } cases[] = {{0, 0, -0.5f, -0.5f, 0.0f, 0.0f},     {0, 80, 639.5f, -0.5f, 1.0f, 0.0f},
                 {60, 0, -0.5f, 479.5f, 0.0f, 1.0f},   {60, 80, 639.5f, 479.5f, 1.0f, 1.0f},
                 {30, 40, 319.5f, 239.5f, 0.5f, 0.5f}, {1, 2, 15.5f, 7.5f, 0.025f, 8.0f / 480.0f}};
    for (const Case& c : cases) {
        const GridVertex& g = v[static_cast<std::size_t>(point(c.row, c.column))];
        EXPECT_FLOAT_EQ(g.x, c.x) << c.row << "," << c.column;
        EXPECT_FLOAT_EQ(g.y, c.y) << c.row << "," << c.column;
        EXPECT_EQ(g.z, 0.0f);
        EXPECT_NEAR(g.u, c.u, 1e-6) << c.row << "," << c.column;
        EXPECT_NEAR(g.v, c.v, 1e-6) << c.row << "," << c.column;
        EXPECT_EQ(g.diffuse, 0xFFFFFFFFu);
    }
}

// The corners run around the edge from the top left, through the top right, to the bottom left,
// unlike the row order of the grid. The values are all exact in binary floating point, so plain
// equality holds.
TEST(ImageMesh, QuadCoversTheScreenShiftedByHalfAPixel)
{
    QuadVertex q[4];
    overlay_fill_quad(q);
    const QuadVertex expected[4] = {
        {-0.5f, -0.5f, 0, 0, 0}, {639.5f, -0.5f, 0, 1, 0}, {639.5f, 479.5f, 0, 1, 1}, {-0.5f, 479.5f, 0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].x, expected[i].x);
        EXPECT_EQ(q[i].y, expected[i].y);
        EXPECT_EQ(q[i].z, expected[i].z);
        EXPECT_EQ(q[i].u, expected[i].u);
        EXPECT_EQ(q[i].v, expected[i].v);
    }
}

TEST(GridReset, CornersCarryTheWholeTextureShiftedByTheOffset)
{
    // Filled with values no reset should leave, so a point that is skipped or added to instead of
    // overwritten shows up.
    std::vector<WarpPoint> grid(GRID_POINTS, WarpPoint{9.0f, 9.0f, 0x12345678u});
    for (float shift : {0.0f, 0.25f, -1.5f}) {
        // The two offsets have opposite signs, so swapping them would fail. The same grid is used
        // for each shift, which means a reset may not depend on what the last one left.
        grid_reset(grid.data(), shift, -shift);
        const struct {
            int row, column;
            float u, v;
        } corners[] = {{0, 0, 0, 0}, {0, 80, 1, 0}, {60, 0, 0, 1}, {60, 80, 1, 1}};
        for (const auto& c : corners) {
            const WarpPoint& p = grid[static_cast<std::size_t>(point(c.row, c.column))];
            EXPECT_NEAR(p.u, c.u + shift, 1e-6);
            EXPECT_NEAR(p.v, c.v - shift, 1e-6);
        }
        for (const WarpPoint& p : grid)
            ASSERT_EQ(p.colour, 0xFFFFFFFFu);
    }
}

TEST(GridClear, ZeroCoordinatesWhiteColour)
{
    // The garbage start proves that each point is written, colour included; a vector of zeros
    // would hide a missed coordinate.
    std::vector<WarpPoint> grid(GRID_POINTS, WarpPoint{9.0f, -9.0f, 0x12345678u});
    grid_clear(grid.data());
    for (const WarpPoint& p : grid) {
        ASSERT_EQ(p.u, 0.0f);
        ASSERT_EQ(p.v, 0.0f);
        ASSERT_EQ(p.colour, 0xFFFFFFFFu);
    }
}

// Recomputes the ripple in double precision. A point at distance r from the centre moves along its
// own offset by (cos(r * f) + 1) * a while r * f is below π. The factor reaches 0 exactly at π, so
// the edge of the ripple has no jump.
TEST(GridRipple, MovesOnlyPointsWithinHalfAWaveOfTheCentre)
{
    const struct {
        float cx, cy, f, a;
    } cases[] = {{0.0f, 0.0f, 7.0f, 0.5f}, {0.2f, -0.1f, 7.0f, -0.3f}, {-0.3f, 0.25f, 3.0f, 1.0f}};
    for (const auto& c : cases) {
        std::vector<WarpPoint> grid = rest_grid();
        const std::vector<WarpPoint> rest = grid;
        grid_ripple(grid.data(), c.cx, c.cy, c.f, c.a);
        int moved = 0;
        for (int row = 0; row < GRID_ROWS; ++row)
            for (int column = 0; column < GRID_COLUMNS; ++column) {
                // Both offsets are divided by the width, 640, so distance is in screen widths and
                // the ripple is round on screen. The centre is given relative to the middle of the
                // screen.
                double dx = (8.0 * column - 320.0) / 640.0 - c.cx;
                double dy = (8.0 * row - 240.0) / 640.0 - c.cy;
                double phi = std::sqrt(dx * dx + dy * dy) * c.f;
                auto k = static_cast<std::size_t>(point(row, column));
                double du = grid[k].u - rest[k].u, dv = grid[k].v - rest[k].v;
                EXPECT_EQ(grid[k].colour, 0xFFFFFFFFu);
                // Points outside must be untouched to the last bit. Phases from 3.14 up to 3.1416
                // are left unchecked, because rounding may put them on either side of the limit.
                if (phi >= 3.1416) {
                    ASSERT_EQ(du, 0.0) << row << "," << column;
                    ASSERT_EQ(dv, 0.0) << row << "," << column;
                } else if (phi < 3.14) {
                    double e = (std::cos(phi) + 1.0) * c.a;
                    ASSERT_NEAR(du, dx * e, 1e-5) << row << "," << column;
                    ASSERT_NEAR(dv, dy * e, 1e-5) << row << "," << column;
                    moved += du != 0.0 || dv != 0.0;
                }
            }
        // Guards against a ripple that does nothing, or a radius so small that the comparisons
        // above hardly run.
        EXPECT_GT(moved, 100);
    }
}

TEST(GridRipple, CentreAndFarPointsStayAndZeroAmplitudeChangesNothing)
{
    std::vector<WarpPoint> grid = rest_grid();
    const std::vector<WarpPoint> rest = grid;
    // At row 30, column 4 the offset is (32 - 320) / 640 = -0.45, a phase of 3.15 and so just
    // outside. The centre lies inside but has a zero offset to scale, so it stays as well.
    grid_ripple(grid.data(), 0.0f, 0.0f, 7.0f, 0.8f);
    // Screen centre, and points at or beyond π/7 ≈ 0.449 screen widths.
    for (int k : {point(30, 40), point(30, 4), point(30, 76), point(0, 0), point(60, 80), point(0, 40 + 37)}) {
        EXPECT_EQ(grid[static_cast<std::size_t>(k)].u, rest[static_cast<std::size_t>(k)].u) << k;
        EXPECT_EQ(grid[static_cast<std::size_t>(k)].v, rest[static_cast<std::size_t>(k)].v) << k;
    }
    // Right of the centre a positive amplitude samples farther right.
    EXPECT_GT(grid[static_cast<std::size_t>(point(30, 45))].u, rest[static_cast<std::size_t>(point(30, 45))].u);
    // Above the centre the offset is negative: five rows up gives -40 / 640 = -0.0625, so v falls.
    // Together with the check to the right this pins the sign on both axes.
    EXPECT_LT(grid[static_cast<std::size_t>(point(25, 40))].v, rest[static_cast<std::size_t>(point(25, 40))].v);

    // Here the centre is off the grid's middle and many points lie inside the ripple, so only the
    // zero amplitude keeps them still.
    std::vector<WarpPoint> still = rest;
    grid_ripple(still.data(), 0.1f, 0.1f, 7.0f, 0.0f);
    for (int k = 0; k < GRID_POINTS; ++k) {
        ASSERT_EQ(still[static_cast<std::size_t>(k)].u, rest[static_cast<std::size_t>(k)].u);
        ASSERT_EQ(still[static_cast<std::size_t>(k)].v, rest[static_cast<std::size_t>(k)].v);
    }
}

// The generator is shared state: a change in the number or order of draws would alter everything
// drawn from it afterwards. Even an amount of 0 must therefore use up two draws for each of the
// 4941 points.
TEST(GridJitter, TwoDrawsPerPointUFirstWhateverTheAmount)
{
    const std::uint32_t start = 12345u;
    for (float amount : {0.0f, 1.0f, -0.1f}) {
        // Replay the sequence to know what each point should get.
        RandomSequence replay{start};
        std::vector<int> draws(2 * GRID_POINTS);
        for (int& d : draws)
            d = random_next(replay);

        // A second generator from the same start value, so grid_jitter meets the very draws
        // recorded in the replay.
        RandomSequence random{start};
        std::vector<WarpPoint> grid = cleared_grid();
        grid_jitter(grid.data(), amount, random);
        // Equal end states mean that exactly as many draws were consumed as were replayed.
        EXPECT_EQ(random.state, replay.state) << "amount " << amount;
        for (int k = 0; k < GRID_POINTS; ++k) {
            // The remainder lies in 0 to 32766 for a non-negative draw, and taking off 16383
            // centres it on 0. The largest result is 16383 / 32767 of the amount, just under half,
            // which is the bound checked below.
            float du = static_cast<float>(draws[static_cast<std::size_t>(2 * k)] % 32767 - 16383) * amount / 32767.0f;
            float dv =
                static_cast<float>(draws[static_cast<std::size_t>(2 * k + 1)] % 32767 - 16383) * amount / 32767.0f;
            ASSERT_NEAR(grid[static_cast<std::size_t>(k)].u, du, 1e-6) << k;
            ASSERT_NEAR(grid[static_cast<std::size_t>(k)].v, dv, 1e-6) << k;
            ASSERT_LE(std::fabs(grid[static_cast<std::size_t>(k)].u), std::fabs(amount) * 0.5f + 1e-6f);
            ASSERT_EQ(grid[static_cast<std::size_t>(k)].colour, 0xFFFFFFFFu);
        }
    }
}

// (u, v) through a texture matrix as the device applies it to two coordinates.
void apply(const float* m, float u, float v, float* out)
{
    // Row vector times matrix, with the translation in the third row (m[8], m[9]) and not the
    // fourth, since the third coordinate counts as 1.
    out[0] = u * m[0] + v * m[4] + m[8];
    out[1] = u * m[1] + v * m[5] + m[9];
}

// The cases take the zoom and the turn first alone and then together, with the centre both in the
// middle and off it. The first case, scale 1 and angle 0, has to give back its input.
TEST(RadialBlurMatrix, ZoomsAndTurnsAboutTheCentreInScreenUnits)
{
    const struct {
        float cx, cy, l, h;
    } cases[] = {{0, 0, 1, 0}, {0, 0, 0.9f, 0}, {0.5f, 0, 0.8f, 0}, {0.2f, -0.1f, 0.83f, 0.1f}, {0, 0, 1, 1.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << " " << c.cy << " " << c.l << " " << c.h);
        float m[16];
        radial_blur_matrix(m, c.cx, c.cy, c.l, c.h);
        // The centre is given relative to the middle of the screen, while texture coordinates
        // start at the top left, hence the 0.5.
        const float cu = c.cx + 0.5f, cv = c.cy + 0.5f;
        // The third column and the fourth row are those of the identity.
        EXPECT_EQ(m[2], 0.0f);
        EXPECT_EQ(m[6], 0.0f);
        EXPECT_EQ(m[10], 1.0f);
        EXPECT_EQ(m[15], 1.0f);
        // Samples offsets around the centre, including (0, 0), which must map onto itself. With
        // scale 0.9 and no turn, the offset (0.3, 0.5) about (0.5, 0.5) lands on (0.77, 0.95).
        for (float du : {-0.5f, 0.0f, 0.3f})
            for (float dv : {-0.4f, 0.0f, 0.5f}) {
                float out[2];
                apply(m, cu + du, cv + dv, out);
                // Offset in screen widths, turned, scaled back to texture units.
                double x = du, y = 0.75 * dv;
                double rx = x * std::cos(c.h) - y * std::sin(c.h);
                double ry = x * std::sin(c.h) + y * std::cos(c.h);
                EXPECT_NEAR(out[0], cu + c.l * rx, 1e-5);
                EXPECT_NEAR(out[1], cv + c.l * ry / 0.75, 1e-5);
            }
    }
    // A centre of (0.5, 0) is the middle of the right edge: it stays put.
    float m[16], out[2];
    apply(radial_blur_matrix(m, 0.5f, 0.0f, 0.66f, 0.3f), 1.0f, 0.5f, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_NEAR(out[1], 0.5f, 1e-6);
}

class GridTunnel : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each, so the tests below must not
    // rely on a fresh initialisation.
    static void SetUpTestSuite() { grid_tunnel_init(); }
};

// Neighbouring points are one unit apart: x is column - 40 and y is 30 - row, so y grows upwards
// while rows grow downwards. Row 7, column 3 gives (-37, 23). The values are whole numbers and
// compare exactly.
TEST_F(GridTunnel, RaysSpanAPlaneAtDistance35)
{
    const struct {
        int row, column;
        float x, y;
    } cases[] = {{0, 0, -40, 30},   {0, 80, 40, 30}, {60, 0, -40, -30},
                 {60, 80, 40, -30}, {30, 40, 0, 0},  {7, 3, -37, 23}};
    for (const auto& c : cases) {
        const float* ray = grid_tunnel_ray(point(c.row, c.column));
        EXPECT_EQ(ray[0], c.x);
        EXPECT_EQ(ray[1], c.y);
        EXPECT_EQ(ray[2], -35.0f);
    }
}

TEST_F(GridTunnel, TopLeftPointThroughTheIdentity)
{
    std::vector<WarpPoint> grid = cleared_grid();
    float m[16];
    grid_tunnel_map(grid.data(), mat_identity(m));
    // t = -0.1, hit (4, -3, 3.5), w = 0.69, s = 121.
    const WarpPoint& p = grid[0];
    // The hit lies 5 from the axis, as 4² + 3² = 25. Here u is the angle from the +y direction
    // over π, acos(-3/5) / π = 0.70483, and v is the depth 3.5 / 32. White darkens to (255 * 121)
    // >> 8 = 120, which is 0x78.
    EXPECT_NEAR(p.u, 0.70483, 1e-5);
    EXPECT_NEAR(p.v, 0.109375, 1e-6);
    EXPECT_EQ(p.colour, 0x00787878u);
    // The top-right point mirrors it: the angle is folded to [0, 1].
    EXPECT_NEAR(grid[80].u, 0.70483, 1e-5);
    EXPECT_NEAR(grid[80].v, 0.109375, 1e-6);
}

// Turned about all three axes (Euler 0.3, -0.2, 0.5) with the eye at (1, -2, 5), off the axis:
// the values were worked out apart from this code, in double precision, from the ray, the
// cylinder and the colour rule.
TEST_F(GridTunnel, TurnedMatrixAndAnEyeOffTheAxis)
{
    float m[16];
    mat_rotate_euler(m, 0.3f, -0.2f, 0.5f);
    // Set after the rotation, which fills the whole matrix; row 3 holds the eye, and in the other
    // order it would be lost.
    mat_set_row(m, 3, 1.0f, -2.0f, 5.0f);
    // The hits allow a check by hand: in the first case v = 6.932 / 32 = 0.2166 and the grey is
    // (255 * 103) >> 8 = 102, or 0x66. Even with w clamped to 1 the factor is 255 and not 256, so
    // white drops to 254.
    const struct {
        int row, column;
        double u, v;
        std::uint32_t colour;
    } cases[] = {
        {0, 0, 0.710616, 0.216625, 0x00666666u},    // t -0.0603, hit (3.945, -3.072, 6.932), s 103
        {10, 70, 0.989763, 0.202504, 0x006B6B6Bu},  // t -0.0704, hit (-0.161, -4.997, 6.480), s 108
        {45, 20, 0.377081, 0.693004, 0x00FEFEFEu},  // t -0.4180, hit (4.632, 1.883, 22.176), w clamped to 1
        {60, 80, 0.681246, 0.264188, 0x00797979u},  // t -0.1031, hit (-4.211, -2.696, 8.454), s 122
        {30, 40, 0.949405, 0.401538, 0x00C0C0C0u},  // t -0.2395, hit (0.791, -4.937, 12.849), s 193
    };
    std::vector<WarpPoint> grid = cleared_grid();
    grid_tunnel_map(grid.data(), m);
    for (const auto& c : cases) {
        const WarpPoint& p = grid[static_cast<std::size_t>(point(c.row, c.column))];
        EXPECT_NEAR(p.u, c.u, 2e-5) << c.row << " " << c.column;
        EXPECT_NEAR(p.v, c.v, 2e-5) << c.row << " " << c.column;
        EXPECT_EQ(p.colour, c.colour) << c.row << " " << c.column;
    }
}

// Maps accumulate: coordinates are summed without wrapping, so u passes 2, and the colour is
// multiplied down from whatever the previous map left. A grid has to be cleared or reset before a
// new sum starts.
TEST_F(GridTunnel, ThreeMapsAddThreeTimesAndDarkenThreeTimes)
{
    std::vector<WarpPoint> grid = cleared_grid();
    float m[16];
    mat_identity(m);
    for (int i = 0; i < 3; ++i)
        grid_tunnel_map(grid.data(), m);
    EXPECT_NEAR(grid[0].u, 3 * 0.70483, 3e-5);
    EXPECT_NEAR(grid[0].v, 3 * 0.109375, 1e-6);
    // 255 → 120 → 56 → 26 with s = 121 each time.
    EXPECT_EQ(grid[0].colour, 0x001A1A1Au);
}

TEST_F(GridTunnel, DarkensEachColourByteAndClearsAlpha)
{
    std::vector<WarpPoint> grid = cleared_grid();
    // Three different colour bytes, so a swapped or shared channel shows. With s = 121 they become
    // 60, 120 and 0, the shift dropping the fraction of the last one.
    grid[0].colour = 0xFF80FF01u;
    float m[16];
    grid_tunnel_map(grid.data(), mat_identity(m));
    EXPECT_EQ(grid[0].colour, (((0x80u * 121) >> 8) << 16) | (((0xFFu * 121) >> 8) << 8) | ((0x01u * 121) >> 8));
}

// The middle ray (0, 0, -35) runs parallel to the cylinder and never meets it. Such a point adds
// nothing to its coordinates and turns black.
TEST_F(GridTunnel, AxisRayGetsFiniteCoordinatesAndBlack)
{
    // Starts from rest rather than from zero, so the check can tell kept coordinates from
    // coordinates set to 0.
    std::vector<WarpPoint> grid = rest_grid();
    const std::vector<WarpPoint> rest = grid;
    float m[16];
    grid_tunnel_map(grid.data(), mat_identity(m));
    const int centre = point(30, 40);
    EXPECT_EQ(grid[static_cast<std::size_t>(centre)].u, rest[static_cast<std::size_t>(centre)].u);
    EXPECT_EQ(grid[static_cast<std::size_t>(centre)].v, rest[static_cast<std::size_t>(centre)].v);
    EXPECT_EQ(grid[static_cast<std::size_t>(centre)].colour, 0u);
}

// Every matrix, the timeline's and odd ones, leaves finite coordinates and an
// alpha of 0 everywhere.
TEST_F(GridTunnel, NoPointEverGetsANaN)
{
    std::vector<std::vector<float>> matrices;
    float m[16], r[16];
    for (float t : {0.0f, 1.0f, 150.0f, 171.3f}) {
        // The timeline's three maps: an orbiting eye, then accumulated turns.
        mat_translate(m, 1.5f * std::cos(t), 1.5f * std::sin(t), 10.0f * t);
        // Reads and writes m in one call, so mat_multiply has to cope with its result overlapping
        // an operand. Each later map builds on the matrix of the one before.
        mat_multiply(m, m, mat_rotate_euler(r, 0.2f * std::sin(0.8111f * t), 0.2f * std::sin(1.2f * t), t));
        // Copies the 16 floats, since m is overwritten straight away.
        matrices.emplace_back(m, m + 16);
        mat_multiply(m, m, mat_rotate_euler(r, 0.0f, 3.1415927f, 0.0f));
        matrices.emplace_back(m, m + 16);
        mat_multiply(m, m, mat_rotate_euler(r, 3.1415927f, 0.0f, 0.0f));
        matrices.emplace_back(m, m + 16);
    }
    // These lines rely on the matrix functions returning their first argument, which gives the
    // start of the range that ends at m + 16.
    matrices.emplace_back(std::vector<float>(mat_translate(m, 10.0f, 0.0f, 0.0f), m + 16));  // eye outside: misses
    matrices.emplace_back(std::vector<float>(mat_translate(m, 5.0f, 0.0f, 0.0f), m + 16));   // eye on the wall
    // Squaring 1e20 overflows single precision, which could give infinity minus infinity in the
    // quadratic for the hit.
    matrices.emplace_back(std::vector<float>(mat_translate(m, 1e20f, 1e20f, 0.0f), m + 16));
    matrices.emplace_back(std::vector<float>(mat_rotate_euler(m, 1e-30f, 0.0f, 0.0f), m + 16));  // nearly axial
    matrices.emplace_back(std::vector<float>(mat_scale(m, 0.0f, 0.0f, 1.0f), m + 16));           // every ray axial
    matrices.emplace_back(std::vector<float>(mat_scale(m, 1e-20f, 1e-20f, 1e30f), m + 16));

    for (std::size_t i = 0; i < matrices.size(); ++i) {
        std::vector<WarpPoint> grid = cleared_grid();
        grid_tunnel_map(grid.data(), matrices[i].data());
        int lit = 0;
        for (const WarpPoint& p : grid) {
            ASSERT_TRUE(std::isfinite(p.u)) << "matrix " << i;
            ASSERT_TRUE(std::isfinite(p.v)) << "matrix " << i;
            ASSERT_EQ(p.colour >> 24, 0u) << "matrix " << i;
            lit += p.colour != 0;
        }
        // The first 12 matrices are the timeline's, three for each of four times. Their eye is 1.5
        // from the axis, well inside the wall at 5, so most rays must hit and stay visible; the
        // odd ones after them may go black.
        if (i < 12) {
            EXPECT_GT(lit, GRID_POINTS / 2) << "matrix " << i;
        }
    }
    // From an eye outside the cylinder the line of the top-centre ray passes it by.
    std::vector<WarpPoint> grid = cleared_grid();
    // That ray is (0, 30, -35), so x stays 10 all along it while the cylinder ends at 5. The point
    // keeps its cleared coordinates.
    grid_tunnel_map(grid.data(), mat_translate(m, 10.0f, 0.0f, 0.0f));
    EXPECT_EQ(grid[static_cast<std::size_t>(point(0, 40))].colour, 0u);
    EXPECT_EQ(grid[static_cast<std::size_t>(point(0, 40))].u, 0.0f);
    EXPECT_EQ(grid[static_cast<std::size_t>(point(0, 40))].v, 0.0f);
}

}  // namespace
