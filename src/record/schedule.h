// The frame schedule: which frames the recorder lets the show draw, and when
// the manual clock reaches them. Pure: no state of the run.
#pragma once

#include <cstdint>
#include <vector>

#include "show/clock.h"

// One frame the recorder lets the show draw.
struct RecordFrame {
    std::int64_t cursor = 0;  // play cursor in sound frames
    std::int64_t grid = -1;   // grid frame number, -1 for an extra frame
    int still = -1;           // index into the sorted still times, -1 for none
};
// The frame after `current` given the sorted still cursors and the grid.
RecordFrame record_next_frame(const RecordFrame& current, const std::vector<std::int64_t>& still_cursors,
                              FrameGrid fps);
// Clock nanoseconds after the start of playback at which the cursor reaches
// `cursor` (the first whole nanosecond).
std::int64_t record_cursor_nanoseconds(std::int64_t cursor);
