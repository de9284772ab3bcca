// Sound output in the vocabulary the show is written in: a sound object, a
// primary buffer that takes the output format, and secondary buffers that play
// from a ring, with the documented values.
//
// Three outputs, chosen when the sound object is made:
// - The desktop's sound server (PulseAudio, or PipeWire's pulse server),
//   through libpulse: the server asks for sound and the output copies it from
//   every playing buffer's ring, as SDL2 audio's callback does below. The
//   play cursor is what was handed over less what the server still holds (its
//   own timing, interpolated), so it is the sound heard. While no buffer plays
//   the stream is corked: stopped at the server at once, nothing sent, and
//   what the server holds is played first when a buffer plays again (the
//   cursor stands meanwhile); setting a cursor drops it.
// - SDL2 audio, where there is no sound server. The audio callback copies the next period from every playing
//   buffer's ring and notes the time; the reported play cursor is interpolated
//   from that time at the buffer's byte rate, never past the end of the copied
//   period and never backwards, so it moves smoothly between callbacks.
// - The virtual output, paced by the platform clock (platform/clock.h): the
//   play cursor is the clock's time since Play at the buffer's frame rate.
//   Used when no audio device opens, when headless, with SKUMRING_AUDIO=virtual
//   (or none: the same, named for a player that is told to open no device),
//   with a clock speed other than 1 and while the clock is manual.
//   SKUMRING_AUDIO=sdl tries SDL2 audio in every case (measurements).
//   A capture hook receives every byte the virtual output plays, in order:
//   when a play cursor is read, the bytes from the last delivered position up
//   to it are handed over before anyone can write behind the cursor.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

// dwSize is 36, the size of the record on the platform the show was written
// for; the record here is larger (a 64-bit pointer) and both sizes are taken.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};
constexpr DWORD DSBUFFERDESC_SHOW_SIZE = 36;

constexpr WORD WAVE_FORMAT_PCM = 1;

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;
constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;

struct IDirectSoundBuffer {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Play cursor: the next byte to be played. Write cursor: the first byte
    // that is safe to write. Either pointer may be null.
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    // Locks `bytes` bytes from `offset`: the first part runs to the end of the
    // ring at most, the second (or none) continues at its start.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                         DWORD flags) = 0;
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD play) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Restore() = 0;

protected:
    virtual ~IDirectSoundBuffer() = default;
};

struct IDirectSound {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;

protected:
    virtual ~IDirectSound() = default;
};

// The entry point of the "dsound.dll" module. A null device is the default one.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** sound, void* outer);

// --- our own additions --------------------------------------------------------
// Where sound objects made from now on play: the program's configuration.
enum class PlatformAudioOutput {
    automatic,       // the sound server, else SDL audio, unless there is no window, the clock is manual or runs at
                     // another speed
    sdl,             // SDL audio whatever else holds (the virtual output only when no device opens)
    server,          // the sound server whatever else holds, else as sdl
    virtual_output,  // the virtual output: the clock, no sound device opened
};
void platform_audio_choose(PlatformAudioOutput output);
// True when the most recently made sound object plays on the virtual output.
bool platform_audio_virtual();
// What the most recently made sound object plays on, for people: "the sound
// server (pulseaudio 16.1)", "SDL audio (alsa; no sound server: why)", or
// "the virtual output (why)".
std::string platform_audio_description();
// Muted: every ring plays on as before (the clock goes on); the stream is
// muted at the sound server, as its mixers show, and SDL audio sends silence.
void platform_audio_set_muted(bool muted);
bool platform_audio_muted();
// The volume, 0 to 100 % (default 100; outside that range it is clamped): the
// samples handed to the sound server or SDL audio are scaled by its cube (as
// mpv's volume), a change ramping over at most 10 ms. The rings, their play
// cursors (the clock) and the virtual output's capture keep every byte as it is.
void platform_audio_set_volume(int percent);
int platform_audio_volume();
// Receives every byte the virtual output plays, in order; null switches it off.
typedef void (*PlatformAudioCapture)(const void* bytes, std::size_t count, void* user);
void platform_audio_set_capture(PlatformAudioCapture capture, void* user);
