// Figures for the clip path: decoding one frame (libavcodec and the conversion to X8R8G8B8),
// the texture upload, and how many heap allocations a decoded frame costs in the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "clip/clip_writer.h"
#include "device/d3d9.h"
#include "support/fake_device.h"
#include "video/video.h"

// Measures, at four frame sizes, what decoding a clip frame costs in time and heap allocations,
// and what copying it into a texture costs. For each size a synthetic clip is encoded in memory,
// written under a temporary working directory and opened from there on a fake device. Frames are
// then decoded into the clip's own pixel block and copied to its texture, the two steps timed
// apart. Allocations are read from a process-wide counter raised by the replaced allocation
// functions.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

namespace {
long bench_allocations;
}

// Every allocation in the process is counted (libavcodec's included).
extern "C" void* malloc(std::size_t size)
{
    ++bench_allocations;
    // glibc's inner entry does the work; calling malloc here would recurse.
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    ++bench_allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size)
{
    ++bench_allocations;
    return __libc_realloc(block, size);
}
// libavutil allocates aligned blocks.
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    ++bench_allocations;
    *block = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value, not through errno.
    return *block ? 0 : 12 /* ENOMEM */;
}

namespace {

// Encodes a pattern that shifts from frame to frame. The casts wrap modulo 256: x = 250 in frame
// 10 gives 280 - 256 = 24 for the first byte, and y = 0 in frame 1 gives -1, stored as 255, for
// the second.
std::vector<unsigned char> bench_clip(int w, int h, int frames)
{
    ClipWriter* writer = clip_writer_open(w, h, 25.0f);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                p[0] = static_cast<unsigned char>(x + f * 3);
                p[1] = static_cast<unsigned char>(y * 2 - f);
                p[2] = static_cast<unsigned char>((x ^ y) + f);
            }
        clip_writer_add_frame(writer, rgb.data(), w * 3, CLIP_PIXELS_RGB24);
    }
    std::vector<unsigned char> bytes;
    clip_writer_finish(writer, bytes);
    return bytes;
}

void bench_size(int w, int h)
{
    constexpr int frames = 50;
    auto bytes = bench_clip(w, h, frames);
    // Needs the data directory main has made; video_open below takes the name without it. Each
    // size overwrites the same file.
    std::FILE* f = std::fopen("data/bench.kpg", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    fake::Device device;
    device.extra_pitch = 0;
    video_init();
    VideoClip* clip = video_open(&device, "bench.kpg");
    if (!clip) {
        std::printf("%dx%d: clip did not open\n", w, h);
        return;
    }
    video_update(clip, 0.0f);  // the first frame sets up the conversion and the lock block
    using clock = std::chrono::steady_clock;
    constexpr int loops = 4;
    double decode_seconds = 0, upload_seconds = 0;
    long allocations = 0;
    int decoded = 0;
    for (int loop = 0; loop < loops; ++loop) {
        // Frame 0 is already decoded, so the first pass starts at 1 and the later ones at 0: 49 +
        // 3 * 50 = 199 frames, with a jump back from frame 49 to 0 between passes.
        for (int k = (loop == 0 ? 1 : 0); k < frames; ++k) {
            // The middle of frame k, so that rounding cannot pick a neighbour: k = 3 gives 0.14 s,
            // inside 0.12 to 0.16 s.
            float t = (k + 0.5f) / 25;
            long before = bench_allocations;
            auto a = clock::now();
            video_seek(clip, clip->pixels, t);
            auto b = clock::now();
            allocations += bench_allocations - before;
            ++decoded;
            decode_seconds += std::chrono::duration<double>(b - a).count();
            // The upload alone: the same copy video_update makes.
            D3DLOCKED_RECT locked;
            auto c = clock::now();
            clip->texture->LockRect(0, &locked, nullptr, 0);
            // Goes row by row because Pitch is the texture's own row length and need not equal w *
            // 4.
            for (int y = 0; y < h; ++y)
                std::memcpy(static_cast<unsigned char*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                            clip->pixels + static_cast<std::size_t>(y) * w * 4, static_cast<std::size_t>(w) * 4);
            clip->texture->UnlockRect(0);
            upload_seconds += std::chrono::duration<double>(clock::now() - c).count();
        }
    }
    // The bytes per frame are the whole clip's size divided by 50, rounded down.
    std::printf("%4dx%-4d  %7zu bytes/frame  decode %7.3f ms/frame  row copy %6.3f ms/frame  heap allocations "
                "%.1f per decoded frame\n",
                w, h, bytes.size() / frames, 1e3 * decode_seconds / decoded, 1e3 * upload_seconds / decoded,
                static_cast<double>(allocations) / decoded);
    clip->texture->Release();
    video_end_decoder(clip);
    video_close(clip);
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/sk_bench_video_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::filesystem::create_directory(std::string(pattern) + "/data");
    std::filesystem::current_path(pattern);
    bench_size(128, 128);
    bench_size(256, 256);
    bench_size(512, 512);
    bench_size(640, 480);
    // Moves out of the temporary directory before deleting it; pattern is an absolute path, so it
    // still names it.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
