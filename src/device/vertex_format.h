// Where the parts of a vertex lie in a flexible vertex format.
#pragma once

#include "device/d3d9.h"

namespace gldev {

struct FvfLayout {
    UINT pos_size = 0;  // bytes of the position
    bool rhw = false;
    int normal = -1, diffuse = -1, specular = -1;
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int tex_size[8] = {};
    int tex_count = 0;
    UINT stride = 0;
};

FvfLayout fvf_layout(DWORD fvf);

}  // namespace gldev
