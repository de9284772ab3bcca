#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "audio/sound_state.h"

SoundState sound{nullptr, nullptr, nullptr, nullptr, {}, 0,       0.0f, 0, 0, 0, 0, {nullptr}, {0}, {0}, {1}, {0},
                 nullptr, nullptr, 0};

namespace {

constexpr int kDecodeSlack = 4096;
// Consecutive decoding errors after which a call gives up on the stream and
// answers the rest with silence, so a damaged stream cannot stall the feeder.
constexpr int kMaxDecodeErrors = 64;

unsigned char feeder_scratch[kSoundRingBytes];

WAVEFORMATEX show_format()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kSoundRate;
    format.nAvgBytesPerSec = 4 * kSoundRate;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

void destroy_lock()
{
    if (sound.lock_live.exchange(0))
        DeleteCriticalSection(&sound.lock);
}

void feeder_end()
{
    sound.playing = 0;
    destroy_lock();
    sound.feeder_finished = 1;
}

}  // namespace

int sound_init(HWND window)
{
    sound.stop_request = 0;
    if (!sound.wake)
        sound.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    sound.library = LoadLibraryA("dsound.dll");
    if (!sound.library)
        return 0;
    auto create = reinterpret_cast<HRESULT (*)(const GUID*, IDirectSound**, void*)>(
        GetProcAddress(sound.library, "DirectSoundCreate"));
    if (!create)
        return 0;
    if (FAILED(create(nullptr, &sound.sound, nullptr)) || !sound.sound) {
        sound.sound = nullptr;
        return 0;
    }
    if (FAILED(sound.sound->SetCooperativeLevel(window, DSSCL_EXCLUSIVE)))
        return 0;

    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_SHOW_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STICKYFOCUS;
    if (FAILED(sound.sound->CreateSoundBuffer(&desc, &sound.primary, nullptr)) || !sound.primary) {
        sound.primary = nullptr;
        return 0;
    }
    WAVEFORMATEX format = show_format();
    if (FAILED(sound.primary->SetFormat(&format)))
        return 0;

    desc = DSBUFFERDESC{};
    desc.dwSize = DSBUFFERDESC_SHOW_SIZE;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = kSoundRingBytes;
    desc.lpwfxFormat = &format;
    if (FAILED(sound.sound->CreateSoundBuffer(&desc, &sound.ring, nullptr)) || !sound.ring) {
        sound.ring = nullptr;
        return 0;
    }

    destroy_lock();
    InitializeCriticalSection(&sound.lock);
    sound.lock_live = 1;
    return 1;
}

int music_decode(void* destination, int count)
{
    auto* out = static_cast<char*>(destination);
    int delivered = 0;
    int remaining = count;
    int errors = 0;
    while (remaining > kDecodeSlack) {
        long got = 0;
        int section = 0;
        if (sound.stream_open)
            got = ov_read(&sound.stream, out, remaining, 0, 2, 1, &section);
        if (got < 0 && errors < kMaxDecodeErrors) {
            std::printf("error in bitstream\n");
            ++errors;
            continue;
        }
        // The end of the stream, no stream, or one error too many: silence for the rest.
        // Bytes that did decode are kept, however many errors came before them.
        if (got <= 0) {
            std::memset(out, 0, static_cast<std::size_t>(remaining));
            got = remaining;
        }
        errors = 0;
        out += got;
        delivered += static_cast<int>(got);
        remaining -= static_cast<int>(got);
    }
    return delivered;
}

DWORD music_feeder(void* parameter)
{
    sound.feeder_finished = 0;
    if (sound.stop_request) {
        feeder_end();
        return 0;
    }
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    IDirectSoundBuffer* ring = sound.ring;
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    if (sound.ring_kept) {
        // After a pause: the ring goes on from its cursor with what it holds.
        ring->Play(0, 0, DSBPLAY_LOOPING);
        sound.playing = 1;
    } else {
        std::uint64_t written = 0;
        if (SUCCEEDED(ring->Lock(0, kSoundRingBytes, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER))) {
            written = static_cast<std::uint64_t>(music_decode(part1, static_cast<int>(bytes1)));
            if (part2)
                written += static_cast<std::uint64_t>(music_decode(part2, static_cast<int>(bytes2)));
            EnterCriticalSection(&sound.lock);
            sound.written = written;
            sound.write_position = static_cast<std::uint32_t>(written % kSoundRingBytes);
            LeaveCriticalSection(&sound.lock);
            ring->Unlock(part1, bytes1, part2, bytes2);
        } else {
            // The ring could not be filled: it plays as a second of silence, counted as written so
            // that the clock starts at 0 and the first refill starts at the cursor's beginning.
            EnterCriticalSection(&sound.lock);
            sound.written = kSoundRingBytes;
            sound.write_position = 0;
            LeaveCriticalSection(&sound.lock);
        }
        ring->SetCurrentPosition(0);
        ring->Play(0, 0, DSBPLAY_LOOPING);
        sound.playing = 1;
    }

    for (;;) {
        // A nap of 100 ms, cut short by a stop request.
        WaitForSingleObject(sound.wake, 100);
        if (sound.stop_request)
            break;
        DWORD play = 0;
        ring->GetCurrentPosition(&play, nullptr);
        std::uint32_t start = sound.write_position;
        DWORD length = play > start ? play - start : play + kSoundRingBytes - start;
        bool stopped = false;
        while (FAILED(ring->Lock(start, length, &part1, &bytes1, &part2, &bytes2, 0))) {
            ring->Restore();
            ring->Play(0, 0, DSBPLAY_LOOPING);
            if (sound.stop_request) {
                stopped = true;
                break;
            }
            if (SUCCEEDED(ring->Lock(start, length, &part1, &bytes1, &part2, &bytes2, 0)))
                break;
            WaitForSingleObject(sound.wake, 10);
        }
        if (stopped)
            break;
        if (!part2)
            bytes2 = 0;
        DWORD total = std::min<DWORD>(bytes1 + bytes2, kSoundRingBytes);
        int got = music_decode(feeder_scratch, static_cast<int>(total));
        auto first = std::min<DWORD>(static_cast<DWORD>(got), bytes1);
        std::memcpy(part1, feeder_scratch, first);
        if (static_cast<DWORD>(got) > first)
            std::memcpy(part2, feeder_scratch + first, static_cast<DWORD>(got) - first);
        ring->Unlock(part1, bytes1, part2, bytes2);
        EnterCriticalSection(&sound.lock);
        sound.written += static_cast<std::uint64_t>(got);
        sound.write_position = static_cast<std::uint32_t>(sound.written % kSoundRingBytes);
        LeaveCriticalSection(&sound.lock);
    }
    feeder_end();
    return 0;
}

void music_start()
{
    if (!sound.ring || !sound.feeder_finished)
        return;
    // The feeder counts as running from here on, so a stop requested before
    // it first runs still waits for it and it cannot outlive the sound objects.
    sound.feeder_finished = 0;
    ResetEvent(sound.wake);
    sound.feeder = CreateThread(nullptr, 0, music_feeder, nullptr, 0, nullptr);
    if (!sound.feeder)
        sound.feeder_finished = 1;
}

float music_time()
{
    // Not playing: 0 before the first start and after the end; after a seek
    // or a pause, the time it was moved to, until the ring plays on from there.
    if (!sound.playing && !sound.held)
        return 0.0f;
    return music_seconds(music_position()) + sound.start_offset;
}

namespace {

// Asks the feeder to end and waits until it has: at most the refill it is in.
void feeder_end_wait()
{
    if (sound.feeder_finished)
        return;
    sound.stop_request = 1;
    SetEvent(sound.wake);
    WaitForSingleObject(sound.feeder, INFINITE);
}

}  // namespace

void sound_shutdown()
{
    sound.stop_request = 1;
    feeder_end_wait();
    sound.ring_kept = 0;
    if (sound.ring) {
        sound.ring->Release();
        sound.ring = nullptr;
    }
    if (sound.primary) {
        sound.primary->Release();
        sound.primary = nullptr;
    }
    if (sound.sound) {
        sound.sound->Release();
        sound.sound = nullptr;
    }
    if (sound.feeder) {
        CloseHandle(sound.feeder);
        sound.feeder = nullptr;
    }
    if (sound.wake) {
        CloseHandle(sound.wake);
        sound.wake = nullptr;
    }
    // Without a feeder run the lock is still there.
    destroy_lock();
    if (sound.library) {
        FreeLibrary(sound.library);
        sound.library = nullptr;
    }
}

void music_stop()
{
    sound_shutdown();
    ov_clear(&sound.stream);
    sound.stream_open = 0;
    sound.start_offset = 0.0f;
    sound.start_frames = 0;
    sound.held = 0;
}

namespace {

// Ends the feeder (woken from its nap at once) and stops the ring, keeping the
// sound objects; the feeder's end took the lock with it, so a new one is made
// for the next feeder.
void feeder_halt()
{
    feeder_end_wait();
    if (sound.feeder) {
        CloseHandle(sound.feeder);
        sound.feeder = nullptr;
    }
    if (sound.ring)
        sound.ring->Stop();
    sound.stop_request = 0;
    if (!sound.lock_live.exchange(1))
        InitializeCriticalSection(&sound.lock);
}

// Bytes from the write position on to the play cursor: what the ring has
// played since the last refill (0: the whole ring is unplayed).
std::uint64_t played_since_refill(DWORD play, std::uint32_t write_position)
{
    return write_position > play ? play + kSoundRingBytes - write_position : play - write_position;
}

}  // namespace

std::int64_t music_position()
{
    if (!sound.playing && !sound.ring_kept)
        return sound.start_frames;
    EnterCriticalSection(&sound.lock);
    DWORD play = 0;
    sound.ring->GetCurrentPosition(&play, nullptr);
    std::uint64_t written = sound.written;
    std::uint32_t write_position = sound.write_position;
    LeaveCriticalSection(&sound.lock);
    std::uint64_t distance = played_since_refill(play, write_position);
    return static_cast<std::int64_t>((written + distance) / 4 - kSoundRate) + sound.start_frames;
}

void music_seek(std::int64_t frame)
{
    if (frame < 0)
        frame = 0;
    const bool was_playing = !sound.feeder_finished;
    if (was_playing) {
        sound.ring->Stop();  // the sound stops here, before the feeder is asked to end
        feeder_halt();
    }
    sound.ring_kept = 0;
    if (sound.stream_open) {
        ogg_int64_t total = ov_pcm_total(&sound.stream, -1);
        // Past the end the stream stays at its end and the ring plays silence.
        ov_pcm_seek(&sound.stream, total >= 0 && frame > total ? total : frame);
    }
    sound.start_frames = frame;
    sound.held = 1;
    if (was_playing)
        music_start();
}

void music_pause()
{
    if (sound.feeder_finished)
        return;
    // The sound stops at once; the ring's cursor stands from here on.
    sound.ring->Stop();
    const bool was_playing = sound.playing;
    feeder_halt();
    if (!was_playing && !sound.ring_kept) {
        // Stopped during the feeder's first fill: nothing was played.
        music_seek(sound.start_frames);
        return;
    }
    // The ring keeps the music ahead of its cursor, which stands where the
    // sound stopped: the clock reads it there, and music_start goes on from it.
    sound.held = 1;
    sound.ring_kept = 1;
}

SoundStatus sound_status()
{
    return SoundStatus{sound.written,         sound.write_position, sound.playing,
                       sound.feeder_finished, sound.stream_open,    sound.start_offset};
}
