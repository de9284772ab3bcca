// The clip writer: the TURBOMPG layout, the shape of its frames, repeatable output, and a
// second encoder whose clips decode as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "clip_fixtures.h"
#include "support/fake_device.h"
#include "video/decoder/decoder.h"
#include "video/video.h"

namespace {

// Finds each 00 00 01 `code` sequence and gives the offset of its first zero. Writing the bound as
// i + 3 < size keeps inputs shorter than four bytes from wrapping around; they give an empty list.
std::vector<std::size_t> start_codes(const std::vector<std::uint8_t>& bytes, std::uint8_t code)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code)
            at.push_back(i);
    return at;
}

TEST(ClipWriter, WritesTheHeaderAndOneFramePerPicture)
{
    // Twelve pictures with a key frame every five: frames 0, 5 and 10 are key frames.
    auto clip = clip_test_clip(64, 48, 12, 12.5f, 5);
    ASSERT_GE(clip.size(), 24u);
    EXPECT_EQ(std::memcmp(clip.data(), "TURBOMPG", 8), 0);
    std::int32_t width, height, count;
    float fps;
    std::memcpy(&width, &clip[8], 4);
    std::memcpy(&height, &clip[12], 4);
    std::memcpy(&count, &clip[16], 4);
    std::memcpy(&fps, &clip[20], 4);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(fps, 12.5f);

    auto spans = clip_test_frames(clip);
    ASSERT_EQ(spans.size(), 12u);
    // The last record ends exactly at the end of the file, so nothing trails the frames.
    EXPECT_EQ(spans.back().offset + 4 + spans.back().length, clip.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        auto begin = clip.begin() + static_cast<std::ptrdiff_t>(spans[i].offset + 4);
        // The frame is copied out so that start code offsets count from its own first byte; offset
        // 0 below means that the payload opens with that code.
        std::vector<std::uint8_t> frame(begin, begin + spans[i].length);
        bool key = i % 5 == 0;
        // One plane per frame; key frames start with the video object and layer headers.
        auto planes = start_codes(frame, 0xB6);
        ASSERT_EQ(planes.size(), 1u) << "frame " << i;
        EXPECT_EQ(start_codes(frame, 0x00), key ? std::vector<std::size_t>{0} : std::vector<std::size_t>{})
            << "frame " << i;
        EXPECT_EQ(start_codes(frame, 0x20).size(), key ? 1u : 0u) << "frame " << i;
        // 0xB0 and 0xB5 open the visual object sequence and visual object headers. clip_test_clip
        // trims the sequence headers by default, so neither may appear, even in a key frame.
        EXPECT_TRUE(start_codes(frame, 0xB0).empty()) << "frame " << i;
        EXPECT_TRUE(start_codes(frame, 0xB5).empty()) << "frame " << i;
        // The plane's coding type, the two bits after its start code: I on key frames, else P.
        ASSERT_LT(planes[0] + 4, frame.size());
        int type = frame[planes[0] + 4] >> 6;
        EXPECT_EQ(type, key ? 0 : 1) << "frame " << i;
    }
}

TEST(ClipWriter, TheSamePicturesGiveTheSameBytes)
{
    EXPECT_EQ(clip_test_clip(64, 48, 6, 25.0f, 3), clip_test_clip(64, 48, 6, 25.0f, 3));
    // The counterpart to the equality above: key frames at 0 and 3 against 0, 2 and 4 have to
    // change the bytes.
    EXPECT_NE(clip_test_clip(64, 48, 6, 25.0f, 3), clip_test_clip(64, 48, 6, 25.0f, 2));
}

TEST(ClipWriter, TakesBgraPicturesLikeRgbOnes)
{
    constexpr int w = 32, h = 32;
    auto rgb = clip_test_picture(w, h, 3);
    std::vector<std::uint8_t> bgra(w * h * 4 + 16 * h);  // rows 16 bytes longer than needed
    // 144 bytes a row, of which 128 are pixels. A writer that took the rows as tightly packed
    // would shift each row after the first and give other bytes.
    int stride = w * 4 + 16;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* s = &rgb[(y * w + x) * 3];
            std::uint8_t* d = &bgra[static_cast<std::size_t>(y) * stride + x * 4];
            // The fourth byte changes with x, so if it had any influence on the encoding the two
            // clips would differ.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = static_cast<std::uint8_t>(x * 7);  // X is ignored
        }
    // The checks in here are EXPECT, since gtest's fatal assertions cannot be used in a function
    // that returns a value.
    auto write = [&](const std::uint8_t* pixels, int row_bytes, ClipPixels format) {
        ClipWriter* writer = clip_writer_open(w, h, 25.0f);
        EXPECT_NE(writer, nullptr);
        EXPECT_EQ(clip_writer_add_frame(writer, pixels, row_bytes, format), 1);
        EXPECT_EQ(clip_writer_frame_count(writer), 1);
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(clip_writer_finish(writer, bytes), 1);
        return bytes;
    };
    auto from_rgb = write(rgb.data(), w * 3, CLIP_PIXELS_RGB24);
    auto from_bgra = write(bgra.data(), stride, CLIP_PIXELS_BGRA);
    // Two empty results would compare equal, so the first is checked for content.
    ASSERT_FALSE(from_rgb.empty());
    EXPECT_EQ(from_rgb, from_bgra);
}

TEST(ClipWriter, RefusesSettingsItCannotEncode)
{
    // Each row departs in one value from 64x48, 25 fps, a GOP of 25, quantiser 3 and "mpeg4", so a
    // refusal can be traced to that value. The odd sizes 63 and 47 do not fit chroma samples that
    // cover 2×2 pixels.
    struct Case {
        int width, height;
        float fps;
        int gop, quantiser;
        const char* encoder;
    } cases[] = {
        {0, 48, 25, 25, 3, "mpeg4"},   {63, 48, 25, 25, 3, "mpeg4"},
        {64, 47, 25, 25, 3, "mpeg4"},  {8192, 48, 25, 25, 3, "mpeg4"},
        {64, 48, 0, 25, 3, "mpeg4"},   {64, 48, -1, 25, 3, "mpeg4"},
        {64, 48, 25, 0, 3, "mpeg4"},   {64, 48, 25, 25, 1, "mpeg4"},
        {64, 48, 25, 25, 32, "mpeg4"}, {64, 48, 25, 25, 3, "no-such-encoder"},
    };
    for (const Case& c : cases) {
        ClipWriterSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.fps = c.fps;
        settings.gop_size = c.gop;
        settings.quantiser = c.quantiser;
        settings.encoder = c.encoder;
        EXPECT_EQ(clip_writer_open(settings), nullptr) << c.width << "x" << c.height << " " << c.encoder;
    }
    // A finished writer without pictures gives no file.
    std::vector<std::uint8_t> bytes = {1};
    // `bytes` starts with one element, so the check after this shows that a failed finish empties
    // it.
    EXPECT_EQ(clip_writer_finish(clip_writer_open(64, 48, 25.0f), bytes), 0);
    EXPECT_TRUE(bytes.empty());
    // Rows shorter than the picture are refused.
    ClipWriter* writer = clip_writer_open(64, 48, 25.0f);
    std::vector<std::uint8_t> rgb(64 * 48 * 3);
    // One byte less than the 192 that a row of 64 RGB pixels needs.
    EXPECT_EQ(clip_writer_add_frame(writer, rgb.data(), 64 * 3 - 1, CLIP_PIXELS_RGB24), 0);
    // A refused frame leaves the writer open, so it still has to be aborted.
    clip_writer_abort(writer);
}

// Decodes every frame of a clip through the clip module and returns the worst PSNR.
double worst_psnr(const std::vector<std::uint8_t>& bytes, int w, int h, int count)
{
    ClipScratch scratch;
    // The file has to exist before video_open asks for it by its bare name.
    scratch.write("clip.kpg", bytes);
    fake::Device device;
    VideoClip* clip = video_open(&device, "clip.kpg");
    EXPECT_NE(clip, nullptr);
    // A fatal assertion is not possible in a function that returns a value, so it returns 0, which
    // fails the callers' 30 dB limit.
    if (!clip)
        return 0;
    // Starts at the value clip_test_psnr gives for identical pictures.
    double worst = 99;
    // The second pass makes the clip go from its last frame back to its first, so decoding after a
    // restart is measured as well.
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < count; ++k) {
            // Aims at the middle of the frame's time so that rounding cannot pick a neighbour:
            // frame 3 at 25 fps is asked for at 3.5 / 25 = 0.14 s.
            EXPECT_EQ(video_seek(clip, clip->pixels, (k + 0.5f) / clip->fps), 1) << "frame " << k;
            worst = std::min(worst, clip_test_psnr(clip_test_picture(w, h, k), clip->pixels, w, h));
        }
    // The clip is closed last because the two calls before it still go through it.
    clip->texture->Release();
    video_end_decoder(clip);
    video_close(clip);
    return worst;
}

TEST(ClipWriter, KeepsTheSequenceHeadersWhenAsked)
{
    auto clip = clip_test_clip(64, 48, 4, 25.0f, 2, "mpeg4", false);
    auto records = clip_test_records(clip);
    // With trimming off, the first record has to open with the sequence header that trimming
    // leaves out.
    EXPECT_EQ(start_codes(records[0].bytes, 0xB0), std::vector<std::size_t>{0});
    EXPECT_GT(worst_psnr(clip, 64, 48, 4), 30.0);
}

TEST(ClipWriter, ClipsOfAnotherEncoderDecodeToo)
{
    // Whether libavcodec has this encoder depends on how it was built, so its absence skips the
    // test.
    if (!avcodec_find_encoder_by_name("libxvid"))
        GTEST_SKIP() << "this libavcodec has no libxvid encoder";
    // Xvid's own stream, headers as Xvid writes them.
    auto clip = clip_test_clip(96, 64, 14, 25.0f, 6, "libxvid", false);
    auto records = clip_test_records(clip);
    ASSERT_EQ(records.size(), 14u);
    // Not the native encoder: Xvid names itself in user data (start code 0x1B2).
    bool named = false;
    // The text of a user data section starts 4 bytes after its start code. There can be several
    // sections, and one match is enough.
    for (std::size_t at : start_codes(records[0].bytes, 0xB2))
        named |= std::memcmp(records[0].bytes.data() + at + 4, "XviD", 4) == 0;
    EXPECT_TRUE(named);
    EXPECT_GT(worst_psnr(clip, 96, 64, 14), 30.0);
}

TEST(ClipWriter, ClipsOfTheNativeEncoderDecodeOverLoops)
{
    // Fourteen frames with a GOP of 6 have key frames at 0, 6 and 12, so the jump back to the
    // start comes after a group of only two frames.
    EXPECT_GT(worst_psnr(clip_test_clip(96, 64, 14, 25.0f, 6), 96, 64, 14), 30.0);
}

}  // namespace
