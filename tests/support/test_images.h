// Small PNG and JPEG files made in memory for the decoder tests.
#pragma once

#include <cstdint>
#include <vector>

// pixels: 0xAARRGGBB, top row first. colour_type / bit_depth as libpng names them;
// palette images take their colours (and a tRNS chunk) from the pixels.
std::vector<std::uint8_t> test_png(int width, int height, const std::vector<std::uint32_t>& pixels, int colour_type,
                                   int bit_depth, bool interlaced);
std::vector<std::uint8_t> test_jpeg(int width, int height, const std::vector<std::uint32_t>& pixels, bool grey,
                                    bool progressive, int quality);
