// The cue clock: 106 cue times tie the show's sections to the music, and the
// cue index follows the frame time through them.
#pragma once

#include "show/show.h"

// What one frame hands to the timeline.
struct FrameClock {
    float t;        // frame time in seconds: music time + 0.05
    float dt;       // t minus the previous frame's t (0 before the first frame)
    int beat;       // t × 2.25 truncated
    int cue_index;  // 0 to 106, never decreasing
};

// Moves the cue index past every cue time strictly below t; returns it.
int cue_advance(float t);
// The current cue index.
int cue_index();
// Back to cue 0 (a new run).
void cue_reset();
// Puts the cue index back to a saved value (a seek).
void cue_set(int index);

// Fills the clock for a frame at music time `music` after a frame at `previous_t`.
FrameClock frame_clock_make(float music, float previous_t);

float clamp01(float x);
float fade_out(float t, float start, float rate);
float fade_in(float t, float from, float to);
int half_beat(int beat);
int camera_toggle(int beat);
