// The movie writer: H.264 video (MPEG-4 Part 2 when no H.264 encoder is
// available) and AAC sound, muxed into an MP4 (or whatever container the file
// name or `container` asks for) with libavformat.
//
// The picture keeps its shape: in a frame of another shape it is scaled to
// the largest rectangle of its own shape that fits, centred, with black bars
// above and below or left and right (unless `stretch`). Pixels are square and
// the file says so, so players show the frame at width:height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "show/clock.h"

// What the movie is made for. standard: H.264 (CRF 20) and AAC at the
// show's 44.1 kHz. web: H.264 High at CRF 18 in 4:2:0 and AAC-LC at 48 kHz,
// the index at the front of the file. archive: lossless RGB video (H.264's
// RGB mode at QP 0, or FFV1) and lossless sound (FLAC, or PCM in .mov) at
// 44.1 kHz: the picture decodes to exactly the pixels drawn.
enum class MoviePreset { standard, web, archive };

struct MovieSettings {
    int source_width = 640;  // frames handed in, 32-bit 0xAARRGGBB pixels
    int source_height = 480;
    int width = 640;  // frame in the file (the picture scaled when different)
    int height = 480;
    bool stretch = false;  // fill the whole frame instead of keeping the picture's shape
    bool unscaled = false;  // the picture as it is, centred (it must fit), bars around it
    FrameGrid fps = {60, 1};  // frames a second
    MoviePreset preset = MoviePreset::standard;
    int sample_rate = kSoundRate;     // sound handed in: 16-bit signed stereo
    const char* container = nullptr;  // libavformat's name ("mp4", "matroska", "mov"); null: by the file name
};

// Where the picture lies in a frame of the settings' size: even offsets and
// sizes, so that the chroma planes of 4:2:0 line up with it.
struct MovieRect {
    int x, y, width, height;
};
MovieRect movie_picture_rect(const MovieSettings& settings);

struct Movie;

// Opens the file and its encoders; null with `error` filled on failure.
Movie* movie_open(const char* path, const MovieSettings& settings, std::string* error);
// Name of the video encoder in use ("libx264", "mpeg4", ...).
const char* movie_video_encoder(const Movie* movie);
// Adds the next picture (shown for 1/fps seconds). False on an encoder error.
bool movie_add_frame(Movie* movie, const std::uint32_t* pixels);
// Adds sound: `frames` stereo frames of 16-bit little-endian PCM, in order.
bool movie_add_sound(Movie* movie, const std::int16_t* samples, std::size_t frames);
// Flushes the encoders, writes the trailer and closes the file. Returns false
// when anything failed along the way. Frees the movie in every case.
bool movie_close(Movie* movie, std::string* error);
