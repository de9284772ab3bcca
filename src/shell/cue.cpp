/*
 * Turns music time into a frame's clock: its time, the step since the last frame, the beat and the
 * number of cue times passed. That number is kept between calls and only moves forward, so after a
 * jump back in time cue_reset has to come before the next clock. The fades and beat helpers depend
 * on their arguments alone.
 */
#include "shell/cue.h"

// Must stay in ascending order: cue_advance stops at the first time not yet passed.
const float cue_table[kCueCount] = {
    0.149f,  0.481f,  0.698f,  0.815f,  3.48f,   3.555f,  3.7f,    3.775f,     3.85f,   3.925f,
    4.0f,    4.075f,  4.15f,   4.225f,  4.29f,   4.365f,  4.39f,   4.4649997f, 4.62f,   5.83f,
    7.26f,   7.598f,  7.8180003f, 7.92f, 10.5f,  10.6f,   10.74f,  10.79f,     10.9f,   11.03f,
    11.15f,  11.26f,  11.42f,  11.48f,  11.52f,  11.55f,  11.63f,  11.87f,     12.6f,   14.367f,
    14.79f,  15.04f,  17.92f,  18.36f,  18.8f,   19.7f,   24.57f,  26.36f,     26.78f,  27.24f,
    28.14f,  29.03f,  42.81f,  44.59f,  46.37f,  48.15f,  49.92f,  51.7f,      53.48f,  55.26f,
    57.04f,  58.81f,  60.59f,  62.37f,  64.15f,  65.92f,  69.47f,  69.48f,     71.26f,  85.48f,
    86.14f,  87.2f,   88.81f,  90.25f,  90.49f,  91.03f,  91.25f,  101.8f,     105.39f, 106.37f,
    106.7f,  107.16f, 107.47f, 107.64f, 108.03f, 108.25f, 108.59f, 108.81f,    109.03f, 109.46f,
    112.6f,  113.93f, 124.15f, 125.92f, 126.36f, 126.81f, 128.15f, 131.7f,     132.15f, 132.6f,
    134.28f, 143.04f, 156.15f, 170.8f,  183.4f,  190.0f,
};

namespace {

int current_cue = 0;

}  // namespace

int cue_advance(float t)
{
    // A cue counts once t is beyond it, not equal to it: t = 0.5 gives 2, for 0.149 and 0.481.
    while (current_cue < kCueCount && cue_table[current_cue] < t)
        ++current_cue;
    return current_cue;
}

int cue_index()
{
    return current_cue;
}

void cue_reset()
{
    current_cue = 0;
}

FrameClock frame_clock_make(float music, float previous_t)
{
    FrameClock clock;
    clock.t = music + 0.05f;
    clock.dt = clock.t - previous_t;
    // 2.25 beats a second, cut to a whole number: music 2.0 gives t = 2.05, 4.61 beats, beat 4.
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
    // Reaches 0 after 1 / rate seconds: with start 10 and rate 2, t = 10.25 gives 0.5.
    float s = (t - start) * rate;
    if (s < 0.0f)
        return 1.0f;
    if (s > 1.0f)
        return 0.0f;
    return 1.0f - s;
}

float fade_in(float t, float from, float to)
{
    // An empty or reversed range gives 0 at every t, and the division below never meets a zero.
    if (to - from <= 0.0f)
        return 0.0f;
    float r = (t - from) / (to - from);
    if (r < 0.0f)
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    return r;
}

int half_beat(int beat)
{
    // Beats 1 and 2 give 1, beats 3 and 4 give 2.
    return (beat + 1) / 2;
}

int camera_toggle(int beat)
{
    return (beat / 4) % 2;
}
