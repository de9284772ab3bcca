// The recorder's main line: the command line read (options.h), the sink of
// its mode chosen once (sink.h), and the show run on the manual clock with a
// hook after each frame that hands the picture to the sink, skips the frames
// it does not write (the schedule, schedule.h) and moves the clock on to the
// next; then the outcome.
#include "record/record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "audio/sound.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "platform/clock.h"
#include "record/console.h"
#include "record/encode_queue.h"
#include "record/output.h"
#include "record/session.h"
#include "record/sink.h"
#include "record/sound_capture.h"
#include "shell/shell.h"
#include "show/seek.h"
#include "show/show.h"
#include "skumring_version.h"

RecordSession record_session;

void record_fail(const std::string& message)
{
    if (!record_session.failed) {
        record_session.failed = true;
        record_session.error = message;
    }
    record_session.done = true;
}

bool record_read_frame(IDirect3DDevice9* device, std::vector<std::uint32_t>& pixels)
{
    UINT width = 0, height = 0;
    device_render_size(device, &width, &height);
    if (pixels.size() != static_cast<std::size_t>(width) * height) {
        record_fail("the picture changed its size while recording");
        return false;
    }
    if (FAILED(device_read_back_buffer(device, pixels.data()))) {
        record_fail("the frame could not be read back");
        return false;
    }
    if (record_session.raw)
        std::fwrite(pixels.data(), 4, pixels.size(), record_session.raw);
    return true;
}

namespace {

// The clock never moves by more than this at once, so the sound feeder wakes
// at least this often and the one-second ring never runs dry.
constexpr std::int64_t kLargestStepNs = 50000000;

// The main loop's own state: its clock and the progress display.
struct RecordLoop {
    bool started = false;
    std::int64_t playback_start_ns = 0;  // clock time at which the ring played from cursor_origin
    std::int64_t cursor_origin = 0;
    int time_mismatches = 0;
    bool show_ended = false;
    std::chrono::steady_clock::time_point wall_start;
    std::chrono::steady_clock::time_point last_progress;
    std::chrono::steady_clock::time_point last_line;
};

RecordLoop loop;

// The sink of a mode.
const FrameSink& sink_for(RecordMode mode)
{
    switch (mode) {
    case RecordMode::movie: return record_movie_sink;
    case RecordMode::frames: return record_stills_sink;
    case RecordMode::bench: break;
    }
    return record_bench_sink;
}

// Moves the manual clock to the moment the play cursor reaches `cursor`.
void advance_to_cursor(std::int64_t cursor)
{
    const std::int64_t target = loop.playback_start_ns + record_cursor_nanoseconds(cursor - loop.cursor_origin);
    for (;;) {
        std::int64_t now = platform_clock_nanoseconds();
        if (now >= target)
            break;
        std::int64_t step = std::min(target - now, kLargestStepNs);
        platform_clock_advance(static_cast<double>(step) * 1e-9);
    }
    // Reading the clock reads the play cursor, which hands the sound played
    // up to here to the capture.
    music_time();
}

void show_progress(bool last)
{
    const RecordSession& session = record_session;
    if (!session.options.progress || !session.sink->progress)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!last && now - loop.last_progress < std::chrono::milliseconds(250))
        return;
    loop.last_progress = now;
    double shown = 0, total = 0;
    session.sink->progress(&shown, &total);
    shown = std::clamp(shown, 0.0, std::max(total, 0.0));
    double wall = std::chrono::duration<double>(now - loop.wall_start).count();
    double rate = wall > 0 ? static_cast<double>(session.frames_written) / wall : 0;
    double speed = wall > 0 ? shown / wall : 0;
    constexpr int kWidth = 30;
    int filled = total > 0 ? static_cast<int>(kWidth * shown / total) : kWidth;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    if (isatty(2)) {
        std::fprintf(stderr, "\r[%s] %6.2f / %.2f s  %5.1f fps  %4.2fx  ", bar, shown, total, rate, speed);
        if (last)
            std::fputc('\n', stderr);
    } else if (last || now - loop.last_line >= std::chrono::seconds(10)) {
        // Not a terminal (a log): a line now and then.
        loop.last_line = now;
        std::fprintf(stderr, "[%s] %.2f / %.2f s  %.1f fps  %.2fx\n", bar, shown, total, rate, speed);
    }
    std::fflush(stderr);
}

// Starts the music (and so the clock) at `cursor`: the ring plays on from
// there. The sound before it is never written; it counts as silence.
void move_music_to(std::int64_t cursor)
{
    music_seek(cursor);
    capture_music_moved(cursor);
    loop.playback_start_ns = platform_clock_nanoseconds();
    loop.cursor_origin = cursor;
}

// Frames that are not written are not drawn either: from `next` on, each of
// them only runs the updates that later frames read (show_skip_frame), on the
// same schedule of grid and extra frames, so the next written frame is the
// picture a recording that drew them all would have drawn, bit for bit. The
// first frame past the show's end is drawn (it ends the show).
RecordFrame skip_unwritten_frames(RecordFrame next)
{
    const RecordSession& s = record_session;
    bool skipped = false;
    while (!s.sink->writes(next) && !(show_cursor_time(next.cursor) > kShowEnd)) {
        show_skip_frame(next.cursor);
        next = record_next_frame(next, s.still_cursors, s.options.fps);
        skipped = true;
    }
    if (skipped)
        move_music_to(next.cursor);
    return next;
}

void frame_presented(void*, IDirect3DDevice9* device, const FrameClock& clock)
{
    auto entered = std::chrono::steady_clock::now();
    RecordSession& s = record_session;
    const RecordOptions& o = s.options;
    const FrameSink& sink = *s.sink;
    if (record_interrupted())
        s.done = true;  // stop here; what was written is finished and kept
    const bool first = !loop.started;
    if (first) {
        // The first frame is drawn right after playback began, at cursor 0.
        loop.started = true;
        loop.playback_start_ns = platform_clock_nanoseconds();
        loop.wall_start = loop.last_progress = loop.last_line = entered;
        // The read-back buffers hold what the device draws (nothing was
        // handed to the encoder yet).
        UINT width = 0, height = 0;
        device_render_size(device, &width, &height);
        if (static_cast<int>(width) != o.render_width || static_cast<int>(height) != o.render_height)
            record_fail("the picture was drawn at " + std::to_string(width) + "x" + std::to_string(height) +
                        " instead of " + std::to_string(o.render_width) + "x" + std::to_string(o.render_height));
        s.picture_width = static_cast<int>(width);
        s.picture_height = static_cast<int>(height);
        if (sink.started)
            sink.started(static_cast<std::size_t>(width) * height);
    }
    if (sink.presented)
        sink.presented(device, clock, entered, first);
    if (clock.t != show_cursor_time(s.frame.cursor)) {
        if (loop.time_mismatches++ == 0)
            std::fprintf(stderr, "skumring-record: frame drawn at t = %.6f instead of %.6f\n", clock.t,
                         show_cursor_time(s.frame.cursor));
    }
    if (clock.t > kShowEnd)
        loop.show_ended = true;

    if (!s.done && sink.take && sink.writes(s.frame))
        sink.take(device, s.frame);
    if (sink.leave)
        sink.leave(s.frame);
    RecordFrame next = record_next_frame(s.frame, s.still_cursors, o.fps);
    if (sink.complete && sink.complete(next))
        s.done = true;
    if (s.done || loop.show_ended)
        PostQuitMessage(0);
    else
        next = skip_unwritten_frames(next);

    // Move on to the next frame's time, also after the last one: the sound of
    // the last frame's span is then played and captured.
    advance_to_cursor(next.cursor);
    if (sink.moved_on)
        sink.moved_on(next);
    s.frame = next;
    show_progress(false);
    s.hook_left = std::chrono::steady_clock::now();
}

std::string absolute_path(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

namespace {

// Where the content is read from, for messages.
std::string content_description;

// The graphics driver refused the size or samples asked for (the failure
// hook said so).
bool record_size_refused = false;

// A failure while the content loads: which file, and where it was looked for.
// A picture size or sample count beyond the graphics driver's is a bad
// command line: one line instead of the message box, and status 2.
bool failure_note(void*, ShellFailure kind, const char*)
{
    if (kind == ShellFailure::render_size) {
        const RecordOptions& o = record_session.options;
        record_quiet_end(false);
        std::string samples = o.samples > 1 ? " with " + std::to_string(o.samples) + " samples a pixel" : "";
        std::fprintf(stderr,
                     "skumring-record: the graphics driver cannot draw the picture at %dx%d%s\n"
                     "Run 'skumring-record --help' for more information.\n",
                     o.render_width, o.render_height, samples.c_str());
        std::fflush(stderr);
        record_size_refused = true;
        return true;
    }
    DataRequest request = data_last_request();
    if (kind != ShellFailure::content_file || !*request.name)
        return false;
    std::fprintf(stderr, "skumring-record: %s %s %s\n", request.name,
                 request.found ? "is damaged (it does not load) in" : "is missing from",
                 content_description.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace

int record_main(int argc, char** argv)
{
    const auto wall_start = std::chrono::steady_clock::now();
    std::string error;
    bool help = false;
    RecordOptions options;
    if (!record_parse_options(argc, argv, &options, &error, &help)) {
        std::fprintf(stderr, "skumring-record: %s\nRun 'skumring-record --help' for more information.\n",
                     error.c_str());
        return 2;
    }
    if (help) {
        std::printf("%s", options.version ? "skumring-record " SKUMRING_VERSION_TEXT "\n" : record_usage());
        return 0;
    }
    const FrameSink& sink = sink_for(options.mode);
    auto usage_error = [](const std::string& message) {
        std::fprintf(stderr, "skumring-record: %s\nRun 'skumring-record --help' for more information.\n",
                     message.c_str());
        return 2;
    };
    auto failure = [](const std::string& message) {
        std::fprintf(stderr, "skumring-record: %s\n", message.c_str());
        return 1;
    };
    options.output = absolute_path(options.output);
    options.frames_dir = absolute_path(options.frames_dir);
    options.raw_path = absolute_path(options.raw_path);
    options.pcm_path = absolute_path(options.pcm_path);
    // The content, found as the show finds it: nothing is loaded without it.
    // The recorder's own binding of the body: no display, the virtual sound
    // output, the clock moved frame by frame.
    ShellConfig config = shell_config_from_environment();
    config.headless = true;
    config.audio = PlatformAudioOutput::virtual_output;
    config.speed = 1.0;
    config.manual_clock = true;
    config.warm = !options.cold;
    // Another size than the show's own 640 × 480, or samples: drawn so (the
    // default is left exactly as it was).
    if (options.render_width != 640 || options.render_height != 480)
        config.render.size = RenderSize::fixed;
    config.render.width = options.render_width;
    config.render.height = options.render_height;
    config.render.samples = options.samples;
    config.render.anisotropy = options.anisotropy;
    if (!options.data_dir.empty() && !std::filesystem::exists(options.data_dir))
        return usage_error("--data " + options.data_dir + ": " + std::strerror(ENOENT));
    const std::string missing = shell_find_content(options.data_dir, shell_program_dir(), &config.content);
    if (!missing.empty())
        return failure(missing);
    content_description = config.content.description;
    ShellHooks hooks;
    hooks.frame_presented = frame_presented;
    hooks.failure = failure_note;

    // Nothing the show reads is written over, and nothing written is written
    // twice.
    const std::vector<std::string> inputs = record_input_files(content_description);
    std::vector<std::string> written;
    if (sink.claim && !sink.claim(options, inputs, &written, &error))
        return usage_error(error);
    for (const std::string* path : {&options.raw_path, &options.pcm_path}) {
        if (path->empty())
            continue;
        if (!record_output_not_input(*path, inputs, &error))
            return usage_error(error);
        for (const std::string& other : written)
            if (*path == other || record_same_file(*path, other))
                return usage_error(*path + " is given twice as a file to write");
        written.push_back(*path);
    }
    if (sink.prepare && !sink.prepare(options, &error))
        return failure(error);

    // From here on an interrupt stops the recording instead of the process,
    // and a failure leaves no movie behind.
    record_watch_interrupts();
    if (sink.begin && !sink.begin(options, &error))
        return failure(error);
    if (options.quiet)
        record_quiet_begin();
    auto fail_run = [&](const std::string& message, int code) {
        record_output_discard();
        record_quiet_end(true);
        std::fprintf(stderr, "skumring-record: %s\n", message.c_str());
        return code;
    };

    RecordSession& s = record_session;
    s.options = options;
    s.sink = &sink;
    s.frame.cursor = 0;
    s.frame.grid = 0;
    if (sink.plan)
        sink.plan(&s.frame);

    s.picture_width = options.render_width;
    s.picture_height = options.render_height;
    if (sink.open && !sink.open(&error))
        return fail_run(error, 1);
    if (!options.raw_path.empty() && !(s.raw = std::fopen(options.raw_path.c_str(), "wb")))
        return fail_run("cannot write " + options.raw_path + ": " + std::strerror(errno), 1);
    if (!options.pcm_path.empty() && !(s.pcm = std::fopen(options.pcm_path.c_str(), "wb")))
        return fail_run("cannot write " + options.pcm_path + ": " + std::strerror(errno), 1);
    const int code = shell_run(config, hooks);

    capture_stop();
    const bool interrupted = record_interrupted();
    if (sink.finish)
        sink.finish(interrupted);
    if (code != 0) {
        // The show gave up, with its reason on the console: nothing is kept.
        for (std::FILE* file : {s.raw, s.pcm})
            if (file)
                std::fclose(file);
        s.raw = s.pcm = nullptr;
        if (record_size_refused) {
            record_output_discard();
            return 2;
        }
        return fail_run("the show ended with a failure; nothing was written", 1);
    }
    show_progress(true);
    if (s.raw && std::fclose(s.raw) != 0)
        record_fail("cannot write " + options.raw_path + ": " + std::strerror(errno));
    if (s.pcm && std::fclose(s.pcm) != 0)
        record_fail("cannot write " + options.pcm_path + ": " + std::strerror(errno));
    if (loop.time_mismatches)
        record_fail(std::to_string(loop.time_mismatches) + " frames were not drawn at their time");
    if (s.failed)
        return fail_run(s.error, 1);
    if (sink.commit && !sink.commit(&error))
        return fail_run(error, 1);
    record_output_discard();  // an interrupt before the first frame: nothing to keep
    record_quiet_end(false);
    if (sink.summary)
        sink.summary();

    if (interrupted) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        std::fprintf(stderr, "skumring-record: interrupted after %.0f s; %s\n", wall, sink.outcome(true).c_str());
        return 130;
    }
    const std::string outcome = sink.outcome(false);
    if (!outcome.empty() && !options.quiet)
        std::fprintf(stderr, "skumring-record: %s\n", outcome.c_str());
    return 0;
}
