// One frame of the show: its clock, the default state it starts from, and the
// drawing of the script into the back buffer.
#pragma once

#include "device/d3d9.h"
#include "show/clock.h"

// Sets the default render, texture-stage and sampler states, the projection
// and the view (captured once into the content's default-state block).
void render_defaults(IDirect3DDevice9* device);

// The clock of the next frame at music time `music`: t, dt from the frame
// shown before (show_frame_done), beat; the cue index moved on past t.
FrameClock show_frame_clock(float music);
// The start of a frame: the back buffer as target, the default state, cleared,
// BeginScene and the script drawn into it (the scene is still open).
void show_frame_draw(IDirect3DDevice9* device, const FrameClock& clock);
// The frame is shown: the next frame's dt counts from its t.
void show_frame_done(const FrameClock& clock);

// What the clock of the frames drawn carries from one to the next.
extern ClockState show_clock;
