// The show's recorder: runs the whole program (start-up, main loop, timeline)
// headless on the manual clock, so that every frame is drawn at an exact show
// time, and writes the frames as a movie with the show's music, as PNG files,
// or only measures how long each frame takes to draw.
//
// Frame times (show/clock.h). Frame n of a recording at F frames per second
// is grid frame n, drawn with the play cursor of the sound ring at
// FrameGrid::cursor(n), just as a machine showing F frames per second would
// draw it. In the movie it is shown from n / F on, next to the sound the ring
// played from that cursor on, so the picture keeps the show's own lead over
// the music and nothing drifts.
//
// Frames that are not written (those before --from, those between stills)
// are not drawn: the show keeps state from frame to frame (cue index, metaball
// trails, particle clouds, the random sequence; see show/carried.h), and for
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

// The recorder by its jobs: the command line (options.h), the frame schedule
// (schedule.h), the sinks of the three modes (sink.h: movie_sink.cpp,
// stills_sink.cpp, bench_sink.cpp), the movie's sound capture
// (sound_capture.h) and encoding queue (encode_queue.h), and the main line
// (record.cpp) that runs the show and hands each frame to the sink.
#include "record/options.h"
#include "record/schedule.h"

// The recorder program: returns the process's exit code.
int record_main(int argc, char** argv);
