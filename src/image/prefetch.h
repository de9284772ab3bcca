// Pictures unpacked and decoded ahead, on a second thread, while the main
// thread does other start-up work; texture_load takes them from here and only
// creates and uploads the textures.
#pragma once

#include <cstddef>

struct DecodedImage;

// One picture as texture_load will be asked for it.
struct PrefetchPicture {
    const char* name;
    int full_screen;
};

// Starts a worker that unpacks and decodes the pictures in the given order
// (names are copied), from the data sources set at this moment. Only a few
// decoded pictures wait at a time (PREFETCH_MAX_WAITING, PREFETCH_MAX_BYTES);
// the worker goes on as they are taken. A prefetch running already is stopped
// first. Does nothing in builds without threads (the browser build).
void texture_prefetch_start(const PrefetchPicture* pictures, std::size_t count);

// Hands over the decoded picture for `name` (full-screen ones scaled to 640 ×
// 480 already, except large ones: see data_load_picture), waiting while the worker is on it. False when the rest of the
// list does not have it, when the worker could not load or decode it, or when
// the worker has not started on it (it then leaves that one out and goes on
// with the next, so a caller ahead of the worker shares the work): the caller
// loads it itself, the normal way. Pictures of the list before it that were
// not taken are dropped. Main thread only.
bool texture_prefetch_take(const char* name, int full_screen, DecodedImage& image);

// Stops the worker (after the picture it is on) and frees what it has
// decoded. Safe to call when none runs; texture_release_all calls it.
void texture_prefetch_stop();

// Inspection, for tests: pictures decoded and waiting, and their pixel bytes.
struct PrefetchCounts {
    std::size_t waiting;
    std::size_t waiting_bytes;
    bool running;  // a prefetch is started and not yet stopped or used up
};
PrefetchCounts texture_prefetch_counts();

// The size texture_load gives full-screen pictures (other than large ones).
constexpr unsigned FULL_SCREEN_WIDTH = 640;
constexpr unsigned FULL_SCREEN_HEIGHT = 480;

constexpr std::size_t PREFETCH_MAX_WAITING = 6;
constexpr std::size_t PREFETCH_MAX_BYTES = 8u << 20;
