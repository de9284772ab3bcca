// Seeking the show.
//
// The timeline draws every frame from the frame's clock alone, except for
// this state, which one frame leaves for the next (found by reading the
// timeline and the effects it calls):
//   - the cue index: cue_advance moves it forward past every cue time below t
//     and it never goes back;
//   - the previous frame's time: dt = t − previous t (the swarms' step);
//   - the two attracted particle clouds (cloud1, cloud2): every swarms frame
//     after 109.5 s moves them by dt (cloud3 is seeded once and only drawn);
//   - the process-wide random sequence: the clouds' seeding at start-up, then
//     the tunnel's grid jitter draws 2 × 4941 values on every tunnel frame
//     (cues 97 to 103), so its position depends on the number of them;
//   - the metaball field: every korridor frame fades it by 0.98 and adds the
//     five balls (placed from t), so it holds the trails of all korridor
//     frames; the finale overwrites it on each of its frames;
//   - the clip's position: the screen room decodes forward frame by frame to
//     the frame for t (the picture is a function of t, since the clip is
//     always decoded in order from its first frame; the texture holds the
//     frame decoded last);
//   - the music's position (the clock).
// Everything else a frame uses is made anew from t: scene animation, ball
// placement, the warp grid (reset or cleared before each use), device state
// (the defaults block at the start of each frame), and the render targets
// (cleared or drawn over whole before they are read in the same frame).
//
// So a seek goes back to the state of the start and runs every frame of the
// grid before the target through timeline_advance, which makes exactly the
// updates above (each layer of the script table draws by calling its own
// advance; a tunnel frame's jitter draws as one jump of the sequence) and no
// device call, and moves the music: well under a second to anywhere in the
// show. The player seeks on a 60 Hz grid; the recorder skips the frames
// of its own grid that it does not write.
#include "show/seek.h"

#include <cstring>

#include "audio/sound.h"
#include "device/device_ext.h"
#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "math/random.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/script.h"
#include "show/show.h"
#include "video/video.h"

namespace {

struct ShowState {
    ClockState clock;
    std::uint32_t random;
    Particle cloud1[kSwarmParticles];
    Particle cloud2[kSwarmParticles];
    float field_value[METABALL_SAMPLES];
    float field_normal[METABALL_SAMPLES][3];
};

ShowState start_state;
ShowState saved_state;
bool start_known = false;

void state_copy_out(ShowState& s)
{
    s.clock = show_clock;
    s.random = random_state();
    std::memcpy(s.cloud1, content.cloud1, sizeof s.cloud1);
    std::memcpy(s.cloud2, content.cloud2, sizeof s.cloud2);
    std::memcpy(s.field_value, sample_value, sizeof s.field_value);
    std::memcpy(s.field_normal, sample_normal, sizeof s.field_normal);
}

void state_copy_in(const ShowState& s)
{
    show_clock = s.clock;
    random_set_state(s.random);
    std::memcpy(content.cloud1, s.cloud1, sizeof s.cloud1);
    std::memcpy(content.cloud2, s.cloud2, sizeof s.cloud2);
    std::memcpy(sample_value, s.field_value, sizeof s.field_value);
    std::memcpy(sample_normal, s.field_normal, sizeof s.field_normal);
}

}  // namespace

void show_state_remember_start()
{
    state_copy_out(start_state);
    start_known = true;
}

void show_state_reset()
{
    if (start_known)
        state_copy_in(start_state);
    show_clock = ClockState{};
    metaballs_field_clear();
    video_rewind(content.clip);
}

FrameClock show_skip_frame(std::int64_t cursor)
{
    FrameClock clock = show_frame_clock(music_seconds(cursor));
    timeline_advance(clock);
    show_frame_done(clock);
    return clock;
}

std::int64_t show_seek_state(std::int64_t cursor, FrameGrid grid)
{
    show_state_reset();
    std::int64_t n = 0;
    for (std::int64_t c = 0; c < cursor; c = grid.cursor(++n)) {
        // Past the end nothing changes any more.
        if (show_cursor_time(c) > kShowEnd + 1.0f)
            break;
        show_skip_frame(c);
    }
    return n;
}

void show_seek(std::int64_t cursor)
{
    show_seek_state(cursor, kSeekGrid);
    music_seek(cursor);
}

void show_state_save() { state_copy_out(saved_state); }

void show_state_restore() { state_copy_in(saved_state); }

void show_warm(IDirect3DDevice9* device)
{
    static ShowState before;
    state_copy_out(before);
    const int metaball_triangles = surface_tri_count;
    device_warm(device, true);
    video_hold(true);
    show_clock.previous_t = 0.0f;
    for (int k = 0; k <= kCueCount; ++k) {
        const std::int64_t cursor = k == 0 ? 0 : show_cursor_after(cue_table[k - 1]);
        const FrameClock clock = show_frame_clock(music_seconds(cursor));
        if (clock.t > kShowEnd)
            break;
        show_frame_draw(device, clock);
        device->EndScene();
        show_frame_done(clock);
    }
    video_hold(false);
    device_warm(device, false);
    state_copy_in(before);
    surface_tri_count = metaball_triangles;
}
