// Radial blur: smears a full-screen image outward from a centre (and around
// it) by feedback through the image layer's two blur targets, four passes, and
// puts the result over the whole current render target.
#pragma once

#include "device/d3d9.h"

// cx, cy: centre offset from the screen centre in texture units; zoom and
// twist: strengths (the first pass magnifies by 1/(1 − zoom/16) and turns by
// twist/16 radians); index: the source texture; additive: how the magnified
// copies combine with the image.
void radial_blur(IDirect3DDevice9* device, float cx, float cy, float zoom, float twist, int index, int additive);

// The zoom-twist texture matrix: about the centre (cx + 0.5, cy + 0.5), turn by
// h radians in screen-width units and scale by l.
float* radial_blur_matrix(float* m, float cx, float cy, float l, float h);
