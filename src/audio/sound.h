// The music and the show's clock: a feeder thread decodes the Ogg Vorbis
// stream into a looping one-second sound ring, and the amount of sound played
// so far is the time of the show.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Sound frames a second: the music's rate, and so the ticks of the show's clock.
constexpr int kSoundRate = 44100;

// Seconds of music at `frames` sound frames, in the clock's own single-precision
// arithmetic: whole frames × 1/44100 (2.2675737e-05f), nothing else. Every time
// the show derives from a sound position goes through here.
inline float music_seconds(std::int64_t frames)
{
    constexpr float kFrameSeconds = 1.0f / kSoundRate;
    static_assert(kFrameSeconds == 2.2675737e-05f);
    return static_cast<float>(frames) * kFrameSeconds;
}

// Opens the sound output for the window: 1 on success, 0 on any failure.
int sound_init(HWND window);
// Opens the named music file as the stream the ring plays, starting at
// `start` seconds: 1 on success, 0 when the file does not load or is not an
// Ogg Vorbis stream.
int music_open(const char* name, float start);
// Starts the feeder thread, which fills the ring and starts playback.
void music_start();
// Seconds of music played plus the start offset; 0 while not playing, except
// after music_seek or music_pause: then the time the music was moved to (and
// on from there once it plays).
float music_time();
// Sound frames (1/kSoundRate s) of music played so far, counted from the start of
// the stream (a seek included); the start frame of a paused or not yet
// started stream.
std::int64_t music_position();
// Moves the music to sound frame `frame` of the stream: music_time() then goes
// on from music_seconds(frame), in the same single-precision arithmetic as a run
// from the start. While playing, the ring stops at once, and is refilled from
// there and plays on (the feeder is restarted); before music_start (or paused)
// it only sets the start.
void music_seek(std::int64_t frame);
// Stops the sound at once, where the music clock stands; music_start() goes on
// from that very sample (the ring keeps what it holds). Neither this nor
// music_seek waits for more than a refill the feeder may be in: the feeder is
// woken from its nap.
void music_pause();
// Stops the feeder, releases the sound objects and clears the stream.
void music_stop();
// Stops the feeder and releases the sound objects.
void sound_shutdown();
// Decodes up to `count` bytes of PCM into `destination`, leaving at most
// 4096 bytes at the end unfilled; returns the bytes delivered.
int music_decode(void* destination, int count);
// The feeder thread's body.
DWORD music_feeder(void* parameter);

// Inspection, for tests and measurements.
struct SoundStatus {
    std::uint64_t written;
    std::uint32_t write_position;
    int playing;
    int feeder_finished;
    int stream_open;
    float start_offset;
};
SoundStatus sound_status();
