// Seeking: the state one frame of the show hands to the next, brought to any
// time by running its own updates without drawing (see seek.cpp for what that
// state is), on the frame grid a run would have had.
#pragma once

#include <cstdint>

#include "device/d3d9.h"
#include "show/clock.h"

// Remembers the state content_load leaves; call right after it.
void show_state_remember_start();
// Back to that start: cue 0, no frame drawn yet, the clouds as seeded, the
// random sequence where the seeding left it, an empty metaball field, the
// clip before its first frame.
void show_state_reset();
// One frame at `cursor` without drawing: its clock (cue index, dt) and every
// update that later frames read; the previous time becomes its t.
FrameClock show_skip_frame(std::int64_t cursor);
// Brings the state to where a run from the start on `grid` has it just before
// it draws a frame at `cursor`: back to the start, then every grid frame before
// `cursor` skipped. Returns the number of frames skipped.
std::int64_t show_seek_state(std::int64_t cursor, FrameGrid grid);
// The player's seek: the state on the seek grid, and the music moved to
// `cursor` (playing on from there if it played).
void show_seek(std::int64_t cursor);

// One saved copy of the carried state (a paused player draws the same frame
// again from it, and the state stays as it was).
void show_state_save();
void show_state_restore();

// Draws the first frame after every cue with the device warming (it fills
// nothing), so that every program and all the driver's code the show needs
// are built before the music starts instead of in the frame that first needs
// them. The carried state is where it was before.
void show_warm(IDirect3DDevice9* device);
