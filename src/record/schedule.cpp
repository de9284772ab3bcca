/*
 * Steps the recording strictly forward from one cursor to the next, merging the frame grid with
 * the sorted still times.
 */
#include "record/schedule.h"

#include <algorithm>

#include "audio/sound.h"

std::int64_t record_cursor_nanoseconds(std::int64_t cursor)
{
    // Rounds up: at 44100 sound frames a second, cursor 1 gives 22676, not 22675.
    return (cursor * 1000000000 + kSoundRate - 1) / kSoundRate;
}

RecordFrame record_next_frame(const RecordFrame& current, const std::vector<std::int64_t>& still_cursors,
                              FrameGrid fps)
{
    std::int64_t grid = current.grid >= 0 ? current.grid + 1 : fps.frame_at(current.cursor);
    while (fps.cursor(grid) <= current.cursor)
        ++grid;
    RecordFrame next;
    next.cursor = fps.cursor(grid);
    next.grid = grid;
    auto it = std::upper_bound(still_cursors.begin(), still_cursors.end(), current.cursor);
    if (it != still_cursors.end() && *it <= next.cursor) {
        next.still = static_cast<int>(it - still_cursors.begin());
        // A still before the grid frame goes first; grid -1 makes the next call find the grid
        // again from the cursor.
        if (*it < next.cursor) {
            next.cursor = *it;
            next.grid = -1;
        }
    }
    return next;
}
