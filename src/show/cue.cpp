/*
 * Stateless arithmetic that turns a time or a beat count into a fade weight between 0 and 1 or a
 * small whole step.
 */
#include "show/cue.h"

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
    // An empty or reversed interval gives 0 and never reaches the division.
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
