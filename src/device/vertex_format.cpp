/*
 * Turns a format code into byte offsets by moving a running offset through the vertex in its fixed
 * memory order, so that XYZ with diffuse and one two-float texture set gives diffuse 12, tex[0] 16
 * and stride 24.
 */
#include "device/vertex_format.h"

#include <algorithm>

namespace gldev {

FvfLayout fvf_layout(DWORD fvf)
{
    FvfLayout l;
    UINT off = 0;
    switch (fvf & 0x400E) {
    case D3DFVF_XYZ: off = 12; break;
    case D3DFVF_XYZRHW:
        off = 16;
        l.rhw = true;
        break;
    case 0x006: off = 16; break;  // XYZB1..B5: blend weights skipped
    case 0x008: off = 20; break;
    case 0x00A: off = 24; break;
    case 0x00C: off = 28; break;
    case 0x00E: off = 32; break;
    case 0x4002: off = 16; break;  // XYZW
    default: off = 0; break;
    }
    l.pos_size = l.rhw ? 16 : 12;
    if (fvf & D3DFVF_NORMAL) {
        l.normal = static_cast<int>(off);
        off += 12;
    }
    if (fvf & D3DFVF_PSIZE)
        off += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = static_cast<int>(off);
        off += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = static_cast<int>(off);
        off += 4;
    }
    // The count field can hold up to 15, but the layout arrays have eight entries.
    l.tex_count = std::min<int>((fvf >> 8) & 15, 8);
    for (int i = 0; i < l.tex_count; ++i) {
        static const int sizes[4] = {2, 3, 4, 1};
        // Each set has a two-bit code, starting at bit 16: code 0 means two floats, code 3 just
        // one.
        l.tex_size[i] = sizes[(fvf >> (16 + 2 * i)) & 3];
        l.tex[i] = static_cast<int>(off);
        off += 4u * static_cast<UINT>(l.tex_size[i]);
    }
    l.stride = off;
    return l;
}

}  // namespace gldev
