// Seeking: the carried state (carried.h) brought to any time by running its
// own updates without drawing, on the frame grid a run would have had.
#pragma once

#include <cstdint>

#include "show/carried.h"
#include "show/clock.h"

// One frame at `cursor` without drawing: its clock (cue index, dt) and every
// update of the carried state; the previous time becomes its t.
FrameClock show_skip_frame(std::int64_t cursor);
// Brings the state to where a run from the start on `grid` has it just before
// it draws a frame at `cursor`: back to the start, then every grid frame before
// `cursor` skipped. Returns the number of frames skipped.
std::int64_t show_seek_state(std::int64_t cursor, FrameGrid grid);
// The player's seek: the state on the seek grid, and the music moved to
// `cursor` (playing on from there if it played).
void show_seek(std::int64_t cursor);
