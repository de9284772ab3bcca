// The player's drawing kit (ui.h): one texture of coverage (white, the alpha
// the shape's share of each pixel) holding the glyphs, icons and discs at the
// pixel size they are drawn with, and a batch of quads over it.
#include "player/ui.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(__EMSCRIPTEN__)
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

#include "device/device_ext.h"
#include "image/text.h"

namespace {

#if !defined(__EMSCRIPTEN__)
// Where the files of kFonts are looked for; a font that does not load from here is drawn from the
// 5×7 bitmap font instead (make_atlas).
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";
#endif

struct FontSpec {
    const char* file;
    float size;  // show units, the font's em
};
// In the order of UiFont, whose values index this table and kit.fonts alike. The assertion below
// checks the count, not the order.
constexpr FontSpec kFonts[] = {
    {"DejaVuSans.ttf", 12.0f},       // label
    {"DejaVuSans.ttf", 11.0f},       // small
    {"DejaVuSans-Bold.ttf", 14.0f},  // message
};
static_assert(std::size(kFonts) == static_cast<std::size_t>(UiFont::count));

// Printable ASCII; ui_text and ui_text_width both skip any other code.
constexpr int kFirstCode = 32, kLastCode = 126;
constexpr int kRadiusCount = static_cast<int>(std::size(kUiRadii));
// The most quads between two flushes. quad drops what goes beyond, so nothing is written past the
// end of `batch`.
constexpr int kMaxQuads = 2048;
constexpr int kMaxRanges = 16;

// A place in the texture.
struct Cell {
    int x = 0, y = 0, w = 0, h = 0;
};

// A cell with w = 0 is a glyph without a picture, such as the space: the pen moves on by `advance`
// and nothing is drawn.
struct Glyph {
    Cell cell;
    int left = 0, top = 0;  // the bitmap's offset from the pen on the baseline (top: upwards)
    int advance = 0;        // pixels
};

struct Font {
    std::array<Glyph, kLastCode - kFirstCode + 1> glyphs;
    int cap = 0;  // height of the capitals, pixels
};

// A shape drawn into the texture: its coverage, w × h bytes.
struct Shape {
    int w = 0, h = 0;
    std::vector<unsigned char> coverage;
    // Where make_atlas writes the shape's place once it is packed. It points into `kit`, whose
    // cells stay at their addresses while the texture is made.
    Cell* where = nullptr;
};

// What lasts from one drawing to the next. The cells are places in `atlas` and the glyph sizes are
// pixels at `scale`, so they hold only together and are made together in make_atlas.
struct Kit {
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* atlas = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    int atlas_w = 0, atlas_h = 0;
    UINT drawn_w = 0;  // the drawing width the atlas was made for
    float scale = 1;
    bool failed = false;
    std::array<Font, static_cast<std::size_t>(UiFont::count)> fonts;
    std::array<Cell, static_cast<std::size_t>(UiIcon::count)> icons;
    std::array<Cell, kRadiusCount> discs;
    Cell solid;
};

Kit kit;

// A run of neighbouring quads in `batch` with one texture and one blending, drawn by a single
// call. The runs keep the order of the calls, so later shapes lie over earlier ones.
struct Range {
    IDirect3DTexture9* texture;
    int first, count;  // quads
    bool opaque;       // drawn without blending (a picture)
};
TextVertex batch[kMaxQuads * 6];
int batch_quads = 0;
Range ranges[kMaxRanges];
int range_count = 0;
// Worked into the colours as each quad is added, so a change touches only what is drawn after it,
// not what already waits in the batch.
float opacity = 1;

// --- shapes --------------------------------------------------------------------------

struct Point {
    float x, y;
};
using Polygon = std::vector<Point>;

bool inside(const Polygon& p, float x, float y)
{
    // Even-odd rule: the edges crossed on the way right from (x, y) are counted, and an odd count
    // is inside. An edge takes in its smaller y but not its larger, so a corner shared by two
    // edges is not counted twice. Level edges are passed over, which also keeps the division from
    // a zero.
    bool in = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

Polygon rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// A stroke from a to b, `width` wide.
Polygon bar(Point a, Point b, float width)
{
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    // The stroke's normal at half its width; a and b have to differ, as len divides. From (0, 0)
    // to (10, 0) with width 2 it is (0, 1), and the corners lie at y = 1 and y = -1.
    const float nx = -dy / len * width / 2, ny = dx / len * width / 2;
    return {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
}

// Part of a ring around c between radii r0 and r1, from angle a0 to a1 (degrees, 0 to the right).
Polygon ring(Point c, float r0, float r1, float a0, float a1)
{
    Polygon p;
    constexpr int kSteps = 16;
    constexpr float kDegree = 3.14159265f / 180.0f;
    for (int i = 0; i <= kSteps; ++i) {
        const float a = (a0 + (a1 - a0) * static_cast<float>(i) / kSteps) * kDegree;
        p.push_back({c.x + r1 * std::cos(a), c.y + r1 * std::sin(a)});
    }
    // Back along the inner arc, from a1 to a0: run forwards like the outer one, the outline would
    // cross itself between the two.
    for (int i = kSteps; i >= 0; --i) {
        const float a = (a0 + (a1 - a0) * static_cast<float>(i) / kSteps) * kDegree;
        p.push_back({c.x + r0 * std::cos(a), c.y + r0 * std::sin(a)});
    }
    return p;
}

// Flipping one axis turns the order of the corners round, which does not matter to the even-odd
// rule of `inside`.
Polygon mirrored(Polygon p, bool x, bool y)
{
    for (Point& q : p) {
        if (x)
            q.x = kUiIconSize - q.x;
        if (y)
            q.y = kUiIconSize - q.y;
    }
    return p;
}

// The four corners of a frame, pointing out (full screen) or in (back to the window).
std::vector<Polygon> corners(bool out)
{
    const Polygon top_left = out ? Polygon{{2, 2}, {6.5f, 2}, {6.5f, 3.7f}, {3.7f, 3.7f}, {3.7f, 6.5f}, {2, 6.5f}}
                                 : Polygon{{2, 5}, {5, 5}, {5, 2}, {6.7f, 2}, {6.7f, 6.7f}, {2, 6.7f}};
    return {top_left, mirrored(top_left, true, false), mirrored(top_left, false, true), mirrored(top_left, true, true)};
}

// Outlines in a box of kUiIconSize units a side, y downwards. They may overlap, since rasterise
// takes them as one area.
std::vector<Polygon> icon_shapes(UiIcon icon)
{
    const Polygon speaker = {{1.5f, 5.8f}, {4.6f, 5.8f}, {8.6f, 2.4f}, {8.6f, 13.6f}, {4.6f, 10.2f}, {1.5f, 10.2f}};
    switch (icon) {
    case UiIcon::play: return {{{4.0f, 2.2f}, {13.8f, 8.0f}, {4.0f, 13.8f}}};
    case UiIcon::pause: return {rect(3.5f, 2.5f, 6.9f, 13.5f), rect(9.1f, 2.5f, 12.5f, 13.5f)};
    case UiIcon::sound:
        return {speaker, ring({8.6f, 8.0f}, 2.6f, 4.1f, -55, 55), ring({8.6f, 8.0f}, 5.3f, 6.8f, -55, 55)};
    case UiIcon::muted:
        return {speaker, bar({10.3f, 5.3f}, {15.0f, 10.7f}, 1.6f), bar({10.3f, 10.7f}, {15.0f, 5.3f}, 1.6f)};
    case UiIcon::full_screen: return corners(true);
    case UiIcon::windowed: return corners(false);
    case UiIcon::count: break;
    }
    return {};
}

// Coverage by 4 × 4 samples a pixel of shapes given in a box of `units` a side, drawn `size` pixels a side.
Shape rasterise(const std::vector<Polygon>& shapes, float units, int size)
{
    Shape s;
    s.w = s.h = size;
    s.coverage.assign(static_cast<std::size_t>(size) * size, 0);
    // Units a pixel: the samples are placed in pixels and then brought into the outlines' units.
    const float k = units / static_cast<float>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // The samples are the centres of a 4 × 4 grid, at 0.125, 0.375, 0.625 and
                    // 0.875 of the pixel.
                    const float px = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4) * k;
                    const float py = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4) * k;
                    for (const Polygon& p : shapes)
                        if (inside(p, px, py)) {
                            ++hits;
                            // One hit a sample, even where shapes overlap as the two strokes of
                            // the muted icon do; otherwise hits could pass 16 and the byte below
                            // overflow.
                            break;
                        }
                }
            // 0 to 16 hits become 0 to 255, rounded down: 8 hits give 127.
            s.coverage[static_cast<std::size_t>(y) * size + x] = static_cast<unsigned char>(hits * 255 / 16);
        }
    return s;
}

// A disc of radius r pixels in a square of 2 ⌈r⌉ pixels.
Shape disc(float r)
{
    // Rounded up, so the whole disc fits, and doubled for an even side, which ui_round_box cuts
    // into four equal quarters: r = 4.5 gives half = 5 and a square of 10.
    const int half = std::max(1, static_cast<int>(std::ceil(r)));
    Shape s;
    s.w = s.h = 2 * half;
    s.coverage.assign(static_cast<std::size_t>(s.w) * s.h, 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const float dx =
                        static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4 - static_cast<float>(half);
                    const float dy =
                        static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4 - static_cast<float>(half);
                    hits += dx * dx + dy * dy <= r * r;
                }
            s.coverage[static_cast<std::size_t>(y) * s.w + x] = static_cast<unsigned char>(hits * 255 / 16);
        }
    return s;
}

// --- glyphs ----------------------------------------------------------------------------

// The 5×7 font enlarged to about `pixels` an em.
void bitmap_glyphs(Font& font, int pixels, std::vector<Shape>& shapes)
{
    // Enlarged by whole steps only, so each dot of the font is a block of k × k pixels: 24 pixels
    // an em give k = 2, capitals 14 high and an advance of 12.
    const int k = std::max(1, static_cast<int>(std::lround(static_cast<float>(pixels) / 10.0f)));
    font.cap = 7 * k;
    for (int code = kFirstCode; code <= kLastCode; ++code) {
        Glyph& g = font.glyphs[code - kFirstCode];
        // Set ahead of the check below, so that a space or a code without a glyph still moves the
        // pen.
        g.advance = 6 * k;
        const unsigned char* rows = text_glyph(static_cast<char>(code));
        if (!rows || code == ' ')
            continue;
        Shape s;
        s.w = 5 * k;
        s.h = 7 * k;
        s.coverage.assign(static_cast<std::size_t>(s.w) * s.h, 0);
        // One byte of `rows` is one line of the glyph, bit 4 its leftmost dot: with k = 2, x = 3
        // is in column 1 and reads bit 3.
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                s.coverage[static_cast<std::size_t>(y) * s.w + x] = ((rows[y / k] >> (4 - x / k)) & 1) ? 255 : 0;
        g.top = 7 * k;
        s.where = &g.cell;
        shapes.push_back(std::move(s));
    }
}

#if !defined(__EMSCRIPTEN__)
// False when the font file cannot be opened or sized, and make_atlas then falls back for the whole
// font. A single character that does not load is only left out.
bool freetype_glyphs(FT_Library library, const FontSpec& spec, int pixels, Font& font, std::vector<Shape>& shapes)
{
    FT_Face face = nullptr;
    const std::string path = std::string(kFontFolder) + spec.file;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
        return false;
    bool ok = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0;
    for (int code = kFirstCode; ok && code <= kLastCode; ++code) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        Glyph& g = font.glyphs[code - kFirstCode];
        // FreeType counts in 64ths of a pixel; adding 32 rounds to the nearest: 416 is 6.5 pixels,
        // and (416 + 32) >> 6 gives 7.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // The rise of the H stands for all capitals; ui_text centres a line by it.
        if (code == 'H')
            font.cap = g.top;
        const FT_Bitmap& b = slot->bitmap;
        // Left only after the advance is taken, so a space keeps its width though it has no
        // bitmap.
        if (b.width == 0 || b.rows == 0 || b.pixel_mode != FT_PIXEL_MODE_GRAY)
            continue;
        Shape s;
        s.w = static_cast<int>(b.width);
        s.h = static_cast<int>(b.rows);
        s.coverage.resize(static_cast<std::size_t>(s.w) * s.h);
        // Row by row, because FreeType's rows lie `pitch` bytes apart, which can be more than the
        // width, while `coverage` has no gaps.
        for (int y = 0; y < s.h; ++y)
            std::memcpy(&s.coverage[static_cast<std::size_t>(y) * s.w],
                        b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch, static_cast<std::size_t>(s.w));
        s.where = &g.cell;
        shapes.push_back(std::move(s));
    }
    FT_Done_Face(face);
    return ok;
}
#endif

// --- the texture --------------------------------------------------------------------------

void release_device_objects()
{
    if (kit.vb)
        kit.vb->Release();
    if (kit.atlas)
        kit.atlas->Release();
    // Cleared so that a second call releases nothing twice and ready() turns false.
    kit.vb = nullptr;
    kit.atlas = nullptr;
}

// Everything at the scale of a drawing `width` pixels wide, packed in rows into one texture.
bool make_atlas(IDirect3DDevice9* device, UINT width)
{
    // The old objects go first: if a step below fails, ready() is false and no old texture is
    // drawn with the new cells.
    release_device_objects();
    // The show's space is 640 units wide, so a drawing of 1920 pixels has 3 pixels a unit.
    kit.scale = static_cast<float>(width) / 640.0f;
    std::vector<Shape> shapes;
    Shape solid;
    // Four texels a side, so that the middle, where solid_quad samples, has full coverage all
    // around it even under filtering.
    solid.w = solid.h = 4;
    solid.coverage.assign(16, 255);
    solid.where = &kit.solid;
    shapes.push_back(solid);
    for (int i = 0; i < static_cast<int>(UiIcon::count); ++i) {
        Shape s = rasterise(icon_shapes(static_cast<UiIcon>(i)), kUiIconSize,
                            std::max(4, static_cast<int>(std::lround(kUiIconSize * kit.scale))));
        s.where = &kit.icons[static_cast<std::size_t>(i)];
        shapes.push_back(std::move(s));
    }
    for (int i = 0; i < kRadiusCount; ++i) {
        Shape s = disc(kUiRadii[i] * kit.scale);
        s.where = &kit.discs[static_cast<std::size_t>(i)];
        shapes.push_back(std::move(s));
    }
#if !defined(__EMSCRIPTEN__)
    FT_Library library = nullptr;
    const bool have_freetype = FT_Init_FreeType(&library) == 0;
#endif
    for (int f = 0; f < static_cast<int>(UiFont::count); ++f) {
        Font& font = kit.fonts[static_cast<std::size_t>(f)];
        // Emptied in place, so a glyph that does not load this time keeps no cell from the old
        // texture.
        font = Font{};
        const int pixels = std::max(6, static_cast<int>(std::lround(kFonts[f].size * kit.scale)));
        const std::size_t before = shapes.size();
        bool done = false;
#if !defined(__EMSCRIPTEN__)
        done = have_freetype && freetype_glyphs(library, kFonts[f], pixels, font, shapes);
#endif
        if (!done) {
            // Both go back to where they stood before FreeType was tried, and the bitmap font
            // starts clean.
            shapes.resize(before);
            font = Font{};
            bitmap_glyphs(font, pixels, shapes);
        }
    }
#if !defined(__EMSCRIPTEN__)
    if (have_freetype)
        FT_Done_FreeType(library);
#endif
    // Rows of shapes, tallest first, a pixel apart.
    std::vector<Shape*> order;
    long area = 0;
    // The pointers are taken only now that `shapes` is complete; adding to it later could move the
    // shapes and leave them dangling.
    for (Shape& s : shapes) {
        order.push_back(&s);
        area += static_cast<long>(s.w + 1) * (s.h + 1);
    }
    std::sort(order.begin(), order.end(), [](const Shape* a, const Shape* b) { return a->h > b->h; });
    // The width doubles until its square holds twice the area with the gaps: 40000 is too much for
    // 256 (65536 is under 80000) and takes 512. The height is fitted on its own once the rows are
    // laid out.
    int atlas_w = 256;
    while (static_cast<long>(atlas_w) * atlas_w < 2 * area)
        atlas_w *= 2;
    // Starts a texel in from the edge, so the outermost shapes have an empty border too. `row` is
    // the height of the tallest shape in the current row.
    int x = 1, y = 1, row = 0;
    for (Shape* s : order) {
        if (x + s->w + 1 > atlas_w) {
            x = 1;
            y += row + 1;
            row = 0;
        }
        *s->where = Cell{x, y, s->w, s->h};
        x += s->w + 1;
        row = std::max(row, s->h);
    }
    int atlas_h = 64;
    while (atlas_h < y + row + 1)
        atlas_h *= 2;
    if (FAILED(device->CreateTexture(static_cast<UINT>(atlas_w), static_cast<UINT>(atlas_h), 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &kit.atlas, nullptr)) ||
        !kit.atlas) {
        kit.atlas = nullptr;
        return false;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(kit.atlas->LockRect(0, &locked, nullptr, 0)) || !locked.pBits) {
        release_device_objects();
        return false;
    }
    auto* bits = static_cast<unsigned char*>(locked.pBits);
    for (int r = 0; r < atlas_h; ++r) {
        auto* line = reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(r) * locked.Pitch);
        // White with alpha 0, not black: where filtering mixes a shape's edge with the gap, only
        // the alpha falls and no dark rim appears.
        std::fill(line, line + atlas_w, 0x00FFFFFFu);
    }
    for (const Shape& s : shapes)
        for (int r = 0; r < s.h; ++r) {
            auto* line =
                reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(s.where->y + r) * locked.Pitch);
            for (int c = 0; c < s.w; ++c)
                line[s.where->x + c] =
                    (static_cast<std::uint32_t>(s.coverage[static_cast<std::size_t>(r) * s.w + c]) << 24) | 0x00FFFFFFu;
        }
    kit.atlas->UnlockRect(0);
    // Room for the whole of `batch`, so ui_flush can copy any batch in one go.
    if (FAILED(device->CreateVertexBuffer(sizeof batch, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kTextFvf,
                                          D3DPOOL_DEFAULT, &kit.vb, nullptr)) ||
        !kit.vb) {
        kit.vb = nullptr;
        release_device_objects();
        return false;
    }
    kit.atlas_w = atlas_w;
    kit.atlas_h = atlas_h;
    kit.drawn_w = width;
    return true;
}

// --- the batch ------------------------------------------------------------------------

D3DCOLOR faded(D3DCOLOR colour)
{
    // Only the alpha fades, rounded: 0x80 at opacity 0.5 becomes 64.
    const auto a = static_cast<std::uint32_t>(std::lround(static_cast<float>(colour >> 24) * opacity));
    return (std::min<std::uint32_t>(a, 255) << 24) | (colour & 0x00FFFFFFu);
}

// Show units to whole pixels. The boxes convert both their edges and not their size, so that
// neighbours meet: at scale 1.5, a box from 0 to 1 and one from 1 to 2 share pixel edge 2.
int px(float units) { return static_cast<int>(std::lround(units * kit.scale)); }

// A quad over pixels [x0, x1) × [y0, y1) of the drawing, texels [u0, u1) × [v0, v1) of `texture`.
void quad(IDirect3DTexture9* texture, int x0, int y0, int x1, int y1, float u0, float v0, float u1, float v1,
          D3DCOLOR top, D3DCOLOR bottom, bool opaque = false)
{
    // Quads without an area are dropped here, so callers need not look: the strips of ui_round_box
    // vanish this way when its corners meet.
    if (batch_quads >= kMaxQuads || x1 <= x0 || y1 <= y0)
        return;
    // Only the last range can be added to; joining an earlier one would change which shape lies on
    // top.
    if (range_count == 0 || ranges[range_count - 1].texture != texture || ranges[range_count - 1].opaque != opaque) {
        if (range_count == kMaxRanges)
            return;
        ranges[range_count++] = Range{texture, batch_quads, 0, opaque};
    }
    ++ranges[range_count - 1].count;
    // A pre-transformed vertex at show x lies on pixel edge (x + 0.5) × scale.
    auto at = [](int p) { return static_cast<float>(p) / kit.scale - 0.5f; };
    text_quad(&batch[batch_quads * 6], at(x0), at(y0), at(x1), at(y1), u0, v0, u1, v1, faded(top), faded(bottom));
    ++batch_quads;
}

// A quad over atlas texels `cell` (from texel (cx, cy) of it, w × h of them) at pixel (x, y).
void cell_quad(const Cell& cell, int cx, int cy, int w, int h, int x, int y, D3DCOLOR colour)
{
    // w and h count texels and pixels alike, so the cell is drawn one to one and its edges stay as
    // they were rasterised.
    const float aw = static_cast<float>(kit.atlas_w), ah = static_cast<float>(kit.atlas_h);
    quad(kit.atlas, x, y, x + w, y + h, static_cast<float>(cell.x + cx) / aw, static_cast<float>(cell.y + cy) / ah,
         static_cast<float>(cell.x + cx + w) / aw, static_cast<float>(cell.y + cy + h) / ah, colour, colour);
}

void solid_quad(int x0, int y0, int x1, int y1, D3DCOLOR top, D3DCOLOR bottom)
{
    // The middle of the solid block: every pixel samples full coverage.
    const float u = (static_cast<float>(kit.solid.x) + 2.0f) / static_cast<float>(kit.atlas_w);
    const float v = (static_cast<float>(kit.solid.y) + 2.0f) / static_cast<float>(kit.atlas_h);
    quad(kit.atlas, x0, y0, x1, y1, u, v, u, v, top, bottom);
}

// Discs exist only for the radii in kUiRadii; for any other this is null, and ui_disc and
// ui_round_box draw nothing.
const Cell* disc_cell(float r)
{
    for (int i = 0; i < kRadiusCount; ++i)
        if (std::fabs(kUiRadii[i] - r) < 0.01f)
            return &kit.discs[static_cast<std::size_t>(i)];
    return nullptr;
}

bool ready() { return kit.atlas && kit.vb; }

}  // namespace

// Starts a drawing. The batch and the opacity are reset even when it returns false; the texture is
// kept while the device and the drawing's width stay the same.
bool ui_begin(IDirect3DDevice9* device)
{
    batch_quads = 0;
    range_count = 0;
    opacity = 1;
    if (!device)
        return false;
    UINT w = 640, h = 480;
    device_render_size(device, &w, &h);
    // The height does not count, as the scale comes from the width alone.
    if (kit.device != device || kit.drawn_w != w) {
        kit.device = device;
        kit.failed = !make_atlas(device, w);
    }
    return !kit.failed && ready();
}

void ui_flush(IDirect3DDevice9* device)
{
    if (!device || !ready() || batch_quads == 0)
        return;
    void* data = nullptr;
    const UINT bytes = static_cast<UINT>(batch_quads) * 6 * sizeof(TextVertex);
    // With D3DLOCK_DISCARD the driver can hand out fresh memory while the last batch is still
    // being drawn, so there is no wait; the old contents are lost, and each batch is written from
    // the start.
    if (FAILED(kit.vb->Lock(0, bytes, &data, D3DLOCK_DISCARD)) || !data)
        return;
    std::memcpy(data, batch, bytes);
    kit.vb->Unlock();
    text_draw_state(device, kit.atlas);
    device->SetStreamSource(0, kit.vb, 0, sizeof(TextVertex));
    // Each range sets its own texture and blending and so does not depend on the one before.
    // Ranges count quads, of 6 vertices and 2 triangles each: 5 quads from quad 10 start at vertex
    // 60 and make 10 triangles.
    for (int i = 0; i < range_count; ++i) {
        device->SetTexture(0, ranges[i].texture);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, ranges[i].opaque ? FALSE : TRUE);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(ranges[i].first) * 6,
                              static_cast<UINT>(ranges[i].count) * 2);
    }
    // Emptied, so that more can be drawn and flushed in the same frame; the opacity stays as it
    // was set.
    batch_quads = 0;
    range_count = 0;
}

void ui_release()
{
    // Has to come first: the assignment below would only forget the pointers. With the kit empty,
    // the next ui_begin on a device makes everything anew.
    release_device_objects();
    kit = Kit{};
}

void ui_set_opacity(float value) { opacity = std::clamp(value, 0.0f, 1.0f); }

float ui_scale() { return kit.scale; }

void ui_box(float x, float y, float w, float h, D3DCOLOR colour)
{
    if (ready())
        solid_quad(px(x), px(y), px(x + w), px(y + h), colour, colour);
}

void ui_shade(float x, float y, float w, float h, D3DCOLOR top, D3DCOLOR bottom)
{
    // No texture: the vertex colours alone (a stage without one passes them on), the cheapest fill.
    if (ready())
        quad(nullptr, px(x), px(y), px(x + w), px(y + h), 0, 0, 0, 0, top, bottom);
}

void ui_round_box(float x, float y, float w, float h, float r, D3DCOLOR colour)
{
    const Cell* d = disc_cell(r);
    if (!ready() || !d)
        return;
    const int x0 = px(x), y0 = px(y), x1 = px(x + w), y1 = px(y + h);
    // Half the disc, or less where the box is small: a disc of 10 in a box of 30 × 6 pixels gives
    // min(5, 15, 3) = 3, and each corner shows the outermost 3 × 3 texels of its quarter.
    const int q = std::min({d->w / 2, (x1 - x0) / 2, (y1 - y0) / 2});
    cell_quad(*d, 0, 0, q, q, x0, y0, colour);
    cell_quad(*d, d->w - q, 0, q, q, x1 - q, y0, colour);
    cell_quad(*d, 0, d->h - q, q, q, x0, y1 - q, colour);
    cell_quad(*d, d->w - q, d->h - q, q, q, x1 - q, y1 - q, colour);
    // The strip between the upper corners, the full width below them, the strip between the lower
    // ones. The seven quads do not overlap; where they did, a translucent colour would be blended
    // twice.
    solid_quad(x0 + q, y0, x1 - q, y0 + q, colour, colour);
    solid_quad(x0, y0 + q, x1, y1 - q, colour, colour);
    solid_quad(x0 + q, y1 - q, x1 - q, y1, colour, colour);
}

void ui_disc(float cx, float cy, float r, D3DCOLOR colour)
{
    const Cell* d = disc_cell(r);
    if (ready() && d)
        cell_quad(*d, 0, 0, d->w, d->h, px(cx) - d->w / 2, px(cy) - d->h / 2, colour);
}

void ui_icon(UiIcon icon, float x, float y, D3DCOLOR colour)
{
    if (!ready() || icon == UiIcon::count)
        return;
    const Cell& c = kit.icons[static_cast<std::size_t>(icon)];
    cell_quad(c, 0, 0, c.w, c.h, px(x), px(y), colour);
}

// Adds up the same whole-pixel advances that ui_text moves its pen by, then goes back to show
// units, so text placed by this width ends where the pen does. A null text is 0 wide.
float ui_text_width(const char* text, UiFont font)
{
    if (!ready() || font == UiFont::count)
        return 0;
    const Font& f = kit.fonts[static_cast<std::size_t>(font)];
    int w = 0;
    for (const char* p = text; p && *p; ++p) {
        // Byte by byte: a character outside ASCII is several bytes from 0x80 up, which are all
        // skipped and take no room.
        const int code = static_cast<unsigned char>(*p);
        if (code >= kFirstCode && code <= kLastCode)
            w += f.glyphs[code - kFirstCode].advance;
    }
    return static_cast<float>(w) / kit.scale;
}

// y is the middle of the capitals, not the baseline. Returns where the pen ends, in show units, so
// that more text can follow on.
float ui_text(float x, float y, const char* text, UiFont font, D3DCOLOR colour)
{
    if (!ready() || font == UiFont::count)
        return x;
    const Font& f = kit.fonts[static_cast<std::size_t>(font)];
    int pen = px(x);
    // Half a capital below the middle, rounded once at the end: y = 10 at scale 2 with cap = 17
    // gives 28.5, and the baseline is pixel row 29.
    const int baseline = static_cast<int>(std::lround(y * kit.scale + static_cast<float>(f.cap) / 2.0f));
    for (const char* p = text; p && *p; ++p) {
        const int code = static_cast<unsigned char>(*p);
        if (code < kFirstCode || code > kLastCode)
            continue;
        const Glyph& g = f.glyphs[code - kFirstCode];
        if (g.cell.w > 0)
            cell_quad(g.cell, 0, 0, g.cell.w, g.cell.h, pen + g.left, baseline - g.top, colour);
        pen += g.advance;
    }
    return static_cast<float>(pen) / kit.scale;
}

// Only x and y are show units. width and height are texels from the texture's top left corner,
// each drawn as scale × scale pixels: with tw = 256 and width = 160, u runs from 0 to 0.625.
void ui_picture(IDirect3DTexture9* texture, int tw, int th, float x, float y, int width, int height, int scale)
{
    if (!ready() || !texture || tw <= 0 || th <= 0)
        return;
    const int x0 = px(x), y0 = px(y);
    // Opaque: written as it is, unless it fades.
    quad(texture, x0, y0, x0 + width * scale, y0 + height * scale, 0, 0,
         static_cast<float>(width) / static_cast<float>(tw), static_cast<float>(height) / static_cast<float>(th),
         0xFFFFFFFFu, 0xFFFFFFFFu, opacity >= 1.0f);
}
