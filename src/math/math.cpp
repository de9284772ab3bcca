/*
 * Builds, combines and inverts matrices in storage the caller provides. The builders fill all 16
 * floats and return the same pointer, so a call can be nested as an argument, as mat_placement
 * does. Nothing is allocated and no state is kept. Row vectors multiply from the left, so in a
 * product the leftmost matrix acts first.
 */
#include "math/math.h"

#include <cmath>
#include <cstring>
#include <utility>

float* mat_identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

float* mat_translate(float* m, float x, float y, float z)
{
    mat_identity(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

float* mat_scale(float* m, float sx, float sy, float sz)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    m[15] = 1.0f;
    return m;
}

// A positive angle turns +x towards +y: a quarter turn sends (1, 0) to (0, 1).
float* mat_rotate_z(float* m, float a)
{
    std::memset(m, 0, 16 * sizeof(float));
    float c = std::cos(a), s = std::sin(a);
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    m[10] = 1.0f;
    m[15] = 1.0f;
    return m;
}

// The product Rx(a) · Ry(b) · Rz(c) written out: a row vector is turned about x first, then y,
// then z. Angles are in radians.
float* mat_rotate_euler(float* m, float a, float b, float c)
{
    float ca = std::cos(a), sa = std::sin(a);
    float cb = std::cos(b), sb = std::sin(b);
    float cc = std::cos(c), sc = std::sin(c);
    m[0] = cb * cc;
    m[1] = cb * sc;
    m[2] = -sb;
    m[3] = 0.0f;
    m[4] = sa * sb * cc - ca * sc;
    m[5] = sa * sb * sc + ca * cc;
    m[6] = sa * cb;
    m[7] = 0.0f;
    m[8] = ca * sb * cc + sa * sc;
    m[9] = ca * sb * sc - sa * cc;
    m[10] = ca * cb;
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
    return m;
}

// The quaternion must have unit length, as it isn't normalised here; another length would distort
// the result. With z = w = 0.7071, a quarter turn about z, m[0] becomes 0 and m[1] becomes 1.
float* mat_rotate_quat(float* m, float x, float y, float z, float w)
{
    mat_identity(m);
    m[0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
    m[1] = 2.0f * x * y + 2.0f * w * z;
    m[2] = 2.0f * x * z - 2.0f * w * y;
    m[4] = 2.0f * x * y - 2.0f * w * z;
    m[5] = 1.0f - 2.0f * x * x - 2.0f * z * z;
    m[6] = 2.0f * y * z + 2.0f * w * x;
    m[8] = 2.0f * x * z + 2.0f * w * y;
    m[9] = 2.0f * y * z - 2.0f * w * x;
    m[10] = 1.0f - 2.0f * x * x - 2.0f * y * y;
    return m;
}

float* mat_perspective(float* m, float fov_degrees, float aspect, float zn, float zf)
{
    std::memset(m, 0, 16 * sizeof(float));
    // The factor turns degrees into radians, and the angle is the full vertical one. For 90
    // degrees h is 1, and an aspect of 4/3 then gives m[0] = 0.75.
    float h = 1.0f / std::tan(fov_degrees * 0.017453292f * 0.5f);
    m[0] = h / aspect;
    m[5] = h;
    // Depth maps to 0 at zn and 1 at zf after the division by w, which m[11] sets to the
    // view-space z. zn and zf must differ.
    m[10] = zf / (zf - zn);
    m[11] = 1.0f;
    m[14] = -zn * zf / (zf - zn);
    return m;
}

float* mat_tex_translate(float* m, float du, float dv)
{
    mat_identity(m);
    // The offset goes in the third row, not the fourth, because Direct3D extends two-component
    // texture coordinates to (u, v, 1).
    m[8] = du;
    m[9] = dv;
    return m;
}

float* mat_tex_scale(float* m, float su, float sv)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = su;
    m[5] = sv;
    m[10] = 1.0f;
    m[15] = 1.0f;
    return m;
}

float* mat_get_row(float* out, const float* m, int r)
{
    out[0] = m[4 * r + 0];
    out[1] = m[4 * r + 1];
    out[2] = m[4 * r + 2];
    return out;
}

// Only the first three columns are written; the row's fourth element keeps its value.
void mat_set_row(float* m, int r, float x, float y, float z)
{
    m[4 * r + 0] = x;
    m[4 * r + 1] = y;
    m[4 * r + 2] = z;
}

float* vec_transform_dir(float* out, const float* m, float x, float y, float z)
{
    // The fourth row is left out, so translation doesn't affect a direction. The result isn't
    // normalised.
    float ox = x * m[0] + y * m[4] + z * m[8];
    float oy = x * m[1] + y * m[5] + z * m[9];
    float oz = x * m[2] + y * m[6] + z * m[10];
    out[0] = ox;
    out[1] = oy;
    out[2] = oz;
    return out;
}

void mat_multiply(float* out, const float* a, const float* b)
{
    // The product is gathered here first, since writing straight to out would destroy elements
    // still needed when out is also an input.
    float t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += b[4 * i + k] * a[4 * k + j];
            t[4 * i + j] = s;
        }
    std::memcpy(out, t, sizeof t);
}

float* mat_placement(float* m, const float* position, const float* rotation, const float* scale)
{
    float x[16];
    mat_identity(m);
    // Each new matrix goes in front of the product so far: T, then R · T, then S · R · T. A point
    // is thus scaled, turned and moved last: with scale 2, no rotation and position (5, 0, 0), (1,
    // 0, 0) lands at (7, 0, 0).
    mat_multiply(m, m, mat_translate(x, position[0], position[1], position[2]));
    mat_multiply(m, m, mat_rotate_quat(x, rotation[0], rotation[1], rotation[2], rotation[3]));
    mat_multiply(m, m, mat_scale(x, scale[0], scale[1], scale[2]));
    return m;
}

float* mat_inverse(float* out, const float* m, float* determinant)
{
    // The left half starts as m and the right half as the identity. The row operations that turn
    // the left into the identity turn the right into the inverse. Working on a copy also lets out
    // alias m.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[4 * r + c];
            a[r][c + 4] = (r == c) ? 1.0 : 0.0;
        }
    double det = 1.0;
    for (int c = 0; c < 4; ++c) {
        // Taking the largest remaining element of the column limits rounding error and avoids
        // dividing by a zero that a row swap can cure.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // Only an exact zero or a non-finite pivot counts as singular; a nearly singular matrix
        // goes through with large values. On this return out is untouched.
        if (a[pivot][c] == 0.0 || !std::isfinite(a[pivot][c])) {
            if (determinant)
                *determinant = 0.f;
            return nullptr;
        }
        if (pivot != c) {
            for (int k = 0; k < 8; ++k)
                std::swap(a[c][k], a[pivot][k]);
            // Each row swap flips the determinant's sign; the pivots multiplied in below supply
            // its size. Scales of 2, 3 and 4 give 24.
            det = -det;
        }
        const double p = a[c][c];
        det *= p;
        for (int k = 0; k < 8; ++k)
            a[c][k] /= p;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed afterwards.
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c];
            if (f == 0.0)
                continue;
            for (int k = 0; k < 8; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    if (determinant)
        *determinant = static_cast<float>(det);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = static_cast<float>(a[r][c + 4]);
    return out;
}

float* mat_ortho_off_center(float* m, float l, float r, float b, float t, float zn, float zf)
{
    std::memset(m, 0, 16 * sizeof(float));
    // For l = 0 and r = 640, m[0] is 0.003125 and m[12] is −1, so x = 0 maps to −1 and x = 640 to
    // 1. Passing b larger than t makes y point down. Opposite sides must differ, or the divisions
    // have a zero divisor.
    m[0] = 2.f / (r - l);
    m[5] = 2.f / (t - b);
    m[10] = 1.f / (zf - zn);
    m[12] = (l + r) / (l - r);
    m[13] = (t + b) / (b - t);
    m[14] = zn / (zn - zf);
    m[15] = 1.f;
    return m;
}
