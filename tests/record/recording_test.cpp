// Whole recordings of a miniature show through the real program.
#include <gtest/gtest.h>

#include <png.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "mini_content.h"
#include "run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;
// One picture in a --raw file: 640 × 480 pixels of four bytes, 1228800 bytes. The tests find
// picture n at n × kFrameBytes, so this serves only recordings drawn at that size.
constexpr std::size_t kFrameBytes = 640 * 480 * 4;

// Gives an empty vector when the file can't be opened, so the tests assert the size of raw
// pictures before they step into them by offset.
Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 16-bit stereo PCM of an Ogg Vorbis file, decoded on its own.
std::vector<std::int16_t> decode_music(const std::string& path)
{
    std::vector<std::int16_t> pcm;
    OggVorbis_File vf;
    // A failed open leaves nothing to clear. The callers' ASSERT_GE on the length turns the empty
    // result into a test failure.
    if (ov_fopen(path.c_str(), &vf) != 0)
        return pcm;
    char buffer[8192];
    int section = 0;
    for (;;) {
        // Asks for little-endian (0), two-byte (2), signed (1) samples, the layout in which the
        // --pcm files are compared. A call may return less than the buffer holds; zero is the end
        // of the stream and a negative value an error.
        long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section);
        if (n <= 0)
            break;
        const auto* s = reinterpret_cast<const std::int16_t*>(buffer);
        // n counts bytes, so n / 2 is the number of 16-bit samples: 4096 bytes are 2048 samples,
        // or 1024 left-right pairs.
        pcm.insert(pcm.end(), s, s + n / 2);
    }
    ov_clear(&vf);
    return pcm;
}

// The first sound track of a movie, decoded to interleaved stereo floats.
std::vector<float> decode_movie_sound(const std::string& path)
{
    std::vector<float> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return out;
    // Reads some packets ahead to fill in parameters the header may leave out. They stay buffered,
    // so the loop below still gets them.
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, format->streams[index]->codecpar);
        avcodec_open2(c, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Takes the frames the decoder has ready, since one packet can give none or several.
        // Samples are read as one float plane per channel and woven into left, right, left, right;
        // a decoder with interleaved or integer output would need another reading here.
        auto drain = [&] {
            while (avcodec_receive_frame(c, frame) == 0) {
                for (int i = 0; i < frame->nb_samples; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out.push_back(reinterpret_cast<const float*>(frame->data[ch])[i]);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(c, packet) >= 0)
                drain();
            // av_read_frame hands out a new reference with each packet, so packets of other
            // streams are released here too.
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input is over, and the last drain collects what
        // it was still holding. Without this the end of the sound could be missing.
        avcodec_send_packet(c, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&c);
    }
    avformat_close_input(&format);
    return out;
}

// Counts packets of the video track instead of decoding them, which relies on the container
// storing one picture per packet. Returns -1, with *duration untouched, when the file can't be
// opened.
int count_video_frames(const std::string& path, double* duration)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int frames = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        frames += packet->stream_index == index;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The stream belongs to format, so its duration is worked out before the close below. It is
    // counted in units of time_base: 10240 units of 1/10240 s make 1.0 s.
    AVStream* stream = format->streams[index];
    *duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    avformat_close_input(&format);
    return frames;
}

// RGB rows of a PNG file.
Bytes read_png_rgb(const std::string& path, int* width, int* height)
{
    Bytes rgb;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // On this failure width and height keep the caller's values; the tests start them at 0, so a
    // check of the sides or of the byte count fails.
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return rgb;
    // Set after the header is read and before the size is taken: libpng converts the stored
    // picture to this format, and PNG_IMAGE_SIZE depends on it, three bytes a pixel here.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    // The row stride 0 means rows without gaps, as the comparisons by offset expect. If the pixels
    // can't be decoded the result is empty, although width and height are still set from the
    // header.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

// Puts one raw picture in the byte order of read_png_rgb. The caller must have checked that raw
// holds at least index + 1 pictures.
Bytes rgb_of_raw_frame(const Bytes& raw, std::size_t index)
{
    Bytes rgb;
    const unsigned char* p = raw.data() + index * kFrameBytes;
    for (std::size_t i = 0; i < 640 * 480; ++i) {
        // Raw pixels lie as blue, green, red and a fourth byte; offsets 2, 1, 0 turn them to red,
        // green, blue and drop the fourth.
        rgb.push_back(p[i * 4 + 2]);
        rgb.push_back(p[i * 4 + 1]);
        rgb.push_back(p[i * 4 + 0]);
    }
    return rgb;
}

// One recording set shared by the tests: the show recorded twice from 0.5 s
// to 1.5 s at 20 frames per second, and three stills.
class Recording : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the three program runs are paid for once
    // and the tests just read the files they left.
    static void SetUpTestSuite()
    {
        dir = new std::string(fresh_directory("skumring-record-test"));
        MiniFiles files = mini_content();
        ASSERT_TRUE(write_bytes(*dir + "/data.dat", mini_archive(files)));
        ASSERT_TRUE(write_bytes(*dir + "/music.ogg", files.at("ziruzovararorod.ogg")));
        const std::string program = build_program("skumring-record");
        // Both runs get the same options and differ in file names alone, so a difference in
        // contents comes from the recording itself. "a" lands in runs[0] and "b" in runs[1].
        for (const char* name : {"a", "b"}) {
            std::string stem = *dir + "/" + name;
            runs[name[0] - 'a'] =
                new ProgramRun(run_program(program,
                                           {stem + ".mp4", "--fps", "20", "--from", "0.5", "--to", "1.5", "--raw",
                                            stem + ".raw", "--pcm", stem + ".pcm", "--quiet"},
                                           *dir, 1.0, 120));
        }
        // The times are given out of order; the tests expect the pictures in c.raw by rising time:
        // 0.55, 0.75, 1.0333.
        runs[2] = new ProgramRun(run_program(
            program,
            {"--frames", *dir + "/stills", "--at", "0.75,0.55,1.0333", "--fps", "20", "--raw", *dir + "/c.raw"}, *dir,
            1.0, 120));
    }
    static void TearDownTestSuite()
    {
        // By reference, so that the array's own entries become null. Deleting a null entry does
        // nothing, which covers a set-up that stopped at a failed assert.
        for (ProgramRun*& run : runs) {
            delete run;
            run = nullptr;
        }
        delete dir;
        dir = nullptr;
    }
    static std::string* dir;
    static ProgramRun* runs[3];
};

std::string* Recording::dir = nullptr;
ProgramRun* Recording::runs[3] = {};

TEST_F(Recording, TwoRecordingsOfTheSameFramesAreIdentical)
{
    for (ProgramRun* run : {runs[0], runs[1]})
        ASSERT_EQ(run->exit_code, 0) << run->err;
    Bytes a = read_file(*dir + "/a.raw"), b = read_file(*dir + "/b.raw");
    // 20 × 1228800 is 24576000 bytes. Asserted first, because the memcmp below reads the last
    // picture at 19 × kFrameBytes.
    ASSERT_EQ(a.size(), 20 * kFrameBytes);  // frames 10 to 29 of the 20 fps grid
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(read_file(*dir + "/a.pcm") == read_file(*dir + "/b.pcm"));
    // Equal movie files ask for more than equal pictures: encoder and container must not write
    // anything that changes from run to run, such as a time of creation.
    EXPECT_TRUE(read_file(*dir + "/a.mp4") == read_file(*dir + "/b.mp4"));
    // The range is not one still picture: the comparison can tell frames apart.
    EXPECT_NE(std::memcmp(a.data(), a.data() + 19 * kFrameBytes, kFrameBytes), 0);

    double duration = 0;
    EXPECT_EQ(count_video_frames(*dir + "/a.mp4", &duration), 20);
    // 20 frames of 1/20 s last 1.0 s. The last frame's own length has to be counted, or the result
    // would be 0.95.
    EXPECT_NEAR(duration, 1.0, 1e-9);
}

// A still is asked for by the time it is drawn at, which is music time plus 0.05 s. So 0.55 is
// music 0.5, and 0.5 × 20 is grid frame 10; 0.75 gives 0.7 × 20 = 14; 1.0333 gives about 19.67, no
// whole frame.
TEST_F(Recording, StillsAreTheMovieFramesOfTheirTime)
{
    ASSERT_EQ(runs[0]->exit_code, 0) << runs[0]->err;
    ASSERT_EQ(runs[2]->exit_code, 0) << runs[2]->err;
    Bytes movie = read_file(*dir + "/a.raw");
    Bytes stills = read_file(*dir + "/c.raw");
    ASSERT_EQ(movie.size(), 20 * kFrameBytes);
    ASSERT_EQ(stills.size(), 3 * kFrameBytes);
    // 0.55 and 0.75 are grid frames 10 and 14 (movie frames 0 and 4); 1.0333
    // lies between grid frames and is drawn on its own, after them.
    EXPECT_EQ(std::memcmp(stills.data(), movie.data(), kFrameBytes), 0);
    EXPECT_EQ(std::memcmp(stills.data() + kFrameBytes, movie.data() + 4 * kFrameBytes, kFrameBytes), 0);
    // Two times must give two pictures; otherwise a show that stood still would pass both
    // comparisons above.
    EXPECT_NE(std::memcmp(stills.data(), stills.data() + kFrameBytes, kFrameBytes), 0);

    // File names carry the time with three decimals, so 1.0333 becomes 1.033. The number beside
    // each name is the picture's place in c.raw.
    const std::pair<const char*, std::size_t> files[] = {{"0.550.png", 0}, {"0.750.png", 1}, {"1.033.png", 2}};
    for (const auto& [name, index] : files) {
        int width = 0, height = 0;
        Bytes rgb = read_png_rgb(*dir + "/stills/" + name, &width, &height);
        ASSERT_EQ(width, 640) << name;
        ASSERT_EQ(height, 480) << name;
        EXPECT_TRUE(rgb == rgb_of_raw_frame(stills, index)) << name;
    }
}

TEST_F(Recording, SoundIsTheMusicFromTheFirstFrameOn)
{
    ASSERT_EQ(runs[0]->exit_code, 0) << runs[0]->err;
    std::vector<std::int16_t> music = decode_music(*dir + "/music.ogg");
    // 1.5 s of music are 66150 stereo pairs. That covers both comparisons below: the exact one
    // ends at pair 66150, the one with the movie's sound at 64050.
    ASSERT_GE(music.size(), 2u * 66150);
    // Exactly the samples of 0.5 s to 1.5 s of the music.
    Bytes pcm = read_file(*dir + "/a.pcm");
    ASSERT_EQ(pcm.size(), 44100u * 4);
    // music counts samples, not bytes: 0.5 s is pair 22050, which begins at sample 44100.
    EXPECT_EQ(std::memcmp(pcm.data(), music.data() + 2 * 22050, pcm.size()), 0);

    // The AAC track decodes to the same sound, best matched without shifting.
    std::vector<float> sound = decode_movie_sound(*dir + "/a.mp4");
    ASSERT_GE(sound.size(), 2u * 44100);
    // AAC codes sound in blocks of 1024 pairs and pads the last one. 44100 pairs fill 43 blocks
    // and part of a 44th, so 45056 can come back, within the limit of 45124.
    EXPECT_LE(sound.size(), 2u * (44100 + 1024));
    // Signal-to-noise ratio in decibels between the music and the movie's sound read lag pairs
    // later. The closer the match, the higher the value, so the best lag shows how far the sound
    // is displaced.
    auto error_at = [&](int lag) {
        double signal = 0, error = 0;
        // Leaving out both ends keeps the start and finish of the coded sound out of the measure
        // and the indexes in range: with lags from -32 to 32 the pairs read run from 1968 to
        // 42031, below 44100.
        for (int i = 2000; i < 42000; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                double reference = music[2 * (22050 + i) + ch] / 32768.0;
                double got = sound[2 * (i + lag) + ch];
                signal += reference * reference;
                error += (got - reference) * (got - reference);
            }
        }
        // The floor of 1e-20 keeps a perfect match from dividing by zero.
        return 10 * std::log10(signal / std::max(error, 1e-20));
    };
    double at_zero = error_at(0);
    // 20 dB means an error with less than a hundredth of the music's energy. AAC is lossy, so an
    // exact match can't be asked for.
    EXPECT_GT(at_zero, 20.0);
    for (int lag = 1; lag <= 32; ++lag) {
        // 3 dB is about twice the error energy. The margin is asked for even at a shift of one
        // pair, about 23 µs.
        EXPECT_GT(at_zero, error_at(lag) + 3) << lag;
        EXPECT_GT(at_zero, error_at(-lag) + 3) << -lag;
    }
}

// What a movie's container says about its streams, read by libavformat.
struct StreamFacts {
    // The defaults name no codec, so a movie that can't be opened fails the expectations about it.
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int video_profile = 0, audio_profile = 0;
    std::string pixel_format, sample_format;
    int width = 0, height = 0, sample_rate = 0;
    AVRational frame_rate = {0, 1};
    int frames = 0;
};

// Opens the movie twice: once for the parameters of its streams, then through count_video_frames,
// which has to read the packets to count them. With several streams of a kind the last one wins.
StreamFacts stream_facts(const std::string& path)
{
    StreamFacts f;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return f;
    avformat_find_stream_info(format, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            f.video = p->codec_id;
            f.video_profile = p->profile;
            // FFmpeg returns null for a format it doesn't know, and a std::string may not be built
            // from null.
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
            f.pixel_format = name ? name : "";
            f.width = p->width;
            f.height = p->height;
            f.frame_rate = format->streams[i]->avg_frame_rate;
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            f.audio = p->codec_id;
            f.audio_profile = p->profile;
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(p->format));
            f.sample_format = name ? name : "";
            f.sample_rate = p->sample_rate;
        }
    }
    avformat_close_input(&format);
    double duration = 0;
    f.frames = count_video_frames(path, &duration);
    return f;
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> mp4_boxes(const std::string& path)
{
    Bytes file = read_file(path);
    std::vector<std::string> boxes;
    std::size_t at = 0;
    // A box starts with a four-byte size, highest byte first, and a four-letter type; the size
    // includes these eight bytes. A tail shorter than that ends the walk.
    while (at + 8 <= file.size()) {
        // Bytes 00 00 00 20 give 32, so the next box starts 32 bytes further on. The first byte is
        // widened before its shift, because 24 bits up it could reach the sign bit of an int.
        std::uint64_t size = (std::uint64_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        boxes.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // A size of 1 marks a large box, whose real size is in the eight bytes after the type.
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | file[at + 8 + i];
        }
        // A size below 8 can't step past the header and would stall the walk. 0, which means up to
        // the end of the file, stops here too; the box's name is already in the list.
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// Every picture of a movie's video track as RGB rows (lossless RGB tracks:
// H.264 RGB decodes to GBR planes, FFV1 to BGR0).
std::vector<Bytes> decode_rgb_frames(const std::string& path, int* width, int* height)
{
    std::vector<Bytes> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return frames;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, format->streams[index]->codecpar);
        avcodec_open2(c, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(c, frame) == 0) {
                *width = frame->width;
                *height = frame->height;
                // Stays empty if the picture is in neither of the two formats below; the picture
                // is still counted.
                Bytes rgb;
                rgb.reserve(static_cast<std::size_t>(frame->width) * frame->height * 3);
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x) {
                        if (frame->format == AV_PIX_FMT_GBRP) {
                            // GBRP keeps green, blue and red in planes 0, 1 and 2, so 2, 0, 1 is
                            // red, green, blue. Rows can be padded, hence linesize and not the
                            // width leads from row to row.
                            for (int plane : {2, 0, 1})
                                rgb.push_back(frame->data[plane][y * frame->linesize[plane] + x]);
                        } else if (frame->format == AV_PIX_FMT_BGR0) {
                            const unsigned char* p = frame->data[0] + y * frame->linesize[0] + 4 * x;
                            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
                        }
                    }
                frames.push_back(std::move(rgb));
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(c, packet) >= 0)
                drain();
            av_packet_unref(packet);
        }
        // A decoder can hold pictures back to put them in display order; without the flush the
        // last ones could be missing from the count.
        avcodec_send_packet(c, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&c);
    }
    avformat_close_input(&format);
    return frames;
}

// Recordings with presets, other sizes and rates: stills drawn at 1280x960,
// a lossless movie of a 1400x960 frame (the picture drawn at 1280x960 inside
// it, and a short one in .mov), a movie for the web at 60000/1001 frames a
// second, and one at 120.
class Presets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new std::string(fresh_directory("skumring-record-presets"));
        MiniFiles files = mini_content();
        ASSERT_TRUE(write_bytes(*dir + "/data.dat", mini_archive(files)));
        ASSERT_TRUE(write_bytes(*dir + "/music.ogg", files.at("ziruzovararorod.ogg")));
        const std::string program = build_program("skumring-record");
        // The place of a line is the place of its run: 0 the stills, 1 archive.mp4, 2 web.mp4, 3
        // fast.mkv, 4 archive.mov. The tests use these numbers, so a new line belongs at the end,
        // together with a larger runs array.
        const std::vector<std::string> lines[] = {
            {"--frames", *dir + "/stills", "--at", "0.8,1.05,1.4", "--resolution", "1280x960", "--fps", "20"},
            {*dir + "/archive.mp4", "--preset", "archive", "--size", "1400x960", "--fps", "20", "--from", "0.75",
             "--to", "1.5", "--quiet"},
            {*dir + "/web.mp4", "--preset", "web", "--fps", "60000/1001", "--from", "0.5", "--to", "1.5", "--pcm",
             *dir + "/web.pcm", "--quiet"},
            {*dir + "/fast.mkv", "--fps", "120", "--from", "0.5", "--to", "1", "--pcm", *dir + "/fast.pcm", "--quiet"},
            {*dir + "/archive.mov", "--preset", "archive", "--fps", "10", "--from", "1", "--to", "1.2", "--quiet"},
        };
        // A failed run isn't reported here; the tests assert the exit codes of the runs they use.
        for (std::size_t i = 0; i < std::size(lines); ++i)
            runs[i] = new ProgramRun(run_program(program, lines[i], *dir, 1.0, 240));
    }
    static void TearDownTestSuite()
    {
        for (ProgramRun*& run : runs) {
            delete run;
            run = nullptr;
        }
        delete dir;
        dir = nullptr;
    }
    static std::string* dir;
    static ProgramRun* runs[5];
};

std::string* Presets::dir = nullptr;
ProgramRun* Presets::runs[5] = {};

TEST_F(Presets, StillsAreDrawnAtTheResolutionAskedFor)
{
    ASSERT_EQ(runs[0]->exit_code, 0) << runs[0]->err;
    for (const char* name : {"0.800.png", "1.050.png", "1.400.png"}) {
        int width = 0, height = 0;
        Bytes rgb = read_png_rgb(*dir + "/stills/" + name, &width, &height);
        EXPECT_EQ(width, 1280) << name;
        EXPECT_EQ(height, 960) << name;
        EXPECT_EQ(rgb.size(), 1280u * 960 * 3) << name;
    }
}

// The archive's pictures are the stills' pixels exactly, drawn at the largest
// 4:3 size of its frame, with black bars beside them.
TEST_F(Presets, ArchiveFramesAreTheStillsBitForBit)
{
    ASSERT_EQ(runs[0]->exit_code, 0) << runs[0]->err;
    ASSERT_EQ(runs[1]->exit_code, 0) << runs[1]->err;
    const std::string movie = *dir + "/archive.mp4";
    StreamFacts f = stream_facts(movie);
    // Either of two lossless codecs is accepted. The pixel format goes with it: gbrp for H.264,
    // bgr0 for FFV1.
    EXPECT_TRUE(f.video == AV_CODEC_ID_H264 || f.video == AV_CODEC_ID_FFV1) << avcodec_get_name(f.video);
    if (f.video == AV_CODEC_ID_H264) {
        EXPECT_EQ(f.video_profile, FF_PROFILE_H264_HIGH_444_PREDICTIVE);
    }
    EXPECT_TRUE(f.pixel_format == "gbrp" || f.pixel_format == "bgr0") << f.pixel_format;
    EXPECT_TRUE(f.audio == AV_CODEC_ID_FLAC || f.audio == AV_CODEC_ID_PCM_S16LE) << avcodec_get_name(f.audio);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.sample_format, "s16");
    EXPECT_EQ(f.frames, 15);  // 0.75 s at 20 frames a second

    int width = 0, height = 0;
    std::vector<Bytes> frames = decode_rgb_frames(movie, &width, &height);
    // The stills below reach up to frames[12] and the offsets rely on a width of 1400, so the
    // count and the sides are asserted before any pixel is read.
    ASSERT_EQ(frames.size(), 15u);
    ASSERT_EQ(width, 1400);
    ASSERT_EQ(height, 960);
    // Frame times 0.8, 1.05 and 1.4 (music 0.75, 1 and 1.35) are grid frames
    // 15, 20 and 27: movie frames 0, 5 and 12.
    const std::pair<const char*, std::size_t> stills[] = {{"0.800.png", 0}, {"1.050.png", 5}, {"1.400.png", 12}};
    for (const auto& [name, index] : stills) {
        int w = 0, h = 0;
        Bytes still = read_png_rgb(*dir + "/stills/" + name, &w, &h);
        ASSERT_EQ(still.size(), 1280u * 960 * 3) << name;
        const Bytes& frame = frames[index];
        std::size_t differing = 0, bars_lit = 0;
        for (int y = 0; y < 960; ++y) {
            for (int x = 0; x < 1400; ++x) {
                const unsigned char* got = &frame[(static_cast<std::size_t>(y) * 1400 + x) * 3];
                // The picture is 1280 wide in a frame of 1400, which leaves 120 columns: 0 to 59
                // on the left and 1340 to 1399 on the right.
                if (x < 60 || x >= 1340) {
                    bars_lit += got[0] || got[1] || got[2];
                    continue;
                }
                // The rows differ in length, so each side has its own offset: the picture's first
                // pixel in row 1 is at (1400 + 60) × 3 = 4380 in the frame and at 1280 × 3 = 3840
                // in the still.
                differing += std::memcmp(got, &still[(static_cast<std::size_t>(y) * 1280 + x - 60) * 3], 3) != 0;
            }
        }
        EXPECT_EQ(differing, 0u) << name;
        EXPECT_EQ(bars_lit, 0u) << name;
    }
    EXPECT_FALSE(frames[0] == frames[12]);

    // QuickTime's container has no FLAC: the lossless sound is PCM there.
    ASSERT_EQ(runs[4]->exit_code, 0) << runs[4]->err;
    StreamFacts mov = stream_facts(*dir + "/archive.mov");
    EXPECT_TRUE(mov.video == AV_CODEC_ID_H264 || mov.video == AV_CODEC_ID_FFV1) << avcodec_get_name(mov.video);
    EXPECT_EQ(mov.audio, AV_CODEC_ID_PCM_S16LE) << avcodec_get_name(mov.audio);
    EXPECT_EQ(mov.sample_rate, 44100);
    EXPECT_EQ(mov.frames, 2);
}

TEST_F(Presets, WebMoviesAreHighProfileWithTheIndexFirst)
{
    ASSERT_EQ(runs[2]->exit_code, 0) << runs[2]->err;
    const std::string movie = *dir + "/web.mp4";
    StreamFacts f = stream_facts(movie);
    EXPECT_EQ(f.video, AV_CODEC_ID_H264);
    EXPECT_EQ(f.video_profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(f.pixel_format, "yuv420p");
    EXPECT_EQ(f.audio, AV_CODEC_ID_AAC);
    EXPECT_EQ(f.audio_profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(f.sample_rate, 48000);
    EXPECT_EQ(f.sample_format, "fltp");
    EXPECT_EQ(f.frame_rate.num, 60000);
    EXPECT_EQ(f.frame_rate.den, 1001);
    std::vector<std::string> boxes = mp4_boxes(movie);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    // moov holds the index and mdat the coded pictures and sound. With the index first, a browser
    // can start to play before the whole file has arrived.
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
    // The sound: the music from the first frame's cursor (22072) on, at
    // 48 kHz, best matched without shifting (the music read between its
    // samples by straight lines).
    std::vector<float> sound = decode_movie_sound(movie);
    EXPECT_GE(sound.size(), 2u * 48000);
    // 60 frames of 1001/60000 s last 1.001 s, or 48048 pairs at 48 kHz; the rest allows two AAC
    // blocks of 1024 for padding.
    EXPECT_LE(sound.size(), 2u * (48048 + 2048));
    std::vector<std::int16_t> music = decode_music(*dir + "/music.ogg");
    ASSERT_GE(music.size(), 2u * 70000);
    auto error_at = [&](int lag) {
        double signal = 0, error = 0;
        for (int i = 2000; i < 44000; ++i) {
            // Turns a 48 kHz position into one in the 44.1 kHz music, where a step is 0.91875. For
            // i = 2000, at is 23909.5, so j is 23909 and part 0.5: the reference is the mean of
            // pairs 23909 and 23910. The last i gives about 62496, below the 70000 asserted above.
            const double at = 22072 + i * (44100.0 / 48000.0);
            const auto j = static_cast<std::size_t>(at);
            const double part = at - static_cast<double>(j);
            for (int ch = 0; ch < 2; ++ch) {
                double reference = ((1 - part) * music[2 * j + ch] + part * music[2 * j + 2 + ch]) / 32768.0;
                double got = sound[2 * static_cast<std::size_t>(i + lag) + ch];
                signal += reference * reference;
                error += (got - reference) * (got - reference);
            }
        }
        return 10 * std::log10(signal / std::max(error, 1e-20));
    };
    const double at_zero = error_at(0);
    // 40 dB is an error below a ten-thousandth of the music's energy. The straight lines aren't an
    // exact reference, so part of the error is their own.
    EXPECT_GT(at_zero, 40.0);
    for (int lag : {-8, -2, -1, 1, 2, 8}) {
        EXPECT_GT(at_zero, error_at(lag) + 10) << lag;
    }
}

// At any rate, whole or a fraction, a movie of L seconds has round(L × fps)
// frames, and its sound is the music from the first frame's cursor to the
// cursor after the last, cut by the same arithmetic.
TEST_F(Presets, FrameCountsAndSoundFollowTheExactRate)
{
    std::vector<std::int16_t> music = decode_music(*dir + "/music.ogg");
    struct RateCase {
        // Borrowed from the fixture, which deletes it after the last test.
        ProgramRun* run;
        const char* movie;
        const char* pcm;
        int frames;
        // Stereo pairs into the music. end_cursor is the pair after the last one, so the
        // difference is the length.
        std::int64_t first_cursor, end_cursor;
    };
    // 120: frames 60 to 119 (cursors 22050 to 44100); 60000/1001: from frame
    // 30 (ceil 29.97), round(59.94) = 60 frames, cursors round(k × 735.735).
    const RateCase cases[] = {
        {runs[3], "fast.mkv", "fast.pcm", 60, 22050, 44100},
        {runs[2], "web.mp4", "web.pcm", 60, 22072, 66216},
    };
    for (const RateCase& c : cases) {
        ASSERT_EQ(c.run->exit_code, 0) << c.run->err;
        double duration = 0;
        EXPECT_EQ(count_video_frames(*dir + "/" + c.movie, &duration), c.frames) << c.movie;
        Bytes pcm = read_file(*dir + "/" + c.pcm);
        // Four bytes a pair: (44100 - 22050) × 4 = 88200 for fast.pcm and (66216 - 22072) × 4 =
        // 176576 for web.pcm.
        ASSERT_EQ(pcm.size(), static_cast<std::size_t>(c.end_cursor - c.first_cursor) * 4) << c.pcm;
        ASSERT_GE(music.size(), static_cast<std::size_t>(2 * c.end_cursor));
        EXPECT_EQ(std::memcmp(pcm.data(), music.data() + 2 * c.first_cursor, pcm.size()), 0) << c.pcm;
    }
}

}  // namespace
