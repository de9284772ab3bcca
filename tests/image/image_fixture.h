// Shared helpers of the image-layer tests: a headless device, small PNG files
// in a temporary data directory, back-buffer read-back and frame dumps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/d3d9.h"

// Pixels are 0xAARRGGBB, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Picture solid_picture(int width, int height, std::uint32_t argb);
// A 640×480 opaque picture whose every pixel differs from its neighbours.
Picture pattern_picture();

// Makes a fresh temporary directory with a "data" folder inside and makes it
// the working directory, so data_load finds files written by write_png.
void enter_temp_data_dir();
// Writes data/<name> as an RGBA PNG.
void write_png(const std::string& name, const Picture& picture);
// Writes a picture to a PNG file at a path.
bool save_png(const std::string& path, const Picture& picture);
// Saves a picture as <dir>/<name>.png when SKUMRING_IMAGE_FRAMES names a directory.
void save_frame(const std::string& name, const Picture& picture);

// A 640×480 headless device (created once per process) and a block holding
// its default states, captured right after creation.
IDirect3DDevice9* test_device();
void apply_default_states();
Picture read_back();

inline int channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFFu); }
// Largest difference of the three colour channels.
int colour_distance(std::uint32_t a, std::uint32_t b);
