/*
 * Renders a fixed piece of music sample by sample and writes it as an Ogg Vorbis file. The
 * arrangement turns beats and picture cues into calls on instrument functions, which add their
 * samples to the shared buses and effect sends of the current Mix. Delay, reverb, kick ducking, a
 * tail fade, loudness matching and limiting then turn the buses into one interleaved stereo buffer
 * for the encoder. The mix pointer and the noise seed counter are globals set up by the renderer,
 * so instruments can sound only while it has a Mix in place, and one render may run at a time.
 */
#include "content/music.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>

#include <vorbis/vorbisenc.h>

#include "content/synth.h"
#include "show/show.h"

using namespace synth;

namespace {

// ---- time ----

constexpr double origin = 0.1433;        // the first beat of the piece, seconds
constexpr double beat_len = 1.0 / 2.25;  // 135 beats per minute
constexpr double piece_seconds = 195.0;
constexpr std::size_t total = static_cast<std::size_t>(piece_seconds * rate);

// Turns a beat number into seconds: bt(32) is 0.1433 + 32 * 0.4444 = 14.3655 s. Fractions of a
// beat are fine.
double bt(double beat) { return origin + beat * beat_len; }

// Times taken from here follow the pictures and need not fall on the beat grid that bt() gives.
// The index is not range-checked, and the arrangement uses cues 0 to 104, so the table must hold
// at least 105 entries.
double cue(int k) { return static_cast<double>(cue_table[k]); }

// ---- buses ----

struct Mix {
    // Each bus spans the whole piece, so a voice can be added at any time and in any order.
    // Separate buses let the final mix weight the groups differently and duck the music alone.
    Stereo drums{total}, bass{total}, music{total}, fx{total};
    Stereo rev_send{total}, dly_send{total};
    // Filled by kick() and read after the arrangement is complete. The order does not matter,
    // because the ducking curve takes a minimum over the kicks.
    std::vector<double> kicks;  // times of kicks that duck the music bus
};

// Points at a Mix owned by music_render() and is null outside its synthesis stage. The instruments
// use it without a check.
Mix* mix = nullptr;

std::size_t at(double seconds)
{
    // Negative times clamp to the first sample, because the result is unsigned and would otherwise
    // become a huge index.
    if (seconds <= 0)
        return 0;
    return static_cast<std::size_t>(std::lround(seconds * rate));
}

struct Pan {
    float l, r;
};
Pan pan_of(float p)
{  // -1 left .. 1 right, constant power
    // Maps -1..1 to an angle of 0..90 degrees. The factor of root two makes the centre exactly 1
    // on both sides, while a hard-panned voice gets 1.414 on one side and 0 on the other, so the
    // summed power stays at 2.
    float a = (p + 1.0f) * pi * 0.25f;
    return {std::cos(a) * 1.41421356f, std::sin(a) * 1.41421356f};
}

// Writes one stereo sample of a voice into its bus and the effect sends.
inline void put(Stereo& bus, std::size_t i, float l, float r, float rev, float dly)
{
    // Voices may ring past the end of the piece; the excess is dropped here, which is why no
    // instrument checks its own length.
    if (i >= total)
        return;
    bus.l[i] += l;
    bus.r[i] += r;
    // The sends receive a scaled copy of the voice after its level and pan, and the dry signal in
    // the bus stays as it was.
    if (rev > 0) {
        mix->rev_send.l[i] += l * rev;
        mix->rev_send.r[i] += r * rev;
    }
    if (dly > 0) {
        mix->dly_send.l[i] += l * dly;
        mix->dly_send.r[i] += r * dly;
    }
}

// Gives every noise source its own sequence, so simultaneous hits do not share the same noise.
// Adding or moving a voice that uses noise shifts the seeds of those created after it and slightly
// changes their sound.
std::uint32_t seed_counter = 1;

// A 10 ms fade at the end of every voice, so that no voice stops with a click.
inline float tail(std::size_t i, std::size_t n)
{
    // Needs i < n. The last sample, i = n - 1, gets 1/441 of its level. The 441 is a sample count,
    // so it equals 10 ms at 44100 samples per second and would need changing along with the rate.
    std::size_t left = n - i;
    return left >= 441 ? 1.0f : static_cast<float>(left) / 441.0f;
}

// ---- instruments ----

void kick(double t, float vel, bool duck = true, float drive = 1.6f)
{
    // Kicks played as accents pass duck = false, so that they sound without pulling the music bus
    // down.
    if (duck)
        mix->kicks.push_back(t);
    std::size_t s0 = at(t), n = at(0.5);
    Osc o;
    Noise nz(seed_counter++);
    Svf click;
    click.set(3000, 0.7f);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        // The pitch starts at 46 + 120 + 600 = 766 Hz. The 600 Hz part is gone after a few
        // milliseconds and gives the knock, the 120 Hz part gives the punch, and the body settles
        // at 46 Hz.
        float f = 46.0f + 120.0f * std::exp(-x / 0.032f) + 600.0f * std::exp(-x / 0.004f);
        float amp = std::exp(-x / 0.30f) * std::min(1.0f, x / 0.001f);
        // The exponential is still at about a quarter of its level at 0.4 s, so the last 0.1 s is
        // also faded linearly and reaches zero at the voice's 0.5 s length. Change the two lengths
        // together.
        if (x > 0.4f)
            amp *= (0.5f - x) / 0.1f;
        float v = o.sine(f) * amp;
        click.run(nz.next());
        v += click.bp * std::exp(-x / 0.004f) * 0.5f;
        // Dividing by tanh(drive) maps an input of 1 back to 1, so more drive makes the kick
        // denser without raising that level. The drive must not be zero.
        v = std::tanh(v * drive) / std::tanh(drive);
        put(mix->drums, s0 + i, tail(i, n) * (v * vel), tail(i, n) * (v * vel), 0.0f, 0.0f);
    }
}

// Adds a sine that drops quickly from 1.5 times tone_hz to tone_hz to filtered noise that rings
// about twice as long. The snare roll raises tone_hz from hit to hit to build tension.
void snare(double t, float vel, float pan = 0.0f, float rev = 0.25f, float tone_hz = 190.0f)
{
    std::size_t s0 = at(t), n = at(0.35);
    Osc o;
    Noise nz(seed_counter++);
    Svf bp;
    bp.set(2200, 0.9f);
    Pan p = pan_of(pan);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float tone = o.sine(tone_hz * (1.0f + 0.5f * std::exp(-x / 0.01f))) * std::exp(-x / 0.07f);
        bp.run(nz.next());
        float noise = (bp.bp * 1.6f + bp.hp * 0.25f) * std::exp(-x / 0.13f);
        float v = (tone * 0.55f + noise * 0.75f) * vel * std::min(1.0f, x / 0.0007f);
        put(mix->drums, s0 + i, tail(i, n) * (v * p.l), tail(i, n) * (v * p.r), rev, 0.0f);
    }
}

void clap(double t, float vel, float rev = 0.35f)
{
    std::size_t s0 = at(t), n = at(0.4);
    Noise nz(seed_counter++);
    Svf bp;
    bp.set(1300, 1.4f);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float env = 0;
        // Three short bursts start at 0, 11 and 22 ms and imitate several hands. Taking the
        // maximum instead of the sum keeps the envelope from rising above 1 where bursts overlap.
        for (int b = 0; b < 3; ++b) {
            float d = x - b * 0.011f;
            if (d >= 0)
                env = std::max(env, std::exp(-d / 0.006f));
        }
        // The long tail begins together with the third burst. It starts at 0.8, so the burst still
        // leads before the 0.12 s decay takes over.
        if (x >= 0.022f)
            env = std::max(env, 0.8f * std::exp(-(x - 0.022f) / 0.12f));
        bp.run(nz.next());
        float v = bp.bp * env * vel * 1.8f;
        put(mix->drums, s0 + i, tail(i, n) * (v * 0.95f), tail(i, n) * (v), rev, 0.0f);
    }
}

void hat(double t, float vel, bool open, float pan = 0.25f)
{
    float decay = open ? 0.22f : 0.035f;
    // Six decay times bring the envelope down to exp(-6), about 0.25 percent, so cutting there is
    // inaudible. That is 1.32 s for an open hat and 0.21 s for a closed one.
    std::size_t s0 = at(t), n = at(decay * 6);
    Noise nz(seed_counter++);
    Svf hp;
    hp.set(open ? 6500.0f : 7500.0f, 0.8f);
    Osc m[3];
    const float ratios[3] = {1.0f, 1.4471f, 1.6170f};
    Pan p = pan_of(pan);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float metal = 0;
        // Three square waves at unrelated frequency ratios give a clangorous tone without a clear
        // pitch, and the high-pass then removes their low partials.
        for (int k = 0; k < 3; ++k)
            metal += m[k].square(540.0f * ratios[k]);
        hp.run(nz.next() * 0.8f + metal * 0.12f);
        float v = hp.hp * std::exp(-x / decay) * vel * 0.85f * std::min(1.0f, x / 0.0005f);
        put(mix->drums, s0 + i, tail(i, n) * (v * p.l), tail(i, n) * (v * p.r), open ? 0.12f : 0.05f, 0.0f);
    }
}

void crash(double t, float vel, float decay = 1.4f)
{
    std::size_t s0 = at(t), n = at(decay * 4);
    // Left and right use separate noise and slightly different cutoffs, which makes the crash
    // wide. The square-wave part below is common to both sides and stays in the middle.
    Noise nl(seed_counter++), nr(seed_counter++);
    Svf hl, hr;
    hl.set(4800, 0.7f);
    hr.set(5200, 0.7f);
    Osc m[4];
    const float fr[4] = {415.0f, 579.0f, 738.0f, 1011.0f};
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float metal = 0;
        for (int k = 0; k < 4; ++k)
            metal += m[k].square(fr[k]);
        hl.run(nl.next() + metal * 0.08f);
        hr.run(nr.next() + metal * 0.08f);
        float env = std::exp(-x / decay) * std::min(1.0f, x / 0.002f) * vel * 0.32f;
        put(mix->drums, s0 + i, tail(i, n) * (hl.hp * env), tail(i, n) * (hr.hp * env), 0.3f, 0.0f);
    }
}

// Low boom with a noise burst: marks the start of a section.
void impact(double t, float vel)
{
    std::size_t s0 = at(t), n = at(2.2);
    Osc o;
    Noise nz(seed_counter++);
    Svf lp;
    lp.set(900, 0.7f);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float f = 36.0f + 70.0f * std::exp(-x / 0.08f);
        float boom = o.sine(f) * std::exp(-x / 0.7f) * std::min(1.0f, x / 0.002f);
        lp.run(nz.next());
        float burst = lp.lp * std::exp(-x / 0.25f) * 1.2f;
        // Boom and burst go through the same tanh, so the strong start is rounded off instead of
        // adding up to a tall peak. The velocity is applied afterwards and leaves the tone
        // unchanged.
        float v = std::tanh((boom * 1.1f + burst) * 1.3f) * vel;
        put(mix->fx, s0 + i, tail(i, n) * (v), tail(i, n) * (v), 0.45f, 0.0f);
    }
}

// Noise sweeping upwards, growing louder, from t0 to t1.
void riser(double t0, double t1, float vel, float f0 = 250.0f, float f1 = 9000.0f)
{
    // t1 must not lie before t0: n is unsigned, and a negative length would wrap to an enormous
    // loop.
    std::size_t s0 = at(t0), n = at(t1) - s0;
    Noise nl(seed_counter++), nr(seed_counter++);
    Svf fl, fr;
    for (std::size_t i = 0; i < n; ++i) {
        float u = static_cast<float>(i) / static_cast<float>(n);
        // The filter is retuned every 16 samples to save work. Squaring u keeps the sweep low for
        // longer: with the defaults, halfway through it stands at 250 * 36^0.25, about 612 Hz.
        if ((i & 15) == 0) {
            float f = f0 * std::pow(f1 / f0, u * u);
            fl.set(f, 2.5f);
            fr.set(f * 1.04f, 2.5f);
        }
        fl.run(nl.next());
        fr.run(nr.next());
        // Loudness grows with u squared, and the last 1/400 of the length ramps to zero, so the
        // sweep stops sharply just as the next section hits.
        float env = u * u * vel * 0.9f * std::min(1.0f, (1.0f - u) * 400.0f + 0.0f);
        put(mix->fx, s0 + i, tail(i, n) * (fl.bp * env), tail(i, n) * (fr.bp * env), 0.3f, 0.0f);
    }
}

void bass(double t, float note, double dur, float vel, float cutoff, float env_amt = 3.0f, float res = 1.2f)
{
    // The extra 0.03 s is the release after the note's length. It must match the 0.03 s ramp
    // below, which brings the level to zero at the end of the voice.
    std::size_t s0 = at(t), n = at(dur + 0.03);
    float f = mtof(note);
    Osc a, b, sub;
    Svf lp;
    std::size_t off = at(dur);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        // The cutoff opens to (1 + env_amt) times its resting value and closes within a few tenths
        // of a second. With cutoff 380 and env_amt 3, it falls from 1520 Hz to 380 Hz.
        if ((i & 15) == 0)
            lp.set(cutoff * (1.0f + env_amt * std::exp(-x / 0.07f)), res);
        float v = a.saw(f) * 0.5f + b.saw(f * 1.004f) * 0.5f;
        lp.run(v);
        float amp = std::min(1.0f, x / 0.003f);
        if (i > off)
            amp *= std::max(0.0f, 1.0f - static_cast<float>(i - off) / (0.03f * rate));
        // The sine runs at the note's own frequency and bypasses the filter, so the fundamental
        // stays firm however far the cutoff closes.
        float out = (lp.lp * 0.8f + sub.sine(f) * 0.7f) * amp * vel;
        out = std::tanh(out * 1.3f);
        put(mix->bass, s0 + i, tail(i, n) * (out), tail(i, n) * (out), 0.0f, 0.0f);
    }
}

// Resonant squelchy bass for the hard section.
void acid(double t, float note, double dur, float vel, float cutoff, bool accent)
{
    std::size_t s0 = at(t), n = at(dur + 0.02);
    float f = mtof(note);
    Osc a, sub;
    Svf lp;
    std::size_t off = at(dur);
    // An accented note opens the filter further, to 7 times the cutoff instead of 3.5, and uses
    // more resonance. The level is not raised directly.
    float env_amt = accent ? 6.0f : 2.5f;
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        if ((i & 7) == 0)
            lp.set(cutoff * (1.0f + env_amt * std::exp(-x / 0.09f)), accent ? 7.0f : 4.5f);
        lp.run(a.saw(f));
        float amp = std::min(1.0f, x / 0.002f);
        if (i > off)
            amp *= std::max(0.0f, 1.0f - static_cast<float>(i - off) / (0.02f * rate));
        // The distortion works on the filtered saw alone. The sine is added after it and keeps the
        // low end clear.
        float out = std::tanh(lp.lp * 1.8f) * 0.55f + sub.sine(f) * 0.5f;
        out *= amp * vel;
        put(mix->bass, s0 + i, tail(i, n) * (out), tail(i, n) * (out), 0.03f, 0.05f);
    }
}

// Each chord note is four detuned saws, split differently between the two sides for width.
// Dividing by the square root of the number of notes keeps chords of different sizes about equally
// loud. Without a bus argument the pad goes to the music bus, where kicks duck it.
void pad(double t, const std::vector<int>& notes, double dur, float vel, float cutoff, float attack = 0.4f,
         float release = 1.2f, float rev = 0.55f, Stereo* bus = nullptr)
{
    if (!bus)
        bus = &mix->music;
    // After dur the level decays with a time constant of 0.28 * release. At 1.3 * release it is
    // down to about 1 percent, which tail() then takes to zero.
    std::size_t s0 = at(t), n = at(dur + release * 1.3f);
    std::size_t off = at(dur);
    const float det[4] = {-0.12f, -0.045f, 0.05f, 0.115f};
    for (std::size_t vi = 0; vi < notes.size(); ++vi) {
        Osc o[4];
        for (int k = 0; k < 4; ++k)
            o[k].phase = 0.13f * k + 0.07f * static_cast<float>(vi);
        float fr[4];
        for (int k = 0; k < 4; ++k)
            fr[k] = mtof(static_cast<float>(notes[vi]) + det[k]);
        Svf fl, frt;
        float lvl = vel / std::sqrt(static_cast<float>(notes.size()));
        for (std::size_t i = 0; i < n; ++i) {
            float x = static_cast<float>(i) / rate;
            // The cutoff drifts by a quarter up and down, one cycle in about 7.7 s. Using the note
            // index as the phase keeps the notes of a chord from brightening together.
            if ((i & 31) == 0) {
                float c = cutoff * (1.0f + 0.25f * std::sin(2.0f * pi * 0.13f * x + static_cast<float>(vi)));
                fl.set(c, 0.9f);
                frt.set(c * 1.05f, 0.9f);
            }
            float s0v = o[0].saw(fr[0]), s1 = o[1].saw(fr[1]), s2 = o[2].saw(fr[2]), s3 = o[3].saw(fr[3]);
            fl.run(s0v * 0.7f + s1 * 0.45f + s2 * 0.3f);
            frt.run(s3 * 0.7f + s2 * 0.45f + s1 * 0.3f);
            float amp = std::min(1.0f, x / attack);
            if (i > off)
                amp *= std::exp(-static_cast<float>(i - off) / (release * 0.28f * rate));
            amp *= lvl * 0.5f;
            put(*bus, s0 + i, tail(i, n) * (fl.lp * amp), tail(i, n) * (frt.lp * amp), rev, 0.0f);
        }
    }
}

// Short plucked synth note (arpeggios).
void pluck(double t, float note, double dur, float vel, float cutoff, float pan, float dly = 0.3f, float rev = 0.2f)
{
    std::size_t s0 = at(t), n = at(dur + 0.25);
    float f = mtof(note);
    Osc a, b;
    Svf lp;
    Pan p = pan_of(pan);
    std::size_t off = at(dur);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        // The filter snaps from 6 times the cutoff down to the cutoff, which makes the pluck. A
        // low cutoff therefore still gives a bright first instant.
        if ((i & 15) == 0)
            lp.set(cutoff * (1.0f + 5.0f * std::exp(-x / 0.05f)), 1.4f);
        lp.run(a.saw(f) * 0.6f + b.square(f * 1.003f) * 0.4f);
        float amp = std::min(1.0f, x / 0.002f) * std::exp(-x / 0.22f);
        // This release multiplies the decay that is already running, so holding a note for longer
        // than about half a second adds little.
        if (i > off)
            amp *= std::exp(-static_cast<float>(i - off) / (0.04f * rate));
        float v = lp.lp * amp * vel;
        put(mix->music, s0 + i, tail(i, n) * (v * p.l), tail(i, n) * (v * p.r), rev, dly);
    }
}

// Singing lead: two saws with vibrato through a low-pass.
void lead(double t, float note, double dur, float vel, float cutoff, float pan = 0.0f)
{
    std::size_t s0 = at(t), n = at(dur + 0.35);
    float f = mtof(note);
    Osc a, b, c;
    b.phase = 0.31f;
    Svf lp;
    Pan p = pan_of(pan);
    std::size_t off = at(dur);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        if ((i & 15) == 0)
            lp.set(cutoff * (1.0f + 1.5f * std::exp(-x / 0.12f)), 1.1f);
        // Vibrato waits 0.18 s, then grows to its full depth of 0.4 percent over a third of a
        // second. Half-beat theme notes last 0.21 s and so stay practically straight, while long
        // notes start to sing.
        float vib = 1.0f + 0.004f * std::min(1.0f, std::max(0.0f, x - 0.18f) * 3.0f) * std::sin(2 * pi * 5.5f * x);
        // The square wave runs an octave below and shares the vibrato, so the layers move as one
        // voice.
        lp.run(a.saw(f * vib * 0.997f) * 0.5f + b.saw(f * vib * 1.003f) * 0.5f + c.square(f * 0.5f * vib) * 0.25f);
        float amp = std::min(1.0f, x / 0.01f) * (0.8f + 0.2f * std::exp(-x / 0.2f));
        if (i > off)
            amp *= std::exp(-static_cast<float>(i - off) / (0.09f * rate));
        float v = lp.lp * amp * vel;
        put(mix->music, s0 + i, tail(i, n) * (v * p.l), tail(i, n) * (v * p.r), 0.3f, 0.28f);
    }
}

// Chord stab for cue hits: a bright, quickly closing saw chord.
void stab(double t, const std::vector<int>& notes, float vel, float cutoff = 2400.0f, float decay = 0.22f,
          float rev = 0.4f, float dly = 0.12f)
{
    // The chord goes to the fx bus, which is not ducked, so a stab that lands on a kick keeps its
    // full attack.
    std::size_t s0 = at(t), n = at(decay * 5);
    for (std::size_t vi = 0; vi < notes.size(); ++vi) {
        float f = mtof(static_cast<float>(notes[vi]));
        Osc a, b;
        b.phase = 0.4f;
        Svf ll, lr;
        float lvl = vel / std::sqrt(static_cast<float>(notes.size()));
        for (std::size_t i = 0; i < n; ++i) {
            float x = static_cast<float>(i) / rate;
            if ((i & 15) == 0) {
                // The cutoff closes from 2.85 times the given value to 0.35 times it, faster than
                // the sound fades. For 2400 that is 6840 Hz down to 840 Hz.
                float c = cutoff * (0.35f + 2.5f * std::exp(-x / (decay * 0.4f)));
                ll.set(c, 1.3f);
                lr.set(c * 1.07f, 1.3f);
            }
            float sa = a.saw(f * 0.996f), sb = b.saw(f * 1.004f);
            ll.run(sa * 0.7f + sb * 0.3f);
            lr.run(sb * 0.7f + sa * 0.3f);
            float amp = std::min(1.0f, x / 0.0015f) * std::exp(-x / decay) * lvl * 0.8f;
            put(mix->fx, s0 + i, tail(i, n) * (ll.lp * amp), tail(i, n) * (lr.lp * amp), rev, dly);
        }
    }
}

// FM bell.
void bell(double t, float note, float vel, float pan, float decay = 1.6f, float ratio = 3.5f)
{
    std::size_t s0 = at(t), n = at(decay * 3.5f);
    float f = mtof(note);
    // Carrier and modulator phases are counted in cycles and wrapped back below 1, because a float
    // that kept growing would lose precision and drift out of tune on long notes. Wrapping once
    // per sample is enough while each step is below one cycle.
    float cp = 0, mp = 0;
    Pan p = pan_of(pan);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        // The modulation depth falls from 3.6 to 0.6, so the strike is rich in overtones and the
        // ring nearly pure.
        float index = 0.6f + 3.0f * std::exp(-x / 0.25f);
        float m = std::sin(2 * pi * mp) * index;
        float v = std::sin(2 * pi * cp + m) * std::exp(-x / decay) * std::min(1.0f, x / 0.002f) * vel * 0.5f;
        cp += f / rate;
        mp += f * ratio / rate;
        if (cp >= 1)
            cp -= 1;
        if (mp >= 1)
            mp -= 1;
        put(mix->music, s0 + i, tail(i, n) * (v * p.l), tail(i, n) * (v * p.r), 0.45f, 0.3f);
    }
}

// A short gated chord slice with a noise tick: one hit of a stutter run.
void stutter(double t, const std::vector<int>& notes, double len, float vel, float cutoff)
{
    std::size_t s0 = at(t), n = at(len + 0.02);
    Noise nz(seed_counter++);
    Svf hp;
    hp.set(3000, 0.7f);
    // Each note has two oscillators, number 2k for the left and 2k + 1 for the right, tuned
    // slightly apart. Sharing one between the sides would advance its phase twice per sample.
    std::vector<Osc> o(notes.size() * 2);
    std::size_t off = at(len);
    Svf ll, lr;
    ll.set(cutoff, 1.6f);
    lr.set(cutoff * 1.1f, 1.6f);
    for (std::size_t i = 0; i < n; ++i) {
        float x = static_cast<float>(i) / rate;
        float l = 0, r = 0;
        for (std::size_t k = 0; k < notes.size(); ++k) {
            float f = mtof(static_cast<float>(notes[k]));
            l += o[2 * k].saw(f * 0.995f);
            r += o[2 * k + 1].saw(f * 1.005f);
        }
        ll.run(l);
        lr.run(r);
        hp.run(nz.next());
        float tick = hp.hp * std::exp(-x / 0.008f) * 0.6f;
        float amp = std::min(1.0f, x / 0.001f) * std::exp(-x / 0.09f);
        // A 20 ms ramp closes the gate at the end of the slice, matching the extra 0.02 s in the
        // voice length.
        if (i > off)
            amp *= std::max(0.0f, 1.0f - static_cast<float>(i - off) / (0.02f * rate));
        float g = vel * 0.45f / std::sqrt(static_cast<float>(notes.size()));
        put(mix->fx, s0 + i, tail(i, n) * ((ll.lp * g + tick * vel) * amp),
            tail(i, n) * ((lr.lp * g + tick * vel) * amp), 0.25f, 0.0f);
    }
}

// ---- harmony ----

struct Chord {
    // arp() and the bell figures index these modulo 3, so a chord needs exactly three tones, from
    // low to high.
    std::vector<int> tones;  // three pad notes around middle C
    int root;                // bass note
};

const Chord Am{{57, 60, 64}, 33}, F{{57, 60, 65}, 29}, C{{55, 60, 64}, 36}, G{{55, 59, 62}, 31}, Dm{{57, 62, 65}, 38},
    Bb{{58, 62, 65}, 34}, Em{{55, 59, 64}, 40}, E{{56, 59, 64}, 40};

std::vector<int> up(const std::vector<int>& v, int semis)
{
    // Works on a copy, so the shared chord constants stay as they are.
    std::vector<int> r = v;
    for (int& x : r)
        x += semis;
    return r;
}

// Arpeggio pattern over a chord: 16ths over `beats` beats starting at beat b0.
void arp(double b0, double beats, const Chord& c, float vel, float cutoff, int octave, float pan_swing = 0.5f,
         int pattern = 0)
{
    // Entries count chord tones upwards past the octave: index % 3 picks the tone and index / 3
    // adds octaves. For Am with octave 1, entry 4 is tone 60 + 12 + 12 = 84. The pattern argument
    // must be 0, 1 or 2.
    static const int pats[3][8] = {{0, 1, 2, 3, 4, 3, 2, 1}, {0, 2, 4, 2, 1, 3, 5, 3}, {0, 3, 1, 4, 2, 5, 3, 6}};
    // Adding a half before truncating rounds to the nearest step, so a length such as 5.5 beats
    // gives exactly 22 sixteenths.
    int steps = static_cast<int>(beats * 4 + 0.5);
    for (int s = 0; s < steps; ++s) {
        int idx = pats[pattern][s % 8];
        int note = c.tones[idx % 3] + 12 * (idx / 3) + 12 * octave;
        float accent = (s % 4 == 0) ? 1.0f : 0.75f;
        pluck(bt(b0 + s * 0.25), static_cast<float>(note), 0.11, vel * accent, cutoff,
              pan_swing * ((s % 2) ? 1.0f : -1.0f));
    }
}

// ---- arrangement ----

struct Note {
    // Start and length are in beats from the start of the melody. The lists must stay sorted by
    // start, because playback stops at the first note beyond the span and takes the melody's
    // length from the last note.
    double beat, len;
    int pitch;
};

// The main theme, 8 bars over Am F C G Am F C G.
const std::vector<Note> theme = {
    {0, 1.5, 76}, {1.5, 0.5, 74}, {2, 1, 72},     {3, 1, 69},    {4, 1.5, 72},    {5.5, 0.5, 69}, {6, 1, 65},
    {7, 1, 69},   {8, 1.5, 67},   {9.5, 0.5, 72}, {10, 1.5, 76}, {11.5, 0.5, 74}, {12, 2, 74},    {14, 1, 71},
    {15, 1, 67},  {16, 1, 76},    {17, 1, 79},    {18, 1.5, 81}, {19.5, 0.5, 79}, {20, 1.5, 77},  {21.5, 0.5, 76},
    {22, 2, 72},  {24, 1, 76},    {25, 1, 72},    {26, 1, 67},   {27, 1, 72},     {28, 3, 74},    {31, 1, 71}};

// Second theme for the corridor, over Dm Bb F C.
const std::vector<Note> theme2 = {{0, 0.75, 74},  {0.75, 0.75, 77},  {1.5, 2.5, 81},   {4, 0.75, 82},  {4.75, 0.75, 81},
                                  {5.5, 2.5, 77}, {8, 0.75, 77},     {8.75, 0.75, 76}, {9.5, 1.5, 72}, {11, 1, 74},
                                  {12, 0.75, 76}, {12.75, 0.75, 74}, {13.5, 2.5, 72}};

void play_theme(const std::vector<Note>& th, double b0, double span_beats, float vel, float cutoff, int transpose = 0)
{
    double len = th.back().beat + th.back().len;
    // The loop length is rounded to whole phrases: melodies of up to 16 beats repeat every 16,
    // longer ones every 32. Theme2 ends at 13.5 + 2.5 = 16, so a 32-beat span plays it twice.
    double period = len <= 16 ? 16 : 32;
    for (double base = 0; base < span_beats; base += period)
        for (const Note& n : th) {
            // Cuts by start time alone, so a note that begins inside the span may ring past its
            // end. A 56-beat span of the main theme is one full pass plus the first 24 beats of
            // the second.
            if (base + n.beat >= span_beats)
                break;
            lead(bt(b0 + base + n.beat), static_cast<float>(n.pitch + transpose), n.len * beat_len * 0.95, vel, cutoff);
        }
}

// Four-on-the-floor drums over [b0, b1): kick every beat, clap on 2 and 4, hats.
void groove(double b0, double b1, float vel, bool hats16, bool clap_on = true, bool open_hats = true)
{
    // The small tolerance guards against rounding adding an extra beat at b1. These kicks use the
    // default ducking, so wherever a groove runs the music bus pumps with it.
    for (double b = b0; b < b1 - 1e-9; b += 1) {
        kick(bt(b), vel);
        // The position in the bar comes from the absolute beat number, so a groove may begin
        // mid-bar and its claps still match the rest. Starting at beat 65 gives 1, hence a clap on
        // the first kick.
        int in_bar = static_cast<int>(std::fmod(b, 4.0));
        if (clap_on && (in_bar == 1 || in_bar == 3))
            clap(bt(b), vel * 0.8f);
        if (open_hats)
            hat(bt(b + 0.5), vel * 0.6f, true);
        if (hats16) {
            hat(bt(b + 0.25), vel * 0.35f, false, 0.3f);
            hat(bt(b + 0.75), vel * 0.4f, false, 0.3f);
            if (!open_hats)
                hat(bt(b + 0.5), vel * 0.5f, false, 0.3f);
        } else if (!open_hats) {
            hat(bt(b + 0.5), vel * 0.5f, false);
        }
    }
}

void bass_offbeat(double b0, double b1, const std::vector<Chord>& prog, double beats_per_chord, float vel, float cutoff)
{
    for (double b = b0; b < b1 - 1e-9; b += 1) {
        // Chords are counted from b0 and wrap round the progression. Parts that must change chord
        // together therefore need the same b0 and beats_per_chord.
        const Chord& c = prog[static_cast<std::size_t>((b - b0) / beats_per_chord) % prog.size()];
        bass(bt(b + 0.5), static_cast<float>(c.root + 12), beat_len * 0.45, vel, cutoff);
    }
}

// Rolling sixteenths that leave the beat to the kick. Chords change every
// `beats_per_chord` beats counted from `ref` (a pickup before it takes the last chord).
void bass_rolling(double b0, double b1, const std::vector<Chord>& prog, double beats_per_chord, float vel, float cutoff,
                  double ref)
{
    const long n = static_cast<long>(prog.size());
    for (double b = b0; b < b1 - 1e-9; b += 0.25) {
        // The tolerance keeps a beat that falls slightly short of a whole number from counting as
        // the end of the previous one. The three sixteenths that are left have fractions 0.25, 0.5
        // and 0.75.
        double frac = b - std::floor(b + 1e-9);
        if (frac < 0.2)
            continue;  // room for the kick
        long idx = static_cast<long>(std::floor((b - ref) / beats_per_chord + 1e-9));
        // In C++ the remainder of a negative number is negative, so n is added and the remainder
        // taken again. Starting at 295.75 with ref 296 gives index -1, which becomes 3 and picks G
        // from a four-chord progression.
        const Chord& c = prog[static_cast<std::size_t>(((idx % n) + n) % n)];
        // The last sixteenth of each beat jumps up an octave and leads into the next kick. The
        // middle one is played at full velocity, the outer two at 0.8.
        int note = c.root + 12 + ((frac > 0.7) ? 12 : 0);
        bass(bt(b), static_cast<float>(note), beat_len * 0.22, vel * (frac > 0.4 && frac < 0.6 ? 1.0f : 0.8f), cutoff);
    }
}

void pads_over(double b0, double b1, const std::vector<Chord>& prog, double beats_per_chord, float vel, float cutoff,
               int transpose = 0)
{
    for (double b = b0; b < b1 - 1e-9; b += beats_per_chord) {
        // The quotient is a whole number at every step, so adding a half only protects it from
        // being truncated one too low by rounding.
        const Chord& c = prog[static_cast<std::size_t>((b - b0) / beats_per_chord + 0.5) % prog.size()];
        // The last chord is shortened when the range is not a multiple of beats_per_chord, so the
        // pad's hold ends at b1 and only its release goes past.
        double len = std::min(beats_per_chord, b1 - b) * beat_len;
        pad(bt(b), up(c.tones, transpose), len, vel, cutoff, 0.15f, 0.6f);
    }
}

void arps_over(double b0, double b1, const std::vector<Chord>& prog, double beats_per_chord, float vel, float cutoff,
               int octave, int pattern = 0)
{
    for (double b = b0; b < b1 - 1e-9; b += beats_per_chord) {
        const Chord& c = prog[static_cast<std::size_t>((b - b0) / beats_per_chord + 0.5) % prog.size()];
        arp(b, std::min(beats_per_chord, b1 - b), c, vel, cutoff, octave, 0.5f, pattern);
    }
}

void snare_roll(double b0, double b1, float v0, float v1)
{
    double step = 0.5;
    for (double b = b0; b < b1 - 1e-9; b += step) {
        // The roll speeds up as it goes. From beat 28 to 32 it plays eighths up to 30.5,
        // sixteenths up to 31.25 and then thirty-seconds up to 31.875. Both step changes take
        // effect after the current hit.
        double u = (b - b0) / (b1 - b0);
        if (u > 0.5)
            step = 0.25;
        if (u > 0.8)
            step = 0.125;
        snare(bt(b), static_cast<float>(v0 + (v1 - v0) * u), 0.0f, 0.2f, static_cast<float>(180 + 120 * u));
    }
}

void arrange()
{
    // Voices only add to the buses, so sections may overlap, and risers and releases cross the
    // boundaries freely. Hits that mark pictures take their time from cue(), while repeating
    // patterns run on beats.
    const std::vector<Chord> main_prog = {Am, F, C, G};
    const std::vector<Chord> corridor_prog = {Dm, Bb, F, C};
    const std::vector<Chord> finale_prog = {Am, F, Dm, E};

    // ---- A: the opening, 0.149 s to 14.367 s (beats 0-32) ----
    impact(cue(0), 0.7f);
    stab(cue(0), up(Am.tones, 12), 0.9f, 2600);
    kick(cue(0), 0.9f, false);
    // "jub - is - back - again": one hit per word picture.
    stab(cue(1), up(Em.tones, 12), 0.75f, 2400);
    stab(cue(2), up(F.tones, 12), 0.75f, 2400);
    stab(cue(3), up(G.tones, 12), 0.8f, 2800);
    snare(cue(3), 0.5f);
    pad(bt(0), Am.tones, 8 * beat_len, 0.55f, 900, 1.5f, 1.5f);
    pad(bt(8), F.tones, 8 * beat_len, 0.55f, 1100, 0.8f, 1.5f);
    pad(bt(16), C.tones, 8 * beat_len, 0.6f, 1400, 0.6f, 1.5f);
    pad(bt(24), G.tones, 8 * beat_len, 0.6f, 1800, 0.6f, 1.0f);
    // A single-chord progression holds that chord, and min() in arps_over cuts the 8-beat chord to
    // the 5.5 beats asked for.
    arps_over(2, 7.5, {Am}, 8, 0.35f, 500, 1);
    // The first stutter run (3.48 s to 4.62 s): one gated hit on every cue, rising.
    for (int k = 4; k <= 18; ++k) {
        float u = static_cast<float>(k - 4) / 14.0f;
        // The integer division makes the pitch climb in steps: up 12 semitones for cues 4 to 8, 14
        // for 9 to 13 and 16 for 14 to 18. Level and cutoff rise smoothly with u.
        stutter(cue(k), up(Am.tones, 12 + (k - 4) / 5 * 2), 0.055, 0.75f + 0.2f * u, 1800 + 3000 * u);
        if (k % 2 == 0)
            snare(cue(k), 0.35f + 0.3f * u, 0.0f, 0.15f, 220 + 200 * u);
    }
    impact(cue(18), 0.55f);
    stab(cue(18), up(Am.tones, 12), 0.8f, 3000);
    riser(cue(18), cue(39), 0.12f, 300, 3000);
    arps_over(10.5, 16, {F}, 8, 0.4f, 800, 1);
    stab(cue(19), up(F.tones, 12), 0.55f, 2000);
    // Kick enters with the "at the moot" pictures (7.26 s).
    for (double b = 16; b < 23; b += 1)
        kick(bt(b), 0.75f);
    stab(cue(20), up(C.tones, 12), 0.85f, 2800);
    stab(cue(21), {72, 76}, 0.6f, 2400);
    stab(cue(22), {74, 79}, 0.6f, 2400);
    stab(cue(23), {76, 79, 84}, 0.8f, 3200);
    arps_over(16, 23, {C}, 8, 0.45f, 1000, 1, 1);
    // The second stutter run (10.5 s to 11.87 s).
    for (int k = 24; k <= 37; ++k) {
        float u = static_cast<float>(k - 24) / 13.0f;
        // The chord rises a semitone every four cues, from 12 to 15 semitones up, so the last step
        // covers just cues 36 and 37.
        stutter(cue(k), up(G.tones, 12 + (k - 24) / 4), 0.05, 0.8f + 0.2f * u, 2000 + 3500 * u);
        hat(cue(k), 0.6f, false, (k % 2) ? 0.5f : -0.5f);
        // Cues 24, 27, 30, 33 and 36 get a kick. They leave the music bus alone, because ducking
        // at this pace would make the pad flutter.
        if (k % 3 == 0)
            kick(cue(k), 0.55f, false);
    }
    impact(cue(37), 0.5f);
    stab(cue(37), up(G.tones, 12), 0.8f, 3500);
    for (double b = 27; b < 28; b += 1)
        kick(bt(b), 0.7f);
    snare_roll(28, 32, 0.25f, 0.8f);  // from 12.6 s into the first groove
    kick(cue(38), 0.8f);
    riser(cue(38), cue(39), 0.25f);

    // ---- B: 14.367 s to 29.03 s (beats 32-65), the first groove ----
    impact(cue(39), 0.9f);
    crash(cue(39), 0.9f);
    groove(32, 64, 0.95f, false);
    bass_offbeat(32, 64, main_prog, 4, 0.8f, 380);
    pads_over(32, 64, main_prog, 4, 0.45f, 1500);
    arps_over(40, 64, main_prog, 4, 0.32f, 1400, 1);
    // Hits for the run of pictures.
    const int b_cues[] = {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    for (int k : b_cues) {
        // Converts the cue's time back into beats to find the chord sounding under it. A cue at 20
        // s is beat 44.68, which is 12.68 beats into the section and thus index 3, G. Cues used
        // this way must not lie before the section's first beat.
        double tb = (cue(k) - origin) / beat_len;
        const Chord& c = main_prog[static_cast<std::size_t>((tb - 32) / 4) % 4];
        stab(cue(k), up(c.tones, 12), 0.7f, 2600, 0.2f);
    }
    riser(bt(60), bt(64), 0.35f);
    snare_roll(62, 64, 0.3f, 0.7f);
    // One beat of held breath, then the drop lands on 29.03 s.

    // ---- C: 29.03 s to 69.47 s (beats 65-156), the drop ----
    impact(cue(51), 1.0f);
    crash(cue(51), 1.0f, 1.8f);
    stab(cue(51), up(Am.tones, 12), 1.0f, 3500, 0.3f);
    groove(65, 152, 1.0f, true);
    // The bass enters a sixteenth ahead of the first kick at beat 65. Passing 64 as the reference
    // makes its chords change together with the pads, which start there.
    bass_rolling(64.75, 152, main_prog, 4, 0.8f, 420, 64);
    pads_over(64, 152, main_prog, 4, 0.5f, 2200);
    arps_over(64, 96, main_prog, 4, 0.3f, 1800, 1, 1);
    play_theme(theme, 96, 56, 0.42f, 2600);
    arps_over(96, 152, main_prog, 4, 0.22f, 2400, 2, 2);
    // A crash-and-stab on every bar cue (the startblob bursts).
    for (int k = 52; k <= 65; ++k) {
        double tb = (cue(k) - origin) / beat_len;
        // Rounding to a whole beat before dividing gives a cue that falls just ahead of a bar line
        // the chord of the new bar. Beat 67.98 is 3.98 beats in, rounds to 4 and picks F, where
        // truncation would still give Am.
        const Chord& c = main_prog[static_cast<std::size_t>(std::lround(tb - 64) / 4) % 4];
        // Odd cues alone get a crash, which keeps the cymbals from running into one wash, while
        // every cue gets the stab.
        if (k % 2)
            crash(cue(k), 0.45f, 0.8f);
        stab(cue(k), up(c.tones, 12), 0.6f, 3000, 0.18f);
    }
    // Break with a fill into the corridor.
    for (double b = 152; b < 155; b += 1)
        kick(bt(b), 0.6f);
    snare_roll(152, 156, 0.3f, 0.9f);
    pad(bt(152), G.tones, 4 * beat_len, 0.5f, 3000, 0.1f, 0.5f);
    riser(bt(150), cue(66), 0.4f);

    // ---- D: 69.47 s to 101.8 s (beats 156-228.7), the corridor ----
    impact(cue(66), 0.9f);
    crash(cue(66), 0.8f, 1.6f);
    stab(cue(66), up(Dm.tones, 12), 0.9f, 3000, 0.3f);
    for (double b = 156; b < 226; b += 4) {  // half-time break beat
        kick(bt(b), 0.95f);
        kick(bt(b + 1.5), 0.7f);
        kick(bt(b + 2.75), 0.6f);
        snare(bt(b + 2), 0.75f, 0.0f, 0.3f);
        // Beat 156 leaves a remainder of 4, so the quiet pickup snare falls in the first bar and
        // in every second bar after it.
        if (static_cast<int>(b) % 8 == 4)
            snare(bt(b + 3.75), 0.3f, 0.2f);
        // The hats on the off-beats are the louder ones, and the last of the eight is open and
        // leads into the next bar.
        for (int h = 0; h < 8; ++h)
            hat(bt(b + h * 0.5), h % 2 ? 0.55f : 0.3f, h == 7, -0.3f);
    }
    // Each chord lasts two bars here, the same 8 beats from 156 that the pads and bells use.
    // Changing one of them alone would make the harmonies clash.
    for (double b = 156; b < 226; b += 8) {
        const Chord& c = corridor_prog[static_cast<std::size_t>((b - 156) / 8) % 4];
        bass(bt(b), static_cast<float>(c.root + 12), 2.8 * beat_len, 0.85f, 300, 2.0f);
        bass(bt(b + 3), static_cast<float>(c.root + 12), 0.9 * beat_len, 0.7f, 300, 2.0f);
        bass(bt(b + 4), static_cast<float>(c.root + 12), 2.8 * beat_len, 0.8f, 280, 2.0f);
        bass(bt(b + 7), static_cast<float>(c.root + 24), 0.9 * beat_len, 0.6f, 320, 2.0f);
    }
    pads_over(156, 228, corridor_prog, 8, 0.45f, 1300);
    // Steps of 0.75 beat drift against the four-beat bar. The chord is still counted from beat
    // 156, so the bells, which enter at 160, change chord with the pads at 164.
    for (double b = 160; b < 226; b += 0.75) {  // dotted-eighth bell figure
        const Chord& c = corridor_prog[static_cast<std::size_t>((b - 156) / 8) % 4];
        int i = static_cast<int>((b - 160) / 0.75);
        // The tone repeats every 3 notes and the octave leap every 5, so the melodic shape comes
        // round again only after 15 notes. Panning alternates from side to side.
        bell(bt(b), static_cast<float>(c.tones[i % 3] + 12 + ((i % 5 == 4) ? 12 : 0)), 0.25f, (i % 2) ? 0.6f : -0.6f,
             0.9f);
    }
    play_theme(theme2, 192, 32, 0.4f, 2200);
    // Hits for the greetings and the typed words.
    for (int k = 67; k <= 76; ++k) {
        double tb = (cue(k) - origin) / beat_len;
        const Chord& c = corridor_prog[static_cast<std::size_t>((tb - 156) / 8) % 4];
        stab(cue(k), up(c.tones, 12), 0.7f, 2800, 0.2f);
        if (k >= 72)
            hat(cue(k), 0.7f, false, 0.0f);
    }
    crash(cue(71), 0.5f, 1.0f);  // the last greeting comes in with a cymbal and a kick off the grid
    kick(cue(71), 0.8f, false);
    riser(bt(220), cue(77), 0.3f, 200, 4000);

    // ---- E: 101.8 s to 113.93 s (beats 228.7-256), eat yr code ----
    impact(cue(77), 1.0f);
    stab(cue(77), up(Am.tones, 0), 0.9f, 1500, 0.5f);
    // Pad and bass lengths are differences between cues, so the held notes end with their pictures
    // even if the cue times are changed.
    pad(cue(77), {45, 52, 57, 60}, cue(79) - cue(77), 0.5f, 600, 0.05f, 0.4f, 0.6f);
    for (double b = 229; b < 239; b += 0.5)
        hat(bt(b), 0.25f, false, 0.4f);
    bass(cue(77), 33, cue(78) - cue(77), 0.6f, 200, 1.0f);
    impact(cue(78), 0.8f);
    stab(cue(78), up(F.tones, 0), 0.8f, 1800, 0.4f);
    bass(cue(78), 29, cue(79) - cue(78), 0.6f, 220, 1.0f);
    // Eleven hits, one for each "piss the fuck off" picture.
    {
        // Holds one root for each of cues 79 to 89, so the loop bounds and the number of entries
        // must change together.
        const int notes[] = {57, 57, 60, 62, 64, 64, 67, 69, 72, 69, 57};
        for (int k = 79; k <= 89; ++k) {
            int nt = notes[k - 79];
            kick(cue(k), 0.9f, false, 2.5f);
            // Intervals of 3, 7 and 12 semitones build a minor chord with its octave on every
            // root. The cutoff rises by 150 per hit, from 2600 to 4100, so the run grows brighter.
            stab(cue(k), {nt, nt + 3, nt + 7, nt + 12}, 0.9f, 2600 + 150 * (k - 79), 0.12f, 0.25f, 0.0f);
            if (k >= 83)
                clap(cue(k), 0.6f, 0.2f);
        }
    }
    impact(cue(89), 0.9f);
    crash(cue(89), 0.7f);
    groove(247, 253, 0.95f, true, false, false);
    bass_rolling(246.75, 253, {Am}, 4, 0.7f, 500, 244);
    snare_roll(249, 253, 0.3f, 0.9f);
    riser(cue(89), cue(90), 0.3f);
    // "hardcore"
    impact(cue(90), 1.0f);
    crash(cue(90), 0.9f);
    stab(cue(90), {45, 52, 57, 60, 64}, 1.0f, 3000, 0.4f);
    kick(cue(90), 1.0f, false, 3.0f);
    riser(cue(90), cue(91), 0.45f, 400, 12000);
    // Eight snares a thirty-second note apart, about 56 ms, fill the last beat before the next
    // section.
    for (double b = 255; b < 256; b += 0.125)
        snare(bt(b), 0.7f, 0.0f, 0.1f, 300);

    // ---- F: 113.93 s to 131.7 s (beats 256-296), the screen room: hard ----
    impact(cue(91), 1.0f);
    crash(cue(91), 1.0f, 1.8f);
    groove(256, 296, 1.0f, true);
    {
        // Semitones above the chord's root, one per sixteenth, so the line repeats every bar while
        // the root follows the progression.
        const int acid_line[16] = {0, 12, 0, 3, 0, 12, 7, 0, 0, 12, 0, 15, 0, 7, 12, 10};
        for (double b = 256; b < 296; b += 0.25) {
            int step = static_cast<int>(std::lround((b - 256) * 4));
            const Chord& c = main_prog[static_cast<std::size_t>((b - 256) / 4) % 4];
            // The base cutoff swings slowly over 16 beats: 250 Hz at beat 256, 1150 Hz at 264 and
            // back to 250 Hz at 272. One swing therefore spans one pass through the four chords.
            float cut = 250.0f + 900.0f * (0.5f - 0.5f * std::cos(2 * pi * static_cast<float>(b - 256) / 16.0f));
            acid(bt(b), static_cast<float>(c.root + 12 + acid_line[step % 16]), beat_len * 0.2, 0.55f, cut,
                 step % 4 == 2);
        }
    }
    pads_over(256, 296, main_prog, 4, 0.35f, 2500, 12);
    arps_over(264, 296, main_prog, 4, 0.22f, 3000, 2, 2);
    // These stabs sit one and a half beats into each bar, between the kicks.
    for (double b = 256; b < 296; b += 4)
        stab(bt(b + 1.5), up(main_prog[static_cast<std::size_t>((b - 256) / 4) % 4].tones, 12), 0.45f, 2200, 0.15f);
    for (int k = 92; k <= 96; ++k) {  // the title pictures
        double tb = (cue(k) - origin) / beat_len;
        const Chord& c = main_prog[static_cast<std::size_t>((tb - 256) / 4) % 4];
        stab(cue(k), up(c.tones, 12), 0.85f, 3400, 0.25f);
        crash(cue(k), 0.35f, 0.6f);
    }
    riser(bt(288), cue(97), 0.35f);

    // ---- G: 131.7 s to 143.04 s (beats 296-321.5), the tunnel ----
    impact(cue(97), 1.0f);
    crash(cue(97), 1.0f, 1.6f);
    groove(296, 320, 1.0f, true);
    bass_rolling(295.75, 320, main_prog, 4, 0.8f, 520, 296);
    pads_over(296, 320, main_prog, 4, 0.45f, 2600);
    play_theme(theme, 296, 24, 0.4f, 3200, 12);
    arps_over(296, 320, main_prog, 4, 0.2f, 2600, 1, 1);
    for (int k = 98; k <= 100; ++k) {  // "j u b in your face"
        // The Am shape climbs a whole tone per hit, 12, 14 and then 16 semitones up, regardless of
        // the chord underneath.
        stab(cue(k), up(Am.tones, 12 + (k - 98) * 2), 0.9f, 3500, 0.25f);
        crash(cue(k), 0.4f, 0.7f);
    }
    impact(cue(100), 0.8f);  // "in your face"
    snare_roll(318, 321.5, 0.3f, 0.9f);
    riser(bt(316), cue(101), 0.35f);

    // ---- H: 143.04 s to 170.8 s (beats 321.5-384), the metaball finale ----
    impact(cue(101), 1.0f);
    crash(cue(101), 0.9f, 2.2f);
    stab(cue(101), {45, 57, 60, 64, 71}, 0.9f, 2500, 0.6f, 0.7f, 0.2f);
    // The chord is held until exactly beat 336, where the finale progression takes over. Its 2 s
    // release overlaps the first new pad and hides the change.
    pad(cue(101), {45, 52, 57, 60, 64}, bt(336) - cue(101), 0.55f, 1200, 1.0f, 2.0f, 0.7f);
    pads_over(336, 352, finale_prog, 4, 0.5f, 1600);
    bass(cue(101), 33, bt(336) - cue(101), 0.5f, 160, 0.5f);
    for (double b = 322; b < 351; b += 0.5) {  // slow bell arpeggio
        const Chord& c = b < 336 ? Am : finale_prog[static_cast<std::size_t>((b - 336) / 4) % 4];
        int i = static_cast<int>((b - 322) * 2);
        // Uses the same tone numbering as arp(): 4 is the second chord tone an octave higher. The
        // six-note shape runs across the four-beat bars and does not restart when the chord
        // changes.
        const int shape[6] = {0, 1, 2, 4, 2, 1};
        int idx = shape[i % 6];
        bell(bt(b), static_cast<float>(c.tones[idx % 3] + 12 * (idx / 3) + 12), 0.3f, (i % 2) ? 0.5f : -0.5f, 1.2f,
             2.0f);
    }
    for (double b = 336; b < 351; b += 4) {
        const Chord& c = finale_prog[static_cast<std::size_t>((b - 336) / 4) % 4];
        bass(bt(b), static_cast<float>(c.root + 12), 3.8 * beat_len, 0.6f, 220, 1.0f);
    }
    riser(bt(343), cue(102), 0.35f);
    // 156.15 s: the beat comes back under the metaballs picture and the white flash.
    impact(cue(102), 1.0f);
    crash(cue(102), 1.0f, 2.0f);
    stab(cue(102), up(Am.tones, 12), 0.9f, 3200, 0.35f);
    // Drums, bass, pads and arpeggios all begin at beat 351, and the three harmonic parts count
    // their chords from there, so they change together.
    groove(351, 383, 0.9f, true);
    bass_offbeat(351, 383, finale_prog, 4, 0.75f, 420);
    pads_over(351, 383, finale_prog, 4, 0.45f, 2200);
    arps_over(351, 383, finale_prog, 4, 0.25f, 2200, 1, 2);
    play_theme(theme, 352, 32, 0.35f, 2400);
    snare_roll(380, 384, 0.3f, 0.85f);

    // ---- I: 170.8 s to 183.4 s (beats 384-412.3), the corridor backwards ----
    impact(cue(103), 0.9f);
    crash(cue(103), 0.8f, 2.5f);
    stab(cue(103), up(Dm.tones, 12), 0.8f, 2400, 0.5f);
    for (double b = 384; b < 408; b += 4) {
        // The fade falls from 1 at beat 384 to about 0.29 at beat 404, the last bar played. It
        // never reaches zero, so no hit is wasted.
        float fade = 1.0f - static_cast<float>(b - 384) / 28.0f;
        kick(bt(b), 0.8f * fade);
        kick(bt(b + 2.5), 0.5f * fade);
        snare(bt(b + 2), 0.5f * fade, 0.0f, 0.4f);
        for (int h = 0; h < 4; ++h)
            hat(bt(b + h + 0.5), 0.3f * fade, false, 0.3f);
    }
    {
        const std::vector<Chord> outro = {Dm, Bb, F, C, Dm, Bb, F, E};
        for (int i = 0; i < 7; ++i) {
            double b = 384 + i * 4;
            // Level and brightness sink together: by the last chord, i = 6, the fade is 0.25 and
            // the pad's cutoff 1800 - 1080 = 720 Hz. The pad adds a constant 0.1, so it outlasts
            // the bass and arpeggio.
            float fade = 1.0f - static_cast<float>(i) / 8.0f;
            pad(bt(b), outro[i].tones, 4 * beat_len, 0.5f * fade + 0.1f, 1800 - 180 * i, 0.3f, 1.0f, 0.7f);
            bass(bt(b), static_cast<float>(outro[i].root + 12), 3.5 * beat_len, 0.5f * fade, 200, 0.8f);
            arp(b, 4, outro[i], 0.25f * fade, 1600 - 150 * i, 1, 0.6f, 0);
        }
    }
    // ---- J: 183.4 s to 190 s, the mountains: one last chord ringing out ----
    impact(cue(104), 0.8f);
    stab(cue(104), {45, 57, 64, 71, 72}, 0.8f, 2000, 0.8f, 0.8f, 0.25f);
    pad(cue(104), {45, 52, 59, 60, 64}, 2.6, 0.55f, 1500, 0.02f, 1.2f, 0.8f);
    bell(cue(104), 81, 0.35f, 0.3f, 1.2f, 2.0f);
    // The second bell follows 0.6667 s later, which is one and a half beats, and so keeps the
    // tempo after the drums have stopped.
    bell(cue(104) + 0.6667, 76, 0.25f, -0.3f, 1.0f, 2.0f);
}

// ---- effects ----

void delay_process(const Stereo& send, Stereo& out)
{
    // Ping-pong delay of three eighths with a darkened feedback path.
    std::size_t d = at(beat_len * 0.75);
    // Each ring buffer holds 0.75 beat, a third of a second. Reading a slot before overwriting it
    // yields the sample from exactly d samples ago.
    std::vector<float> bl(d, 0.0f), br(d, 0.0f);
    std::size_t pos = 0;
    float lpl = 0, lpr = 0;
    const float fb = 0.42f, damp = 0.35f;
    for (std::size_t i = 0; i < total; ++i) {
        float yl = bl[pos], yr = br[pos];
        lpl += (yl - lpl) * damp;
        lpr += (yr - lpr) * damp;
        float in = (send.l[i] + send.r[i]) * 0.5f;
        // The mono input enters the left line alone, and each line feeds the other. A single hit
        // thus echoes left at 0.33 s, right at 0.67 s at about 0.42 of the level, and left again
        // at 1 s at about 0.18. The damping makes every repeat duller.
        bl[pos] = in + lpr * fb;
        br[pos] = lpl * fb;
        out.l[i] += yl;
        out.r[i] += yr;
        pos = (pos + 1) % d;
    }
}

struct Comb {
    // Must be given its length before run() is called, because an empty buffer has no slot to
    // read. The same holds for Allpass.
    std::vector<float> buf;
    std::size_t pos = 0;
    float store = 0;
    float run(float in, float fb, float damp)
    {
        float y = buf[pos];
        // A one-pole low-pass inside the loop makes high frequencies die sooner than low ones, as
        // they do in a room. The feedback must stay below 1 or the loop grows without end.
        store = y * (1 - damp) + store * damp;
        buf[pos] = in + store * fb;
        if (++pos == buf.size())
            pos = 0;
        return y;
    }
};
struct Allpass {
    std::vector<float> buf;
    std::size_t pos = 0;
    float run(float in)
    {
        float b = buf[pos];
        // Returns the delayed value minus the input while half of the delayed value goes round
        // again. This multiplies the number of echoes without colouring the tone much.
        float y = -in + b;
        buf[pos] = in + b * 0.5f;
        if (++pos == buf.size())
            pos = 0;
        return y;
    }
};

void reverb_process(const Stereo& send, Stereo& out)
{
    // Eight combs run in parallel to build the decay, then four all-pass stages in series thicken
    // it. The lengths differ so that the echoes do not pile up at the same moments.
    const int comb_len[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int ap_len[4] = {556, 441, 341, 225};
    Comb cl[8], cr[8];
    Allpass al[4], ar[4];
    for (int k = 0; k < 8; ++k) {
        cl[k].buf.assign(static_cast<std::size_t>(comb_len[k]), 0.0f);
        // The right side's lines are 23 samples longer. Both sides get the same mono input, so
        // this difference is what makes the reverb stereo.
        cr[k].buf.assign(static_cast<std::size_t>(comb_len[k] + 23), 0.0f);
    }
    for (int k = 0; k < 4; ++k) {
        al[k].buf.assign(static_cast<std::size_t>(ap_len[k]), 0.0f);
        ar[k].buf.assign(static_cast<std::size_t>(ap_len[k] + 23), 0.0f);
    }
    // A steady input builds up to 1 / (1 - 0.86), about 7 times, in each comb, or about 57 times
    // over eight. The gain of 0.03 brings that back to about 1.7.
    const float fb = 0.86f, damp = 0.35f, gain = 0.03f;
    // Pre-delay of 20 ms.
    std::size_t pre = at(0.02);
    for (std::size_t i = 0; i < total; ++i) {
        float in = 0;
        if (i >= pre)
            in = (send.l[i - pre] + send.r[i - pre]) * gain;
        float l = 0, r = 0;
        for (int k = 0; k < 8; ++k) {
            l += cl[k].run(in, fb, damp);
            r += cr[k].run(in, fb, damp);
        }
        for (int k = 0; k < 4; ++k) {
            l = al[k].run(l);
            r = ar[k].run(r);
        }
        out.l[i] += l;
        out.r[i] += r;
    }
}

// A second-order filter whose coefficients are already divided by a0. It remembers two past inputs
// and outputs, so every channel and every stage needs its own instance, and samples must arrive in
// order.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad highpass(double fc, double q)
{
    double w0 = 2 * M_PI * fc / rate, alpha = std::sin(w0) / (2 * q), cw = std::cos(w0);
    double a0 = 1 + alpha;
    return {(1 + cw) / 2 / a0, -(1 + cw) / a0, (1 + cw) / 2 / a0, -2 * cw / a0, (1 - alpha) / a0};
}

Biquad high_shelf(double fc, double q, double gain_db)
{
    // The divisor is 40 rather than 20 because a is the square root of the shelf's amplitude gain.
    // The response reaches a squared far above fc and stays at 1 far below it.
    double a = std::pow(10.0, gain_db / 40), w0 = 2 * M_PI * fc / rate, alpha = std::sin(w0) / (2 * q),
           cw = std::cos(w0);
    double sa = 2 * std::sqrt(a) * alpha;
    double a0 = (a + 1) - (a - 1) * cw + sa;
    return {a * ((a + 1) + (a - 1) * cw + sa) / a0, -2 * a * ((a - 1) + (a + 1) * cw) / a0,
            a * ((a + 1) + (a - 1) * cw - sa) / a0, 2 * ((a - 1) - (a + 1) * cw) / a0,
            ((a + 1) - (a - 1) * cw - sa) / a0};
}

// Look-ahead peak limiter: gain never lets a sample exceed `ceiling`.
float limit(std::vector<float>& st, float ceiling)
{  // returns the smallest gain applied
    std::size_t n = st.size() / 2;
    std::size_t la = at(0.003);
    std::vector<float> need(n);
    for (std::size_t i = 0; i < n; ++i) {
        float p = std::max(std::fabs(st[2 * i]), std::fabs(st[2 * i + 1]));
        // The gain each frame needs by itself. The louder channel decides for both, so limiting
        // does not shift the stereo image.
        need[i] = p > ceiling ? ceiling / p : 1.0f;
    }
    // a[i] = min(need[i .. i+la]) with a monotonic deque.
    std::vector<float> a(n);
    std::deque<std::size_t> dq;
    // Runs backwards so that the window looks ahead. Larger or equal gains are removed from the
    // back, which keeps the smallest at the front. The front is dropped once it lies more than la
    // frames ahead. Each index enters and leaves at most once, so the cost stays linear.
    for (std::size_t j = n; j-- > 0;) {
        while (!dq.empty() && need[dq.back()] >= need[j])
            dq.pop_back();
        dq.push_back(j);
        while (dq.front() > j + la)
            dq.pop_front();
        a[j] = need[dq.front()];
    }
    // b[i] = mean(a[i-la .. i]); then slow release.
    double sum = 0;
    float g = 1.0f, g_min = 1.0f;
    const float rel = 1.0f - std::exp(-1.0f / (0.08f * rate));
    for (std::size_t i = 0; i < n; ++i) {
        // A running sum over la + 1 values. Every a in the window already covers frame i and so is
        // no larger than need[i], hence neither is their mean. Averaging turns a sudden drop into
        // a 3 ms slope that is complete when the peak arrives.
        sum += a[i];
        if (i > la)
            sum -= a[i - la - 1];
        float b = static_cast<float>(sum / static_cast<double>(std::min(i + 1, la + 1)));
        if (i < la)
            b = std::min(b, a[i]);
        // The gain follows downwards at once and recovers with an 80 ms time constant. It never
        // rises above b, so the ceiling holds during recovery too, apart from rounding.
        if (b < g)
            g = b;
        else
            g += (b - g) * rel;
        g_min = std::min(g_min, g);
        st[2 * i] *= g;
        st[2 * i + 1] *= g;
    }
    return g_min;
}

}  // namespace

// Measures integrated loudness in LUFS from interleaved stereo: two filter stages weight the
// signal roughly as the ear does, then overlapping blocks are averaged with two gates. Returns
// -100 when no block passes, as with silence or input shorter than 0.4 s.
double music_loudness(const std::vector<float>& st)
{
    std::size_t n = st.size() / 2;
    Biquad s1[2] = {high_shelf(1681.974450955533, 0.7071752369554196, 3.999843853973347),
                    high_shelf(1681.974450955533, 0.7071752369554196, 3.999843853973347)};
    Biquad s2[2] = {highpass(38.13547087602444, 0.5003270373238773), highpass(38.13547087602444, 0.5003270373238773)};
    std::vector<double> sq(n);
    for (std::size_t i = 0; i < n; ++i) {
        double e = 0;
        for (int c = 0; c < 2; ++c) {
            double y = s2[c].run(s1[c].run(st[2 * i + c]));
            e += y * y;
        }
        sq[i] = e;
    }
    // Blocks of 0.4 s start every 0.1 s, so each overlaps the previous one by three quarters. A
    // rest too short for a full block is ignored.
    std::size_t block = at(0.4), step = at(0.1);
    std::vector<double> loud;
    for (std::size_t s = 0; s + block <= n; s += step) {
        double sum = 0;
        for (std::size_t i = s; i < s + block; ++i)
            sum += sq[i];
        double ms = sum / static_cast<double>(block);
        loud.push_back(ms);
    }
    // The floor of 1e-20 keeps the logarithm finite for a silent block, which comes out near -201
    // and fails the -70 gate.
    auto lufs = [](double ms) { return -0.691 + 10 * std::log10(std::max(ms, 1e-20)); };
    double sum = 0;
    int cnt = 0;
    for (double ms : loud)
        if (lufs(ms) > -70) {
            sum += ms;
            ++cnt;
        }
    if (!cnt)
        return -100;
    // The second gate lies 10 below the average of the blocks that passed the first, so quiet
    // passages do not pull the result down. With an average of -13, blocks at or below -23 are
    // left out. Averages are taken over energy, not over decibels.
    double rel = lufs(sum / cnt) - 10;
    sum = 0;
    cnt = 0;
    for (double ms : loud)
        if (lufs(ms) > -70 && lufs(ms) > rel) {
            sum += ms;
            ++cnt;
        }
    return cnt ? lufs(sum / cnt) : -100;
}

std::vector<float> music_render(MusicStats* stats)
{
    auto t0 = std::chrono::steady_clock::now();
    Mix m;
    // The instruments reach the buses through this pointer, so it must be set before arrange().
    // Restarting the seeds makes every render in the same process use the same noise.
    mix = &m;
    seed_counter = 1;
    arrange();

    Stereo wet(total);
    // The delay has to run before the reverb: its echoes are added to the reverb send next, and
    // only then does the reverb add its own output on top of the echoes in wet.
    delay_process(m.dly_send, wet);
    // The delay's echoes get some room too.
    for (std::size_t i = 0; i < total; ++i) {
        m.rev_send.l[i] += wet.l[i] * 0.4f;
        m.rev_send.r[i] += wet.r[i] * 0.4f;
    }
    reverb_process(m.rev_send, wet);

    // Side-chain ducking of the music bus under the kicks.
    std::vector<float> duck(total, 1.0f);
    for (double tk : m.kicks) {
        // Each dip lasts 0.35 s, shorter than the 0.444 s between beats, so the music recovers
        // between the kicks of a groove.
        std::size_t s0 = at(tk), n = at(0.35);
        for (std::size_t i = 0; i < n && s0 + i < total; ++i) {
            float x = static_cast<float>(i) / rate;
            // The gain drops to about 0.47 within 4 ms and climbs back to about 0.98 by the end of
            // the dip. The short ramp avoids a click.
            float g = 1.0f - 0.55f * std::min(1.0f, x / 0.004f) * std::exp(-x / 0.11f);
            // The minimum, not the product, is kept, so two kicks close together do not push the
            // music down twice.
            duck[s0 + i] = std::min(duck[s0 + i], g);
        }
    }

    std::vector<float> st(total * 2);
    // Removes rumble below the musical range, which would use up headroom and drive the limiter.
    // Left and right need separate filters because each carries its own history.
    Biquad hl = highpass(28, 0.7), hr = highpass(28, 0.7);
    Biquad sl = high_shelf(5000, 0.7, 2.5), sr = high_shelf(5000, 0.7, 2.5);  // a little air
    for (std::size_t i = 0; i < total; ++i) {
        float l =
            m.drums.l[i] * 0.85f + m.bass.l[i] * 0.6f + m.music.l[i] * duck[i] * 1.0f + m.fx.l[i] * 0.8f + wet.l[i];
        float r =
            m.drums.r[i] * 0.85f + m.bass.r[i] * 0.6f + m.music.r[i] * duck[i] * 1.0f + m.fx.r[i] * 0.8f + wet.r[i];
        st[2 * i] = static_cast<float>(sl.run(hl.run(l)));
        st[2 * i + 1] = static_cast<float>(sr.run(hr.run(r)));
    }
    // Fade the tail to silence well before 190 s.
    std::size_t f0 = at(188.6), f1 = at(189.6);
    // A half cosine goes from 1 at 188.6 s through 0.5 at 189.1 s to 0 at 189.6 s. From there to
    // the end of the buffer the output is exact silence.
    for (std::size_t i = f0; i < total; ++i) {
        float g =
            i >= f1 ? 0.0f : 0.5f + 0.5f * std::cos(pi * static_cast<float>(i - f0) / static_cast<float>(f1 - f0));
        st[2 * i] *= g;
        st[2 * i + 1] *= g;
    }
    // The Mix is a local object, so the pointer is cleared before it can dangle. No instrument may
    // be called after this.
    mix = nullptr;

    // Loudness to about -14 LUFS under a -2.6 dBFS ceiling: two passes of gain and limiter.
    const float ceiling = std::pow(10.0f, -2.6f / 20.0f);
    std::vector<float> out;
    float g_min = 1.0f;
    // The first guess is the plain difference: a mix measured at -20 gets 6 dB of gain.
    double gain_db = -14.0 - music_loudness(st);
    for (int pass = 0; pass < 3; ++pass) {
        // Every pass starts again from the unlimited mix, so limiting is never applied on top of
        // limiting.
        out = st;
        float g = static_cast<float>(std::pow(10.0, gain_db / 20));
        for (float& v : out)
            v *= g;
        g_min = limit(out, ceiling);
        double l = music_loudness(out);
        if (std::fabs(l + 14.0) < 0.1)
            break;
        // Limiting takes some loudness away, so the remaining error is added to the gain. If the
        // pass came out at -14.5, the next one gets 0.5 dB more. The loop stops within 0.1 of the
        // target or after three passes.
        gain_db += -14.0 - l;
    }
    if (stats) {
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        stats->seconds = piece_seconds;
        // The floor of 1e-9 makes a silent result report -180 dBFS instead of minus infinity.
        stats->peak_dbfs = 20 * std::log10(std::max(peak, 1e-9f));
        stats->loudness_lufs = music_loudness(out);
        // Positive, and taken from the last pass: a smallest gain of 0.5 is reported as about 6
        // dB.
        stats->limiter_max_reduction_db = -20 * std::log10(g_min);
        stats->synth_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return out;
}

// Takes interleaved stereo samples and returns false if the file cannot be opened, the encoder
// cannot be set up or a write fails. The file is opened first, so a failed setup leaves an empty
// file behind, and a failed write a partial one.
bool music_encode_vorbis(const std::vector<float>& st, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, rate, 0.5f) != 0) {
        vorbis_info_clear(&vi);
        std::fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "ziruzovararorod");
    vorbis_comment_add_tag(&vc, "ARTIST", "skumring");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // With a constant serial the stream's identity does not change from one run to the next.
    ogg_stream_init(&os, 0x736b756d);  // fixed serial number
    ogg_packet hdr, hdr_comm, hdr_code;
    vorbis_analysis_headerout(&vd, &vc, &hdr, &hdr_comm, &hdr_code);
    ogg_stream_packetin(&os, &hdr);
    ogg_stream_packetin(&os, &hdr_comm);
    ogg_stream_packetin(&os, &hdr_code);
    ogg_page og;
    bool ok = true;
    // Flushing forces the three header packets out now, because the Vorbis format requires audio
    // data to begin on a fresh page.
    while (ogg_stream_flush(&os, &og) != 0) {
        ok &= std::fwrite(og.header, 1, static_cast<std::size_t>(og.header_len), f) ==
              static_cast<std::size_t>(og.header_len);
        ok &=
            std::fwrite(og.body, 1, static_cast<std::size_t>(og.body_len), f) == static_cast<std::size_t>(og.body_len);
    }
    std::size_t frames = st.size() / 2, pos = 0;
    bool eos = false;
    while (!eos) {
        std::size_t chunk = std::min<std::size_t>(1024, frames - pos);
        // Submitting zero samples tells the encoder that the input has ended. It then releases its
        // last blocks and marks the final page, which ends the loop. Empty input takes this path
        // straight away.
        if (chunk == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            // The encoder lends its own buffer with one array per channel, so the interleaved
            // samples are split here before their count is reported.
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(chunk));
            for (std::size_t i = 0; i < chunk; ++i) {
                buf[0][i] = st[2 * (pos + i)];
                buf[1][i] = st[2 * (pos + i) + 1];
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(chunk));
            pos += chunk;
        }
        // One chunk may yield no block or several, so each level is drained in turn: blocks, then
        // packets, then pages. Skipping one would leave data behind in the encoder.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (!eos && ogg_stream_pageout(&os, &og) != 0) {
                    // A failed write clears ok but does not break the loop, so the encoder still
                    // runs to its end and the cleanup below is reached.
                    ok &= std::fwrite(og.header, 1, static_cast<std::size_t>(og.header_len), f) ==
                          static_cast<std::size_t>(og.header_len);
                    ok &= std::fwrite(og.body, 1, static_cast<std::size_t>(og.body_len), f) ==
                          static_cast<std::size_t>(og.body_len);
                    if (ogg_page_eos(&og))
                        eos = true;
                }
            }
        }
    }
    // The objects are released in the reverse order of their dependence. The info structure goes
    // last because the encoder state refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    // Closing writes out buffered data, so a full disk may show up only here, and the result has
    // to count.
    ok &= std::fclose(f) == 0;
    return ok;
}

bool music_generate(const std::string& path, MusicStats* stats)
{
    // Rendering comes first and runs in full even if the path later proves unwritable. The stats
    // pointer may be null; otherwise the renderer fills most of it and the encoding time is added
    // here, whether or not encoding succeeded.
    auto pcm = music_render(stats);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = music_encode_vorbis(pcm, path);
    if (stats)
        stats->encode_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok;
}
