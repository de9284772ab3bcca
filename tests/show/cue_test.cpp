/*
 * Checks the show's timing: the table of cue times, the search that turns a time into an index
 * into it, the frame clock built on that search, and the fade and beat helpers. The cue index is
 * carried from call to call and only moves forward, so several expectations hold only in the order
 * in which the calls stand. The clock works in two steps: frame_clock_next computes a frame's
 * values and frame_clock_done then records its time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "show/clock.h"
#include "show/cue.h"
#include "show/show.h"

namespace {

// The float's bit pattern, copied with memcpy because a pointer cast would break the aliasing
// rules. For positive floats, adding or subtracting 1 gives the neighbouring float.
std::uint32_t bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(CueTable, HoldsTheShowsTimesStrictlyIncreasing)
{
    EXPECT_EQ(sizeof cue_table / sizeof cue_table[0], 106u);
    for (int k = 1; k < kCueCount; ++k)
        EXPECT_LT(cue_table[k - 1], cue_table[k]) << k;
    struct Entry {
        int k;
        float value;
    } entries[] = {{0, 0.149f},  {10, 4.0f},    {39, 14.367f}, {66, 69.47f},
                   {67, 69.48f}, {78, 105.39f}, {104, 183.4f}, {105, 190.0f}};
    for (const Entry& e : entries)
        EXPECT_EQ(bits(cue_table[e.k]), bits(e.value)) << e.k;
    // Two entries lie one unit in the last place away from the rounder decimal.
    EXPECT_EQ(bits(cue_table[17]), bits(4.465f) - 1);
    EXPECT_EQ(bits(cue_table[22]), bits(7.818f) + 1);
}

// The cue index of a run: each call moves it on from where the last left it.
class CueAdvance : public ::testing::Test {
protected:
    int advance(float t) { return cue = cue_advance(cue, t); }
    int cue = 0;
};

TEST_F(CueAdvance, ComparisonIsStrict)
{
    EXPECT_EQ(advance(0.0f), 0);
    EXPECT_EQ(advance(0.149f), 0) << "a time equal to a cue does not pass it";
    EXPECT_EQ(advance(std::nextafter(0.149f, 1.0f)), 1);
    EXPECT_EQ(advance(0.481f), 1);
    // Cue 17 lies one step below 4.465f, so 4.465f has already passed it, while 4.4649997f has
    // not.
    EXPECT_EQ(advance(4.4649997f), 17);
    EXPECT_EQ(advance(4.465f), 18);
}

TEST_F(CueAdvance, PassesSeveralCuesInOneFrameAndNeverGoesBack)
{
    EXPECT_EQ(advance(3.7f), 6);
    EXPECT_EQ(advance(13.0f), 39) << "a long stall skips the cues in between";
    EXPECT_EQ(advance(1.0f), 39) << "the index never decreases";
    EXPECT_EQ(cue, 39);
    // The index goes on from 39 through these rising times. 190.0f equals the last cue and stays
    // at 105; anything later gives 106, one past the last entry, so 106 must not be used to read
    // the table.
    struct Case {
        float t;
        int index;
    } cases[] = {{69.475f, 67},  {69.48f, 67},  {69.49f, 68}, {190.0f, 105},
                 {190.01f, 106}, {193.5f, 106}, {1e30f, 106}, {INFINITY, 106}};
    for (const Case& c : cases)
        EXPECT_EQ(advance(c.t), c.index) << c.t;
}

TEST_F(CueAdvance, IndexLocatesTheTimeBetweenItsCues)
{
    for (int k = 1; k < kCueCount; ++k) {
        float t = (cue_table[k - 1] + cue_table[k]) * 0.5f;
        // Each search starts from 0, apart from the fixture's index. The result k means that cue k
        // - 1 is passed and cue k is not.
        int index = cue_advance(0, t);
        ASSERT_EQ(index, k) << t;
        EXPECT_GT(t, cue_table[index - 1]);
        EXPECT_LE(t, cue_table[index]);
    }
}

TEST_F(CueAdvance, FrameClockDerivesTimeBeatAndStep)
{
    ClockState state;
    FrameClock first = frame_clock_next(state, 0.0f);
    EXPECT_FLOAT_EQ(first.t, 0.05f);
    EXPECT_FLOAT_EQ(first.dt, 0.05f);
    EXPECT_EQ(first.beat, 0);
    EXPECT_EQ(first.cue_index, 0);
    EXPECT_EQ(state.previous_t, 0.0f) << "the previous time moves when the frame is shown";
    frame_clock_done(state, first);
    EXPECT_EQ(state.previous_t, first.t);
    // The clock adds 0.05 to the time given, and dt is measured from the previous_t that
    // frame_clock_done stored: 10.05 - 0.05 = 10. The beat is t times 2.25, truncated.
    FrameClock later = frame_clock_next(state, 10.0f);
    EXPECT_FLOAT_EQ(later.t, 10.05f);
    EXPECT_FLOAT_EQ(later.dt, 10.0f);
    EXPECT_EQ(later.beat, 22);  // 22.6125 truncated
    EXPECT_EQ(later.cue_index, 24);
    EXPECT_EQ(state.cue_index, 24);
    ClockState fresh;
    // Just under one beat: 0.4444444 times 2.25 is about 0.9999999, which truncates to 0.
    EXPECT_EQ(frame_clock_next(fresh, 0.3944444f).beat, 0);
    fresh = ClockState{};
    EXPECT_EQ(frame_clock_next(fresh, 3e9f).cue_index, 106);
}

TEST(TimelineHelpers, MatchTheirDefinitions)
{
    struct Clamp {
        float x, y;
    } clamps[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {1.5f, 1.0f}};
    for (const Clamp& c : clamps)
        EXPECT_EQ(clamp01(c.x), c.y) << c.x;

    // The meaning of b differs: in fade_out it is a rate, so 2.125 gives 1 - 0.125 * 4 = 0.5, and
    // in fade_in it is the end time, so 3 gives (3 - 2) / (4 - 2) = 0.5.
    struct Fade {
        float t, a, b, out;
    } outs[] = {{1.0f, 2.0f, 4.0f, 1.0f},
                {2.0f, 2.0f, 4.0f, 1.0f},
                {2.125f, 2.0f, 4.0f, 0.5f},
                {2.25f, 2.0f, 4.0f, 0.0f},
                {9.0f, 2.0f, 4.0f, 0.0f}};
    for (const Fade& f : outs)
        EXPECT_FLOAT_EQ(fade_out(f.t, f.a, f.b), f.out) << f.t;

    // The last row has its end before its start: the quotient alone would be -1 / -2 = 0.5, but a
    // time before a must give 0.
    Fade ins[] = {{1.0f, 2.0f, 4.0f, 0.0f},
                  {3.0f, 2.0f, 4.0f, 0.5f},
                  {5.0f, 2.0f, 4.0f, 1.0f},
                  {3.0f, 4.0f, 4.0f, 0.0f},
                  {3.0f, 4.0f, 2.0f, 0.0f}};
    for (const Fade& f : ins)
        EXPECT_FLOAT_EQ(fade_in(f.t, f.a, f.b), f.out) << f.t << " " << f.a << " " << f.b;

    const int halves[] = {0, 1, 1, 2, 2, 3};
    for (int beat = 0; beat < 6; ++beat)
        EXPECT_EQ(half_beat(beat), halves[beat]) << beat;
    const int toggles[] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1};
    for (int beat = 0; beat < 13; ++beat)
        EXPECT_EQ(camera_toggle(beat), toggles[beat]) << beat;
}

}  // namespace
