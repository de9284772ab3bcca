// The player's drawing kit for the controller and the messages: text in
// DejaVu Sans (FreeType) and icons, rasterised with soft edges at the
// picture's own pixel scale into one texture, boxes, shades and discs; drawn
// over the frame as pre-transformed quads in show units, each edge on a
// whole pixel of the picture, so that they are sharp at any drawing size.
// Where the font cannot be read (or FreeType is not built in: the browser's
// build) the text is the 5×7 font of image/text.h, enlarged.
//
// A frame collects its drawing between ui_begin and ui_flush (which leaves the
// device state changed, as text_flush does). Nothing is allocated per frame:
// the texture is made again only when the drawing size changes.
#pragma once

#include "device/d3d9.h"

enum class UiFont { label, small, message, count };
enum class UiIcon { play, pause, sound, muted, full_screen, windowed, count };

// Starts a batch for the device's current drawing size; false when the kit
// cannot draw (no texture), and then every call below does nothing.
bool ui_begin(IDirect3DDevice9* device);
// Draws the batch onto the current render target.
void ui_flush(IDirect3DDevice9* device);
void ui_release();

// Multiplies the alpha of everything added after it (a fade), 0 to 1.
void ui_set_opacity(float opacity);

// Pixels per show unit of the drawing now (1 at 640 × 480).
float ui_scale();

// A filled rectangle; a shade from one colour at its top to another at its bottom.
void ui_box(float x, float y, float w, float h, D3DCOLOR colour);
void ui_shade(float x, float y, float w, float h, D3DCOLOR top, D3DCOLOR bottom);
// A rectangle with round corners of radius r (one of kUiRadii).
void ui_round_box(float x, float y, float w, float h, float r, D3DCOLOR colour);
// A disc of radius r (one of kUiRadii) around (cx, cy).
void ui_disc(float cx, float cy, float r, D3DCOLOR colour);
constexpr float kUiRadii[] = {1.5f, 2.5f, 4.0f, 6.0f};
// An icon in a size × size box with its top-left corner at (x, y); size 16.
constexpr float kUiIconSize = 16.0f;
void ui_icon(UiIcon icon, float x, float y, D3DCOLOR colour);
// A line of text starting at x, its capitals centred on y; returns the x after it.
float ui_text(float x, float y, const char* text, UiFont font, D3DCOLOR colour);
float ui_text_width(const char* text, UiFont font);
// A picture of width × height texels from the top-left corner of a texture
// (tw × th texels), drawn point for point `scale` pixels a texel with its
// top-left corner on the pixel nearest (x, y): exactly its pixels.
void ui_picture(IDirect3DTexture9* texture, int tw, int th, float x, float y, int width, int height, int scale);
