// The show's recorder: runs the whole program (start-up, main loop, timeline)
// headless on the manual clock, so that every frame is drawn at an exact show
// time, and writes the frames as a movie with the show's music, as PNG files,
// or only measures how long each frame takes to draw.
//
// Frame times. The main loop draws each frame at t = music time + 0.05, and
// the music time is the play cursor of the sound ring, counted in whole sound
// frames (1/44100 s). Frame n of a recording at F frames per second is drawn
// with the play cursor at j(n) = round(n × 44100 / F) sound frames, that is at
// t = j(n) / 44100 + 0.05, just as a machine showing F frames per second
// would draw it. In the movie it is shown from n / F on, next to the sound
// the ring played from j(n) on, so the picture keeps the show's own 50 ms lead
// over the music and nothing drifts.
//
// Frames that are not written (those before --from, those between stills)
// are not drawn: the show keeps state from frame to frame (cue index, metaball
// trails, particle clouds, the random sequence; see shell/seek.cpp), and for
// each such frame only the updates of that state run, on the same schedule,
// after which the music starts at the next written frame. So frame n looks
// the same whether a recording starts at 0 or later, and a still late in the
// show takes seconds.
//
// Still frames (--at): the show runs on the same grid of F frames per second;
// a requested time that falls on the grid is that grid frame, one between two
// grid frames is drawn as an extra frame at that time, after which the grid
// goes on. The cursor moves in whole sound frames, so t is the requested time
// to within 1/88200 s (and exactly the grid frame's t on the grid).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "record/encoder.h"

enum class RecordMode { movie, frames, bench };

struct RecordOptions {
    RecordMode mode = RecordMode::movie;
    std::string output;      // movie file
    std::string frames_dir;  // --frames
    std::vector<double> at;  // --at, as given
    AVRational fps = {60, 1};  // frames per second of show time, in lowest terms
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

// Sound frames (1/44100 s) of play cursor at which grid frame n is drawn.
// round(n × 44100 / fps), halves up.
std::int64_t record_grid_cursor(std::int64_t n, AVRational fps);
// The first grid frame at or after `seconds` of music.
std::int64_t record_first_grid(double seconds, AVRational fps);
// Frames in `seconds` of show: round(seconds × fps).
std::int64_t record_frame_count(double seconds, AVRational fps);
// The cursor for a frame time t (t = cursor / 44100 + 0.05), rounded.
std::int64_t record_cursor_for_time(double t);
// The frame time the main loop derives from a cursor, in its own arithmetic.
float record_frame_time(std::int64_t cursor);
// Clock nanoseconds after the start of playback at which the cursor reaches
// `cursor` (the first whole nanosecond).
std::int64_t record_cursor_nanoseconds(std::int64_t cursor);

// One frame the recorder lets the show draw.
struct RecordFrame {
    std::int64_t cursor = 0;  // play cursor in sound frames
    std::int64_t grid = -1;   // grid frame number, -1 for an extra frame
    int still = -1;           // index into the sorted still times, -1 for none
};
// The frame after `current` given the sorted still cursors and the grid.
RecordFrame record_next_frame(const RecordFrame& current, const std::vector<std::int64_t>& still_cursors,
                              AVRational fps);

// Show sections by cue index, for the speed measurement.
const char* record_section_name(int cue_index);

// The recorder program: returns the process's exit code.
int record_main(int argc, char** argv);
