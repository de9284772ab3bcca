// The show's music: a synthesised piece at 135 beats per minute whose sections
// and hits follow the show's cue table, encoded as Ogg Vorbis.
#pragma once

#include <string>
#include <vector>

struct MusicStats {
    double seconds = 0;                   // length of the rendered piece
    double peak_dbfs = 0;                 // sample peak of the rendered PCM before encoding
    double loudness_lufs = 0;             // integrated loudness (BS.1770, gated) before encoding
    double limiter_max_reduction_db = 0;  // deepest gain reduction of the final limiter
    double synth_seconds = 0;             // time spent synthesising
    double encode_seconds = 0;            // time spent encoding
};

// Renders the whole piece as interleaved stereo float PCM at 44100 Hz.
std::vector<float> music_render(MusicStats* stats);

// Integrated loudness (LUFS) of interleaved stereo PCM at 44100 Hz.
double music_loudness(const std::vector<float>& stereo);

// Encodes interleaved stereo PCM at 44100 Hz with libvorbisenc, fixed settings
// and a fixed stream serial number, so equal input gives equal bytes.
bool music_encode_vorbis(const std::vector<float>& stereo, const std::string& path);

// Renders and encodes "ziruzovararorod.ogg" to path.
bool music_generate(const std::string& path, MusicStats* stats);
