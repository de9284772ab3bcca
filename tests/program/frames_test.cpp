// Frames of the show, drawn by the recorder at exact show times, checked for
// what each section must show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>

#include "mini_content.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, top row first

    const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
    // Share of pixels with any channel above 24.
    double lit_share() const
    {
        std::size_t lit = 0;
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            lit += rgb[i] > 24 || rgb[i + 1] > 24 || rgb[i + 2] > 24;
        return static_cast<double>(lit) / static_cast<double>(rgb.size() / 3);
    }
    bool all_black() const
    {
        for (std::uint8_t v : rgb)
            if (v)
                return false;
        return true;
    }
};

Frame read_frame(const std::string& path)
{
    Frame f;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return f;
    image.format = PNG_FORMAT_RGB;
    f.width = static_cast<int>(image.width);
    f.height = static_cast<int>(image.height);
    f.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return Frame{};
    }
    return f;
}

// Mean absolute difference of two frames in a rectangle, per channel value.
double difference(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// Draws the show at the given times (seconds, three decimals) with the
// content in `data_dir`; returns the frames by time text.
std::vector<Frame> record_frames(const std::string& data_dir, const std::vector<std::string>& times, int fps,
                                 std::string* log)
{
    std::string out = data_dir + "/frames";
    std::string list;
    for (const std::string& t : times)
        list += (list.empty() ? "" : ",") + t;
    ProgramRun run = run_program(build_program("skumring-record"),
                                 {"--frames", out, "--at", list, "--fps", std::to_string(fps), "--data", data_dir},
                                 data_dir, 1.0, 900);
    *log = run.err;
    std::vector<Frame> frames;
    if (run.exit_code != 0)
        return frames;
    for (const std::string& t : times)
        frames.push_back(read_frame(out + "/" + t + ".png"));
    return frames;
}

TEST(ShowFrames, MiniatureContentShowsTheClipTheMetaballsAndTheEnd)
{
    std::string dir = fresh_directory("skumring-frames-mini");
    ASSERT_TRUE(write_bytes(dir + "/data.dat", mini_archive(mini_content())));
    // 0.100: before the first cue; 120.010 and 120.050: the screen room on two
    // frames of the clip (a frame lasts 0.04 s; nothing else there moves);
    // 152.000 and 152.500: the metaball finale over a still stage; 191: the end.
    std::vector<std::string> times = {"0.100", "120.010", "120.050", "152.000", "152.500", "191.000"};
    std::string log;
    std::vector<Frame> f = record_frames(dir, times, 10, &log);
    ASSERT_EQ(f.size(), times.size()) << log;
    for (const Frame& frame : f)
        ASSERT_EQ(frame.width, 640) << log;

    EXPECT_TRUE(f[0].all_black());
    EXPECT_TRUE(f[5].all_black());

    // The wall in the middle shows the clip: it changes; the background at the corner does not.
    EXPECT_GT(difference(f[1], f[2], 220, 160, 420, 320), 40.0);
    EXPECT_EQ(difference(f[1], f[2], 0, 0, 16, 16), 0.0);

    // The blob in front of the wall moves; the far corner of the stage stays.
    EXPECT_GT(difference(f[3], f[4], 160, 120, 480, 360), 0.5);
    EXPECT_EQ(difference(f[3], f[4], 0, 0, 16, 16), 0.0);
    EXPECT_GT(f[3].lit_share(), 0.2);
}

// With the show's own content (made by the default build), every section
// draws something, and the end is black.
#ifdef SKUMRING_SHOW_ARCHIVE  // left out where the tree has no content (cmake: sk_uses_show_archive)
TEST(ShowFrames, EverySectionOfTheShowDrawsSomething)
{
    const std::string data = SKUMRING_SHOW_ARCHIVE;
    ASSERT_TRUE(fs::exists(data)) << "no content archive at " << data;
    std::string dir = fresh_directory("skumring-frames-show");
    fs::copy_file(data, dir + "/data.dat");
    std::vector<std::string> times = {"2.000",   "4.000",   "6.000",   "9.000",   "11.000",  "13.000",  "16.000",
                                      "30.000",  "31.000",  "40.000",  "75.000",  "95.000",  "104.000", "111.000",
                                      "120.000", "133.000", "145.000", "160.000", "176.000", "186.000", "191.000"};
    std::string log;
    std::vector<Frame> f = record_frames(dir, times, 5, &log);
    ASSERT_EQ(f.size(), times.size()) << log;
    for (std::size_t i = 0; i + 1 < times.size(); ++i)
        EXPECT_GT(f[i].lit_share(), 0.01) << "frame at " << times[i] << " is black";
    EXPECT_TRUE(f.back().all_black());
}
#endif

}  // namespace
