// Seeking the show.
//
// A seek goes back to the state of the start and runs every frame of the grid
// before the target through timeline_advance, which makes exactly the updates
// of the carried state that drawing makes (each layer of the script table
// draws by calling its own advance; a tunnel frame's jitter draws as one jump
// of the sequence) and no device call, and moves the music: well under a
// second to anywhere in the show. The player seeks on a 60 Hz grid; the
// recorder skips the frames of its own grid that it does not write.
#include "show/seek.h"

#include "audio/sound.h"
#include "show/frame.h"
#include "show/script.h"
#include "show/show.h"

FrameClock show_skip_frame(std::int64_t cursor)
{
    FrameClock clock = show_frame_clock(music_seconds(cursor));
    timeline_advance(show_carried, clock);
    show_frame_done(clock);
    return clock;
}

std::int64_t show_seek_state(std::int64_t cursor, FrameGrid grid)
{
    show_state_reset();
    std::int64_t n = 0;
    for (std::int64_t c = 0; c < cursor; c = grid.cursor(++n)) {
        // Past the end nothing changes any more.
        if (show_cursor_time(c) > kShowEnd + 1.0f)
            break;
        show_skip_frame(c);
    }
    return n;
}

void show_seek(std::int64_t cursor)
{
    show_seek_state(cursor, kSeekGrid);
    music_seek(cursor);
}
