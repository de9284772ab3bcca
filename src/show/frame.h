// One frame of the show: its clock, the default state it starts from, and the
// drawing of the script into the back buffer, all on the carried state of the
// frames the show draws (show_carried, carried.h); and the warming at load.
#pragma once

#include "device/d3d9.h"
#include "show/clock.h"

// Sets the default render, texture-stage and sampler states, the projection
// and the view (captured once into the content's default-state block).
void render_defaults(IDirect3DDevice9* device);

// The clock of the next frame at music time `music`: t, dt from the frame
// shown before (show_frame_done), beat; the carried cue index moved on past t.
FrameClock show_frame_clock(float music);
// The start of a frame: the back buffer as target, the default state, cleared,
// BeginScene and the script drawn into it (the scene is still open).
void show_frame_draw(IDirect3DDevice9* device, const FrameClock& clock);
// The frame is shown: the next frame's dt counts from its t.
void show_frame_done(const FrameClock& clock);

// Draws the first frame after every cue with the device warming (it fills
// nothing), so that every program and all the driver's code the show needs
// are built before the music starts instead of in the frame that first needs
// them. The carried state is where it was before.
void show_warm(IDirect3DDevice9* device);
