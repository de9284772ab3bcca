// The script of the show: which layers each frame draws, chosen by the cue index.
#pragma once

#include "device/d3d9.h"
#include "shell/cue.h"

struct Metaball;

void timeline_draw(IDirect3DDevice9* device, const FrameClock& clock);
// What timeline_draw changes of the state later frames read, for the same
// clock, without drawing (a seek; see seek.cpp).
void timeline_advance(const FrameClock& clock);

// Recipes shared by several sections.
void draw_wobble_pair(IDirect3DDevice9* device, const FrameClock& clock);
void animate_balls(Metaball* balls, int n, float time);
// The field step is metaballs_field_fade (factor 0.98) when fade is set, else metaballs_field.
void draw_metaball_pass(IDirect3DDevice9* device, Metaball* balls, int n, bool fade, int reflection_texture);
