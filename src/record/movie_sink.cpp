// The movie sink: the frames of the grid from --from to --to, each read into
// a slot of the encoding queue and handed over with the sound played up to the
// next frame; the file written beside OUTPUT takes its name when complete.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "record/encode_queue.h"
#include "record/encoder.h"
#include "record/output.h"
#include "record/session.h"
#include "record/sink.h"
#include "record/sound_capture.h"
#include "shell/render_request.h"
#include "show/show.h"

namespace {

// The grid range is half open: first_grid is written, end_grid is not. A slot of -1 means no frame
// waits to be handed over.
struct MovieSink {
    std::string temp;              // the file being written
    Movie* movie = nullptr;
    std::int64_t first_grid = 0;   // first grid frame written
    std::int64_t end_grid = -1;    // first grid frame not written (-1: the show's end)
    std::int64_t written_end = 0;  // one past the last grid frame written
    int slot = -1;                 // the encoder slot holding the frame drawn
};

// The sink's functions take no context argument, so they share the state of the one running movie
// here.
MovieSink movie_sink;

// Refuses a folder or one of the inputs as OUTPUT, and lists the name in `written` only once both
// checks have passed.
bool movie_claim(const RecordOptions& options, const std::vector<std::string>& inputs,
                 std::vector<std::string>* written, std::string* error)
{
    if (std::filesystem::is_directory(options.output)) {
        *error = options.output + " is a folder: give the movie's file name";
        return false;
    }
    if (!record_output_not_input(options.output, inputs, error))
        return false;
    written->push_back(options.output);
    return true;
}

bool movie_begin(const RecordOptions& options, std::string* error)
{
    // Fills `temp` with the path that movie_open_file opens later, so this has to come first.
    return record_output_begin(options.output, &movie_sink.temp, error);
}

void movie_plan(RecordFrame*)
{
    // From the first grid frame at --from on, round((to - from) × fps) frames.
    const RecordOptions& options = record_session.options;
    const FrameGrid fps = options.fps;
    // With --from 1 --to 2 at 60 fps the first grid frame is 60 and 60 frames follow, so end_grid
    // is 120 and frame 119 is the last. A range too short for one frame still gives one, through
    // the max. A negative `to` stands for no end given and leaves end_grid at -1.
    movie_sink.first_grid = fps.first_at(options.from);
    if (options.to >= 0)
        movie_sink.end_grid = movie_sink.first_grid + std::max<std::int64_t>(1, fps.count(options.from, options.to));
}

bool movie_open_file(std::string* error)
{
    const RecordOptions& options = record_session.options;
    MovieSettings settings;
    settings.source_width = options.render_width;
    settings.source_height = options.render_height;
    settings.width = options.width;
    settings.height = options.height;
    settings.stretch = options.stretch;
    // Drawn at the largest 4:3 size the frame holds: placed as it is.
    int native_width = 0, native_height = 0;
    render_largest_inside(options.width, options.height, &native_width, &native_height);
    // A 1920x1080 frame holds a 1440x1080 picture; drawn at that size it is placed without
    // scaling, with bars of 240 pixels on the left and right. The last two comparisons matter for
    // tiny frames, where the largest picture has a minimum size and may not fit: it must then be
    // scaled.
    settings.unscaled = !options.upscale && !options.stretch && options.render_width == native_width &&
                        options.render_height == native_height && native_width <= options.width &&
                        native_height <= options.height;
    settings.preset = options.preset;
    settings.fps = options.fps;
    settings.container = record_output_container(options.output);
    std::string why;
    movie_sink.movie = movie_open(movie_sink.temp.c_str(), settings, &why);
    if (!movie_sink.movie) {
        *error = options.output + ": " + why;
        return false;
    }
    // The sound starts at the time of the first grid frame, not at the show's start, so that it
    // lines up with the picture when --from is given.
    capture_start(movie_sink.movie, options.fps.cursor(movie_sink.first_grid));
    // The slots are sized by the session's picture. The cast comes before the product, which is
    // therefore computed in size_t and not in int.
    encoder_start(movie_sink.movie,
                  static_cast<std::size_t>(record_session.picture_width) * record_session.picture_height);
    return true;
}

void movie_started(std::size_t pixels) { encoder_resize(pixels); }

void movie_presented(IDirect3DDevice9*, const FrameClock&, std::chrono::steady_clock::time_point, bool)
{
    encoder_check();
}

bool movie_writes(const RecordFrame& frame)
{
    return frame.grid >= movie_sink.first_grid && (movie_sink.end_grid < 0 || frame.grid < movie_sink.end_grid);
}

// Reads the drawn frame into a free slot and leaves it there for movie_moved_on. The counters
// advance only when the read succeeds; after a failed one no slot is noted and nothing is handed
// over.
void movie_take(IDirect3DDevice9* device, const RecordFrame& frame)
{
    const int free_slot = encoder_free_slot();
    if (record_read_frame(device, encoder_slot_pixels(free_slot))) {
        movie_sink.slot = free_slot;
        ++record_session.frames_written;
        movie_sink.written_end = frame.grid + 1;
    }
}

// Asks about the frame to come, so the recording ends before a frame at end_grid is drawn. Without
// an end this is never true.
bool movie_complete(const RecordFrame& next) { return movie_sink.end_grid >= 0 && next.grid >= movie_sink.end_grid; }

void movie_moved_on(const RecordFrame&)
{
    // The frame goes to the encoder together with the end of its sound, which is the start of the
    // next frame: after frame 119 at 60 fps, written_end is 120 and the sound reaches 2 s.
    // Clearing the slot afterwards keeps a frame from being handed over twice.
    if (movie_sink.slot >= 0)
        encoder_hand_over(movie_sink.slot, record_session.options.fps.cursor(movie_sink.written_end));
    movie_sink.slot = -1;
}

void movie_progress(double* shown, double* total)
{
    // written_end counts from the show's start, so the first frame's time is taken off: with
    // frames 60 to 119 at 60 fps and written_end at 90, 0.5 of 1 second is shown.
    const double fps = record_session.options.fps.rate();
    double first = static_cast<double>(movie_sink.first_grid) / fps;
    double end = movie_sink.end_grid >= 0 ? static_cast<double>(movie_sink.end_grid) / fps : double(kShowEnd);
    *shown = static_cast<double>(movie_sink.written_end) / fps - first;
    *total = end - first;
}

void movie_finish(bool interrupted)
{
    const RecordSession& s = record_session;
    std::string error;
    // The order matters: the encoding queue finishes first, then the last sound is fed up to the
    // end of the last frame, and movie_close comes last because it frees the movie.
    encoder_finish();
    encoder_check();
    if (!s.failed && !capture_feed(s.options.fps.cursor(movie_sink.written_end), true))
        record_fail("the sound could not be encoded");
    // An interrupt before the first frame is no failure; a complete run without a frame is.
    if (s.frames_written == 0 && !interrupted)
        record_fail("no frame of the show lies in the range to record");
    // Called after a failure too, since this is what frees the movie and closes its file.
    if (!movie_close(movie_sink.movie, &error))
        record_fail(s.options.output + ": " + error);
    movie_sink.movie = nullptr;
}

// Without a single frame there is no movie to put under OUTPUT's name, and that counts as success
// here.
bool movie_commit(std::string* error) { return record_session.frames_written == 0 || record_output_finish(error); }

std::string movie_outcome(bool interrupted)
{
    const RecordSession& s = record_session;
    const double seconds = static_cast<double>(s.frames_written) / s.options.fps.rate();
    // Holds only the numbers and the rate; the path is appended as a string, so a long one is not
    // cut off.
    char text[128];
    if (interrupted) {
        if (s.frames_written == 0)
            return "nothing recorded";
        std::snprintf(text, sizeof text, "%lld frames (%.3f s)", static_cast<long long>(s.frames_written), seconds);
        return std::string(text) + " written to " + s.options.output;
    }
    std::snprintf(text, sizeof text, "%lld frames at %s fps (%.3f s)", static_cast<long long>(s.frames_written),
                  record_rate_text(s.options.fps).c_str(), seconds);
    return std::string(text) + " written to " + s.options.output;
}

}  // namespace

// Designated initializers must follow the order in which FrameSink declares its members. The null
// entries are steps for which a movie has nothing to do.
const FrameSink record_movie_sink = {
    .claim = movie_claim,
    .prepare = nullptr,
    .begin = movie_begin,
    .plan = movie_plan,
    .open = movie_open_file,
    .started = movie_started,
    .presented = movie_presented,
    .writes = movie_writes,
    .take = movie_take,
    .leave = nullptr,
    .complete = movie_complete,
    .moved_on = movie_moved_on,
    .progress = movie_progress,
    .finish = movie_finish,
    .commit = movie_commit,
    .summary = nullptr,
    .outcome = movie_outcome,
};
