/*
 * Renders a short run of RGB pictures, passes each to a ClipWriter and writes the finished bytes
 * to the given path. The writer is released once on each route: by abort when a frame fails,
 * otherwise by finish, which frees it even when it fails.
 */
#include "content/clip.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "clip/clip_writer.h"

// Until the real clip is made, a one-second loop of a moving colour plasma.

namespace {

constexpr int width = 128, height = 128, frames = 25;

void draw_frame(std::vector<unsigned char>& rgb, int n) {
    const float tau = 6.2831853f;
    float ph = tau * static_cast<float>(n) / frames;  // one full cycle: the loop has no seam
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float u = x / static_cast<float>(width), v = y / static_cast<float>(height);
            // Each term moves by a whole multiple of ph, so a frame 25 would repeat frame 0.
            float p = std::sin(u * 9 + ph) + std::sin(v * 7 - ph) + std::sin((u + v) * 6 + 2 * ph);
            unsigned char* o = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // The sine stays within -1 to 1, so each byte lies between 7 and 247.
            o[0] = static_cast<unsigned char>(127 + 120 * std::sin(p + 0.0f));
            o[1] = static_cast<unsigned char>(127 + 120 * std::sin(p + 2.1f));
            o[2] = static_cast<unsigned char>(127 + 120 * std::sin(p + 4.2f));
        }
}

}  // namespace

bool clip_generate(const std::string& path) {
    ClipWriter* w = clip_writer_open(width, height, 25.0f);
    if (!w) return false;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int n = 0; n < frames; ++n) {
        draw_frame(rgb, n);
        if (!clip_writer_add_frame(w, rgb.data(), width * 3, CLIP_PIXELS_RGB24)) {
            clip_writer_abort(w);
            return false;
        }
    }
    std::vector<unsigned char> out;
    if (!clip_writer_finish(w, out)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}
