#include "show/cue.h"

namespace {

int current_cue = 0;

}  // namespace

int cue_advance(float t)
{
    while (current_cue < kCueCount && cue_table[current_cue] < t)
        ++current_cue;
    return current_cue;
}

int cue_index() { return current_cue; }

void cue_reset() { current_cue = 0; }

void cue_set(int index) { current_cue = index < 0 ? 0 : (index > kCueCount ? kCueCount : index); }

FrameClock frame_clock_make(float music, float previous_t)
{
    FrameClock clock;
    clock.t = music + 0.05f;
    clock.dt = clock.t - previous_t;
    float beats = clock.t * 2.25f;
    // A clock gone wild (beyond any show) must not overflow the beat count.
    clock.beat = beats < 2147483520.0f ? static_cast<int>(beats) : 2147483520;
    clock.cue_index = cue_advance(clock.t);
    return clock;
}

float clamp01(float x)
{
    if (x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x;
}

float fade_out(float t, float start, float rate)
{
    float s = (t - start) * rate;
    if (s < 0.0f)
        return 1.0f;
    if (s > 1.0f)
        return 0.0f;
    return 1.0f - s;
}

float fade_in(float t, float from, float to)
{
    if (to - from <= 0.0f)
        return 0.0f;
    float r = (t - from) / (to - from);
    if (r < 0.0f)
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    return r;
}

int half_beat(int beat) { return (beat + 1) / 2; }

int camera_toggle(int beat) { return (beat / 4) % 2; }
