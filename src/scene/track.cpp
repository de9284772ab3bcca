/*
 * Stores keys and turns a time into a value. track_eval finds the two keys around the time,
 * derives a blend factor from 0 to 1 and writes the blend through the target pointer, using
 * quat_slerp for rotations. The target must outlive the evaluation, and keys must ascend in time.
 */
#include "scene/track.h"

#include <cmath>
#include <cstdlib>

KeyTrack* track_new(std::int32_t type, std::int32_t key_count, float* target)
{
    if (key_count < 0)
        return nullptr;
    auto* track = static_cast<KeyTrack*>(std::calloc(1, sizeof(KeyTrack)));
    if (!track)
        return nullptr;
    // One key's worth at least, so that an empty track still owns a block.
    track->keys = static_cast<Key*>(std::calloc(key_count ? static_cast<std::size_t>(key_count) : 1, sizeof(Key)));
    if (!track->keys) {
        std::free(track);
        return nullptr;
    }
    track->type = type;
    track->key_count = key_count;
    track->target = target;
    return track;
}

void track_set_key(KeyTrack* track, std::int32_t index, const Key& key)
{
    if (!track || index < 0 || index >= track->key_count)
        return;
    track->keys[index] = key;
}

void track_free(KeyTrack* track)
{
    if (!track)
        return;
    std::free(track->keys);
    std::free(track);
}

void quat_slerp(float* out, const float* q0, const float* q1, float u)
{
    float b[4] = {q1[0], q1[1], q1[2], q1[3]};
    float c = q0[0] * b[0] + q0[1] * b[1] + q0[2] * b[2] + q0[3] * b[3];
    // A quaternion and its negative are the same rotation, so flipping one when the dot product is
    // negative gives the shorter arc.
    if (c < 0.0f) {
        for (float& v : b)
            v = -v;
        c = -c;
    }
    // Rounding can push the dot product of two unit quaternions just above 1,
    // where the arc cosine has no value; the arc is then empty.
    if (c > 1.0f)
        c = 1.0f;
    float theta = std::acos(c);
    float s = std::sin(theta);
    // For equal rotations the angle is 0, and the weights below would divide by zero.
    if (s == 0.0f) {
        for (int i = 0; i < 4; ++i)
            out[i] = q0[i];
        return;
    }
    float w0 = std::sin((1.0f - u) * theta) / s;
    float w1 = std::sin(u * theta) / s;
    for (int i = 0; i < 4; ++i)
        out[i] = w0 * q0[i] + w1 * b[i];
}

void track_eval(const KeyTrack* track, float t)
{
    if (!track || !track->target || track->key_count <= 0)
        return;
    const int n = track->key_count;
    // This pair stays when no neighbouring keys enclose t, and the clamp then holds the nearer
    // end. With keys at 10 and 20, t = 5 gives u = 1.5, cut to 1, the first key; t = 25 gives
    // -0.5, cut to 0, the last key.
    const Key* a = &track->keys[n - 1];
    const Key* b = &track->keys[0];
    for (int i = 1; i <= n; ++i) {
        const Key* ka = &track->keys[i - 1];
        const Key* kb = &track->keys[i % n];
        if (ka->time <= t && kb->time > t) {
            a = ka;
            b = kb;
            break;
        }
    }
    float d = b->time - a->time;
    float u = d != 0.0f ? (t - a->time) / d : t;
    if (u < 0.0f)
        u = 0.0f;
    if (u > 1.0f)
        u = 1.0f;

    float* out = track->target;
    auto lerp = [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            out[i] = a->values[i] + u * (b->values[i] - a->values[i]);
    };
    switch (track->type) {
    case 1: lerp(0, 1); break;
    case 2: lerp(0, 3); break;
    case 3: quat_slerp(out, a->values, b->values, u); break;
    case 5:
        lerp(0, 3);
        quat_slerp(out + 3, a->values + 3, b->values + 3, u);
        break;
    default: break;
    }
}
