// Small conversions of device values shared by the device's parts.
#pragma once

#include <cstring>

#include "device/d3d9.h"

namespace gldev {

// Copies the bits instead of converting the number: 0x3F800000 becomes 1.0f, and dw_of reverses
// it.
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

// Unpacks ARGB into floats in RGBA order: 0x80FF0000 gives {1, 0, 0, 0.502}.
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

// Tests only the fourth column, so matrices with rotation, scale or translation pass too.
inline bool is_identity_affine(const D3DMATRIX& p)
{
    return p.m[0][3] == 0.f && p.m[1][3] == 0.f && p.m[2][3] == 0.f && p.m[3][3] == 1.f;
}

}  // namespace gldev
