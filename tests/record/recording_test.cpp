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
}

#include "mini_content.h"
#include "run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kFrameBytes = 640 * 480 * 4;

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
    if (ov_fopen(path.c_str(), &vf) != 0)
        return pcm;
    char buffer[8192];
    int section = 0;
    for (;;) {
        long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section);
        if (n <= 0)
            break;
        const auto* s = reinterpret_cast<const std::int16_t*>(buffer);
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
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, format->streams[index]->codecpar);
        avcodec_open2(c, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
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
            av_packet_unref(packet);
        }
        avcodec_send_packet(c, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&c);
    }
    avformat_close_input(&format);
    return out;
}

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
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

Bytes rgb_of_raw_frame(const Bytes& raw, std::size_t index)
{
    Bytes rgb;
    const unsigned char* p = raw.data() + index * kFrameBytes;
    for (std::size_t i = 0; i < 640 * 480; ++i) {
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
    static void SetUpTestSuite()
    {
        dir = new std::string(fresh_directory("skumring-record-test"));
        MiniFiles files = mini_content();
        ASSERT_TRUE(write_bytes(*dir + "/data.dat", mini_archive(files)));
        ASSERT_TRUE(write_bytes(*dir + "/music.ogg", files.at("ziruzovararorod.ogg")));
        const std::string program = build_program("skumring-record");
        for (const char* name : {"a", "b"}) {
            std::string stem = *dir + "/" + name;
            runs[name[0] - 'a'] =
                new ProgramRun(run_program(program,
                                           {stem + ".mp4", "--fps", "20", "--from", "0.5", "--to", "1.5", "--raw",
                                            stem + ".raw", "--pcm", stem + ".pcm", "--quiet"},
                                           *dir, 1.0, 120));
        }
        runs[2] = new ProgramRun(run_program(
            program,
            {"--frames", *dir + "/stills", "--at", "0.75,0.55,1.0333", "--fps", "20", "--raw", *dir + "/c.raw"}, *dir,
            1.0, 120));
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
    static ProgramRun* runs[3];
};

std::string* Recording::dir = nullptr;
ProgramRun* Recording::runs[3] = {};

TEST_F(Recording, TwoRecordingsOfTheSameFramesAreIdentical)
{
    for (ProgramRun* run : {runs[0], runs[1]})
        ASSERT_EQ(run->exit_code, 0) << run->err;
    Bytes a = read_file(*dir + "/a.raw"), b = read_file(*dir + "/b.raw");
    ASSERT_EQ(a.size(), 20 * kFrameBytes);  // frames 10 to 29 of the 20 fps grid
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(read_file(*dir + "/a.pcm") == read_file(*dir + "/b.pcm"));
    EXPECT_TRUE(read_file(*dir + "/a.mp4") == read_file(*dir + "/b.mp4"));
    // The range is not one still picture: the comparison can tell frames apart.
    EXPECT_NE(std::memcmp(a.data(), a.data() + 19 * kFrameBytes, kFrameBytes), 0);

    double duration = 0;
    EXPECT_EQ(count_video_frames(*dir + "/a.mp4", &duration), 20);
    EXPECT_NEAR(duration, 1.0, 1e-9);
}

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
    EXPECT_NE(std::memcmp(stills.data(), stills.data() + kFrameBytes, kFrameBytes), 0);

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
    ASSERT_GE(music.size(), 2u * 66150);
    // Exactly the samples of 0.5 s to 1.5 s of the music.
    Bytes pcm = read_file(*dir + "/a.pcm");
    ASSERT_EQ(pcm.size(), 44100u * 4);
    EXPECT_EQ(std::memcmp(pcm.data(), music.data() + 2 * 22050, pcm.size()), 0);

    // The AAC track decodes to the same sound, best matched without shifting.
    std::vector<float> sound = decode_movie_sound(*dir + "/a.mp4");
    ASSERT_GE(sound.size(), 2u * 44100);
    EXPECT_LE(sound.size(), 2u * (44100 + 1024));
    auto error_at = [&](int lag) {
        double signal = 0, error = 0;
        for (int i = 2000; i < 42000; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                double reference = music[2 * (22050 + i) + ch] / 32768.0;
                double got = sound[2 * (i + lag) + ch];
                signal += reference * reference;
                error += (got - reference) * (got - reference);
            }
        }
        return 10 * std::log10(signal / std::max(error, 1e-20));
    };
    double at_zero = error_at(0);
    EXPECT_GT(at_zero, 20.0);
    for (int lag = 1; lag <= 32; ++lag) {
        EXPECT_GT(at_zero, error_at(lag) + 3) << lag;
        EXPECT_GT(at_zero, error_at(-lag) + 3) << -lag;
    }
}

}  // namespace
