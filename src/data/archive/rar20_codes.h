// The fixed code tables of the RAR 2.0 compression method, shared by the
// reader and the writer: table sizes, and the base values and extra bits of
// match lengths and distances.
#pragma once

#include <cstdint>

namespace rar20 {

constexpr int kNC = 298;  // literals, match and repeat symbols
constexpr int kDC = 48;   // distance slots
constexpr int kRC = 28;   // length slots of repeated distances
constexpr int kBC = 19;   // bit-length code
constexpr int kMC = 257;  // one audio channel

constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::uint32_t kDistBase[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                         32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                         1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                         32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                         524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr std::uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                        15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

}  // namespace rar20
