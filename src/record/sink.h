// What a recording does with the frames the show draws: one sink per mode (a
// movie, stills, the benchmark), chosen once from the options. The recorder
// calls the hooks in the order they are listed; a null hook has nothing to do.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "device/d3d9.h"
#include "record/options.h"
#include "record/schedule.h"
#include "show/clock.h"

struct FrameSink {
    // --- before the run ---
    // Its file checked against the show's inputs and added to `written`;
    // false with a usage error.
    bool (*claim)(const RecordOptions& options, const std::vector<std::string>& inputs,
                  std::vector<std::string>* written, std::string* error);
    // Its folder made; false with the reason.
    bool (*prepare)(const RecordOptions& options, std::string* error);
    // Once an interrupt stops the recording: its file begun; false with the reason.
    bool (*begin)(const RecordOptions& options, std::string* error);
    // The frames it writes planned (the session's options are set; `first`
    // is the first frame drawn).
    void (*plan)(RecordFrame* first);
    // Opened for the picture's size (the session's); false with the reason.
    bool (*open)(std::string* error);

    // --- each frame ---
    // The first frame was drawn: read-back buffers of `pixels` pixels.
    void (*started)(std::size_t pixels);
    // A frame was presented; `entered` is when the recorder's hook began.
    void (*presented)(IDirect3DDevice9* device, const FrameClock& clock, std::chrono::steady_clock::time_point entered,
                      bool first);
    // Whether it writes the frame's picture (a frame it does not write is not drawn).
    bool (*writes)(const RecordFrame& frame);
    // Takes the picture of the frame just drawn, one it writes.
    void (*take)(IDirect3DDevice9* device, const RecordFrame& frame);
    // After the frame, written or not.
    void (*leave)(const RecordFrame& frame);
    // Whether it has all it writes once the frame after is `next`.
    bool (*complete)(const RecordFrame& next);
    // The clock stands at the next frame (the sound up to it was captured).
    void (*moved_on)(const RecordFrame& next);
    // How far it is, in seconds of show; null: no progress shown.
    void (*progress)(double* shown, double* total);

    // --- after the run ---
    // Everything it was handed finished; failures go to the session.
    void (*finish)(bool interrupted);
    // What it wrote kept (the movie takes its name); false with the reason.
    bool (*commit)(std::string* error);
    // Its figures printed (the benchmark's table).
    void (*summary)();
    // What it wrote, for the last line: after an interrupt, or when done ("": say nothing).
    std::string (*outcome)(bool interrupted);
};

extern const FrameSink record_movie_sink;
extern const FrameSink record_stills_sink;
extern const FrameSink record_bench_sink;
