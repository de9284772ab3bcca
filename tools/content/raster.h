// Small float raster toolkit for the generated pictures: premultiplied RGBA
// images, coverage masks, distance fields, blurs, noise and text set with
// FreeType. Everything is single-threaded and deterministic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Colour {
    float r, g, b, a;
};

// Premultiplied RGBA, rows top to bottom.
struct Image {
    int w = 0, h = 0;
    std::vector<float> px;  // 4 floats per pixel
    float* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
    const float* at(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

// One float per pixel, 0..1 coverage.
struct Mask {
    int w = 0, h = 0;
    std::vector<float> a;
    float& at(int x, int y) { return a[static_cast<std::size_t>(y) * w + x]; }
    float at(int x, int y) const { return a[static_cast<std::size_t>(y) * w + x]; }
};

// The drawing scale: image_new and mask_new take sizes, and the drawing
// operations below take positions, sizes and radii, in design units of `k`
// pixels each (1, the default: design units are pixels). So one drawing made
// for 640 x 480 draws the same picture with twice the pixels at 2. Pixels
// (`w`, `h`, `at`), antialiasing widths (`soft`), image_over's offsets and
// image_resample's sizes are pixels at any scale.
void raster_set_scale(int k);
int raster_scale();

Image image_new(int w, int h, Colour fill = {0, 0, 0, 0});
Mask mask_new(int w, int h);

// Vertical gradient through colour stops (positions 0..1 top to bottom).
struct Stop {
    float pos;
    Colour c;
};
void image_vgradient(Image& img, const std::vector<Stop>& stops);

// Composites colour `c` (straight alpha) over the image through the mask.
void image_fill_mask(Image& img, const Mask& m, Colour c, float opacity = 1.0f);
// Same, with a vertical gradient of colours between y0 and y1.
void image_fill_mask_vgrad(Image& img, const Mask& m, Colour top, Colour bottom, float y0, float y1);
// Adds colour * mask (for glows on additive pictures), alpha grows by the mask.
void image_add_mask(Image& img, const Mask& m, Colour c, float gain = 1.0f);
void image_over(Image& dst, const Image& src, int ox = 0, int oy = 0);

// Mask operations.
Mask mask_blur(const Mask& m, float radius);  // three box passes ~ gaussian
Mask mask_grow(const Mask& m, float radius);  // antialiased dilation by radius
Mask mask_shift(const Mask& m, int dx, int dy);
void mask_scale(Mask& m, float k);              // multiply and clamp to 1
Mask mask_minus(const Mask& a, const Mask& b);  // a * (1 - b)
void mask_max(Mask& a, const Mask& b);
void mask_circle(Mask& m, float cx, float cy, float r, float soft = 1.0f);
void mask_rect(Mask& m, float x0, float y0, float x1, float y1, float value = 1.0f);

// Resampling with an area/triangle filter (used to fit a 640x480 design into a
// power-of-two texture); w and h in pixels.
Image image_resample(const Image& src, int w, int h);

// Seamless value noise with octaves; period in cells of the lattice.
float noise_tile(float x, float y, int period, std::uint32_t seed);
float fbm_tile(float x, float y, int period, int octaves, std::uint32_t seed);

// Text. Fonts are looked up by file name under the DejaVu folder.
enum class Font {
    sans,
    sans_bold,
    sans_condensed_bold,
    sans_oblique_bold,
    mono,
    mono_bold,
    serif_bold,
    sans_extralight
};
struct TextBox {
    float x0, y0, x1, y1;  // ink bounds
};
// Pen advance width of a line of text at a size (tracking added between glyphs), in design units:
// the same at every scale, so a layout is the same at every scale.
float text_width(Font f, float size, const std::string& utf8, float tracking = 0.0f);
// Draws a line of text into the mask with its left pen position at x and baseline at y.
// Returns the ink box.
TextBox text_draw(Mask& m, Font f, float size, const std::string& utf8, float x, float y, float tracking = 0.0f,
                  float slant = 0.0f);
// Centred on cx (by advance width).
TextBox text_draw_centred(Mask& m, Font f, float size, const std::string& utf8, float cx, float y,
                          float tracking = 0.0f);
// The largest size not above `size` whose width fits in max_width.
float text_fit(Font f, float size, const std::string& utf8, float max_width, float tracking = 0.0f);
void text_shutdown();

// Files. PNG as RGBA (alpha true) or RGB; JPEG as RGB at fixed quality.
bool image_write_png(const std::string& path, const Image& img, bool alpha);
bool image_write_jpeg(const std::string& path, const Image& img, int quality = 92);
// Reads a PNG or JPEG (by content) into a premultiplied image. Used by the contact sheet.
bool image_read(const std::string& path, Image& img);
