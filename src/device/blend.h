// The blend set-ups the image layer, the sprites and the materials share.
#pragma once

#include "device/d3d9.h"

enum class BlendMode {
    opaque,     // no blending
    alpha,      // over the target by the source's alpha: SRCALPHA, INVSRCALPHA
    add,        // added to the target: ONE, ONE
    alpha_add,  // added to the target by the source's alpha (glow): SRCALPHA, ONE
};

// Sets the blend render states of a mode, also into a state block being
// recorded: opaque only turns blending off; the others set the source and
// destination factors, then turn blending on.
void blend_set(IDirect3DDevice9* device, BlendMode mode);
