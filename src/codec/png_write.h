// Writes a frame as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>
#include <string>

// `pixels` are 0xAARRGGBB, top row first. Returns false when the file cannot
// be written, with the reason in `error` (when given); a file begun is then
// removed. With `fresh`, a file of that name is never written over: the call
// fails with errno EEXIST instead.
bool png_write_frame(const char* path, const std::uint32_t* pixels, int width, int height,
                     std::string* error = nullptr, bool fresh = false);
