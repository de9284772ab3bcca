/*
 * Builds small key tracks in memory, evaluates them at chosen times and compares the floats that
 * arrive in a caller's array. make_track binds that array when the track is created, and
 * track_eval later writes straight into it, so a test reads its results from its own local
 * variable, which has to outlive the evaluations. Types 1, 2, 3 and 5 are expected to write one,
 * three, four and seven floats, while 0, 4, 6 and -1 write none. Several tests fill the slots
 * beyond the expected width with marker values to catch a write that runs too far.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scene/track.h"

namespace {

// Tracks come from track_new, so unique_ptr has to give them back through track_free instead of
// delete; this also covers a test that returns early on a failed ASSERT.
struct TrackDeleter {
    void operator()(KeyTrack* t) const { track_free(t); }
};
using TrackPtr = std::unique_ptr<KeyTrack, TrackDeleter>;

Key key(float time, std::initializer_list<float> values)
{
    // Value initialisation zeroes the components the caller leaves out, so key(0, {}) is an
    // all-zero key to be filled in later. The list is copied without a bounds check and must fit
    // Key::values; the longest one here has ten floats.
    Key k{};
    k.time = time;
    int i = 0;
    for (float v : values)
        k.values[i++] = v;
    return k;
}

TrackPtr make_track(int type, const std::vector<Key>& keys, float* target)
{
    // The key count is fixed at creation, because track_set_key ignores an index outside it
    // instead of growing the track.
    TrackPtr t(track_new(type, static_cast<int>(keys.size()), target));
    for (std::size_t i = 0; i < keys.size(); ++i)
        track_set_key(t.get(), static_cast<int>(i), keys[i]);
    return t;
}

TEST(SceneTrack, LinearSegmentsAndWrapAround)
{
    struct Case {
        const char* what;
        std::vector<Key> keys;
        float t;
        float expected;
    };
    const std::vector<Key> two = {key(0, {0}), key(10, {10})};
    // Two keys at time 2 form a jump. Time 1 lies halfway from 0 to 1 and gives 0.5; time 2
    // already takes the second key's 5; time 3 lies halfway from 5 to 9 and gives 7.
    const std::vector<Key> doubled = {key(0, {0}), key(2, {1}), key(2, {5}), key(4, {9})};
    // First and last keys at time 0: the wrap pair has d = 0 and u is the time itself.
    const std::vector<Key> shared = {key(0, {4}), key(0, {8})};
    const Case cases[] = {
        {"between two keys", two, 5, 5},
        {"at the first key", two, 0, 0},
        {"at the last key", two, 10, 10},
        {"before the first key", two, -3, 0},
        {"after the last key", two, 12, 10},
        {"0/2/2/4 first segment", doubled, 1, 0.5f},
        {"0/2/2/4 at the doubled time", doubled, 2, 5},
        {"0/2/2/4 second key opens the next segment", doubled, 3, 7},
        {"shared time, u = t", shared, 0.25f, 8 + 0.25f * (4 - 8)},
        {"shared time, t >= 1 gives the first key", shared, 3, 4},
        {"one key", {key(3, {6})}, -100, 6},
    };
    for (const Case& c : cases) {
        // The -1 is no expected result, so a missing write shows up, and the 99 must survive
        // because a type 1 track writes a single float.
        float target[2] = {-1, 99};
        TrackPtr t = make_track(1, c.keys, target);
        track_eval(t.get(), c.t);
        EXPECT_FLOAT_EQ(c.expected, target[0]) << c.what;
        EXPECT_EQ(99.0f, target[1]) << c.what;
    }
}

TEST(SceneTrack, OneKeyOfTypeTwoHoldsEverywhere)
{
    float target[4] = {0, 0, 0, 42};
    TrackPtr t = make_track(2, {key(1, {1, 2, 3})}, target);
    // With one key there is no segment to interpolate, so times before, at and after the key's
    // time 1 must all give its values unchanged.
    for (float time : {-5.0f, 0.0f, 1.0f, 7.5f}) {
        track_eval(t.get(), time);
        EXPECT_EQ(1.0f, target[0]);
        EXPECT_EQ(2.0f, target[1]);
        EXPECT_EQ(3.0f, target[2]);
        EXPECT_EQ(42.0f, target[3]);
    }
}

TEST(SceneTrack, SlerpTakesTheShorterArc)
{
    float target[4];
    // q and -q: the same rotation; the result is q0 for every u.
    TrackPtr same = make_track(3, {key(0, {0, 0, 0, 1}), key(1, {0, 0, 0, -1})}, target);
    for (float u : {0.0f, 0.3f, 0.5f, 0.99f}) {
        track_eval(same.get(), u);
        EXPECT_EQ(0.0f, target[0]);
        EXPECT_EQ(0.0f, target[1]);
        EXPECT_EQ(0.0f, target[2]);
        EXPECT_EQ(1.0f, target[3]) << u;
    }
    // Identity to a half turn about Z, halfway: a quarter turn.
    TrackPtr half = make_track(3, {key(0, {0, 0, 0, 1}), key(2, {0, 0, 1, 0})}, target);
    track_eval(half.get(), 1);
    EXPECT_NEAR(0.0f, target[0], 1e-6f);
    EXPECT_NEAR(0.0f, target[1], 1e-6f);
    // A quaternion holds the sine and cosine of half its angle, so the 90 degree result has sin 45
    // and cos 45 in z and w; 0.78539816 is 45 degrees in radians.
    EXPECT_NEAR(std::sin(0.78539816f), target[2], 1e-6f);
    EXPECT_NEAR(std::cos(0.78539816f), target[3], 1e-6f);
    // A negative dot product negates q1: from identity towards -(quarter turn) goes the short way.
    const float h = std::sqrt(0.5f);
    TrackPtr flipped = make_track(3, {key(0, {0, 0, 0, 1}), key(1, {0, 0, -h, -h})}, target);
    track_eval(flipped.get(), 0.5f);
    // The dot product is -h, so q1 is used as (0, 0, h, h), a 90 degree turn. Halfway is 45
    // degrees, whose half angle of 22.5 degrees is 0.39269908 radians.
    EXPECT_NEAR(std::sin(0.39269908f), target[2], 1e-6f);
    EXPECT_NEAR(std::cos(0.39269908f), target[3], 1e-6f);
}

// Slerp worked out on its own in double precision (the unit quaternions here are never
// opposite or equal).
void slerp_reference(double* out, const double* q0, const double* q1, double u)
{
    double c = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // Flipping the sign keeps theta at 90 degrees or less, and the same sign goes into w1 so that
    // q1 itself is negated. For the "short way" case the dot product is -0.5, which gives theta =
    // 60 degrees and a negative w1.
    double sign = c < 0 ? -1 : 1;
    double theta = std::acos(sign * c);
    double w0 = std::sin((1 - u) * theta) / std::sin(theta), w1 = sign * std::sin(u * theta) / std::sin(theta);
    for (int i = 0; i < 4; ++i)
        out[i] = w0 * q0[i] + w1 * q1[i];
}

TEST(SceneTrack, SlerpBetweenTurnsAboutXAndY)
{
    const double h = std::sqrt(0.5);
    const struct {
        const char* what;
        double q0[4], q1[4];
    } cases[] = {
        {"identity to a half turn about X", {0, 0, 0, 1}, {1, 0, 0, 0}},
        {"identity to a half turn about Y", {0, 0, 0, 1}, {0, 1, 0, 0}},
        {"quarter about X to quarter about Y", {h, 0, 0, h}, {0, h, 0, h}},
        {"quarter about Y to minus a quarter about X (the short way)", {0, h, 0, h}, {-h, 0, 0, -h}},
        {"about (1, 2, 2)/3 to about (0, -0.6, 0.8)", {0.2, 0.4, 0.4, 0.7937254}, {0, -0.3, 0.4, 0.8660254}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float target[4];
        // The keys lie at times 0 and 4, so evaluating at 4 * u also checks that time is scaled to
        // the segment length before the slerp.
        Key k0 = key(0, {}), k1 = key(4, {});
        for (int i = 0; i < 4; ++i) {
            k0.values[i] = static_cast<float>(c.q0[i]);
            k1.values[i] = static_cast<float>(c.q1[i]);
        }
        TrackPtr t = make_track(3, {k0, k1}, target);
        for (double u : {0.0, 0.25, 0.5, 0.9}) {
            track_eval(t.get(), static_cast<float>(4 * u));
            double expected[4];
            slerp_reference(expected, c.q0, c.q1, u);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(target[i], expected[i], 2e-6) << "u " << u << " component " << i;
        }
    }
    // Halfway from a quarter turn about X to one about Y: the arc is 60 degrees, both weigh
    // sin 30 / sin 60.
    float target[4];
    TrackPtr t =
        make_track(3, {key(0, {0.70710678f, 0, 0, 0.70710678f}), key(2, {0, 0.70710678f, 0, 0.70710678f})}, target);
    track_eval(t.get(), 1);
    // This gives w = 0.5 / 0.8660 * 0.7071 = 0.4082. Only one key has an x and only the other a y,
    // but both have the same w component, hence 2 * w = 0.8165 in the last slot.
    const float w = 0.5f / std::sin(1.0471976f) * 0.70710678f;
    EXPECT_NEAR(target[0], w, 1e-6f);
    EXPECT_NEAR(target[1], w, 1e-6f);
    EXPECT_NEAR(target[2], 0.0f, 1e-6f);
    EXPECT_NEAR(target[3], 2 * w, 1e-6f);
}

TEST(SceneTrack, SlerpOfAlmostEqualQuaternionsStaysFinite)
{
    // A dot product that rounds above 1: no arc cosine exists there.
    const float q0[4] = {0.0f, 0.0f, 0.0f, 1.0000001f};
    const float q1[4] = {0.0f, 0.0f, 0.0001f, 1.0000001f};
    // Checks the premise first: were the product to round to 1 or less, the loop below would pass
    // without reaching the case it is meant for.
    ASSERT_GT(q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3], 1.0f);
    for (float u : {0.0f, 0.5f, 1.0f}) {
        float out[4];
        quat_slerp(out, q0, q1, u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::isfinite(out[i])) << u;
            // The comparison is with q0 even at u = 1. The z of q1 is 0.0001, a hundred times the
            // tolerance, so the result has to stay at q0 and not move on to q1.
            EXPECT_NEAR(q0[i], out[i], 1e-6f);
        }
    }
}

TEST(SceneTrack, TypeFiveWritesSevenFloats)
{
    float target[10];
    for (float& v : target)
        v = -7;
    // The first three floats are interpolated linearly and the next four as a quaternion, here
    // from identity to a half turn about Z. The trailing 11 to 13 and 21 to 23 are stored in the
    // keys but must never reach the target.
    TrackPtr t =
        make_track(5, {key(0, {0, 0, 0, 0, 0, 0, 1, 11, 12, 13}), key(2, {2, 4, 6, 0, 0, 1, 0, 21, 22, 23})}, target);
    track_eval(t.get(), 1);
    EXPECT_FLOAT_EQ(1.0f, target[0]);
    EXPECT_FLOAT_EQ(2.0f, target[1]);
    EXPECT_FLOAT_EQ(3.0f, target[2]);
    EXPECT_NEAR(std::sin(0.78539816f), target[5], 1e-6f);
    EXPECT_NEAR(std::cos(0.78539816f), target[6], 1e-6f);
    for (int i = 7; i < 10; ++i)
        EXPECT_EQ(-7.0f, target[i]) << i;
}

TEST(SceneTrack, InertTracksWriteNothing)
{
    // The keys and the target are valid here, so the type alone has to keep track_eval from
    // writing.
    for (int type : {0, 4, 6, -1}) {
        float target[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        TrackPtr t = make_track(type, {key(0, {1, 2, 3, 4, 5, 6, 7}), key(1, {1, 2, 3, 4, 5, 6, 7})}, target);
        track_eval(t.get(), 0.5f);
        for (float v : target)
            EXPECT_EQ(9.0f, v) << type;
    }
    TrackPtr no_target = make_track(1, {key(0, {1})}, nullptr);
    track_eval(no_target.get(), 0);  // nothing to write to, nothing happens
    float target = 3;
    TrackPtr no_keys = make_track(1, {}, &target);
    track_eval(no_keys.get(), 0);
    EXPECT_EQ(3.0f, target);
    track_eval(nullptr, 0);
}

TEST(SceneTrack, SetKeyIgnoresOutOfRange)
{
    float target = 0;
    TrackPtr t = make_track(1, {key(0, {1}), key(1, {2})}, &target);
    // Index -1 and index 2, one past the end of two keys, are the nearest misses on either side; a
    // null track is ignored as well.
    track_set_key(t.get(), -1, key(0, {100}));
    track_set_key(t.get(), 2, key(0, {100}));
    track_set_key(nullptr, 0, key(0, {100}));
    EXPECT_EQ(1.0f, t->keys[0].values[0]);
    EXPECT_EQ(2.0f, t->keys[1].values[0]);
    // A negative key count is refused with null, without building a track.
    EXPECT_EQ(nullptr, track_new(1, -1, &target));
}

}  // namespace
