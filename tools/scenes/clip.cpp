/*
 * Draws the greeting once into a coverage strip with FreeType, then computes each frame pixel by
 * pixel, blending that strip over a sum of sines, and collects the frames in a clip writer. The
 * strip stays unchanged during the frame loop; only the phase and the scroll offset differ between
 * frames. The writer is opened first and ends in either an abort after a refused frame or a finish
 * that fills a byte buffer. The output file is opened only after that finish, so an earlier
 * failure leaves any existing file alone.
 */
#include "scenes/clip.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "clip/clip_writer.h"

// The clip: a colour plasma under a sine scroller, 8 s at 25 frames per
// second. Every movement runs a whole number of cycles over the 200 frames
// and the scroll text wraps around a ring of its own width, so the last frame
// leads into the first like any other pair of frames.

namespace {

constexpr int SIZE = 256, FRAMES = 200;
constexpr float FPS = 25.0f, TAU = 6.2831853f;

const char* const greeting =
    "SKUMRING  *  dusk falls over the machine  *  greetings to the metaball herders, the sprite pushers "
    "and everyone still awake  *  ";

// The text as a coverage strip, `height` rows, as wide as its advance.
struct Strip {
    int w = 0, h = 0;
    std::vector<float> a;
};

// Runs over the text twice: once to add up the advances and size the strip, once to draw. Without
// FreeType or the font the strip stays empty, and the clip is still made, just without text.
Strip render_text(int height)
{
    Strip s;
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib))
        return s;
    if (FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &face)) {
        FT_Done_FreeType(lib);
        return s;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height * 0.7f));
    int width = 0;
    // Advances are in 1/64 pixel, hence the shift by 6. Characters that fail to load are skipped
    // in both loops, so the pen ends exactly at the width.
    for (const char* c = greeting; *c; ++c)
        if (!FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT))
            width += static_cast<int>(face->glyph->advance.x >> 6);
    s.w = width;
    s.h = height;
    s.a.assign(static_cast<std::size_t>(width) * height, 0.0f);
    int pen = 0, base = static_cast<int>(height * 0.78f);
    for (const char* c = greeting; *c; ++c) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER))
            continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned q = 0; q < b.width; ++q) {
                int x = pen + face->glyph->bitmap_left + static_cast<int>(q);
                int y = base - face->glyph->bitmap_top + static_cast<int>(r);
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                s.a[static_cast<std::size_t>(y) * width + x] = b.buffer[r * b.pitch + q] / 255.0f;
            }
        pen += static_cast<int>(face->glyph->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return s;
}

float strip_at(const Strip& s, float x, int y)
{
    if (s.w == 0 || y < 0 || y >= s.h)
        return 0.0f;
    float fx = std::floor(x);
    // The double modulo also wraps negative positions: x = -3 gives column w - 3, which the shadow
    // needs at the left edge of frame 0. The last column blends into the first, hiding the seam.
    int x0 = ((static_cast<int>(fx) % s.w) + s.w) % s.w, x1 = (x0 + 1) % s.w;
    float u = x - fx;
    const float* row = &s.a[static_cast<std::size_t>(y) * s.w];
    return row[x0] * (1 - u) + row[x1] * u;
}

unsigned char byte(float v) { return static_cast<unsigned char>(v <= 0 ? 0 : (v >= 1 ? 255 : v * 255.0f + 0.5f)); }

}  // namespace

bool clip_generate(const std::string& path)
{
    const int text_h = 48;
    Strip text = render_text(text_h);
    ClipWriter* writer = clip_writer_open(SIZE, SIZE, FPS);
    if (!writer)
        return false;
    std::vector<unsigned char> rgb(SIZE * SIZE * 3);
    for (int n = 0; n < FRAMES; ++n) {
        // The phase must enter the periodic terms below only in whole multiples; a factor such as
        // 1.5 would make the loop jump.
        float ph = TAU * static_cast<float>(n) / FRAMES;
        float scroll = static_cast<float>(text.w) * static_cast<float>(n) / FRAMES;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                float u = static_cast<float>(x) / SIZE, v = static_cast<float>(y) / SIZE;
                float p = std::sin(u * 10 + ph) + std::sin(v * 8 - 2 * ph) + std::sin((u + v) * 7 + std::sin(ph) * 2) +
                          std::sin(std::hypot(u - 0.5f - 0.2f * std::cos(ph), v - 0.5f - 0.2f * std::sin(2 * ph)) * 18);
                float r = 0.5f + 0.5f * std::sin(p * 1.6f + ph);
                float g = 0.5f + 0.5f * std::sin(p * 1.6f + 2.1f + ph);
                float b = 0.5f + 0.5f * std::sin(p * 1.6f + 4.2f - ph);
                // darken the plasma behind the scroller band
                float band = std::exp(-std::pow((v - 0.7f) * 6.0f, 2.0f));
                float k = 0.75f - 0.45f * band;
                r *= k, g *= k, b *= k;
                // the scroller: each column bobs on a sine wave
                float wave = 14.0f * std::sin(u * TAU * 1.5f + 2 * ph);
                // The strip's top row rests near 155 and swings by 14, so it stays between 141 and
                // 169, and all 48 rows fit in the frame.
                int ty = y - static_cast<int>(std::lround(SIZE * 0.7f - text_h * 0.5f + wave));
                float a = strip_at(text, static_cast<float>(x) + scroll, ty);
                // Sampling 3 pixels back and 3 rows up puts the shadow to the lower right. It
                // darkens the plasma before the text is blended, so letters cover it.
                float shadow = strip_at(text, static_cast<float>(x) + scroll - 3, ty - 3);
                r = r * (1 - 0.8f * shadow), g = g * (1 - 0.8f * shadow), b = b * (1 - 0.8f * shadow);
                float tr = 1.0f, tg = 0.85f + 0.15f * v, tb = 0.4f + 0.5f * (1 - v);
                r = r * (1 - a) + tr * a, g = g * (1 - a) + tg * a, b = b * (1 - a) + tb * a;
                unsigned char* o = &rgb[(static_cast<std::size_t>(y) * SIZE + x) * 3];
                o[0] = byte(r), o[1] = byte(g), o[2] = byte(b);
            }
        if (!clip_writer_add_frame(writer, rgb.data(), SIZE * 3, CLIP_PIXELS_RGB24)) {
            clip_writer_abort(writer);
            return false;
        }
    }
    std::vector<unsigned char> bytes;
    if (!clip_writer_finish(writer, bytes))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; buffered data may fail only
    // here.
    return std::fclose(f) == 0 && ok;
}
