// Pictures, clip files and a scratch data directory for the clip tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip/clip_writer.h"

// An RGB24 picture, top row first: a smooth gradient, a bright bar that moves with the frame
// number, and a bottom band that is bright while the top band is dark.
std::vector<std::uint8_t> clip_test_picture(int width, int height, int frame);

// A clip of `count` test pictures written with the clip writer (default settings otherwise).
std::vector<std::uint8_t> clip_test_clip(int width, int height, int count, float fps, int gop_size = 25,
                                         const char* encoder = "mpeg4", bool trim = true, int max_b_frames = 0);

// The frames of a clip file: offset of each frame's length field and its length.
struct ClipFrameSpan {
    std::size_t offset;
    std::uint32_t length;
};
std::vector<ClipFrameSpan> clip_test_frames(const std::vector<std::uint8_t>& file);

// One frame record as stored: the length field (which may lie) and the bytes that follow it.
struct ClipRecord {
    std::int64_t length;  // written as 32 bits; -1 in `length_missing` style cases is written as is
    std::vector<std::uint8_t> bytes;
};
std::vector<ClipRecord> clip_test_records(const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> clip_test_build(std::int32_t width, std::int32_t height, std::int32_t count, float fps,
                                          const std::vector<ClipRecord>& records);

// PSNR in dB between an RGB24 picture (top row first) and a decoded X8R8G8B8 block (bottom
// row first).
double clip_test_psnr(const std::vector<std::uint8_t>& rgb, const std::uint8_t* block, int width, int height);

// A scratch directory holding "data/", made the working directory while it lives.
struct ClipScratch {
    ClipScratch();
    ~ClipScratch();
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string root;
    std::string previous;
};
