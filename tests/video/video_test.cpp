// Clip files: opening, the frame for a time, forward decoding with wrap-around, damaged frames
// and the texture upload (on a texture-only device).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <sys/resource.h>

#include "clip_fixtures.h"
#include "support/fake_device.h"
#include "video/decoder/decoder.h"
#include "video/video.h"

namespace {

constexpr int W = 64;
constexpr int H = 48;

// Records which frame each decode call was given (by where the file stood after reading it) and
// can refuse a chosen frame as the decoder would.
struct DecodeLog {
    const VideoClip* clip = nullptr;
    std::map<std::uint32_t, int> frame_by_end;
    std::vector<int> frames;
    std::vector<std::int32_t> lengths;
    int refuse = -1;
};
DecodeLog* decode_log;

int recording_decoder(std::int32_t handle, std::int32_t operation, void* first, void* second)
{
    if (operation == DECODER_DECODE && decode_log && decode_log->clip) {
        auto found = decode_log->frame_by_end.find(decode_log->clip->file->pos);
        int frame = found == decode_log->frame_by_end.end() ? -1 : found->second;
        decode_log->frames.push_back(frame);
        decode_log->lengths.push_back(static_cast<const FrameRequest*>(first)->length);
        if (frame >= 0 && frame == decode_log->refuse)
            return DECODER_ERROR_BITSTREAM;
    }
    return video_decoder(handle, operation, first, second);
}

class VideoTest : public testing::Test {
protected:
    void SetUp() override
    {
        video_init();
        video_decoder_entry = recording_decoder;
        decode_log = &log;
    }
    void TearDown() override
    {
        for (VideoClip* clip : opened) {
            clip->texture->Release();
            video_end_decoder(clip);
            video_close(clip);
        }
        decode_log = nullptr;
        video_decoder_entry = video_decoder;
    }
    VideoClip* open(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        scratch.write(name, bytes);
        VideoClip* clip = video_open(&device, name.c_str());
        if (clip)
            opened.push_back(clip);
        return clip;
    }
    // Opens a clip and has the log name its frames.
    VideoClip* open_logged(const std::vector<std::uint8_t>& bytes)
    {
        VideoClip* clip = open("clip.kpg", bytes);
        if (!clip)
            return nullptr;
        log.clip = clip;
        int index = 0;
        for (const ClipFrameSpan& span : clip_test_frames(bytes))
            log.frame_by_end[static_cast<std::uint32_t>(span.offset + 4 + span.length)] = index++;
        return clip;
    }
    std::vector<int> take_frames()
    {
        std::vector<int> frames = log.frames;
        log.frames.clear();
        log.lengths.clear();
        return frames;
    }

    ClipScratch scratch;
    fake::Device device;
    DecodeLog log;
    std::vector<VideoClip*> opened;
};

const std::vector<std::uint8_t>& ten_frames()
{
    static const std::vector<std::uint8_t> clip = clip_test_clip(W, H, 10, 25.0f, 5);
    return clip;
}

std::vector<std::uint8_t> with_header(std::int32_t width, std::int32_t height, std::int32_t count, float fps)
{
    return clip_test_build(width, height, count, fps, clip_test_records(ten_frames()));
}

TEST_F(VideoTest, OpenReadsTheHeaderAndMakesAMipmappedTexture)
{
    VideoClip* clip = open("clip.kpg", ten_frames());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->width, W);
    EXPECT_EQ(clip->height, H);
    EXPECT_EQ(clip->frame_count, 10);
    EXPECT_EQ(clip->fps, 25.0f);
    EXPECT_EQ(clip->first_frame, 24u);
    EXPECT_EQ(clip->frame, -1);
    EXPECT_EQ(clip->decoder, 1);
    ASSERT_NE(clip->pixels, nullptr);
    fake::Texture* texture = device.last_texture();
    ASSERT_EQ(clip->texture, texture);
    EXPECT_EQ(texture->width, static_cast<UINT>(W));
    EXPECT_EQ(texture->height, static_cast<UINT>(H));
    EXPECT_EQ(texture->levels, 0u);
    EXPECT_EQ(texture->usage, D3DUSAGE_AUTOGENMIPMAP);
    EXPECT_EQ(texture->format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(texture->pool, D3DPOOL_MANAGED);
}

TEST_F(VideoTest, RefusesAWrongMagicInAnyByteAndMissingOrShortFiles)
{
    ASSERT_NE(open("good.kpg", ten_frames()), nullptr);
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> bytes = ten_frames();
        bytes[static_cast<std::size_t>(i)] ^= 0x20;
        EXPECT_EQ(open("bad.kpg", bytes), nullptr) << "byte " << i;
    }
    EXPECT_EQ(video_open(&device, "missing.kpg"), nullptr);
    EXPECT_EQ(open("short.kpg", {'T', 'U', 'R', 'B', 'O'}), nullptr);
    EXPECT_EQ(open("empty.kpg", {}), nullptr);
}

TEST_F(VideoTest, RefusesHeadersWithoutAPictureSizeFramesOrRate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t width, height, count;
        float fps;
    } cases[] = {
        {0, H, 10, 25}, {W, 0, 10, 25}, {-64, H, 10, 25}, {8192, H, 10, 25}, {W, 1 << 30, 10, 25}, {W, H, 0, 25},
        {W, H, -3, 25}, {W, H, 10, 0},  {W, H, 10, -25},  {W, H, 10, nan},   {W, H, 10, inf},      {W, H, 10, 1e-44f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open("bad.kpg", with_header(c.width, c.height, c.count, c.fps)), nullptr)
            << c.width << "x" << c.height << " " << c.count << " frames at " << c.fps;
    // The header alone, cut off after the magic: every field reads as zero.
    EXPECT_EQ(open("cut.kpg", {'T', 'U', 'R', 'B', 'O', 'M', 'P', 'G', 64, 0}), nullptr);
}

TEST_F(VideoTest, HandlesStartAtOneAndCountOpenedClipsOnly)
{
    VideoClip* first = open("a.kpg", ten_frames());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->decoder, 1);
    EXPECT_EQ(open("bad.kpg", with_header(0, H, 10, 25)), nullptr);  // the decoder refuses
    device.refuse_textures = true;
    EXPECT_EQ(open("b.kpg", ten_frames()), nullptr);
    device.refuse_textures = false;
    VideoClip* second = open("b.kpg", ten_frames());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->decoder, 2);
    // Both decode on their own instance.
    EXPECT_EQ(video_seek(first, first->pixels, 0.2f), 1);
    EXPECT_EQ(video_seek(second, second->pixels, 0.0f), 1);
    EXPECT_EQ(std::memcmp(first->pixels, second->pixels, W * H * 4) == 0, false);
}

TEST_F(VideoTest, TenFramesAtTwentyFiveDecodeForwardAndWrap)
{
    VideoClip* clip = open_logged(ten_frames());
    ASSERT_NE(clip, nullptr);
    fake::Texture* texture = device.last_texture();
    struct Step {
        float t;
        int frame;                 // frame afterwards
        std::vector<int> decoded;  // in order; an upload follows when not empty
    } steps[] = {
        {0.0f, 0, {0}},
        {0.45f, 1, {1}},  // fmod(0.45, 0.4) × 25 = 1.25
        {0.45f, 1, {}},   // same target: nothing decoded, nothing uploaded
        {0.34f, 8, {2, 3, 4, 5, 6, 7, 8}},
        {0.1f, 2, {9, 0, 1, 2}},  // through the end and over from the first frame
        {0.9f, 2, {}},            // the same frame one loop later
        {0.399f, 9, {3, 4, 5, 6, 7, 8, 9}},
        {0.4f, 0, {0}},
        {-0.02f, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // before the start: counted back from the end
        {std::numeric_limits<float>::quiet_NaN(), 9, {}},
        {std::numeric_limits<float>::infinity(), 9, {}},
    };
    int uploads = 0;
    for (const Step& step : steps) {
        video_update(clip, step.t);
        EXPECT_EQ(clip->frame, step.frame) << "t = " << step.t;
        EXPECT_EQ(take_frames(), step.decoded) << "t = " << step.t;
        uploads += step.decoded.empty() ? 0 : 1;
        EXPECT_EQ(texture->locks, uploads) << "t = " << step.t;
        EXPECT_EQ(texture->mip_builds, uploads) << "t = " << step.t;
    }
}

TEST_F(VideoTest, AHeldClipUploadsWhatItHoldsAndDoesNotMove)
{
    VideoClip* clip = open_logged(ten_frames());
    ASSERT_NE(clip, nullptr);
    fake::Texture* texture = device.last_texture();
    video_update(clip, 0.13f);
    ASSERT_EQ(clip->frame, 3);
    take_frames();
    video_hold(true);
    for (float t : {0.2f, 0.05f, 0.13f}) {
        video_update(clip, t);
        EXPECT_EQ(clip->frame, 3) << "t = " << t;
        EXPECT_TRUE(take_frames().empty()) << "t = " << t;
    }
    video_hold(false);
    // The picture held was uploaded each time; the file did not move either.
    EXPECT_EQ(texture->locks, 4);
    EXPECT_EQ(texture->mip_builds, 4);
    video_update(clip, 0.2f);
    EXPECT_EQ(take_frames(), (std::vector<int>{4, 5}));
}

TEST_F(VideoTest, GoingBackRereadsFromOffsetTwentyFour)
{
    VideoClip* clip = open_logged(ten_frames());
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(video_seek(clip, clip->pixels, 8.5f / 25), 1);
    take_frames();
    // After frame 9 the file stands at its end; frame 0 can only be read from offset 24 on.
    EXPECT_EQ(clip->file->pos, clip_test_frames(ten_frames())[9].offset);
    EXPECT_EQ(video_seek(clip, clip->pixels, 2.5f / 25), 1);
    EXPECT_EQ(take_frames(), (std::vector<int>{9, 0, 1, 2}));
    EXPECT_EQ(clip->file->pos, clip_test_frames(ten_frames())[3].offset);
}

TEST_F(VideoTest, UploadCopiesRowsAtThePitchBottomRowFirst)
{
    VideoClip* clip = open("clip.kpg", ten_frames());
    ASSERT_NE(clip, nullptr);
    fake::Texture* texture = device.last_texture();
    video_update(clip, 0.0f);
    ASSERT_EQ(texture->locks, 1);
    EXPECT_EQ(texture->unlocks, 1);
    EXPECT_EQ(texture->mip_builds, 1);
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(std::memcmp(texture->row(static_cast<UINT>(y)), clip->pixels + y * W * 4, W * 4), 0) << "row " << y;
        EXPECT_EQ(texture->row(static_cast<UINT>(y))[W * 4], 0xEE) << "pitch padding of row " << y;
    }
    // The test picture is bright at the bottom and dark at the top.
    const std::uint8_t* first = texture->row(0);
    const std::uint8_t* last = texture->row(H - 1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(first[c], 200) << "channel " << c;
        EXPECT_LT(last[c], 50) << "channel " << c;
    }
}

TEST_F(VideoTest, AFailedLockPrintsDilldallAndTheNextFrameUploads)
{
    VideoClip* clip = open("clip.kpg", ten_frames());
    ASSERT_NE(clip, nullptr);
    fake::Texture* texture = device.last_texture();
    texture->refuse_lock = true;
    testing::internal::CaptureStdout();
    video_update(clip, 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dilldall\n");
    EXPECT_EQ(clip->frame, 0);
    EXPECT_EQ(texture->mip_builds, 0);
    texture->refuse_lock = false;
    video_update(clip, 0.0f);  // the same frame is not uploaded again
    EXPECT_EQ(texture->locks, 0);
    video_update(clip, 0.05f);
    EXPECT_EQ(texture->locks, 1);
    EXPECT_EQ(texture->mip_builds, 1);
}

TEST_F(VideoTest, DecodedFramesMatchTheirPictures)
{
    VideoClip* clip = open("clip.kpg", ten_frames());
    ASSERT_NE(clip, nullptr);
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(video_seek(clip, clip->pixels, (k + 0.5f) / 25), 1);
        double own = clip_test_psnr(clip_test_picture(W, H, k), clip->pixels, W, H);
        double other = clip_test_psnr(clip_test_picture(W, H, (k + 5) % 10), clip->pixels, W, H);
        EXPECT_GT(own, 30.0) << "frame " << k;
        EXPECT_LT(other, own - 6.0) << "frame " << k << " looks like frame " << (k + 5) % 10;
    }
}

// Clips from other encoders: B-frames that the decoder holds back until the next reference
// arrives, and packed B-frames (two planes in one frame, then a placeholder that is not coded).
struct EncoderCase {
    const char* name;
    const char* encoder;
    int max_b_frames;
    bool flushes;   // the encoder hands out every picture at its end
    bool b_planes;  // the clip holds B planes
    bool packed;    // and packs some into the frame of a P plane, with a placeholder after it
};

// Coding types of the video object planes in one frame (0 I, 1 P, 2 B, 3 S).
std::vector<int> plane_types(const std::vector<std::uint8_t>& frame)
{
    std::vector<int> types;
    for (std::size_t i = 0; i + 4 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6)
            types.push_back(frame[i + 4] >> 6);
    return types;
}

void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.name; }

class VideoEncoderTest : public VideoTest, public testing::WithParamInterface<EncoderCase> {
protected:
    // The picture the texture shows, by the test picture it is closest to; -1 for none.
    int shown(const fake::Texture* texture, int count)
    {
        if (texture->locks == 0)  // never uploaded
            return -1;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            std::memcpy(&block[static_cast<std::size_t>(y) * W * 4], texture->row(static_cast<UINT>(y)), W * 4);
        int best = -1;
        double best_psnr = 30.0;
        for (int k = 0; k < count; ++k) {
            double psnr = clip_test_psnr(clip_test_picture(W, H, k), block.data(), W, H);
            if (psnr > best_psnr) {
                best = k;
                best_psnr = psnr;
            }
        }
        return best;
    }
};

TEST_P(VideoEncoderTest, EveryPictureLandsInOrderOverTwoLoops)
{
    const EncoderCase& c = GetParam();
    constexpr int pictures = 14;
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_THROW(bytes = clip_test_clip(W, H, pictures, 25.0f, 7, c.encoder, true, c.max_b_frames));
    // libxvid cannot be flushed and keeps the last pictures back: its clip is shorter.
    const int count = static_cast<int>(clip_test_frames(bytes).size());
    ASSERT_GE(count, pictures - 2);
    bool b_planes = false, packed = false;
    for (const ClipRecord& record : clip_test_records(bytes)) {
        std::vector<int> types = plane_types(record.bytes);
        b_planes |= std::count(types.begin(), types.end(), 2) > 0;
        packed |= types.size() == 2;
    }
    ASSERT_EQ(b_planes, c.b_planes);
    ASSERT_EQ(packed, c.packed);
    VideoClip* clip = open("clip.kpg", bytes);
    ASSERT_NE(clip, nullptr);
    fake::Texture* texture = device.last_texture();

    std::vector<int> seen;  // the picture shown after each frame of both loops
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < count; ++k) {
            int locks = texture->locks;
            testing::internal::CaptureStdout();
            video_update(clip, (pass * count + k + 0.5f) / 25);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "pass " << pass << " frame " << k;
            EXPECT_EQ(clip->frame, k);
            EXPECT_EQ(texture->locks, locks + 1) << "pass " << pass << " frame " << k;
            seen.push_back(shown(texture, pictures));
        }
    }
    // The clip's pictures in the order they came in the first loop: each once, in order, and
    // all of them (an encoder that can be flushed puts every picture into the clip).
    // With the decoder one picture behind, the last comes with the loop back.
    std::vector<int> pictures_of_clip;
    for (int i = 0; i <= count && pictures_of_clip.size() < static_cast<std::size_t>(count); ++i)
        if (seen[i] >= 0 && (pictures_of_clip.empty() || pictures_of_clip.back() != seen[i]))
            pictures_of_clip.push_back(seen[i]);
    ASSERT_EQ(pictures_of_clip.size(), static_cast<std::size_t>(count)) << testing::PrintToString(seen);
    for (int k = 1; k < count; ++k)
        EXPECT_GT(pictures_of_clip[k], pictures_of_clip[k - 1]) << testing::PrintToString(seen);
    if (c.flushes) {
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(pictures_of_clip[k], k);
    }
    // Frame k shows the clip's picture k, or picture k - 1 while the decoder holds picture k
    // back; only the very first frame may have no picture yet.
    for (int i = 0; i < 2 * count; ++i) {
        int k = i % count;
        int now = pictures_of_clip[k];
        int before = k > 0 ? pictures_of_clip[k - 1] : i > 0 ? pictures_of_clip[count - 1] : -1;
        EXPECT_TRUE(seen[i] == now || seen[i] == before)
            << "frame " << k << " of loop " << i / count << " shows picture " << seen[i] << "; "
            << testing::PrintToString(seen);
    }
}

// A rewind (a seek) from the middle of the clip shows, frame for frame, what the
// clip shows when it is played from its opening: nothing the decoder held back
// from before the rewind comes out after it.
TEST_P(VideoEncoderTest, ARewindShowsWhatAFreshStartShows)
{
    const EncoderCase& c = GetParam();
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_THROW(bytes = clip_test_clip(W, H, 14, 25.0f, 7, c.encoder, true, c.max_b_frames));
    VideoClip* played = open("played.kpg", bytes);
    VideoClip* fresh = open("fresh.kpg", bytes);
    ASSERT_TRUE(played && fresh);
    fake::Texture* played_texture = static_cast<fake::Texture*>(played->texture);
    fake::Texture* fresh_texture = static_cast<fake::Texture*>(fresh->texture);
    for (int k = 0; k < 9; ++k)
        video_update(played, (k + 0.5f) / 25);
    video_rewind(played);
    for (int k = 0; k < 4; ++k) {
        video_update(played, (k + 0.5f) / 25);
        video_update(fresh, (k + 0.5f) / 25);
        ASSERT_EQ(played->frame, fresh->frame);
        for (int y = 0; y < H; ++y)
            ASSERT_EQ(std::memcmp(played_texture->row(static_cast<UINT>(y)), fresh_texture->row(static_cast<UINT>(y)),
                                  static_cast<std::size_t>(W) * 4),
                      0)
                << "frame " << k << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoEncoderTest,
                         testing::Values(EncoderCase{"mpeg4_without_b_frames", "mpeg4", 0, true, false, false},
                                         EncoderCase{"mpeg4_two_b_frames", "mpeg4", 2, true, true, false},
                                         EncoderCase{"xvid_b_frames", "libxvid", 2, false, true, true}),
                         [](const testing::TestParamInfo<EncoderCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Walks frame by frame through a damaged clip and once more into the next loop.
// A 16x16 clip whose frame declares a picture of 6584x6148: the decoder refuses the picture
// size before it decodes anything, instead of decoding 40 megapixels (seconds and 60 MB per frame)
// and then finding the size wrong.
TEST_F(VideoTest, AFrameDeclaringAHugePictureIsRefusedBeforeDecoding)
{
    static const std::uint8_t clip_bytes[] = {
        0x54, 0x55, 0x52, 0x42, 0x4f, 0x4d, 0x50, 0x47, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xc8, 0x41, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3b, 0x00, 0x01, 0x20,
        0x00, 0xc4, 0x8d, 0x88, 0x00, 0xcd, 0x00, 0x84, 0x02, 0x14, 0x63, 0x00, 0x00, 0x01, 0xb3, 0x00, 0x10, 0x07,
        0x00, 0x00, 0x01, 0xb6, 0x10, 0x61, 0x0d, 0x85, 0x5d, 0x6c, 0x60, 0x0e, 0x0c, 0x83, 0x32, 0x82, 0x33, 0x1a,
        0xd8, 0x3d, 0x54, 0x00, 0x70, 0x31, 0x22, 0x18, 0x6b, 0x60, 0xf5, 0x50, 0x01, 0x13, 0xc4, 0x88, 0xc6, 0xb6,
        0x0b, 0x08, 0x0e, 0x36, 0x0e, 0x25, 0x79, 0x98, 0xc0, 0x38, 0x30, 0xb6, 0x20, 0xf0, 0x10, 0xf0, 0x8b, 0x40,
        0x99, 0x9d, 0x38, 0x05, 0x3f, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20,
        0x00, 0xc4, 0x8d, 0x88, 0x7a, 0x00, 0xcd, 0xc3, 0x00, 0x84, 0x02, 0x14, 0x63, 0x00, 0x00, 0x01, 0xb3, 0x00,
        0x10, 0x07, 0x00, 0x00, 0x01, 0xb6, 0x11, 0x61, 0x0d, 0x85, 0xad, 0x94, 0x11, 0x6d, 0x70, 0x65, 0xaf, 0xad,
        0x83, 0xd5, 0x40, 0x18, 0x80, 0xe0, 0xf4, 0x33, 0x04, 0x91, 0xe4, 0xa0, 0x14,
    };
    VideoClip* clip = open("huge.kpg", std::vector<std::uint8_t>(std::begin(clip_bytes), std::end(clip_bytes)));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->width, 16);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k)
        video_update(clip, (k + 0.5f) / 25);
    std::string said = testing::internal::GetCapturedStdout();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NE(said.find("jalla-error"), std::string::npos);
    // ru_maxrss is in kilobytes; each test runs in a process of its own.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

struct DamageCase {
    const char* name;
    int refuse;  // frame the decoder refuses, -1 none
    void (*damage)(std::vector<ClipRecord>& records, std::int32_t& count);
    std::vector<int> refused;  // frames that must fail, in clip order
    int tail = 0;              // zero bytes added after the last record
};

class VideoDamageTest : public VideoTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(VideoDamageTest, DamagedFramesFailAloneWithJallaError)
{
    const DamageCase& c = GetParam();
    std::vector<ClipRecord> records = clip_test_records(ten_frames());
    std::int32_t count = 10;
    if (c.damage)
        c.damage(records, count);
    std::vector<std::uint8_t> bytes = clip_test_build(W, H, count, 25.0f, records);
    bytes.resize(bytes.size() + static_cast<std::size_t>(c.tail), 0);
    VideoClip* clip = open("damaged.kpg", bytes);
    ASSERT_NE(clip, nullptr);
    log.clip = clip;
    log.refuse = c.refuse;
    std::size_t at = 24;
    for (int i = 0; i < count && at + 4 <= bytes.size(); ++i) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + at, 4);
        if (length > bytes.size() - at - 4)
            break;
        log.frame_by_end[static_cast<std::uint32_t>(at + 4 + length)] = i;
        at += 4 + length;
    }
    fake::Texture* texture = device.last_texture();
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> refused;
        for (int k = 0; k < count; ++k) {
            int locks = texture->locks;
            testing::internal::CaptureStdout();
            video_update(clip, (k + 0.5f) / 25);
            std::string said = testing::internal::GetCapturedStdout();
            EXPECT_EQ(clip->frame, k) << "pass " << pass;
            bool failed = texture->locks == locks;
            EXPECT_EQ(said, failed ? "jalla-error\n" : "") << "frame " << k;
            if (failed)
                refused.push_back(k);
        }
        EXPECT_EQ(refused, c.refused) << "pass " << pass;
    }
    // Every frame the reader handed over was whole and within the frame buffer.
    for (std::int32_t length : log.lengths)
        EXPECT_LE(static_cast<std::uint32_t>(length), VIDEO_FRAME_BUFFER_SIZE);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, VideoDamageTest,
    testing::Values(
        DamageCase{"intact", -1, nullptr, {}}, DamageCase{"decoder_refuses", 3, nullptr, {3}},
        DamageCase{"not_video",
                   -1,
                   [](std::vector<ClipRecord>& r, std::int32_t&) {
                       r[3] = {32, std::vector<std::uint8_t>(32, 0xFF)};
                   },
                   {3}},
        DamageCase{"empty",
                   -1,
                   [](std::vector<ClipRecord>& r, std::int32_t&) {
                       r[6] = {0, {}};
                   },
                   {6}},
        DamageCase{"longer_than_the_buffer",
                   -1,
                   [](std::vector<ClipRecord>& r, std::int32_t&) {
                       r[3].bytes.resize(VIDEO_FRAME_BUFFER_SIZE + 1, 0);
                       r[3].length = VIDEO_FRAME_BUFFER_SIZE + 1;
                   },
                   {3}},
        DamageCase{"as_long_as_the_buffer",
                   -1,
                   [](std::vector<ClipRecord>& r, std::int32_t&) {
                       r[3].bytes.resize(VIDEO_FRAME_BUFFER_SIZE, 0);
                       r[3].length = VIDEO_FRAME_BUFFER_SIZE;
                   },
                   {}},
        DamageCase{
            "cut_off_by_the_end", -1, [](std::vector<ClipRecord>& r, std::int32_t&) { r[9].length += 100; }, {9}},
        DamageCase{"length_beyond_everything",
                   -1,
                   [](std::vector<ClipRecord>& r, std::int32_t&) { r[9].length = 0x7FFFFFFF; },
                   {9}},
        DamageCase{"negative_length", -1, [](std::vector<ClipRecord>& r, std::int32_t&) { r[9].length = -8; }, {9}},
        DamageCase{"frame_missing", -1, [](std::vector<ClipRecord>&, std::int32_t& count) { count = 11; }, {10}},
        DamageCase{"length_field_cut", -1, [](std::vector<ClipRecord>&, std::int32_t& count) { count = 11; }, {10}, 2}),
    [](const testing::TestParamInfo<DamageCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
