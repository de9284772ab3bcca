// Ogg Vorbis streams for the sound tests.
#pragma once

#include <vector>

// Encodes `seconds` of stereo 44100 Hz: silence up to `tone_from`, then a loud tone. Empty when
// the encoder cannot be set up.
std::vector<unsigned char> encode_ogg(double seconds, double tone_from);
