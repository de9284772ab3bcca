// PNG/JPEG decoding and resampling.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>

#include "codec/image_decode.h"
#include "support/test_images.h"

namespace {

// Encodes small pictures in memory with test_png and test_jpeg, decodes them with image_decode and
// compares the result with the source pixels, which are packed as 0xAARRGGBB. PNG results must
// match bit for bit, while JPEG results may differ by a few steps per channel. Truncated and
// altered files must be refused, and image_resample is checked on hand-made pixels. The source
// pixels come mostly from pattern, a fixed formula of x and y, so a swapped channel, row or column
// shows up as a mismatch.
std::vector<std::uint32_t> pattern(int w, int h, bool alpha, bool grey)
{
    std::vector<std::uint32_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The masks wrap the values to 0..255. Pixel (1, 0) gets r = 37, g = 5, b = 91 and,
            // with alpha, a = 29, giving 0x1D25055B; in grey it becomes 0x1D050505.
            std::uint32_t r = (x * 37 + y * 11) & 255, g = (x * 5 + y * 71) & 255, b = (x * 91 + y * 3) & 255;
            std::uint32_t a = alpha ? ((x + y) * 29 & 255) : 255;
            if (grey)
                r = b = g;
            p[static_cast<size_t>(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    return p;
}

struct PngCase {
    const char* name;
    int colour_type, depth;
    bool interlaced, alpha, grey;
};

TEST(ImageDecode, PngColourTypesComeBackExactly)
{
    const PngCase cases[] = {
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, false},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true, false},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, false},
        {"rgba16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, true, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false, true},
        {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true, true},
        {"grey16 interlaced", PNG_COLOR_TYPE_GRAY, 16, true, false, true},
        {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, false},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither side is a multiple of 8, so the interlaced cases also cover the partly filled
        // 8x8 blocks at the right and bottom edges.
        const int w = 13, h = 9;
        auto px = pattern(w, h, c.alpha, c.grey);
        auto file = test_png(w, h, px, c.colour_type, c.depth, c.interlaced);
        // A failed ASSERT leaves the whole test, so the remaining cases are not run; the trace
        // names the case that stopped it.
        ASSERT_FALSE(file.empty());
        DecodedImage img;
        ASSERT_TRUE(image_decode(file.data(), file.size(), img));
        EXPECT_EQ(img.width, 13u);
        EXPECT_EQ(img.height, 9u);
        EXPECT_EQ(img.has_alpha, c.alpha);
        // The 16-bit cases compare with the same 8-bit values, so reducing the depth must not
        // shift a sample by even one step.
        EXPECT_EQ(img.pixels, px);
    }
}

TEST(ImageDecode, PalettePngWithTransparency)
{
    // Four distinct colours over six pixels. The fully transparent 0x000000FF must keep its blue
    // and 0x8000FF00 its full green, so the decoder may neither clear hidden colours nor multiply
    // colour by alpha.
    std::vector<std::uint32_t> px = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFFFF0000, 0xFFFFFFFF, 0x8000FF00};
    auto file = test_png(3, 2, px, PNG_COLOR_TYPE_PALETTE, 8, false);
    DecodedImage img;
    ASSERT_TRUE(image_decode(file.data(), file.size(), img));
    EXPECT_TRUE(img.has_alpha);
    EXPECT_EQ(img.pixels, px);
}

TEST(ImageDecode, JpegBaselineProgressiveGrey)
{
    const int w = 24, h = 16;
    // Smooth content so that the lossy round trip stays close.
    std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
    // Red runs from 60 to 152 and green from 100 to 160, so no channel spills into its neighbour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = 0xFF000000u | ((60 + x * 4) << 16) | ((100 + y * 4) << 8) | 128u;
    for (bool progressive : {false, true})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") + (grey ? " grey" : " colour"));
            auto file = test_jpeg(w, h, px, grey, progressive, 95);
            DecodedImage img;
            ASSERT_TRUE(image_decode(file.data(), file.size(), img));
            // The size is asserted first because the loop below indexes img.pixels by the length
            // of px.
            ASSERT_EQ(img.width, 24u);
            ASSERT_EQ(img.height, 16u);
            EXPECT_FALSE(img.has_alpha);
            int worst = 0;
            for (size_t i = 0; i < px.size(); ++i) {
                std::uint32_t a = img.pixels[i], e = px[i];
                // Grey files are expected to carry the green channel: 0xFF3C6480 has green 0x64
                // and becomes 0xFF646464.
                if (grey)
                    e = 0xFF000000u | ((e >> 8) & 255) * 0x010101u;
                EXPECT_EQ(a >> 24, 255u);
                for (int s = 0; s < 24; s += 8)
                    worst =
                        std::max(worst, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((e >> s) & 255)));
            }
            // The limit applies to the worst single channel of the whole picture, not to an
            // average. Alpha stays out of it and must be exactly 255.
            EXPECT_LE(worst, 6);
        }
}

TEST(ImageDecode, DamagedFilesFailCleanly)
{
    auto px = pattern(32, 32, false, false);
    auto png = test_png(32, 32, px, PNG_COLOR_TYPE_RGB, 8, false);
    auto jpg = test_jpeg(32, 32, px, false, false, 90);
    auto pjpg = test_jpeg(32, 32, px, false, true, 90);
    DecodedImage img;
    for (const auto* f : {&png, &jpg, &pjpg}) {
        // Truncated at many points.
        for (size_t n = 0; n < f->size(); n += 7) {
            EXPECT_FALSE(image_decode(f->data(), n, img)) << "length " << n;
            EXPECT_TRUE(img.pixels.empty());
        }
    }
    // Corrupted header fields and data.
    auto bad = png;
    bad[20] ^= 0xFF;  // width high byte, CRC no longer matches
    EXPECT_FALSE(image_decode(bad.data(), bad.size(), img));
    // Starting again from the intact file keeps each check to a single damaged byte.
    bad = png;
    bad[bad.size() / 2] ^= 0x55;  // compressed data
    EXPECT_FALSE(image_decode(bad.data(), bad.size(), img));
    bad = jpg;
    bad[3] ^= 0xFF;                             // first marker
    image_decode(bad.data(), bad.size(), img);  // must not crash; result may go either way
    const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03};
    EXPECT_FALSE(image_decode(junk, sizeof junk, img));
    EXPECT_FALSE(image_decode("GIF89a..........", 16, img));
    EXPECT_FALSE(image_decode(nullptr, 0, img));
}

TEST(ImageResample, AreaAverageAndExactCopy)
{
    DecodedImage in;
    in.width = 4;
    in.height = 2;
    // Both rows alternate black and white, so each 2x2 block holds two of each: (0 + 255 + 0 +
    // 255) / 4 = 127.5.
    in.pixels = {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
    std::vector<std::uint32_t> out;
    image_resample(in, 2, 1, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0xFF808080u);  // 127.5 rounds up
    EXPECT_EQ(out[1], 0xFF808080u);
    // out still holds the previous two pixels, so the call has to replace its contents and size
    // for the comparison to hold.
    image_resample(in, 4, 2, out);
    EXPECT_EQ(out, in.pixels);
    // Enlarging keeps the corners and stays within the range of the source.
    image_resample(in, 8, 4, out);
    // The output is eight pixels wide, so out[0] and out[7] are the ends of the top row, matching
    // the black first and white last source column.
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[7], 0xFFFFFFFFu);
}

}  // namespace
