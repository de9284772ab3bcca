// Seeking against playing through: with the show's own content, frames drawn
// after a seek (the skipped frames only updating the state later frames read)
// are the frames drawn by playing every frame from the start, bit for bit, at
// times where that state shows: korridor's metaball trails, the swarms'
// clouds, the screen room's clip, the tunnel's jitter and the finale. And the
// carried state a seek leaves is the one playing through had, bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/data.h"
#include "device/device_ext.h"
#include "shell/shell.h"
#include "show/carried.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"

// Left out where the tree has no content to play (cmake: sk_uses_show_archive).
#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

constexpr FrameGrid kGrid = {5, 1};  // a coarse grid keeps playing through short; the rule is the same at any rate
// Grid frames at about 75.5, 111.5, 121, 140 and 160 seconds.
const std::int64_t kTargets[] = {377, 557, 605, 700, 800};

constexpr int kStateEvery = 10;  // grid frames between the carried states compared (2 s)

using Frame = std::vector<std::uint32_t>;

// The carried state by parts, each a 64-bit FNV-1a of its bytes. The parts are
// the whole value: a member added to it must be added here.
constexpr const char* kStateParts[] = {"clock", "random sequence", "cloud1", "cloud2", "metaball field"};
constexpr int kStatePartCount = static_cast<int>(std::size(kStateParts));
static_assert(sizeof(CarriedState) == sizeof(ClockState) + sizeof(RandomSequence) +
                                          2 * sizeof(Particle) * kSwarmParticles + sizeof(MetaballField));
struct StateDigest {
    std::uint64_t part[kStatePartCount];
};

std::uint64_t fnv1a(const void* data, std::size_t size)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    return h;
}

StateDigest digest(const CarriedState& s)
{
    return {{fnv1a(&s.clock, sizeof s.clock), fnv1a(&s.random, sizeof s.random), fnv1a(s.cloud1, sizeof s.cloud1),
             fnv1a(s.cloud2, sizeof s.cloud2), fnv1a(&s.field, sizeof s.field)}};
}

// The parts in which two states differ ("" when none does).
std::string differing_parts(const StateDigest& a, const StateDigest& b)
{
    std::string parts;
    for (int p = 0; p < kStatePartCount; ++p)
        if (a.part[p] != b.part[p])
            parts += std::string(parts.empty() ? "" : ", ") + kStateParts[p];
    return parts;
}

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

        // Playing through: every grid frame drawn, from the start, and the
        // carried state it draws from now and then.
        reference = new std::map<std::int64_t, Frame>;
        states = new std::map<std::int64_t, StateDigest>;
        show_state_reset();
        for (std::int64_t n = 0; n <= kTargets[std::size(kTargets) - 1]; ++n) {
            if (n % kStateEvery == 0)
                (*states)[n] = digest(show_carried);
            Frame frame = draw(kGrid.cursor(n));
            for (std::int64_t target : kTargets)
                if (n == target)
                    (*reference)[n] = frame;
        }
    }
    static void TearDownTestSuite()
    {
        delete reference;
        reference = nullptr;
        delete states;
        states = nullptr;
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
        FrameClock clock = show_frame_clock(music_seconds(cursor));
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
        std::int64_t cursor = kGrid.cursor(grid_frame);
        show_seek_state(cursor, kGrid);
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
    static std::map<std::int64_t, StateDigest>* states;
};

IDirect3DDevice9* ShowSeek::device = nullptr;
std::map<std::int64_t, Frame>* ShowSeek::reference = nullptr;
std::map<std::int64_t, StateDigest>* ShowSeek::states = nullptr;

// One test, so that the show is played through once: ctest runs each test
// in a process of its own.
TEST_F(ShowSeek, FramesAfterASeekAreThePlayedThroughFrames)
{
    // Forward from the start.
    for (std::int64_t target : kTargets)
        EXPECT_EQ(differing_pixels(seek_and_draw(target), reference->at(target)), 0)
            << "forward to " << show_cursor_time(kGrid.cursor(target)) << " s";

    // Back from the end (the clip rewinds, the field empties, the clouds and
    // the random sequence go back to their seeding).
    seek_and_draw(190 * kGrid.num);
    for (auto it = std::rbegin(kTargets); it != std::rend(kTargets); ++it)
        EXPECT_EQ(differing_pixels(seek_and_draw(*it), reference->at(*it)), 0)
            << "back to " << show_cursor_time(kGrid.cursor(*it)) << " s";

    // The carried state a seek leaves, from late to early (each seek after one
    // to a later time: another history than playing through), is the state
    // playing through drew that frame from: an advance changes nothing that
    // drawing leaves otherwise, and nothing outside the state steers it.
    for (auto it = states->rbegin(); it != states->rend(); ++it) {
        show_seek_state(kGrid.cursor(it->first), kGrid);
        EXPECT_EQ(differing_parts(digest(show_carried), it->second), "")
            << "after a seek to " << show_cursor_time(kGrid.cursor(it->first)) << " s";
    }
    // The comparison can fail: every part changes between the times compared.
    for (int p = 0; p < kStatePartCount; ++p) {
        std::set<std::uint64_t> values;
        for (const auto& [n, state] : *states)
            values.insert(state.part[p]);
        EXPECT_GT(values.size(), 2u) << kStateParts[p];
    }

    // The comparison can fail: drawn from the state of the start instead of
    // the carried one, these frames differ from the played-through frames
    // (the clip decodes itself to its time; the finale covers the tunnel).
    for (std::int64_t target : {kTargets[0], kTargets[1], kTargets[3]}) {
        std::int64_t cursor = kGrid.cursor(target);
        show_state_reset();
        show_carried.clock = {cue_advance(0, show_cursor_time(cursor)), show_cursor_time(kGrid.cursor(target - 1))};
        EXPECT_GT(differing_pixels(draw(cursor), reference->at(target)), 100)
            << "without the carried state at " << show_cursor_time(cursor) << " s";
    }
}

}  // namespace

#endif  // SKUMRING_SHOW_ARCHIVE
