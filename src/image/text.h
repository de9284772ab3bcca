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

// The 7 rows of a character's glyph (bit 4 the leftmost of 5 columns); null
// for a character the font has none for.
const unsigned char* text_glyph(char c);
