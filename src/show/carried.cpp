#include "show/carried.h"

#include "show/content.h"
#include "video/video.h"

CarriedState show_carried;

namespace {

// Copies of the whole value: the start and the one saved copy.
CarriedState start_state;
CarriedState saved_state;

}  // namespace

void show_state_remember_start()
{
    start_state = show_carried;
    // Before the first frame, whatever was drawn before.
    start_state.clock = ClockState{};
    metaballs_field_clear(start_state.field);
}

void show_state_reset()
{
    show_carried = start_state;
    video_rewind(content.clip);
}

void show_state_save() { saved_state = show_carried; }

void show_state_restore() { show_carried = saved_state; }
