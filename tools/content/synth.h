// Building blocks of the music synthesiser: oscillators, filters, noise and
// the stereo buses that voices are rendered into.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

// Samples per second; oscillators divide by it to turn Hz into a phase step per sample.
constexpr int rate = 44100;
constexpr float pi = 3.14159265358979f;

// Converts a note number to Hz in equal temperament: 69 gives 440, 81 (an octave up) gives 880.
inline float mtof(float note) { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

// Deterministic white noise in [-1, 1).
struct Noise {
    std::uint32_t s;
    explicit Noise(std::uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    float next()
    {
        // The state wraps modulo 2^32. The low eight bits are dropped because they repeat soonest
        // in this kind of generator; the other 24 map 0 to -1 and 0x800000 to 0.
        s = s * 1664525u + 1013904223u;
        return static_cast<float>((s >> 8) & 0xFFFFFF) / 8388608.0f - 1.0f;
    }
};

// Smooths the jump at a phase wrap. It is non-zero only within one step dt of the wrap: with dt
// 0.1, t 0.05 gives 0.5 + 0.5 - 0.25 - 1 = -0.25.
inline float blep(float t, float dt)
{
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

// Band-limited (polyBLEP) saw and square.
struct Osc {
    float phase = 0;
    float saw(float freq)
    {
        float dt = freq / rate;
        float v = 2.0f * phase - 1.0f - blep(phase, dt);
        phase += dt;
        // One subtraction is enough only while freq lies between 0 and rate.
        if (phase >= 1.0f)
            phase -= 1.0f;
        return v;
    }
    float square(float freq)
    {
        float dt = freq / rate;
        // p2 runs half a period ahead, so it wraps at the falling edge; that edge's correction is
        // subtracted.
        float p2 = phase + 0.5f;
        if (p2 >= 1.0f)
            p2 -= 1.0f;
        float v = (phase < 0.5f ? 1.0f : -1.0f) + blep(phase, dt) - blep(p2, dt);
        phase += dt;
        if (phase >= 1.0f)
            phase -= 1.0f;
        return v;
    }
    float sine(float freq)
    {
        float v = std::sin(2.0f * pi * phase);
        phase += freq / rate;
        if (phase >= 1.0f)
            phase -= 1.0f;
        return v;
    }
};

// Topology-preserving state variable filter.
struct Svf {
    float ic1 = 0, ic2 = 0, a1 = 0, a2 = 0, a3 = 0, k = 1;
    float lp = 0, bp = 0, hp = 0;
    void set(float fc, float q)
    {
        // Keeps tan() below away from its pole at half the sample rate.
        if (fc < 20.0f)
            fc = 20.0f;
        if (fc > rate * 0.45f)
            fc = rate * 0.45f;
        float g = std::tan(pi * fc / rate);
        k = 1.0f / q;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void run(float v0)
    {
        float v3 = v0 - ic2;
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        lp = v2;
        bp = v1;
        hp = v0 - k * v1 - v2;
    }
};

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
};

}  // namespace synth
