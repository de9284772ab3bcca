// Seeking against playing through: with the show's own content, frames drawn
// after a seek (the skipped frames only updating the state later frames read)
// are the frames drawn by playing every frame from the start, bit for bit, at
// times where that state shows: korridor's metaball trails, the swarms'
// clouds, the screen room's clip, the tunnel's jitter and the finale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

constexpr int kFps = 5;  // a coarse grid keeps playing through short; the rule is the same at any rate
// Grid frames at about 75.5, 111.5, 121, 140 and 160 seconds.
const std::int64_t kTargets[] = {377, 557, 605, 700, 800};

using Frame = std::vector<std::uint32_t>;

std::string archive_path() { return SKUMRING_SHOW_ARCHIVE; }

class ShowSeek : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(archive_path()))
            return;  // every test fails in SetUp
        ShellConfig config;
        config.headless = true;
        config.audio = PlatformAudioOutput::virtual_output;
        platform_set_headless(true);
        platform_audio_choose(config.audio);
        display_register_module();
        std::string archive = archive_path();
        data_set_sources(archive.c_str(), nullptr);
        device = display_open(config.full_screen);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(content_load(device).message, nullptr);
        show_state_remember_start();

        // Playing through: every grid frame drawn, from the start.
        reference = new std::map<std::int64_t, Frame>;
        show_state_reset();
        for (std::int64_t n = 0; n <= kTargets[std::size(kTargets) - 1]; ++n) {
            Frame frame = draw(show_grid_cursor(n, kFps));
            for (std::int64_t target : kTargets)
                if (n == target)
                    (*reference)[n] = frame;
        }
    }
    static void TearDownTestSuite()
    {
        delete reference;
        reference = nullptr;
        if (device) {
            content_release();
            device_release();
            device = nullptr;
        }
    }
    void SetUp() override { ASSERT_NE(device, nullptr) << "no content archive at " << archive_path(); }

    // Draws the frame at `cursor` as the main loop does and reads it back.
    static Frame draw(std::int64_t cursor)
    {
        FrameClock clock = show_frame_clock(show_cursor_music(cursor));
        show_frame_draw(device, clock);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        show_frame_done(clock);
        Frame frame(640 * 480);
        EXPECT_EQ(device_read_back_buffer(device, frame.data()), D3D_OK);
        return frame;
    }

    static Frame seek_and_draw(std::int64_t grid_frame)
    {
        std::int64_t cursor = show_grid_cursor(grid_frame, kFps);
        show_seek_state(cursor, kFps);
        return draw(cursor);
    }

    static int differing_pixels(const Frame& a, const Frame& b)
    {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    }

    static IDirect3DDevice9* device;
    static std::map<std::int64_t, Frame>* reference;
};

IDirect3DDevice9* ShowSeek::device = nullptr;
std::map<std::int64_t, Frame>* ShowSeek::reference = nullptr;

// One test, so that the show is played through once: ctest runs each test
// in a process of its own.
TEST_F(ShowSeek, FramesAfterASeekAreThePlayedThroughFrames)
{
    // Forward from the start.
    for (std::int64_t target : kTargets)
        EXPECT_EQ(differing_pixels(seek_and_draw(target), reference->at(target)), 0)
            << "forward to " << show_cursor_time(show_grid_cursor(target, kFps)) << " s";

    // Back from the end (the clip rewinds, the field empties, the clouds and
    // the random sequence go back to their seeding).
    seek_and_draw(190 * kFps);
    for (auto it = std::rbegin(kTargets); it != std::rend(kTargets); ++it)
        EXPECT_EQ(differing_pixels(seek_and_draw(*it), reference->at(*it)), 0)
            << "back to " << show_cursor_time(show_grid_cursor(*it, kFps)) << " s";

    // The comparison can fail: drawn from the state of the start instead of
    // the carried one, these frames differ from the played-through frames
    // (the clip decodes itself to its time; the finale covers the tunnel).
    for (std::int64_t target : {kTargets[0], kTargets[1], kTargets[3]}) {
        std::int64_t cursor = show_grid_cursor(target, kFps);
        show_state_reset();
        cue_advance(show_cursor_time(cursor));
        show_set_previous_time(show_cursor_time(show_grid_cursor(target - 1, kFps)));
        EXPECT_GT(differing_pixels(draw(cursor), reference->at(target)), 100)
            << "without the carried state at " << show_cursor_time(cursor) << " s";
    }
}

}  // namespace

#endif  // SKUMRING_SHOW_ARCHIVE
