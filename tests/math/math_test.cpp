/*
 * Pins down the conventions of the matrix functions: sixteen floats stored row by row, points as
 * row vectors on the left, and the translation in elements 12 to 14. Results are compared with
 * matrices written out by hand, with points sent through transform_point, or with a separate
 * quaternion calculation in double precision. The multiplication order comes first, and the Euler
 * test then relies on it to build its expected matrix. The tests share helpers and one constant
 * matrix but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "math/math.h"

namespace {

void expect_matrix(const float* expected, const float* actual, float tolerance = 1e-6f)
{
    // The message gives row and column counted from 1: index 6 is reported as element 23. The
    // tolerance is absolute and applies to each element, so 0 asks for equal values.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance) << "element " << i / 4 + 1 << i % 4 + 1;
}

// Row vector (x, y, z, 1) times m.
void transform_point(float* out, const float* m, float x, float y, float z)
{
    // Leaves out the fourth component and does not divide by it, so it suits matrices whose last
    // column is 0, 0, 0, 1, but not a projection.
    for (int c = 0; c < 3; ++c)
        out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(SceneMath, MultiplyAppliesSecondOperandFirstAndMayAlias)
{
    float t[16], s[16], m[16], p[3];
    mat_translate(t, 1, 0, 0);
    mat_scale(s, 2, 2, 2);
    // The product is s · t, so the point is scaled first: x = 1 becomes 2, then 3. The other order
    // would move it to 2 and then scale it to 4.
    mat_multiply(m, t, s);
    transform_point(p, m, 1, 0, 0);
    EXPECT_FLOAT_EQ(3.0f, p[0]);
    EXPECT_FLOAT_EQ(0.0f, p[1]);

    // Aliasing either operand behaves as if both had been copied first.
    float r[16], expected[16], aliased[16];
    mat_rotate_euler(r, 0.3f, -0.7f, 1.1f);
    mat_translate(t, 4, 5, 6);
    mat_multiply(expected, t, r);
    // `aliased` holds a copy of the operand and is then passed as both that operand and the
    // output. A multiply that wrote straight into the output would read elements it had already
    // replaced.
    std::copy(t, t + 16, aliased);
    mat_multiply(aliased, aliased, r);
    expect_matrix(expected, aliased);
    std::copy(r, r + 16, aliased);
    mat_multiply(aliased, t, aliased);
    expect_matrix(expected, aliased);
}

TEST(SceneMath, QuaternionRotationIsTheFormulaWithoutNormalising)
{
    float m[16];
    expect_matrix(identity, mat_rotate_quat(m, 0, 0, 0, 1));
    // With all four components 0 every product in the formula vanishes and the 1s of the diagonal
    // remain, so a zero quaternion gives the identity and not a division by zero.
    expect_matrix(identity, mat_rotate_quat(m, 0, 0, 0, 0));
    // (0, 0, 1, 1) is twice a quarter turn's length: scaled and sheared as written.
    mat_rotate_quat(m, 0, 0, 1, 1);
    // With z = w = 1 the first element is 1 - 2(y² + z²) = -1 and the second is 2(xy + zw) = 2. A
    // function that normalised first would give a plain quarter turn, with 0 and 1 there.
    const float expected[16] = {-1, 2, 0, 0, -2, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expect_matrix(expected, m);
    // A quarter turn about Z takes +X to +Y (row vectors, left-handed).
    float h = std::sqrt(0.5f), p[3];
    // Here z² and zw are both one half, so the first row becomes 1 - 1 = 0 and 2 · ½ = 1, which is
    // +Y.
    mat_rotate_quat(m, 0, 0, h, h);
    transform_point(p, m, 1, 0, 0);
    EXPECT_NEAR(0.0f, p[0], 1e-6f);
    EXPECT_NEAR(1.0f, p[1], 1e-6f);
}

TEST(SceneMath, EulerAboutZAloneEqualsRotateZ)
{
    for (float c : {0.0f, 0.5f, -2.0f, 3.14159f}) {
        float e[16], z[16];
        mat_rotate_euler(e, 0, 0, c);
        mat_rotate_z(z, c);
        expect_matrix(z, e);
    }
    // And equals RotX(a) · RotY(b) · RotZ(c): X first, then Y, then Z.
    float a = 0.4f, b = -1.2f, c = 0.9f, rx[16], ry[16], rz[16], m[16], e[16];
    // The X and Y turns are written by hand to stay independent of mat_rotate_euler. Only the four
    // elements that differ from the identity are set, so the identity has to be filled in first.
    mat_identity(rx);
    rx[5] = std::cos(a), rx[6] = std::sin(a), rx[9] = -std::sin(a), rx[10] = std::cos(a);
    mat_identity(ry);
    ry[0] = std::cos(b), ry[2] = -std::sin(b), ry[8] = std::sin(b), ry[10] = std::cos(b);
    mat_rotate_z(rz, c);
    mat_multiply(m, rz, ry);  // ry · rz
    // Uses m as operand and output at once, which the aliasing test above covers.
    mat_multiply(m, m, rx);   // rx · ry · rz
    expect_matrix(m, mat_rotate_euler(e, a, b, c), 1e-6f);
}

TEST(SceneMath, PerspectiveOfTheDefaultProjection)
{
    float m[16];
    // The angle is the full vertical one in degrees, so the scale uses half of it: 1 / tan(22.5°)
    // is about 2.4142, and dividing by the aspect ratio gives about 1.8107 for x.
    mat_perspective(m, 45.0f, 1.3333334f, 1.0f, 1000.0f);
    float h = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
    EXPECT_NEAR(h, m[5], 1e-5f);
    EXPECT_NEAR(h / 1.3333334f, m[0], 1e-5f);
    // Depth runs from 0 to 1. At z = 1 the two terms cancel to 0; at z = 1000 they give (1000000 -
    // 1000) / 999 = 1000, which divided by w = 1000 is 1.
    EXPECT_FLOAT_EQ(1000.0f / 999.0f, m[10]);
    EXPECT_FLOAT_EQ(-1000.0f / 999.0f, m[14]);
    // This element copies z into w, which makes the later division a perspective one; with a 0 in
    // the last place nothing else is added to w.
    EXPECT_EQ(1.0f, m[11]);
    EXPECT_EQ(0.0f, m[15]);
    // The ten elements not checked above, which must be exactly 0.
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13})
        EXPECT_EQ(0.0f, m[i]) << i;
}

TEST(SceneMath, BuildersFillEveryElement)
{
    float m[16];
    // Filled with a value that appears in none of the expected matrices, so an element the builder
    // fails to write shows up.
    for (float& v : m)
        v = 7.0f;
    const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    expect_matrix(scale, mat_scale(m, 2, 3, 4));
    for (float& v : m)
        v = 7.0f;
    // The offsets stand in the third row, not the fourth: a texture coordinate is treated as (u,
    // v, 1), so the third row is the one that gets added.
    const float tex_translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0.5f, 1, 0, 0, 0, 0, 1};
    expect_matrix(tex_translate, mat_tex_translate(m, 0.25f, 0.5f));
    for (float& v : m)
        v = 7.0f;
    const float tex_scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expect_matrix(tex_scale, mat_tex_scale(m, 2, 3));
}

TEST(SceneMath, RowsAndDirections)
{
    float m[16], v[3];
    mat_translate(m, 1, 2, 3);
    // An unusual value in the last element shows that mat_set_row writes the three components of a
    // row and leaves the fourth alone.
    m[15] = 5.0f;
    mat_set_row(m, 3, 7, 8, 9);
    EXPECT_EQ(5.0f, m[15]);
    mat_get_row(v, m, 3);
    EXPECT_EQ(7.0f, v[0]);
    EXPECT_EQ(8.0f, v[1]);
    EXPECT_EQ(9.0f, v[2]);

    // The matrix still has the translation (7, 8, 9). A zero direction stays zero only if that row
    // is left out.
    vec_transform_dir(v, m, 0, 0, 0);
    EXPECT_EQ(0.0f, v[0]);
    EXPECT_EQ(0.0f, v[1]);
    EXPECT_EQ(0.0f, v[2]);
    mat_rotate_z(m, 1.5707964f);
    vec_transform_dir(v, m, 1, 0, 0);
    EXPECT_NEAR(0.0f, v[0], 1e-6f);
    EXPECT_NEAR(1.0f, v[1], 1e-6f);
}

TEST(SceneMath, PlacementScalesThenRotatesThenTranslates)
{
    float m[16], row[3];
    const float position[3] = {1, 2, 3}, rotation[4] = {0, 0, 0, 1}, scale[3] = {2, 2, 2};
    mat_placement(m, position, rotation, scale);
    // The translation stays (1, 2, 3). Had it been applied before the scale, the last row would
    // read 2, 4, 6.
    const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    expect_matrix(expected, m);
    // mat_get_row returns its output array, so the call can be indexed directly.
    EXPECT_EQ(1.0f, mat_get_row(row, m, 3)[0]);

    // Scale (2, 1, 1), a quarter turn about Z, then (10, 0, 0): (1, 0, 0) -> (2, 0, 0) -> (0, 2, 0) -> (10, 2, 0).
    const float h = std::sqrt(0.5f);
    const float p2[3] = {10, 0, 0}, r2[4] = {0, 0, h, h}, s2[3] = {2, 1, 1};
    float p[3];
    transform_point(p, mat_placement(m, p2, r2, s2), 1, 0, 0);
    EXPECT_NEAR(10.0f, p[0], 1e-5f);
    EXPECT_NEAR(2.0f, p[1], 1e-5f);
    EXPECT_NEAR(0.0f, p[2], 1e-5f);
}

// A vector turned by a unit quaternion (x, y, z, w) as q v q*, worked out on its own:
// t = 2 (q.xyz × v), v' = v + w t + q.xyz × t.
void quat_turn(double* out, const double* q, const double* v)
{
    // The quaternion must have length 1. With q = (0, 0, h, h), h = √½, and v = (1, 0, 0), t is
    // (0, 2h, 0), so x = 1 - 2h² = 0 and y = 2h² = 1: the quarter turn from +X to +Y.
    double t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]), 2 * (q[0] * v[1] - q[1] * v[0])};
    out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

// Hamilton product a b: the turn b, then the turn a.
void quat_product(double* out, const double* a, const double* b)
{
    // Components are written while the inputs are still being read, so `out` must not be `a` or
    // `b`.
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

// The turn by `angle` about a unit axis.
void quat_axis(double* q, double ax, double ay, double az, double angle)
{
    // Half the angle goes in because q acts on both sides of the vector. A quarter turn about X
    // gives about (0.7071, 0, 0, 0.7071). The axis must have length 1, or the quaternion will not.
    double s = std::sin(angle / 2);
    q[0] = ax * s, q[1] = ay * s, q[2] = az * s, q[3] = std::cos(angle / 2);
}

TEST(SceneMath, QuaternionsAboutEveryAxisTurnVectorsAsQVQStar)
{
    const double third = 1.0 / 3.0;
    // All axes have length 1, the mixed ones too: 1/9 + 4/9 + 4/9 and 0.36 + 0.64. The negative
    // angles catch a sign that is wrong in both directions alike.
    const struct {
        double ax, ay, az, angle;
    } turns[] = {{1, 0, 0, 1.5707963},
                 {0, 1, 0, 1.5707963},
                 {1, 0, 0, -0.4},
                 {0, 1, 0, 2.5},
                 {third, 2 * third, -2 * third, 0.9},
                 {-0.6, 0.8, 0, -2.2},
                 {0, 0.6, 0.8, 3.0}};
    // The three unit vectors pick out one matrix row each, so a failure points at its row; the
    // fourth vector mixes all three.
    const double vectors[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -1.2, 2.0}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(testing::Message() << "axis " << turn.ax << " " << turn.ay << " " << turn.az << " angle "
                                        << turn.angle);
        double q[4];
        quat_axis(q, turn.ax, turn.ay, turn.az, turn.angle);
        float m[16], p[3];
        // The matrix works in float and the expected values in double, hence a small tolerance
        // instead of equality.
        mat_rotate_quat(m, static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                        static_cast<float>(q[3]));
        for (const auto& v : vectors) {
            double expected[3];
            quat_turn(expected, q, v);
            transform_point(p, m, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], expected[c], 2e-6)
                    << "component " << c << " of " << v[0] << " " << v[1] << " " << v[2];
        }
    }
    // A quarter turn about X takes +Y to +Z, about Y takes +Z to +X.
    float m[16], p[3];
    // Turns about Z alone leave the signs of the X and Y terms untested; these two fix their
    // direction without relying on quat_turn.
    const float h = std::sqrt(0.5f);
    transform_point(p, mat_rotate_quat(m, h, 0, 0, h), 0, 1, 0);
    EXPECT_NEAR(p[0], 0.0f, 1e-6f);
    EXPECT_NEAR(p[1], 0.0f, 1e-6f);
    EXPECT_NEAR(p[2], 1.0f, 1e-6f);
    transform_point(p, mat_rotate_quat(m, 0, h, 0, h), 0, 0, 1);
    EXPECT_NEAR(p[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1], 0.0f, 1e-6f);
    EXPECT_NEAR(p[2], 0.0f, 1e-6f);
}

TEST(SceneMath, QuaternionOfThreeTurnsEqualsTheEulerMatrix)
{
    // Euler turns about X, then Y, then Z: the quaternion qz qy qx.
    const float angles[][3] = {{0.3f, 0, 0}, {0, -0.7f, 0}, {0.3f, -0.7f, 1.1f}, {2.0f, 1.0f, -2.5f}};
    for (const auto& a : angles) {
        SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        double qx[4], qy[4], qz[4], qyx[4], q[4];
        quat_axis(qx, 1, 0, 0, a[0]);
        quat_axis(qy, 0, 1, 0, a[1]);
        quat_axis(qz, 0, 0, 1, a[2]);
        // quat_product applies its second argument first, so this is X then Y, and the next line
        // adds Z. The intermediate result needs its own array.
        quat_product(qyx, qy, qx);
        quat_product(q, qz, qyx);
        float from_quat[16], from_euler[16];
        mat_rotate_quat(from_quat, static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                        static_cast<float>(q[3]));
        expect_matrix(mat_rotate_euler(from_euler, a[0], a[1], a[2]), from_quat, 2e-6f);
    }
}

TEST(SceneMath, PlacementTurnsAboutXAndYBetweenScaleAndTranslation)
{
    // Scale (2, 1, 3), a turn of 0.8 about the axis (0.6, 0.8, 0), then (1, -2, 5).
    double q[4];
    // Since 0.36 + 0.64 = 1 the axis has length 1, as quat_axis requires.
    quat_axis(q, 0.6, 0.8, 0, 0.8);
    const float position[3] = {1, -2, 5}, scale[3] = {2, 1, 3};
    const float rotation[4] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                               static_cast<float>(q[3])};
    float m[16], p[3];
    mat_placement(m, position, rotation, scale);
    const double points[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-0.5, 2, 0.25}};
    for (const auto& v : points) {
        // The three steps are done one by one outside the matrix. The scale factors differ per
        // axis, so scaling after the turn would give other points: (1, 0, 0) becomes (2, 0, 0), is
        // turned, and then moved by (1, -2, 5).
        double scaled[3] = {v[0] * 2, v[1] * 1, v[2] * 3}, turned[3];
        quat_turn(turned, q, scaled);
        transform_point(p, m, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        EXPECT_NEAR(p[0], turned[0] + 1, 1e-5);
        EXPECT_NEAR(p[1], turned[1] - 2, 1e-5);
        EXPECT_NEAR(p[2], turned[2] + 5, 1e-5);
    }
}

TEST(SceneMath, InverseOfGeneralMatrixSingularAndInPlace)
{
    // The last column is not 0, 0, 0, 1, so a shortcut for plain placements would fail here.
    const float m[16] = {2, 0.5f, 0, 0.1f, 0.3f, 1, -1, 0, 0, 4, 1, 0.2f, 5, -3, 2, 1};
    float inv[16], det = 0;
    // On success the function returns its output array, on failure null, so the result can be
    // tested in the call.
    ASSERT_EQ(mat_inverse(inv, m, &det), inv);
    EXPECT_NE(det, 0.f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Multiplies m by its inverse and compares with the identity, so no inverse has to be
            // written out by hand.
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += m[4 * r + k] * inv[4 * k + c];
            EXPECT_NEAR(s, r == c ? 1.f : 0.f, 1e-5f);
        }
    // The second row is twice the first, so there is no inverse. The determinant must be reported
    // as exactly 0, which works out because the elements are small whole numbers.
    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(mat_inverse(inv, singular, &det), nullptr);
    EXPECT_EQ(det, 0.f);
    float copy[16];
    std::copy(m, m + 16, copy);
    // Inverts in place and passes null for the determinant, which is optional.
    ASSERT_NE(mat_inverse(copy, copy, nullptr), nullptr);
    mat_inverse(inv, m, nullptr);
    // No tolerance: working in place must give the very same floats as writing to another array.
    expect_matrix(inv, copy, 0.0f);
}

TEST(SceneMath, OrthoOffCenterMapsTheScreenToClipSpace)
{
    float m[16];
    // The bottom is 480 and the top 0, so y grows downwards as on the screen: x = 640 gives 640 /
    // 320 - 1 = 1, y = 0 gives 1 and y = 480 gives -480 / 240 + 1 = -1. Depth from 0 to 1 passes
    // through unchanged.
    mat_ortho_off_center(m, 0, 640, 480, 0, 0, 1);
    const float e[16] = {1.f / 320, 0, 0, 0, 0, -1.f / 240, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    expect_matrix(e, m);
}

}  // namespace
