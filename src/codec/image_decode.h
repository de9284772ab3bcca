// PNG and JPEG decoding into 32-bit pixels for textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_alpha = false;             // the file carries transparency
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first
};

// Decodes a PNG or JPEG file held in memory. Returns false (and leaves the
// image empty) for anything else, for damaged or truncated data and for
// pictures above 16384 pixels a side or 64 million pixels.
bool image_decode(const void* data, std::size_t size, DecodedImage& out);

// Resamples to exactly width × height: averaging over the covered area when
// shrinking, bilinear when enlarging.
void image_resample(const DecodedImage& in, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>& out);
