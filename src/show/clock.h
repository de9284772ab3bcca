// Show time: the one home of how a frame's time follows from the music.
//
// The music's position is counted in whole sound frames (the cursor, 1/44100 s
// each, audio/sound.h); the music time is music_seconds(cursor), in the clock's
// own single-precision arithmetic; and a frame drawn there shows the picture at
// t = music time + the picture's lead of 0.05 s. The cue index follows t
// through the cue times, and dt is t minus the time of the frame shown before:
// those two are what the clock carries from one frame to the next.
//
// Both drivers draw on a frame grid: grid frame n of F frames a second is drawn
// with the cursor at round(n × 44100 / F), as a machine showing F frames a second
// would draw it (the player's seeks assume 60, the recorder any whole or
// fractional rate).
#pragma once

#include <cstdint>
#include <string>

#include "audio/sound.h"

// The picture's lead over the music, in seconds.
constexpr double kPictureLead = 0.05;

// What one frame hands to the timeline.
struct FrameClock {
    float t;        // frame time in seconds: music time + the lead
    float dt;       // t minus the previous frame's t (0 before the first frame)
    int beat;       // t × 2.25 truncated
    int cue_index;  // 0 to 106, never decreasing
};

// What the clock carries from one frame to the next.
struct ClockState {
    int cue_index = 0;        // past every cue time below the last frame's t
    float previous_t = 0.0f;  // the t of the frame shown last (0 before the first)
};

// The cue index moved on from `cue_index` past every cue time strictly below t.
int cue_advance(int cue_index, float t);

// The clock of a frame at music time `music`: t, dt from the frame shown
// before, beat, and the cue index moved on past t (in `state` too).
FrameClock frame_clock_next(ClockState& state, float music);
// The frame is shown: the next frame's dt counts from its t.
inline void frame_clock_done(ClockState& state, const FrameClock& clock) { state.previous_t = clock.t; }

// The frame time of the frame drawn at `cursor`, in the clock's arithmetic:
// music_seconds(cursor) + the lead.
float show_cursor_time(std::int64_t cursor);
// The cursor of the frame drawn at frame time t, rounded to the nearest sound frame.
std::int64_t show_cursor_for_time(double t);
// The cursor of `seconds` of music (0 before the start), rounded to the nearest.
std::int64_t show_cursor_for_music(double seconds);
// The shortest decimal text of a frame time that gives `cursor` back through
// show_cursor_for_time ("110.250137"): how a frame is named for people.
std::string show_time_text(std::int64_t cursor);
// The first cursor whose frame time lies after t (the first frame of a
// section that starts at cue time t).
std::int64_t show_cursor_after(float t);

// A grid of num / den frames a second (whole numbers, in lowest terms).
struct FrameGrid {
    int num = 60;
    int den = 1;

    // The cursor at which grid frame n is drawn: n × 44100 × den / num,
    // rounded to the nearest (halves up), in whole numbers.
    std::int64_t cursor(std::int64_t n) const;
    // The first grid frame at or after `seconds` of music.
    std::int64_t first_at(double seconds) const;
    // The grid frame about `cursor`: cursor × num / (44100 × den) rounded down
    // (within one of the frame whose span holds it: the grid rounds).
    std::int64_t frame_at(std::int64_t cursor) const;
    // The frames of the span from `from` to `to` seconds: round((to − from) × num / den).
    std::int64_t count(double from, double to) const;
    // Frames a second.
    double rate() const { return static_cast<double>(num) / den; }
};

// The grid a seek in the player assumes: the frames a 60 Hz display shows.
constexpr FrameGrid kSeekGrid = {60, 1};
