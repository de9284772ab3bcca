// Text and boxes drawn on top of a frame (the player's overlay): a built-in
// 5×7 bitmap font in 8×8 cells (upper-case letters, digits and common
// punctuation; lower case shows as upper case, anything else as a space),
// drawn through the device as pre-transformed, alpha-blended quads.
//
// A frame collects text and boxes into one batch and draws it with
// text_flush, which leaves the device state changed (the next frame starts
// from the defaults block).
#pragma once

#include "device/d3d9.h"

// Creates the font texture and the vertex buffer. 1 on success, 0 on failure.
int text_init(IDirect3DDevice9* device);
void text_release();

// Starts an empty batch.
void text_begin();
// A filled rectangle, in pixels of the render target.
void text_box(float x, float y, float width, float height, D3DCOLOR colour);
// A line of text with its top-left corner at (x, y), cells scale × 8 pixels.
// Returns the x just after it.
float text_print(float x, float y, const char* text, D3DCOLOR colour, int scale);
// Draws the batch onto the current render target.
void text_flush(IDirect3DDevice9* device);

// The batch's vertices: pre-transformed (x, y in the target's show units),
// coloured and textured; for other batches drawn the same way (the player's
// controller).
struct TextVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kTextFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// A quad from (x0, y0) to (x1, y1), texture coordinates (u0, v0) to (u1, v1),
// coloured `top` above and `bottom` below, as the two triangles of six vertices.
void text_quad(TextVertex* six, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
               D3DCOLOR top, D3DCOLOR bottom);
// The device state such a batch is drawn with: no depth, stencil, lighting,
// fog or culling; blended by alpha; the texture (point-sampled,
// clamped) times the vertex colour; the vertex format and no vertex shader.
void text_draw_state(IDirect3DDevice9* device, IDirect3DTexture9* texture);

// The 7 rows of a character's glyph (bit 4 the leftmost of 5 columns); null
// for a character the font has none for.
const unsigned char* text_glyph(char c);
