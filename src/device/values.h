// Small conversions of device values shared by the device's parts.
#pragma once

#include <cstring>

#include "device/d3d9.h"

namespace gldev {

inline float f_of(DWORD v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline DWORD dw_of(float f)
{
    DWORD v;
    std::memcpy(&v, &f, 4);
    return v;
}

inline void colour4(D3DCOLOR c, float* out)
{
    out[0] = static_cast<float>((c >> 16) & 255) / 255.f;
    out[1] = static_cast<float>((c >> 8) & 255) / 255.f;
    out[2] = static_cast<float>(c & 255) / 255.f;
    out[3] = static_cast<float>((c >> 24) & 255) / 255.f;
}

inline const D3DMATRIX& identity()
{
    static const D3DMATRIX m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return m;
}

inline void mat_mul(const float* a, const float* b, float* out)
{  // out = a * b (row-major)
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    std::memcpy(out, r, sizeof r);
}

inline bool is_identity_affine(const D3DMATRIX& p)
{
    return p.m[0][3] == 0.f && p.m[1][3] == 0.f && p.m[2][3] == 0.f && p.m[3][3] == 1.f;
}

}  // namespace gldev
