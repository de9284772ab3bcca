// The one sound instance shared by the ring, the feeder, the clock and the
// music stream.
#pragma once

#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>

#include "audio/sound.h"
#include "platform/dsound.h"
#include "platform/win32.h"

constexpr std::uint32_t kSoundRingBytes = 4 * kSoundRate;  // one second of stereo 16-bit

struct SoundState {
    HMODULE library;
    IDirectSound* sound;
    IDirectSoundBuffer* primary;
    IDirectSoundBuffer* ring;
    OggVorbis_File stream;
    int stream_open;
    float start_offset;
    std::int64_t start_frames;  // sound frames of music before the ring's first byte (a seek)
    int held;  // moved by a seek or a pause: while not playing, the clock reads start_frames (main thread only)
    std::uint64_t written;
    std::uint32_t write_position;
    CRITICAL_SECTION lock;
    std::atomic<int> lock_live;
    std::atomic<std::int32_t> stop_request;
    std::atomic<std::int32_t> feeder_finished;
    std::atomic<std::int32_t> playing;
    HANDLE feeder;
    HANDLE wake;    // set with stop_request: the feeder ends at once instead of after its nap
    // Paused, and resumed from the pause: the ring holds the music ahead of its cursor, which the
    // clock reads (written and write_position count on). Changed by the main thread only while no
    // feeder runs.
    int ring_kept;
};

extern SoundState sound;
