// The script of the show: one table of layers, each with the cue indices it
// plays at, how it draws a frame, and how it moves the state later frames read
// (the carried state, carried.h) without drawing. Drawing a frame and skipping
// one (a seek) both go through the table, so they always take the same layers
// for a cue index; and each layer's drawing makes its carried-state updates by
// calling its own advance, so the two cannot drift apart. Both are handed the
// carried state by reference: a layer keeps nothing of its own from one frame
// to the next.
#pragma once

#include "device/d3d9.h"
#include "show/clock.h"

struct CarriedState;
struct Metaball;
struct MetaballField;

struct ShowLayer {
    const char* section;  // the section this layer opens (show.h), or null
    int first_cue;        // drawn while first_cue <= cue index <= last_cue
    int last_cue;
    void (*draw)(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock);
    // The layer's updates of the carried state for the same clock, without
    // drawing; null when it changes none.
    void (*advance)(CarriedState& state, const FrameClock& clock);
};

// The layers in drawing order.
extern const ShowLayer show_script[];
extern const int kShowLayerCount;

// Every layer whose cue range holds the clock's cue index, in table order.
void timeline_draw(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock);
// What timeline_draw changes of the carried state, for the same clock, without drawing.
void timeline_advance(CarriedState& state, const FrameClock& clock);

// Recipes shared by several layers.
void draw_wobble_pair(IDirect3DDevice9* device, const FrameClock& clock);
// The metaball surface of a field (the korridor's fading field, the finale's
// fresh one), extracted at threshold 0.9 and drawn with the reflection texture
// added, both faces.
void draw_metaball_surface(IDirect3DDevice9* device, const MetaballField& field, const Metaball* balls, int n,
                           int reflection_texture);
