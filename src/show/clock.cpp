/*
 * Turns sound positions into frame times and back. frame_clock_next builds a frame's clock and
 * moves the cue index in the caller's state, but leaves previous_t alone until frame_clock_done is
 * called, so dt counts from the last frame marked as shown. FrameGrid maps frame numbers to
 * cursors, in whole numbers where no seconds are involved.
 */
#include "show/clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "show/show.h"

namespace {

// The lead in the clock's single precision.
constexpr float kLead = static_cast<float>(kPictureLead);

}  // namespace

int cue_advance(int cue_index, float t)
{
    while (cue_index < kCueCount && cue_table[cue_index] < t)
        ++cue_index;
    return cue_index;
}

FrameClock frame_clock_next(ClockState& state, float music)
{
    FrameClock clock;
    clock.t = music + kLead;
    clock.dt = clock.t - state.previous_t;
    // 2147483520 is the largest float below 2^31, so the cast below stays within int; a NaN fails
    // the comparison and takes that value too.
    float beats = clock.t * 2.25f;
    // A clock gone wild (beyond any show) must not overflow the beat count.
    clock.beat = beats < 2147483520.0f ? static_cast<int>(beats) : 2147483520;
    state.cue_index = cue_advance(state.cue_index, clock.t);
    clock.cue_index = state.cue_index;
    return clock;
}

float show_cursor_time(std::int64_t cursor) { return music_seconds(cursor) + kLead; }

std::int64_t show_cursor_for_time(double t) { return std::llround((t - kPictureLead) * static_cast<double>(kSoundRate)); }

std::int64_t show_cursor_for_music(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    return std::llround(seconds * static_cast<double>(kSoundRate));
}

std::string show_time_text(std::int64_t cursor)
{
    const double t = static_cast<double>(cursor) / static_cast<double>(kSoundRate) + kPictureLead;
    char text[48] = "";
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, t);
        if (show_cursor_for_time(std::strtod(text, nullptr)) == cursor)
            break;
    }
    return text;
}

std::int64_t show_cursor_after(float t)
{
    // Starts two below the double-precision estimate, since show_cursor_time rounds to single
    // precision and may cross t a little earlier; the loop then steps up to the exact answer.
    auto cursor = static_cast<std::int64_t>((static_cast<double>(t) - kPictureLead) * kSoundRate) - 2;
    if (cursor < 0)
        cursor = 0;
    while (!(show_cursor_time(cursor) > t))
        ++cursor;
    return cursor;
}

std::int64_t FrameGrid::cursor(std::int64_t n) const
{
    const std::int64_t whole_num = num, whole_den = den;
    // Adding half the divisor rounds to nearest: frame 1 at 24 / 1 gives (88200 + 24) / 48 = 1838,
    // from 1837.5.
    return (2 * n * kSoundRate * whole_den + whole_num) / (2 * whole_num);
}

std::int64_t FrameGrid::frame_at(std::int64_t cursor) const
{
    return cursor * num / (std::int64_t{kSoundRate} * den);
}

std::int64_t FrameGrid::first_at(double seconds) const
{
    const long double frames = static_cast<long double>(seconds) * num / den;
    // The small slack keeps rounding noise from skipping a frame: 0.1 s at 60 a second can come
    // out a hair above 6, which ceil alone would make 7.
    return static_cast<std::int64_t>(std::ceil(frames - 1e-6L));
}

std::int64_t FrameGrid::count(double from, double to) const
{
    return std::llround(static_cast<long double>(to - from) * num / den);
}
