// The show drawn at other sizes: with the show's own content, frames drawn at
// 2 and 4 times 640 × 480 and shrunk back (each s × s block averaged) are the
// 640 × 480 frames, closely, at times in every section (inside the radial
// blur's and the glow's windows too); and the device's fill counts grow with
// the pixels. SKUMRING_SCALE_STILLS=DIR writes every frame as a PNG to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_write.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "shell/shell.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"

// Left out where the tree has no content to play (cmake: sk_uses_show_archive).
#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

struct Frame {
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// Times in every section: the opening's grid, inni_abstrakt, the startblob with
// its blur (53.6) and its glow (55.5), the korridor, the swarms, the screen
// room, the tunnel, the finale, the korridor backwards, fysikkfjall.
const double kTimes[] = {2.0, 13.0, 47.0, 53.6, 55.5, 75.0, 111.5, 121.0, 133.0, 150.0, 176.0, 186.0};

class ShowScale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(SKUMRING_SHOW_ARCHIVE))
            return;  // every test fails in SetUp
        ShellConfig config;
        config.headless = true;
        platform_set_headless(true);
        display_register_module();
        data_set_sources(SKUMRING_SHOW_ARCHIVE, nullptr);
        device = display_open(config.full_screen);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(content_load(device).message, nullptr);
        show_state_remember_start();
    }
    static void TearDownTestSuite()
    {
        if (device) {
            content_release();
            device_release();
            device = nullptr;
        }
    }
    void SetUp() override { ASSERT_NE(device, nullptr) << "no content archive at " << SKUMRING_SHOW_ARCHIVE; }

    // The frame at show time t, as a seek there draws it, at the size set.
    static Frame draw(double t)
    {
        const std::int64_t cursor = show_cursor_for_time(t);
        show_seek_state(cursor, kSeekGrid);
        const FrameClock clock = show_frame_clock(music_seconds(cursor));
        show_frame_draw(device, clock);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        show_frame_done(clock);
        Frame f;
        device_render_size(device, &f.width, &f.height);
        f.pixels.resize(static_cast<std::size_t>(f.width) * f.height);
        EXPECT_EQ(device_read_back_buffer(device, f.pixels.data()), D3D_OK);
        if (const char* dir = std::getenv("SKUMRING_SCALE_STILLS")) {
            char name[64];
            std::snprintf(name, sizeof name, "/%ux%u-%.3f.png", f.width, f.height, t);
            png_write_frame((dir + std::string(name)).c_str(), f.pixels.data(), static_cast<int>(f.width),
                            static_cast<int>(f.height));
        }
        return f;
    }

    // Each s × s block averaged into one pixel.
    static Frame shrink(const Frame& big, UINT s)
    {
        Frame f;
        f.width = big.width / s;
        f.height = big.height / s;
        f.pixels.resize(static_cast<std::size_t>(f.width) * f.height);
        for (UINT y = 0; y < f.height; ++y)
            for (UINT x = 0; x < f.width; ++x) {
                unsigned sum[3] = {};
                for (UINT dy = 0; dy < s; ++dy)
                    for (UINT dx = 0; dx < s; ++dx) {
                        const std::uint32_t p =
                            big.pixels[static_cast<std::size_t>(y * s + dy) * big.width + x * s + dx];
                        for (int c = 0; c < 3; ++c)
                            sum[c] += (p >> (16 - 8 * c)) & 255;
                    }
                std::uint32_t out = 0xFF000000u;
                for (int c = 0; c < 3; ++c)
                    out |= ((sum[c] + s * s / 2) / (s * s)) << (16 - 8 * c);
                f.pixels[static_cast<std::size_t>(y) * f.width + x] = out;
            }
        return f;
    }

    struct Difference {
        double mean;           // mean absolute difference per channel, 0 to 255
        double share_over_64;  // share of pixels with a channel more than 64 apart
    };
    static Difference difference(const Frame& a, const Frame& b)
    {
        double total = 0;
        std::size_t far = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(static_cast<int>((a.pixels[i] >> (8 * c)) & 255) -
                                       static_cast<int>((b.pixels[i] >> (8 * c)) & 255));
                total += d;
                worst = std::max(worst, d);
            }
            far += worst > 64;
        }
        const auto n = static_cast<double>(a.pixels.size());
        return Difference{total / (3 * n), static_cast<double>(far) / n};
    }

    static IDirect3DDevice9* device;
};

IDirect3DDevice9* ShowScale::device = nullptr;

// One test, so that the content loads once: ctest runs each test in a process of its own.
TEST_F(ShowScale, LargerFramesShrunkBackAreTheShowsOwnFrames)
{
    std::vector<Frame> small;
    ASSERT_EQ(device_set_render_size(device, 640, 480), D3D_OK);
    for (double t : kTimes)
        small.push_back(draw(t));
    // Measured on the first correct build: at most a mean of 9 and 1.2 % of the
    // pixels over 64 apart (the opening's warp grid, whose pictures alias at
    // 640 × 480 and show their detail larger); a part left at 640 × 480 or
    // drawn in a corner is far over that.
    for (UINT s : {2u, 4u}) {
        ASSERT_EQ(device_set_render_size(device, 640 * s, 480 * s), D3D_OK);
        for (std::size_t i = s == 4 ? 1 : 0; i < std::size(kTimes); i += s == 4 ? 2 : 1) {
            const Frame big = draw(kTimes[i]);
            ASSERT_EQ(big.width, 640 * s);
            const Difference d = difference(shrink(big, s), small[i]);
            EXPECT_LT(d.mean, 12.0) << "at " << kTimes[i] << " s, scale " << s;
            EXPECT_LT(d.share_over_64, 0.03) << "at " << kTimes[i] << " s, scale " << s;
            std::printf("t %7.2f  scale %u  mean %.2f  over 64: %.4f\n", kTimes[i], s, d.mean, d.share_over_64);
        }
    }
    // The pixels the draws fill grow with the pixel count (the glow's 16 × 16
    // target, which keeps its size, is a small part of them).
    // With 4 samples a pixel they are still counted as pixels.
    std::uint64_t filled[3] = {};
    for (int i = 0; i < 3; ++i) {
        const UINT s = i == 0 ? 1 : 2;
        ASSERT_EQ(device_set_render_size(device, 640 * s, 480 * s, i == 2 ? 4 : 1), D3D_OK);
        device_count_pixels(device, true);
        DeviceCounters before{}, after{};
        draw(55.5);  // the startblob with its glow
        device_counters(device, &before);
        draw(75.0);
        draw(111.5);  // a Present counts the frame before it
        device_counters(device, &after);
        device_count_pixels(device, false);
        filled[i] = after.pixels - before.pixels;
    }
    EXPECT_NEAR(static_cast<double>(filled[1]) / static_cast<double>(filled[0]), 4.0, 0.1);
    EXPECT_NEAR(static_cast<double>(filled[2]) / static_cast<double>(filled[1]), 1.0, 0.02);

    // Back at 640 × 480 the frames are the same as before, bit for bit.
    ASSERT_EQ(device_set_render_size(device, 640, 480), D3D_OK);
    for (std::size_t i = 0; i < std::size(kTimes); i += 4)
        EXPECT_TRUE(draw(kTimes[i]).pixels == small[i].pixels) << "at " << kTimes[i] << " s";
}

}  // namespace

#endif  // SKUMRING_SHOW_ARCHIVE
