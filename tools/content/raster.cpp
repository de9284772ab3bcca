/*
 * Software drawing on float pixel buffers: images hold premultiplied RGBA, and masks hold one
 * coverage value per pixel. Shapes and text are put into masks, the masks are blurred, grown,
 * shifted or combined, and the fill functions then blend a colour through them into an image.
 * Drawing positions are mostly given in design units and multiplied by one shared scale, so that
 * scale has to be set before images and masks are created. Text goes through FreeType with a cache
 * of open faces that lives until text_shutdown. The reading and writing functions convert between
 * the premultiplied floats and the straight bytes used by libpng and libjpeg.
 */
#include "content/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <jpeglib.h>
#include <png.h>

namespace {

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pixels per design unit, shared by all the drawing below. Buffers don't record the scale they
// were made with, so changing it between creating a mask and drawing into it would put the ink in
// the wrong place.
int scale = 1;
// The scale as a float, for coordinates (multiplying by 1 changes no value).
float sf() { return static_cast<float>(scale); }

// Declared early because image_new and mask_new come before the definitions. The alloc pair takes
// real pixels, the new pair design units; code that copies the size of an existing buffer must use
// alloc, or the scale would be applied twice.
Image image_alloc(int w, int h, Colour fill);
Mask mask_alloc(int w, int h);

}  // namespace

// Zero and negative factors fall back to 1, so no buffer is made empty or negative by the scale.
void raster_set_scale(int k) { scale = k > 0 ? k : 1; }
int raster_scale() { return scale; }

// At scale 2 a request for 640 x 480 gives a buffer of 1280 x 960 pixels.
Image image_new(int w, int h, Colour fill) { return image_alloc(w * scale, h * scale, fill); }
Mask mask_new(int w, int h) { return mask_alloc(w * scale, h * scale); }

namespace {

Image image_alloc(int w, int h, Colour fill)
{
    Image img;
    img.w = w;
    img.h = h;
    // The cast comes first so that the product is computed in size_t and not in int.
    img.px.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < img.px.size(); i += 4) {
        // Colours come in straight and are stored multiplied by alpha, the form over_pixel and
        // image_over expect to find in the buffer.
        img.px[i] = fill.r * fill.a;
        img.px[i + 1] = fill.g * fill.a;
        img.px[i + 2] = fill.b * fill.a;
        img.px[i + 3] = fill.a;
    }
    return img;
}

Mask mask_alloc(int w, int h)
{
    Mask m;
    m.w = w;
    m.h = h;
    m.a.assign(static_cast<std::size_t>(w) * h, 0.0f);
    return m;
}

}  // namespace

static Colour lerp_colour(Colour a, Colour b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Needs at least one stop, with positions in ascending order. Positions before the first stop or
// after the last take that stop's colour. Two stops at the same position make a hard edge, as the
// next segment starts from the second one's colour.
static Colour gradient_at(const std::vector<Stop>& stops, float p)
{
    if (p <= stops.front().pos)
        return stops.front().c;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (p <= stops[i].pos) {
            float span = stops[i].pos - stops[i - 1].pos;
            float t = span > 0 ? (p - stops[i - 1].pos) / span : 1.0f;
            // Smoothstep flattens the change near each stop so no visible band appears there. With
            // stops at 0.2 and 0.6, p = 0.3 gives t = 0.25, which becomes 0.0625 * 2.5 = 0.156.
            t = t * t * (3 - 2 * t);
            return lerp_colour(stops[i - 1].c, stops[i].c, t);
        }
    }
    return stops.back().c;
}

// Replaces what the image held, alpha included, instead of blending over it. Stop positions run
// from 0 at the top to 1 at the bottom and are sampled at the middle of each row, which makes them
// independent of the scale.
void image_vgradient(Image& img, const std::vector<Stop>& stops)
{
    for (int y = 0; y < img.h; ++y) {
        Colour c = gradient_at(stops, (y + 0.5f) / img.h);
        for (int x = 0; x < img.w; ++x) {
            float* p = img.at(x, y);
            p[0] = c.r * c.a;
            p[1] = c.g * c.a;
            p[2] = c.b * c.a;
            p[3] = c.a;
        }
    }
}

// The "over" rule for a straight source colour on a premultiplied pixel: the source is multiplied
// by its coverage here, while the old value is already multiplied and only needs fading by 1 - a.
static void over_pixel(float* p, float r, float g, float b, float a)
{
    // r, g, b straight; a coverage
    p[0] = r * a + p[0] * (1 - a);
    p[1] = g * a + p[1] * (1 - a);
    p[2] = b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
}

// Coverage, colour alpha and opacity multiply into one blend weight. Only the area common to image
// and mask is painted, so the two may differ in size.
void image_fill_mask(Image& img, const Mask& m, Colour c, float opacity)
{
    for (int y = 0; y < img.h && y < m.h; ++y)
        for (int x = 0; x < img.w && x < m.w; ++x) {
            float a = m.at(x, y) * c.a * opacity;
            if (a > 0)
                over_pixel(img.at(x, y), c.r, c.g, c.b, clampf(a, 0, 1));
        }
}

void image_fill_mask_vgrad(Image& img, const Mask& m, Colour top, Colour bottom, float y0, float y1)
{
    y0 *= sf();
    y1 *= sf();
    for (int y = 0; y < img.h && y < m.h; ++y) {
        // Rows above y0 get the top colour and rows below y1 the bottom one. The divisor is held
        // at 1 pixel or more, so y0 equal to y1 gives a sharp change instead of a division by
        // zero.
        float t = clampf((y - y0) / std::max(1.0f, y1 - y0), 0, 1);
        Colour c = lerp_colour(top, bottom, t);
        for (int x = 0; x < img.w && x < m.w; ++x) {
            float a = m.at(x, y) * c.a;
            if (a > 0)
                over_pixel(img.at(x, y), c.r, c.g, c.b, clampf(a, 0, 1));
        }
    }
}

// Adds light instead of covering what is below, as for a glow. The colour sums may pass 1 and stay
// that way in the buffer, so later layers work on the full value; to_byte cuts them off when the
// image is written. Alpha is limited at once.
void image_add_mask(Image& img, const Mask& m, Colour c, float gain)
{
    for (int y = 0; y < img.h && y < m.h; ++y)
        for (int x = 0; x < img.w && x < m.w; ++x) {
            float a = m.at(x, y) * gain * c.a;
            if (a <= 0)
                continue;
            float* p = img.at(x, y);
            p[0] += c.r * a;
            p[1] += c.g * a;
            p[2] += c.b * a;
            p[3] = clampf(p[3] + a, 0, 1);
        }
}

// The offsets are pixels and are not multiplied by the scale, unlike those of mask_shift. Parts of
// src that fall outside dst are dropped.
void image_over(Image& dst, const Image& src, int ox, int oy)
{
    for (int y = 0; y < src.h; ++y) {
        int dy = y + oy;
        if (dy < 0 || dy >= dst.h)
            continue;
        for (int x = 0; x < src.w; ++x) {
            int dx = x + ox;
            if (dx < 0 || dx >= dst.w)
                continue;
            const float* s = src.at(x, y);
            float* d = dst.at(dx, dy);
            // Both images are premultiplied, so the source is added as it is and the same formula
            // serves colour and alpha.
            float k = 1 - s[3];
            for (int i = 0; i < 4; ++i)
                d[i] = s[i] + d[i] * k;
        }
    }
}

// ---- masks ----

static void box_pass(std::vector<float>& data, int w, int h, int r, bool horizontal)
{
    if (r <= 0)
        return;
    std::vector<float> line(static_cast<std::size_t>(std::max(w, h)));
    int n = horizontal ? w : h;
    int lines = horizontal ? h : w;
    float inv = 1.0f / (2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        auto idx = [&](int i) {
            return horizontal ? static_cast<std::size_t>(l) * w + i : static_cast<std::size_t>(i) * w + l;
        };
        // Kept in double, because the many additions and subtractions along a line would let float
        // rounding errors build up.
        double sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < n) ? data[idx(i)] : 0.0f;
        for (int i = 0; i < n; ++i) {
            // Results wait in a separate line, since the original values are still needed when
            // they leave the window.
            line[i] = static_cast<float>(sum * inv);
            int add = i + r + 1, sub = i - r;
            if (add < n)
                sum += data[idx(add)];
            if (sub >= 0)
                sum -= data[idx(sub)];
        }
        for (int i = 0; i < n; ++i)
            data[idx(i)] = line[i];
    }
}

// The radius is in design units. At scale 1 a radius of 5 gives r = 3, a window of 7 pixels. As r
// is at least 1, even a radius of 0 softens the mask a little.
Mask mask_blur(const Mask& m, float radius)
{
    radius *= sf();
    Mask out = m;
    // Three box passes of width ~ radius give a near-gaussian of that spread.
    int r = std::max(1, static_cast<int>(std::lround(radius / 1.73f)));
    for (int k = 0; k < 3; ++k) {
        box_pass(out.a, out.w, out.h, r, true);
        box_pass(out.a, out.w, out.h, r, false);
    }
    return out;
}

// Felzenszwalb squared distance transform of one line.
static void edt_line(const float* f, float* d, int n, std::vector<int>& v, std::vector<float>& z)
{
    int k = 0;
    v[0] = 0;
    z[0] = -1e20f;
    z[1] = 1e20f;
    for (int q = 1; q < n; ++q) {
        float s;
        for (;;) {
            int p = v[k];
            // The point where the parabolas of q and p cross. If it lies at or before the start of
            // p's range, p is nowhere the lowest, so it is removed and q is compared with the one
            // before it.
            s = ((f[q] + q * static_cast<float>(q)) - (f[p] + p * static_cast<float>(p))) / (2.0f * (q - p));
            if (s <= z[k] && k > 0) {
                --k;
                continue;
            }
            if (s <= z[k]) {  // k == 0
                v[0] = q;
                z[0] = -1e20f;
                z[1] = 1e20f;
                k = -1;
            }
            break;
        }
        if (k >= 0) {
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = 1e20f;
        } else {
            k = 0;
        }
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        // q only rises, so k never has to go back and the walk is linear.
        while (z[k + 1] < q)
            ++k;
        float dq = static_cast<float>(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

Mask mask_grow(const Mask& m, float radius)
{
    // Distance from each pixel to the nearest inked pixel (coverage >= 0.5),
    // then a one-pixel antialiased edge at `radius`.
    const float inf = 1e12f;
    radius *= sf();
    int w = m.w, h = m.h;
    std::vector<float> f(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = m.a[i] >= 0.5f ? 0.0f : inf;
    int n = std::max(w, h);
    std::vector<float> in(n), out(n), z(n + 1);
    std::vector<int> v(n);
    // Rows first, then columns on the row results. Squared distances add up across the two axes,
    // so two one-dimensional passes give the exact squared Euclidean distance.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            in[x] = f[static_cast<std::size_t>(y) * w + x];
        edt_line(in.data(), out.data(), w, v, z);
        for (int x = 0; x < w; ++x)
            f[static_cast<std::size_t>(y) * w + x] = out[x];
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            in[y] = f[static_cast<std::size_t>(y) * w + x];
        edt_line(in.data(), out.data(), h, v, z);
        for (int y = 0; y < h; ++y)
            f[static_cast<std::size_t>(y) * w + x] = out[y];
    }
    Mask r = mask_alloc(w, h);
    for (std::size_t i = 0; i < f.size(); ++i) {
        float d = std::sqrt(f[i]);
        // With a radius of 3 pixels, a distance of 2.5 gives full coverage, 3 gives 0.5 and 3.5
        // gives none.
        float a = clampf(radius + 0.5f - d, 0, 1);
        // Taking the larger value keeps the original's soft edge pixels, so the grown mask is
        // nowhere lighter than the input.
        r.a[i] = std::max(a, m.a[i]);
    }
    return r;
}

// Offsets are in design units, positive to the right and down. Ink moved past the border is lost
// and the uncovered strip stays empty.
Mask mask_shift(const Mask& m, int dx, int dy)
{
    dx *= scale;
    dy *= scale;
    Mask r = mask_alloc(m.w, m.h);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sy >= 0 && sx < m.w && sy < m.h)
                r.at(x, y) = m.at(sx, sy);
        }
    return r;
}

// A factor above 1 hardens a soft mask: at k = 3 a coverage of 0.4 reaches 1, while 0.1 becomes
// 0.3.
void mask_scale(Mask& m, float k)
{
    for (float& v : m.a)
        v = clampf(v * k, 0, 1);
}

// Walks both buffers by the same index, so b must have the dimensions of a. mask_max has the same
// condition.
Mask mask_minus(const Mask& a, const Mask& b)
{
    Mask r = a;
    for (std::size_t i = 0; i < r.a.size(); ++i)
        r.a[i] = a.a[i] * (1 - b.a[i]);
    return r;
}

void mask_max(Mask& a, const Mask& b)
{
    for (std::size_t i = 0; i < a.a.size(); ++i)
        a.a[i] = std::max(a.a[i], b.a[i]);
}

// soft is the width of the edge in pixels and must be above zero. It isn't scaled, so the edge
// stays equally crisp in the large set. Coverage is 0.5 exactly at r and runs from 1 to 0 between
// r - soft/2 and r + soft/2.
void mask_circle(Mask& m, float cx, float cy, float r, float soft)
{
    cx *= sf();
    cy *= sf();
    r *= sf();
    int x0 = std::max(0, static_cast<int>(cx - r - soft - 1)),
        x1 = std::min(m.w - 1, static_cast<int>(cx + r + soft + 1));
    int y0 = std::max(0, static_cast<int>(cy - r - soft - 1)),
        y1 = std::min(m.h - 1, static_cast<int>(cy + r + soft + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            float a = clampf((r - d) / soft + 0.5f, 0, 1);
            // The larger value wins, so overlapping shapes merge without a dark or doubled seam.
            m.at(x, y) = std::max(m.at(x, y), a);
        }
}

void mask_rect(Mask& m, float x0, float y0, float x1, float y1, float value)
{
    x0 *= sf();
    y0 *= sf();
    x1 *= sf();
    y1 *= sf();
    for (int y = std::max(0, static_cast<int>(y0)); y < std::min(m.h, static_cast<int>(std::ceil(y1))); ++y)
        for (int x = std::max(0, static_cast<int>(x0)); x < std::min(m.w, static_cast<int>(std::ceil(x1))); ++x) {
            // The share of the pixel that lies inside the rectangle. At scale 1, x from 1.25 to
            // 3.5 covers pixel 1 by 0.75, pixel 2 fully and pixel 3 by 0.5.
            float cx = clampf(std::min(x + 1.0f, x1) - std::max(static_cast<float>(x), x0), 0, 1);
            float cy = clampf(std::min(y + 1.0f, y1) - std::max(static_cast<float>(y), y0), 0, 1);
            m.at(x, y) = std::max(m.at(x, y), cx * cy * value);
        }
}

// Resizes with a triangle filter to w x h real pixels. Averaging premultiplied values keeps the
// colour of transparent pixels from bleeding into the edges.
Image image_resample(const Image& src, int w, int h)
{
    Image out = image_alloc(w, h, {0, 0, 0, 0});
    float sx = static_cast<float>(src.w) / w, sy = static_cast<float>(src.h) / h;
    // When shrinking, the filter widens with the ratio so that no source pixel is skipped; when
    // enlarging it stays at 1, which is plain linear interpolation. From 4 pixels to 2, output 0
    // weighs sources 0, 1 and 2 by 0.75, 0.75 and 0.25.
    float rx = std::max(1.0f, sx), ry = std::max(1.0f, sy);  // filter half-widths in source pixels
    for (int y = 0; y < h; ++y) {
        float cy = (y + 0.5f) * sy;
        int ya = std::max(0, static_cast<int>(std::floor(cy - ry))),
            yb = std::min(src.h - 1, static_cast<int>(std::ceil(cy + ry)));
        for (int x = 0; x < w; ++x) {
            float cx = (x + 0.5f) * sx;
            int xa = std::max(0, static_cast<int>(std::floor(cx - rx))),
                xb = std::min(src.w - 1, static_cast<int>(std::ceil(cx + rx)));
            float acc[4] = {0, 0, 0, 0}, wsum = 0;
            for (int yy = ya; yy <= yb; ++yy) {
                float wy = 1 - std::fabs(yy + 0.5f - cy) / ry;
                if (wy <= 0)
                    continue;
                for (int xx = xa; xx <= xb; ++xx) {
                    float wx = 1 - std::fabs(xx + 0.5f - cx) / rx;
                    if (wx <= 0)
                        continue;
                    float wgt = wx * wy;
                    const float* p = src.at(xx, yy);
                    for (int i = 0; i < 4; ++i)
                        acc[i] += p[i] * wgt;
                    // Near the border part of the filter falls outside the source, so dividing by
                    // the weight really used keeps the edges from darkening.
                    wsum += wgt;
                }
            }
            float* o = out.at(x, y);
            for (int i = 0; i < 4; ++i)
                o[i] = wsum > 0 ? acc[i] / wsum : 0;
        }
    }
    return out;
}

// ---- noise ----

static float lattice(int x, int y, std::uint32_t seed)
{
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / 16777215.0f;
}

// Blends the values of the four surrounding grid points with smoothstep weights. The pattern
// repeats after period units in both directions; period must be above zero.
float noise_tile(float x, float y, int period, std::uint32_t seed)
{
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    float fx = x - xi, fy = y - yi;
    // C++ remainders keep the sign of the left side, so the period is added once more: with period
    // 4, -1 becomes 3.
    auto wrap = [period](int v) { return ((v % period) + period) % period; };
    float a = lattice(wrap(xi), wrap(yi), seed), b = lattice(wrap(xi + 1), wrap(yi), seed);
    float c = lattice(wrap(xi), wrap(yi + 1), seed), d = lattice(wrap(xi + 1), wrap(yi + 1), seed);
    float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
    return (a + (b - a) * ux) + ((c + (d - c) * ux) - (a + (b - a) * ux)) * uy;
}

// Needs at least one octave, since norm would otherwise be 0 in the division. Three octaves add up
// to a norm of 0.875, and dividing by it brings the sum back to 0 to 1.
float fbm_tile(float x, float y, int period, int octaves, std::uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * noise_tile(x, y, period, seed + o * 101);
        norm += amp;
        x *= 2;
        y *= 2;
        // The period doubles along with the coordinates, so each finer layer repeats over the same
        // distance and the sum still tiles.
        period *= 2;
        amp *= 0.5f;
    }
    return sum / norm;
}

// ---- text ----

namespace {

FT_Library ft_library = nullptr;
std::map<Font, FT_Face> ft_faces;

const char* font_file(Font f)
{
    switch (f) {
    case Font::sans: return "DejaVuSans.ttf";
    case Font::sans_bold: return "DejaVuSans-Bold.ttf";
    case Font::sans_condensed_bold: return "DejaVuSansCondensed-Bold.ttf";
    case Font::sans_oblique_bold: return "DejaVuSans-BoldOblique.ttf";
    case Font::mono: return "DejaVuSansMono.ttf";
    case Font::mono_bold: return "DejaVuSansMono-Bold.ttf";
    case Font::serif_bold: return "DejaVuSerif-Bold.ttf";
    case Font::sans_extralight: return "DejaVuSans-ExtraLight.ttf";
    }
    return "DejaVuSans.ttf";
}

// Opens the library and each face on first use and keeps them for later calls. Returns null if the
// font file can't be opened; such a failure isn't cached, so the next call tries again.
FT_Face face_for(Font f, float size)
{
    if (!ft_library)
        FT_Init_FreeType(&ft_library);
    auto it = ft_faces.find(f);
    FT_Face face = nullptr;
    if (it == ft_faces.end()) {
        std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + font_file(f);
        if (FT_New_Face(ft_library, path.c_str(), 0, &face) != 0) {
            std::fprintf(stderr, "content: cannot open font %s\n", path.c_str());
            return nullptr;
        }
        ft_faces[f] = face;
    } else {
        face = it->second;
    }
    // Set on each call because one cached face serves all sizes. FreeType counts in 1/64 units,
    // and at 72 dpi a point is a pixel: size 20.5 is passed as 1312.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
    return face;
}

// Decodes UTF-8 into code points (the texts here are plain, with a few Latin-1 letters).
std::vector<std::uint32_t> utf8_decode(const std::string& s)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            out.push_back(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            out.push_back(((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(s[i + 2]) & 0x3F));
            i += 3;
        } else {
            // Bytes that start no complete one- to three-byte sequence are skipped one at a time
            // and yield no code point, which includes four-byte characters.
            i += 1;
        }
    }
    return out;
}

}  // namespace

// Measures the pen's travel, not the ink, in the units of size; the scale isn't applied. Kerning,
// advances and tracking follow the same rules as in text_draw so that both agree. Returns 0 when
// the font is missing.
float text_width(Font f, float size, const std::string& utf8, float tracking)
{
    FT_Face face = face_for(f, size);
    if (!face)
        return 0;
    FT_Set_Transform(face, nullptr, nullptr);
    float pen = 0;
    FT_UInt prev = 0;
    auto cps = utf8_decode(utf8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        FT_UInt gi = FT_Get_Char_Index(face, cps[i]);
        if (prev && gi && FT_HAS_KERNING(face)) {
            FT_Vector k;
            FT_Get_Kerning(face, prev, gi, FT_KERNING_UNFITTED, &k);
            pen += k.x / 64.0f;
        }
        if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING) == 0)
            pen += face->glyph->advance.x / 64.0f;
        // Tracking goes between characters only, so none trails after the last and centred text
        // stays centred.
        if (i + 1 < cps.size())
            pen += tracking;
        prev = gi;
    }
    return pen;
}

// y is the baseline and x the pen's start. The returned box covers only ink that landed inside the
// mask; if there is none, it is an empty box at x, y.
TextBox text_draw(Mask& m, Font f, float size, const std::string& utf8, float x, float y, float tracking, float slant)
{
    // Drawn in pixels (size, pen and tracking scaled), the ink box given back in design units.
    const float design_x = x, design_y = y;
    size *= sf();
    x *= sf();
    y *= sf();
    tracking *= sf();
    TextBox box{1e9f, 1e9f, -1e9f, -1e9f};
    FT_Face face = face_for(f, size);
    if (!face)
        return {design_x, design_y, design_x, design_y};
    float pen = x;
    FT_UInt prev = 0;
    auto cps = utf8_decode(utf8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        FT_UInt gi = FT_Get_Char_Index(face, cps[i]);
        if (prev && gi && FT_HAS_KERNING(face)) {
            FT_Vector k;
            FT_Get_Kerning(face, prev, gi, FT_KERNING_UNFITTED, &k);
            pen += k.x / 64.0f;
        }
        // A bitmap can only be placed on whole pixels, so the pen's fraction is handed to FreeType
        // as an offset before rendering. A pen at 10.25 gives ipen = 10 and an offset of 16/64.
        float ipen = std::floor(pen);
        // A shear in 16.16 fixed point, where 0x10000 is 1. A slant of 0.2 moves ink 10 pixels
        // above the baseline 2 pixels to the right.
        FT_Matrix mat{0x10000, static_cast<FT_Fixed>(slant * 0x10000), 0, 0x10000};
        FT_Vector delta{static_cast<FT_Pos>(std::lround((pen - ipen) * 64)), 0};
        FT_Set_Transform(face, &mat, &delta);
        if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
            FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            int ox = static_cast<int>(ipen) + g->bitmap_left;
            // bitmap_top counts upwards from the baseline to the top row, while mask rows count
            // downwards.
            int oy = static_cast<int>(std::floor(y)) - g->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned c = 0; c < bm.width; ++c) {
                    int px = ox + static_cast<int>(c), py = oy + static_cast<int>(r);
                    if (px < 0 || py < 0 || px >= m.w || py >= m.h)
                        continue;
                    float v = bm.buffer[r * bm.pitch + c] / 255.0f;
                    if (v <= 0)
                        continue;
                    float& d = m.at(px, py);
                    d = std::max(d, v);
                    box.x0 = std::min(box.x0, static_cast<float>(px));
                    box.y0 = std::min(box.y0, static_cast<float>(py));
                    box.x1 = std::max(box.x1, static_cast<float>(px + 1));
                    box.y1 = std::max(box.y1, static_cast<float>(py + 1));
                }
            pen += g->advance.x / 64.0f;
        }
        if (i + 1 < cps.size())
            pen += tracking;
        prev = gi;
    }
    // The transform stays with the cached face, so it is cleared before the next user gets it.
    FT_Set_Transform(face, nullptr, nullptr);
    if (box.x0 > box.x1)
        return {design_x, design_y, design_x, design_y};
    return {box.x0 / sf(), box.y0 / sf(), box.x1 / sf(), box.y1 / sf()};
}

TextBox text_draw_centred(Mask& m, Font f, float size, const std::string& utf8, float cx, float y, float tracking)
{
    float w = text_width(f, size, utf8, tracking);
    return text_draw(m, f, size, utf8, cx - w / 2, y, tracking);
}

// Returns size unchanged if the text already fits or has no width. Without tracking, text 300 wide
// at size 40 with a limit of 240 gives size 32.
float text_fit(Font f, float size, const std::string& utf8, float max_width, float tracking)
{
    float w = text_width(f, size, utf8, tracking);
    if (w <= max_width || w <= 0)
        return size;
    return size * max_width / w;
}

// Faces belong to the library, so they are closed before it. Clearing the cache and the pointer
// lets later text calls start FreeType afresh.
void text_shutdown()
{
    for (auto& kv : ft_faces)
        FT_Done_Face(kv.second);
    ft_faces.clear();
    if (ft_library)
        FT_Done_FreeType(ft_library);
    ft_library = nullptr;
}

// ---- files ----

static std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(clampf(v, 0, 1) * 255.0f)); }

// Straight-alpha bytes of a premultiplied image.
static std::vector<std::uint8_t> straight_bytes(const Image& img, bool alpha)
{
    int ch = alpha ? 4 : 3;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(img.w) * img.h * ch);
    for (int i = 0; i < img.w * img.h; ++i) {
        const float* p = &img.px[static_cast<std::size_t>(i) * 4];
        float a = clampf(p[3], 0, 1);
        std::uint8_t* o = &out[static_cast<std::size_t>(i) * ch];
        if (alpha) {
            std::uint8_t ab = to_byte(a);
            // Checked before the divisions below, which undo the premultiplication and would
            // otherwise divide by zero on fully transparent pixels.
            if (ab == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = to_byte(p[0] / a);
            o[1] = to_byte(p[1] / a);
            o[2] = to_byte(p[2] / a);
            o[3] = ab;
        } else {
            // Opaque output: the picture over black.
            o[0] = to_byte(p[0]);
            o[1] = to_byte(p[1]);
            o[2] = to_byte(p[2]);
        }
    }
    return out;
}

bool image_write_png(const std::string& path, const Image& img, bool alpha)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The order matters: png_jmpbuf may only be used once the structs are known to exist. libpng
    // reports errors by jumping back to this point.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    auto bytes = straight_bytes(img, alpha);
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, img.w, img.h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int stride = img.w * (alpha ? 4 : 3);
    for (int y = 0; y < img.h; ++y)
        png_write_row(png, &bytes[static_cast<std::size_t>(y) * stride]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at this close, so its result is part of the success.
    return std::fclose(f) == 0;
}

bool image_write_jpeg(const std::string& path, const Image& img, int quality)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(img.w);
    cinfo.image_height = static_cast<JDIMENSION>(img.h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Works from the colour space set above, so that must come first. It also resets the
    // compression settings, so the DCT method and quality have to follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    auto bytes = straight_bytes(img, false);
    for (int y = 0; y < img.h; ++y) {
        JSAMPROW row = &bytes[static_cast<std::size_t>(y) * img.w * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

static bool read_png(FILE* f, Image& img)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These conversions turn palette, grey, 16-bit and alpha-less files into 8-bit RGBA, so the
    // buffer can be sized at 4 bytes per pixel. They take effect with png_read_update_info.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(w) * h * 4);
    // Row pointers let libpng fill the whole picture at once, which interlaced files need as they
    // are read in several passes.
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y)
        rows[y] = &buf[static_cast<std::size_t>(y) * w * 4];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    img = image_alloc(w, h, {0, 0, 0, 0});
    for (std::size_t i = 0; i < buf.size(); i += 4) {
        float a = buf[i + 3] / 255.0f;
        img.px[i] = buf[i] / 255.0f * a;
        img.px[i + 1] = buf[i + 1] / 255.0f * a;
        img.px[i + 2] = buf[i + 2] / 255.0f * a;
        img.px[i + 3] = a;
    }
    return true;
}

static bool read_jpeg(FILE* f, Image& img)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which picks a default, and starting the
    // decompression. The output size is valid only after that start.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    img = image_alloc(w, h, {0, 0, 0, 0});
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = row[x * 3] / 255.0f;
            p[1] = row[x * 3 + 1] / 255.0f;
            p[2] = row[x * 3 + 2] / 255.0f;
            p[3] = 1;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Picks the decoder by the file's first bytes, not by its extension. Other formats and files that
// are too short return false. The image gets the file's own pixel size, without the scale.
bool image_read(const std::string& path, Image& img)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char sig[4] = {0, 0, 0, 0};
    std::size_t n = std::fread(sig, 1, 4, f);
    // The decoders expect to read the signature themselves, so the file goes back to its start.
    std::rewind(f);
    bool ok = false;
    if (n == 4 && sig[0] == 0x89 && sig[1] == 'P')
        ok = read_png(f, img);
    else if (n >= 2 && sig[0] == 0xFF && sig[1] == 0xD8)
        ok = read_jpeg(f, img);
    std::fclose(f);
    return ok;
}
