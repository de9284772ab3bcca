// The music and the show's clock: a feeder thread decodes the Ogg Vorbis
// stream into a looping one-second sound ring, and the amount of sound played
// so far is the time of the show.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Opens the sound output for the window: 1 on success, 0 on any failure.
int sound_init(HWND window);
// Opens the named music file as the stream the ring plays, starting at
// `start` seconds: 1 on success, 0 when the file does not load or is not an
// Ogg Vorbis stream.
int music_open(const char* name, float start);
// Starts the feeder thread, which fills the ring and starts playback.
void music_start();
// Seconds of music played plus the start offset; 0 while not playing.
float music_time();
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
