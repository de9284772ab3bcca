// Shapes of time the layers share: fades between cue times and steps of the beat.
#pragma once

float clamp01(float x);
float fade_out(float t, float start, float rate);
float fade_in(float t, float from, float to);
int half_beat(int beat);
int camera_toggle(int beat);
