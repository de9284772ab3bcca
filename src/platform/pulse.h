// The desktop's sound server through libpulse (PulseAudio, or PipeWire's
// pulse server): one playback stream that the sound output fills, corked
// (stopped at the server, nothing sent) while nothing plays, muted at the
// server. Used by platform/dsound.cpp; not part of the show's
// vocabulary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PulseStream;

// Fills `bytes` bytes (whole frames) of the stream's 16-bit sound; called with
// the stream's lock held, on the server connection's own thread.
typedef void (*PulseFill)(unsigned char* out, std::size_t bytes, void* user);

struct PulseNames {
    const char* application;  // the application's name, as mixers list it
    const char* icon;         // its icon's name
    const char* stream;       // the stream's name
    const char* role;         // what it plays ("music")
};

// 16-bit little-endian sound, interleaved.
struct PulseFormat {
    std::uint32_t rate;
    std::uint8_t channels;
};

// Connects to the sound server (never starting one) and makes the stream,
// corked and muted or not, asking for `latency_bytes` of sound held at the
// server ahead of what is heard. Null when there is no server or it refuses
// the stream, with the reason in *why.
PulseStream* pulse_stream_open(const PulseNames& names, const PulseFormat& format, bool muted,
                               std::size_t latency_bytes, PulseFill fill, void* user, std::string* why);
// Ends the stream and the connection (without the lock).
void pulse_stream_close(PulseStream* stream);
// The server's name and version, for people: "pulseaudio 16.1".
std::string pulse_stream_server(const PulseStream* stream);

// The lock of the connection: held for every call below, and by the server's
// thread while it fills the stream.
void pulse_stream_lock(PulseStream* stream);
void pulse_stream_unlock(PulseStream* stream);

// Corked, the server stops playing the stream at once and keeps what it holds
// for an uncork; uncorking first hands over what the server asks for.
void pulse_stream_set_corked(PulseStream* stream, bool corked);
// Drops what the server holds and has not played yet.
void pulse_stream_flush(PulseStream* stream);
// What the server holds of the stream and has not played yet (bytes), from
// its timing, interpolated between its reports; false while it has not
// reported.
bool pulse_stream_held_bytes(PulseStream* stream, std::uint64_t* bytes);
// Mutes or unmutes the stream at the server, as its mixers show it.
void pulse_stream_set_muted(PulseStream* stream, bool muted);
