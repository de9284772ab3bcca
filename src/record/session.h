// The recording being made: what its parts share (the main loop's hook in
// record.cpp, the sinks, the sound capture and the encoding queue).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/d3d9.h"
#include "record/options.h"
#include "record/schedule.h"
#include "record/sink.h"

struct RecordSession {
    RecordOptions options;
    const FrameSink* sink = nullptr;         // chosen once, by the mode
    std::vector<std::int64_t> still_cursors;  // the stills the schedule goes by: sorted, unique (none but for stills)
    RecordFrame frame;                        // the frame being drawn
    bool done = false;                        // no frame after this one
    bool failed = false;
    std::string error;  // the first failure

    // The picture's pixels as the device draws them (device_render_size);
    // every read-back buffer holds that many.
    int picture_width = 640;
    int picture_height = 480;
    std::FILE* raw = nullptr;  // --raw
    std::FILE* pcm = nullptr;  // --pcm
    std::int64_t frames_written = 0;

    // When the recorder's hook last gave the frame back to the show.
    std::chrono::steady_clock::time_point hook_left;
};

extern RecordSession record_session;

// The run fails with `message` (the first failure is the one told) and ends
// after this frame.
void record_fail(const std::string& message);
// Reads the frame drawn into `pixels` (and writes it to --raw); false, with
// the run failed, when it cannot.
bool record_read_frame(IDirect3DDevice9* device, std::vector<std::uint32_t>& pixels);
