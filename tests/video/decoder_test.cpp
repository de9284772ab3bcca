// The decoder entry on its own: the order of its operations, its refusals and its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clip_fixtures.h"
#include "video/decoder/decoder.h"

namespace {

// One instance with its blocks, started in the order the clips use.
struct Instance {
    // Chooses the decoder instance that a call is meant for. The tests use different numbers, 90
    // to 93, so none meets the state of another.
    std::int32_t handle;
    // Besides the picture's size and format this holds the six block pointers, which the struct
    // allocates and frees itself.
    DecoderParams params = {};
    // True only after a successful start. A test that releases the handle itself has to clear it,
    // or the destructor would release it again.
    bool started = false;

    // Only fills in the fields and makes no decoder call, so a test can try a handle that was
    // never started.
    Instance(std::int32_t h, std::int32_t width, std::int32_t height) : handle(h)
    {
        params.width = width;
        params.height = height;
        params.output_format = DECODER_FORMAT_X8R8G8B8;
    }
    ~Instance()
    {
        // The release comes before the frees, because a started decoder still works in these
        // blocks. Blocks that were never allocated are null, which free accepts.
        if (started)
            video_decoder(handle, DECODER_RELEASE, nullptr, nullptr);
        for (void* block : {params.reference_frames, params.forward_frames, params.display_frame, params.state,
                            params.tables, params.stream})
            std::free(block);
    }
    int allocate()
    {
        std::uint32_t sizes[6] = {};
        int result = video_decoder(handle, DECODER_MEMORY_NEEDS, &params, sizes);
        if (result)
            return result;
        // The order has to match that of the sizes the decoder fills in, since sizes[i] is the
        // size of the block behind blocks[i].
        void** blocks[6] = {&params.reference_frames, &params.forward_frames, &params.display_frame, &params.state,
                            &params.tables,           &params.stream};
        for (int i = 0; i < 6; ++i) {
            EXPECT_GT(sizes[i], 0u) << "block " << i;
            *blocks[i] = std::calloc(1, sizes[i]);
        }
        return 0;
    }
    int start()
    {
        int result = video_decoder(handle, DECODER_START, &params, nullptr);
        started = result == 0;
        return result;
    }
    // The request only points at the frame and the pixels, so both have to outlive the call. An
    // empty frame is passed on with length 0.
    int decode(const std::vector<std::uint8_t>& frame, std::uint8_t* pixels)
    {
        FrameRequest request = {};
        request.pixels = pixels;
        request.bytes = frame.data();
        request.length = static_cast<std::int32_t>(frame.size());
        request.render = 1;
        return video_decoder(handle, DECODER_DECODE, &request, nullptr);
    }
};

// Keeps each record's bytes and drops its stored length, since decode takes the length from the
// vector.
std::vector<std::vector<std::uint8_t>> frames_of(const std::vector<std::uint8_t>& clip)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (const ClipRecord& record : clip_test_records(clip))
        frames.push_back(record.bytes);
    return frames;
}

TEST(VideoDecoder, MemoryNeedsRefuseSizesOutsideAVideoObjectLayer)
{
    // MPEG-4 stores the layer's width and height in 13 bits each, so 8191 is the largest size and
    // 8192 the first one refused. With a height of 1 << 30, 64 columns would make 2^36 pixels,
    // more than 32 bits can count.
    struct Case {
        std::int32_t width, height;
        int result;
    } cases[] = {
        {64, 48, DECODER_OK},
        {1, 1, DECODER_OK},
        {8191, 8191, DECODER_OK},
        {0, 48, DECODER_ERROR_ARGUMENT},
        {64, 0, DECODER_ERROR_ARGUMENT},
        {-64, 48, DECODER_ERROR_ARGUMENT},
        {8192, 48, DECODER_ERROR_ARGUMENT},
        {64, 1 << 30, DECODER_ERROR_ARGUMENT},
    };
    for (const Case& c : cases) {
        DecoderParams params = {};
        params.width = c.width;
        params.height = c.height;
        std::uint32_t sizes[6] = {};
        // Handle 90 is never started: the memory question needs no running instance, as it has to
        // be answered before there are blocks to start with.
        EXPECT_EQ(video_decoder(90, DECODER_MEMORY_NEEDS, &params, sizes), c.result) << c.width << "x" << c.height;
    }
    std::uint32_t sizes[6];
    EXPECT_EQ(video_decoder(90, DECODER_MEMORY_NEEDS, nullptr, sizes), DECODER_ERROR_ARGUMENT);
}

TEST(VideoDecoder, OperationsAreTakenInTheirOrderOnly)
{
    // With the default GOP of 25, frame 0 is a key frame and frame 1 is predicted from it, so they
    // have to be decoded in this order.
    auto frames = frames_of(clip_test_clip(64, 48, 2, 25.0f));
    std::vector<std::uint8_t> pixels(64 * 48 * 4);
    Instance instance(91, 64, 48);
    // Nothing runs under a handle that was never started.
    EXPECT_EQ(instance.decode(frames[0], pixels.data()), DECODER_ERROR_HANDLE);
    EXPECT_EQ(video_decoder(91, DECODER_OUTPUT_FORMAT, &instance.params, nullptr), DECODER_ERROR_HANDLE);
    EXPECT_EQ(video_decoder(91, DECODER_POSTPROCESSING, nullptr, nullptr), DECODER_ERROR_HANDLE);
    ASSERT_EQ(instance.allocate(), DECODER_OK);
    // A start without its blocks is refused.
    DecoderParams bare = instance.params;
    bare.stream = nullptr;
    // Only the copy lacks its block. The refusal has to leave the handle free, because the real
    // start follows under the same number.
    EXPECT_EQ(video_decoder(91, DECODER_START, &bare, nullptr), DECODER_ERROR_ARGUMENT);
    ASSERT_EQ(instance.start(), DECODER_OK);
    // The instance is started but has no output format yet, so the answer is the order error and
    // no longer the handle error. The flush below is refused for the same reason.
    EXPECT_EQ(instance.decode(frames[0], pixels.data()), DECODER_ERROR_ORDER);
    FrameRequest flush = {};
    flush.pixels = pixels.data();
    flush.render = 1;
    EXPECT_EQ(video_decoder(91, DECODER_FLUSH, &flush, nullptr), DECODER_ERROR_ORDER);
    DecoderParams other = instance.params;
    other.output_format = 3;
    EXPECT_EQ(video_decoder(91, DECODER_OUTPUT_FORMAT, &other, nullptr), DECODER_ERROR_UNSUPPORTED);
    // The refused format before this must do no harm: the supported one is still accepted, and
    // decoding works from here on.
    EXPECT_EQ(video_decoder(91, DECODER_OUTPUT_FORMAT, &instance.params, nullptr), DECODER_OK);
    // The level travels as the pointer's own value, not as something it points to, so the null
    // pointer in the next call means level 0.
    EXPECT_EQ(video_decoder(91, DECODER_POSTPROCESSING, reinterpret_cast<void*>(std::intptr_t{3}), nullptr),
              DECODER_ERROR_UNSUPPORTED);
    EXPECT_EQ(video_decoder(91, DECODER_POSTPROCESSING, nullptr, nullptr), DECODER_OK);
    EXPECT_EQ(video_decoder(91, 0x12345, nullptr, nullptr), DECODER_ERROR_ARGUMENT);
    EXPECT_EQ(instance.decode(frames[0], pixels.data()), DECODER_OK);
    EXPECT_EQ(instance.decode(frames[1], pixels.data()), DECODER_OK);
    // Starting the stream over: nothing is held back in a clip without B-frames.
    EXPECT_EQ(video_decoder(91, DECODER_FLUSH, nullptr, nullptr), DECODER_ERROR_ARGUMENT);
    // Marks the buffer so that writes show: the flush has nothing to give out and leaves 0x11,
    // while the next decode puts the bright bottom band in the first byte.
    std::fill(pixels.begin(), pixels.end(), 0x11);
    EXPECT_EQ(video_decoder(91, DECODER_FLUSH, &flush, nullptr), DECODER_OK);
    EXPECT_EQ(pixels[0], 0x11);
    EXPECT_EQ(instance.decode(frames[0], pixels.data()), DECODER_OK);
    EXPECT_NE(pixels[0], 0x11);

    // Release hands the blocks back and ends the handle.
    DecoderParams back = {};
    // The call fills `back` with the block pointers. They are only compared with the instance's
    // own and not freed through `back`, because the instance still frees them.
    EXPECT_EQ(video_decoder(91, DECODER_RELEASE, &back, nullptr), DECODER_OK);
    // The handle is already gone, so the destructor must skip its release; it still frees the
    // blocks.
    instance.started = false;
    EXPECT_EQ(back.state, instance.params.state);
    EXPECT_EQ(back.stream, instance.params.stream);
    EXPECT_EQ(instance.decode(frames[0], pixels.data()), DECODER_ERROR_HANDLE);
}

TEST(VideoDecoder, RefusesFramesItCannotTakeOrThatGiveNoPictureOfItsSize)
{
    auto frames = frames_of(clip_test_clip(64, 48, 2, 25.0f));
    // One row of guard bytes on each side of the block.
    std::vector<std::uint8_t> guarded(64 * 4 + 64 * 48 * 4 + 64 * 4, 0x5A);
    // The picture starts one row of 256 bytes into the buffer, which leaves as much behind its
    // end.
    std::uint8_t* pixels = guarded.data() + 64 * 4;
    auto guards_intact = [&] {
        // One index checks both guard rows, the front one forwards and the back one from the end.
        for (std::size_t i = 0; i < 64 * 4; ++i)
            if (guarded[i] != 0x5A || guarded[guarded.size() - 1 - i] != 0x5A)
                return false;
        return true;
    };

    Instance instance(92, 64, 48);
    ASSERT_EQ(instance.allocate(), DECODER_OK);
    ASSERT_EQ(instance.start(), DECODER_OK);
    ASSERT_EQ(video_decoder(92, DECODER_OUTPUT_FORMAT, &instance.params, nullptr), DECODER_OK);
    EXPECT_EQ(instance.decode({}, pixels), DECODER_ERROR_ARGUMENT);
    // One byte above the limit, so the length alone has to cause the refusal.
    std::vector<std::uint8_t> huge(DECODER_MAX_FRAME + 1, 0);
    EXPECT_EQ(instance.decode(huge, pixels), DECODER_ERROR_ARGUMENT);
    // Forty 0xFF bytes hold no start code, as that needs two zero bytes and a one, so there is no
    // picture to find.
    EXPECT_EQ(instance.decode(std::vector<std::uint8_t>(40, 0xFF), pixels), DECODER_ERROR_BITSTREAM);
    EXPECT_EQ(instance.decode(frames[0], nullptr), DECODER_ERROR_ARGUMENT);
    // The same instance has to decode a good frame right after the refusals above.
    EXPECT_EQ(instance.decode(frames[0], pixels), DECODER_OK);
    EXPECT_TRUE(guards_intact());

    // A picture of another size than the instance's is not written.
    auto larger = frames_of(clip_test_clip(80, 64, 1, 25.0f));
    // Marks only the picture's area and leaves the guard rows with their own value.
    std::memset(pixels, 0x11, 64 * 48 * 4);
    // The key frame carries its own size of 80x64 in its headers, while the blocks and the output
    // buffer were sized for 64x48.
    EXPECT_EQ(instance.decode(larger[0], pixels), DECODER_ERROR_SIZE);
    EXPECT_TRUE(guards_intact());
    EXPECT_EQ(pixels[0], 0x11);
    // The instance takes its own stream again from the next key frame.
    EXPECT_EQ(instance.decode(frames[0], pixels), DECODER_OK);
}

TEST(VideoDecoder, WritesX8R8G8B8BottomRowFirst)
{
    // Width and height differ, so mixing them up would show in the comparison.
    constexpr int w = 48, h = 32;
    auto frames = frames_of(clip_test_clip(w, h, 1, 25.0f));
    std::vector<std::uint8_t> pixels(w * h * 4);
    Instance instance(93, w, h);
    ASSERT_EQ(instance.allocate(), DECODER_OK);
    ASSERT_EQ(instance.start(), DECODER_OK);
    ASSERT_EQ(video_decoder(93, DECODER_OUTPUT_FORMAT, &instance.params, nullptr), DECODER_OK);
    ASSERT_EQ(instance.decode(frames[0], pixels.data()), DECODER_OK);
    auto picture = clip_test_picture(w, h, 0);
    // 30 dB allows a mean squared error of about 65 for each colour value, room enough for lossy
    // coding but not for a flipped picture.
    EXPECT_GT(clip_test_psnr(picture, pixels.data(), w, h), 30.0);
    // Row 0 of the block is the bright bottom band, the last row the dark top band; the middle
    // pixel's blue byte comes first.
    EXPECT_GT(pixels[0], 200);
    // The bands are 235 and 16 in the source, so the limits of 200 and 50 leave room for coding
    // loss.
    EXPECT_LT(pixels[(h - 1) * w * 4], 50);
    // Column 2 of block row 16 is picture row 32 - 1 - 16 = 15. In frame 0 the bar covers columns
    // 0 to 7 there, so the source pixel is red 230, green 200, blue 40, and swapped channels would
    // miss the tolerance of 12 by far.
    const std::uint8_t* middle = &pixels[(h / 2 * w + 2) * 4];
    const std::uint8_t* source = &picture[((h - 1 - h / 2) * w + 2) * 3];
    EXPECT_NEAR(middle[0], source[2], 12);
    EXPECT_NEAR(middle[1], source[1], 12);
    EXPECT_NEAR(middle[2], source[0], 12);
}

}  // namespace
