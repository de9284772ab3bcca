// The recorder's command line: its options, their checks against the show's
// length and sane limits, and the --help text.
#pragma once

#include <string>
#include <vector>

#include "record/encoder.h"
#include "show/clock.h"

enum class RecordMode { movie, frames, bench };

struct RecordOptions {
    RecordMode mode = RecordMode::movie;
    std::string output;      // movie file
    std::string frames_dir;  // --frames
    std::vector<double> at;  // --at, as given
    FrameGrid fps = {60, 1};  // frames per second of show time, in lowest terms
    double from = 0.0;  // seconds of music
    double to = -1.0;   // below 0: to the end of the show
    int width = 640;  // the movie's frame
    int height = 480;
    int render_width = 640;  // the pixels the picture is drawn with
    int render_height = 480;
    int samples = 1;  // --msaa
    int anisotropy = 1;  // --anisotropy
    MoviePreset preset = MoviePreset::standard;
    std::string data_dir;  // --data: a data.dat file, a data folder or a folder holding data.dat
                           // (default: looked for as the show does)
    std::string raw_path;  // --raw: every written frame's pixels, raw
    std::string pcm_path;  // --pcm: the sound handed to the encoder, raw
    bool progress = true;  // --quiet switches the progress display off
    bool quiet = false;    // --quiet: nothing on the console unless the run fails
    bool stretch = false;  // --stretch: the picture fills --size, whatever its shape
    bool upscale = false;  // --upscale: the 640 × 480 picture enlarged to --size instead of drawn at it
    bool fill = false;     // --fill: the benchmark counts the pixels filled
    bool cold = false;     // --cold: the show does not warm at load (for tests)
    bool version = false;  // --version: say the version and exit
};

// Parses the command line (argv[0] is the program) and checks every value
// against the show's length and sane limits, before anything is loaded.
// False with one line in `error` for a bad one; `help` is set for --help
// (and for --version, with `version` in the options).
bool record_parse_options(int argc, const char* const* argv, RecordOptions* options, std::string* error, bool* help);
// The --help text.
const char* record_usage();
// A frame rate as the messages show it: "60", "60000/1001".
std::string record_rate_text(FrameGrid rate);
