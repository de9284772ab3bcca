// Figures for scene animation: time per scene_animate call and per track
// evaluation by key count, and how many heap allocations animating costs
// (none are expected: animation only interpolates and rebuilds matrices).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "image/texture_cache.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene/track.h"
#include "scene_writers/scene_writers.h"
#include "support/fake_device.h"

// Writes a small room to files in a temporary directory, loads it on a fake device, then times
// many animation calls and counts the heap allocations they make. The count comes from replacing
// malloc, calloc and realloc for the whole process with versions that raise one shared counter and
// pass the call on. A second part times single track evaluations on tracks built directly, with 2
// to 128 keys. Results go to stderr, since stdout is sent to /dev/null before the scene loads.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
// Zero from program load, so allocations made before main can already add to it; what counts is
// the difference of two readings.
long bench_allocations;
}

// Forwards to glibc's inner entry, because a call to malloc here would come straight back to this
// function. free is not replaced, as the blocks are still glibc's own.
extern "C" void* malloc(std::size_t size)
{
    ++bench_allocations;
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

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A room of 20 boxes, 2 cameras, 3 lights and 45 tracks of 8 keys each.
KrsScene make_scene()
{
    KrsScene s;
    s.end_time = 16.0f;
    for (int i = 0; i < 20; ++i)
        s.objects.push_back({i + 1, "box.kro"});
    for (int i = 0; i < 2; ++i) {
        KrsCamera c;
        c.id = 100 + i;
        s.cameras.push_back(c);
    }
    for (int i = 0; i < 3; ++i)
        s.lights.push_back({200 + i, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
    for (int i = 0; i < 20; ++i) {
        KrsTrack& position = krs_track(s, i + 1, i % 2 ? KRS_POSITION : KRS_POSITION_ROTATION);
        KrsTrack& rotation = krs_track(s, i + 1, KRS_ROTATION);
        for (int k = 0; k < 8; ++k) {
            float t = 2.0f * static_cast<float>(k);
            krs_key(position, t, {t, -t, 1, 0, 0, 0.3826834f, 0.9238795f});
            krs_key(rotation, t, {0, 0, k % 2 ? 1.0f : 0.0f, k % 2 ? 0.0f : 1.0f});
        }
    }
    for (int i = 0; i < 5; ++i) {
        // The first two tracks go to cameras 100 and 101, the other three to lights 200 to 202: i
        // = 3 gives 200 + 3 - 2 = 201.
        KrsTrack& t = krs_track(s, i < 2 ? 100 + i : 200 + i - 2, i < 2 ? KRS_FOV : KRS_POSITION);
        for (int k = 0; k < 8; ++k)
            krs_key(t, 2.0f * static_cast<float>(k), {30.0f + static_cast<float>(k), 1, 2});
    }
    return s;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/sk_scene_bench_XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the absolute path that remove_all
    // needs at the end.
    if (!mkdtemp(pattern) || chdir(pattern) != 0)
        return 1;
    KroObject box;
    const float low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
    kro_box(box, "m.krm", low, high);
    write_file("data/b/box.kro", kro_bytes(box));
    write_file("data/b/m.krm", krm_bytes(KrmMaterial{}));
    write_file("data/b/b.krs", krs_bytes(make_scene()));

    fake::Device device;
    device.refuse_textures = true;
    device.log_calls = false;
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    Scene* scene = scene_load(&device, "b/b.krs");
    if (!scene || !quiet)
        return 1;

    const int frames = 200000;
    // Read after loading, so that only allocations made while animating are counted.
    long before = bench_allocations;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        scene_animate(scene, static_cast<float>(i) * 0.0167f);
    double animate = seconds_since(start);
    long allocations = bench_allocations - before;

    std::fprintf(stderr,
                 "scene_animate: %u objects, %u tracks of 8 keys: %.3f us per call, %ld allocations in %d calls\n",
                 scene->object_count, scene->track_count, animate / frames * 1e6, allocations, frames);

    for (int keys : {2, 8, 32, 128}) {
        float target[7];
        KeyTrack* track = track_new(5, keys, target);
        for (int k = 0; k < keys; ++k) {
            Key key{};
            key.time = static_cast<float>(k);
            key.values[6] = 1.0f;
            key.values[5] = k % 2 ? 0.5f : 0.0f;
            track_set_key(track, k, key);
        }
        const int evals = 1000000;
        start = std::chrono::steady_clock::now();
        // Sweeps the keys in steps of 1/16 s and starts over: with 2 keys, at 0 and 1 s, i % 32
        // gives 0 to 1.9375 s, so 15 of 32 calls lie past the last key.
        for (int i = 0; i < evals; ++i)
            track_eval(track, static_cast<float>(i % (keys * 16)) / 16.0f);
        std::fprintf(stderr, "track_eval type 5, %3d keys: %.1f ns per call\n", keys,
                     seconds_since(start) / evals * 1e9);
        track_free(track);
    }

    scene_free(scene);
    materials_free();
    texture_release_all();
    // Leaves the temporary directory before deleting it.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
