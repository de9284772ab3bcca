// The carried state: everything one frame of the show hands to the next, as
// one value.
//
// The timeline draws every frame from the frame's clock alone, except for this
// state (found by reading the timeline and the effects it calls):
//   - the clock's: the cue index (cue_advance moves it forward past every cue
//     time below t, and it never goes back) and the previous frame's time
//     (dt = t − previous t, the swarms' step);
//   - the random sequence: the clouds' seeding at start-up, then the tunnel's
//     grid jitter draws 2 × 4941 values on every tunnel frame (cues 97 to
//     103), so its position depends on the number of them;
//   - the two attracted particle clouds: every swarms frame after 109.5 s moves
//     them by dt (the startblob's cloud is seeded once and only drawn);
//   - the korridor's metaball field: every korridor frame fades it by 0.98 and
//     adds the five balls (placed from t), so it holds the trails of all
//     korridor frames.
// Two more things move from frame to frame and are not part of it: the clip's
// position (the screen room decodes forward frame by frame to the frame for t;
// the picture is a function of t, since the clip is always decoded in order
// from its first frame, so a reset only rewinds it) and the music's position
// (the clock). Everything else a frame uses is made anew from t: scene
// animation, ball placement, the finale's field (its own, made anew on each of
// its frames), the warp grid (reset or cleared before each use), device state
// (the defaults block at the start of each frame), and the render targets
// (cleared or drawn over whole before they are read in the same frame).
//
// A layer that moves any of it is handed it by reference (script.h); state a
// new layer carries becomes a member here, and nothing else holds it. Reset,
// save and restore are assignments of the whole value.
#pragma once

#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "math/random.h"
#include "show/clock.h"

constexpr int kSwarmParticles = 500;  // each of the two attracted clouds

struct CarriedState {
    ClockState clock;
    RandomSequence random;
    Particle cloud1[kSwarmParticles];
    Particle cloud2[kSwarmParticles];
    MetaballField field;  // the korridor's trails
};

// The state of the frames the show draws, one for the whole run.
extern CarriedState show_carried;

// Remembers the state content_load leaves (the clouds as seeded, the random
// sequence where the seeding left it, cue 0, no frame drawn, an empty field);
// call right after it.
void show_state_remember_start();
// Back to that start, and the clip before its first frame.
void show_state_reset();
// One saved copy of the carried state (a paused player draws the same frame
// again from it, and the state stays as it was; the recorder's stills between
// grid frames).
void show_state_save();
void show_state_restore();
