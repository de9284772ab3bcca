// Seeking: the state one frame of the show hands to the next, brought to any
// time by running its own updates without drawing (see seek.cpp for what that
// state is), on the frame grid a run would have had.
#pragma once

#include <cstdint>
#include <string>

#include "device/d3d9.h"
#include "show/cue.h"

// The grid a seek in the player assumes: the frames a 60 Hz display shows.
constexpr int kSeekFps = 60;
constexpr std::int64_t kShowSoundRate = 44100;

// Sound frames (1/44100 s) of music at which grid frame n of `fps` frames per
// second is drawn: n × 44100 / fps rounded to the nearest (halves up).
std::int64_t show_grid_cursor(std::int64_t n, int fps);
// The music time the clock reports at `cursor` sound frames, in its own
// single-precision arithmetic; the frame drawn there has t = this + 0.05.
float show_cursor_music(std::int64_t cursor);
float show_cursor_time(std::int64_t cursor);
// The cursor of the frame drawn at frame time t (t = cursor / 44100 + 0.05),
// rounded to the nearest sound frame.
std::int64_t show_cursor_for_time(double t);
// The shortest decimal text of a frame time that gives `cursor` back through
// show_cursor_for_time ("110.250137"): how a frame is named for people.
std::string show_time_text(std::int64_t cursor);
// The first cursor whose frame time lies after t (the first frame of a
// section that starts at cue time t).
std::int64_t show_cursor_after(float t);

// Remembers the state content_load leaves; call right after it.
void show_state_remember_start();
// Back to that start: cue 0, no frame drawn yet, the clouds as seeded, the
// random sequence where the seeding left it, an empty metaball field, the
// clip before its first frame.
void show_state_reset();
// One frame at `cursor` without drawing: its clock (cue index, dt) and every
// update that later frames read; the previous time becomes its t.
FrameClock show_skip_frame(std::int64_t cursor);
// Brings the state to where a run from the start on the grid of `fps` frames
// per second has it just before it draws a frame at `cursor`: back to the
// start, then every grid frame before `cursor` skipped. Returns the number of
// frames skipped.
std::int64_t show_seek_state(std::int64_t cursor, int fps);
// The player's seek: the state on the 60 Hz grid, and the music moved to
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
