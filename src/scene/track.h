// Key tracks: timed keys that animate one property of a scene element and
// write the interpolated value straight into the element's floats.
#pragma once

#include <cstdint>

struct Key {
    float time;        // scene time of the key
    float values[10];  // how many are used depends on the track type; the rest are carried
};

// Track types: 1 one float, linear; 2 three floats, linear; 3 quaternion, slerp;
// 4 nothing; 5 position (linear) and quaternion (slerp), seven floats written.
// Any other type writes nothing.
struct KeyTrack {
    std::int32_t type;
    std::int32_t key_count;
    Key* keys;      // owned, ascending time
    float* target;  // not owned; null makes the track inert
};

// A new track with room for key_count keys (unset), or null when the keys cannot be had.
KeyTrack* track_new(std::int32_t type, std::int32_t key_count, float* target);
// Stores the whole key at index; ignored for a null track or an index out of range.
void track_set_key(KeyTrack* track, std::int32_t index, const Key& key);
// Evaluates the track at scene time t and writes the result into its target.
void track_eval(const KeyTrack* track, float t);
// Releases the track and its keys; accepts null.
void track_free(KeyTrack* track);

// Spherical linear interpolation of quaternions q0 and q1 (x, y, z, w) at u,
// along the shorter arc, not normalised. Always finite for finite inputs.
void quat_slerp(float* out, const float* q0, const float* q1, float u);
