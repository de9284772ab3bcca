#include "record/record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "audio/sound.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/dsound.h"
#include "record/console.h"
#include "record/encoder.h"
#include "record/output.h"
#include "codec/png_write.h"
#include "shell/shell.h"
#include "show/seek.h"
#include "show/show.h"
#include "skumring_version.h"

namespace {

constexpr std::int64_t kSoundRate = 44100;
// The clock never moves by more than this at once, so the sound feeder wakes
// at least this often and the one-second ring never runs dry.
constexpr std::int64_t kLargestStepNs = 50000000;

// Sane limits of the values on the command line.
constexpr int kLargestFps = 1000;
constexpr int kSmallestSide = 16;
constexpr int kLargestWidth = 7680;
constexpr int kLargestHeight = 4320;
constexpr std::int64_t kLargestRateTerm = 1000000;  // numerator and denominator of --fps
constexpr double kFirstFrameTime = 0.05;  // music time 0 plus the picture's lead

bool parse_number(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*value);
}

bool parse_times(const std::string& list, std::vector<double>* times)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        double value = 0;
        if (!parse_number(list.substr(start, comma - start), &value))
            return false;
        times->push_back(value);
        start = comma + 1;
    }
    return !times->empty();
}

// A frame rate: "N" or "N/D" (whole numbers), from 1 to kLargestFps frames
// a second, in lowest terms.
bool parse_rate(const std::string& text, AVRational* rate)
{
    const std::size_t slash = text.find('/');
    auto whole = [](const std::string& digits, std::int64_t* value) {
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *value = std::stoll(digits);
        return *value >= 1 && *value <= kLargestRateTerm;
    };
    std::int64_t num = 0, den = 1;
    if (!whole(text.substr(0, slash), &num) || (slash != std::string::npos && !whole(text.substr(slash + 1), &den)))
        return false;
    if (num < den || num > kLargestFps * den)
        return false;
    av_reduce(&rate->num, &rate->den, num, den, kLargestRateTerm);
    return true;
}

// A frame rate as the messages show it: "60", "60000/1001".
std::string rate_text(AVRational rate)
{
    return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Seconds as the messages show them: "193", "12.5".
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The command line's values as given, before they are checked.
struct RecordLine {
    std::string output, fps, from, to, size, frames, at, data, raw, pcm, resolution, msaa, anisotropy, preset;
    bool bench = false, fill = false, quiet = false, stretch = false, upscale = false, cold = false;
};

void record_cli(CLI::App& app, RecordLine& line)
{
    command_line_describe(app,
                          "usage: skumring-record OUTPUT.mp4|.mkv|.mov [--preset web|archive] [--fps N[/D]] "
                          "[--from S] [--to S]\n"
                          "                       [--resolution WxH] [--msaa N] [--anisotropy N] [--size WxH "
                          "[--stretch|--upscale]]\n"
                          "       skumring-record --frames DIR --at T1,T2,... [--fps N[/D]] [--resolution WxH] "
                          "[--msaa N] [--anisotropy N]\n"
                          "       skumring-record --bench [--fill] [--fps N[/D]] [--resolution WxH] [--msaa N] "
                          "[--anisotropy N]",
                          "Records the show frame-exactly: as a movie with its music, as still frames, or timed.");
    app.add_option("OUTPUT", line.output, "the movie to write (.mp4, .mkv or .mov); never the data archive")
        ->type_name("");
    app.add_option("--fps", line.fps,
                   "frames per second of show time, 1 to 1000 (default 60): a whole number or a fraction such as "
                   "60000/1001, kept exact (frame k at k/fps, the sound cut at the same times)")
        ->type_name("N[/D]");
    app.add_option("--from", line.from, "first second of the show to record (default 0)")->type_name("S");
    app.add_option("--to", line.to, "last second of the show to record (default: its end, 193)")->type_name("S");
    app.add_option("--preset", line.preset,
                   "web: H.264 High at CRF 18 (4:2:0) with AAC-LC at 48 kHz, the index at the front of the file; "
                   "archive: lossless RGB video (H.264 RGB at QP 0, or FFV1 in .mkv) with FLAC (PCM in .mov) at "
                   "44.1 kHz, the pixels exactly as --frames writes them. Default: H.264 at CRF 20, AAC at 44.1 kHz")
        ->type_name("NAME");
    app.add_option("--resolution", line.resolution,
                   std::string(kRenderSizeHelp) +
                       "; the movie's frame size unless --size is given, and the size of --frames' PNGs")
        ->type_name("WxH");
    app.add_option("--msaa", line.msaa, kRenderSamplesHelp)->type_name("N");
    app.add_option("--anisotropy", line.anisotropy, kRenderAnisotropyHelp)->type_name("N");
    app.add_option("--size", line.size,
                   "frame size of the movie, even numbers (default 640x480); the picture is drawn at the "
                   "largest 4:3 size inside it (at least 160x120), black bars fill the rest")
        ->type_name("WxH");
    app.add_flag("--stretch", line.stretch, "stretch the picture over the whole --size instead");
    app.add_flag("--upscale", line.upscale, "draw at 640x480 and enlarge that picture to --size instead");
    app.add_option("--frames", line.frames,
                   "write one PNG per time given with --at into DIR (640x480, or the --resolution size)")
        ->type_name("DIR");
    app.add_option("--at", line.at, "frame times in seconds (0.05 to 193), files named DIR/T.png with three decimals")
        ->type_name("T,...");
    app.add_flag("--bench", line.bench,
                 "draw every frame without writing anything and print frame times and the device's counts per "
                 "section (at the --resolution size)");
    app.add_flag("--fill", line.fill, "with --bench: also count the pixels the draws fill (drawing slows a little)");
    app.add_option("--data", line.data,
                   "the content: a data.dat file, a data folder or a folder holding data.dat (default: ./data.dat, "
                   "./data, data.dat beside the program, ../share/skumring/data.dat from the program's folder)")
        ->type_name("PATH");
    app.add_flag("--quiet", line.quiet, "print nothing unless the run fails");
    app.set_version_flag("--version", "skumring-record " SKUMRING_VERSION_TEXT);
    // For tests: every written frame's pixels and the sound handed to the encoder, raw.
    app.add_option("--raw", line.raw)->group("");
    app.add_option("--pcm", line.pcm)->group("");
    // For tests: no warming at load, to compare with a run that warms.
    app.add_flag("--cold", line.cold)->group("");
    app.footer("An interrupt (Ctrl-C, SIGTERM) stops the recording and keeps what was recorded; the movie is\n"
               "written beside OUTPUT and takes its name only when complete.\n"
               "Exit status: 0 done, 1 failed (the reason on stderr), 2 bad command line, 130 interrupted.");
}

bool check_line(const RecordLine& line, RecordOptions* options, std::string* error)
{
    const bool have_frames = !line.frames.empty(), have_at = !line.at.empty();
    const bool have_range = !line.from.empty() || !line.to.empty();
    const bool have_size = !line.size.empty();
    const bool have_resolution = !line.resolution.empty();
    options->output = line.output;
    options->frames_dir = line.frames;
    options->data_dir = line.data;
    options->raw_path = line.raw;
    options->pcm_path = line.pcm;
    options->quiet = line.quiet;
    options->progress = !line.quiet;
    options->stretch = line.stretch;
    options->cold = line.cold;
    if (line.bench + have_frames + !line.output.empty() != 1) {
        *error = "give exactly one of OUTPUT, --frames DIR or --bench";
        return false;
    }
    if (have_frames != have_at) {
        *error = "--frames and --at go together";
        return false;
    }
    if (!line.fps.empty() && !parse_rate(line.fps, &options->fps)) {
        *error = "bad frame rate " + line.fps + ": a whole number from 1 to " + std::to_string(kLargestFps) +
                 " or a fraction such as 60000/1001";
        return false;
    }
    RenderRequest render;
    if (have_resolution) {
        if (std::string bad = render_parse_size(line.resolution, &render); !bad.empty()) {
            *error = bad;
            return false;
        }
        if (render.size != RenderSize::fixed) {
            *error = "bad --resolution " + line.resolution + ": the recorder draws at a size given, WxH";
            return false;
        }
    }
    if (!line.msaa.empty())
        *error = render_parse_samples(line.msaa, &render);
    if (error->empty() && !line.anisotropy.empty())
        *error = render_parse_anisotropy(line.anisotropy, &render);
    if (!error->empty())
        return false;
    options->render_width = render.width;
    options->render_height = render.height;
    options->samples = render.samples;
    options->anisotropy = render.anisotropy;
    if (!line.preset.empty()) {
        if (line.preset == "web") {
            options->preset = MoviePreset::web;
        } else if (line.preset == "archive") {
            options->preset = MoviePreset::archive;
        } else if (line.preset != "standard") {
            *error = "bad preset " + line.preset + ": web or archive";
            return false;
        }
    }
    const std::string length = seconds_text(kShowEnd);
    if (have_frames) {
        options->mode = RecordMode::frames;
        if (!parse_times(line.at, &options->at)) {
            *error = "bad list of times " + line.at + ": seconds separated by commas";
            return false;
        }
        for (double t : options->at) {
            if (t < kFirstFrameTime) {
                *error =
                    "frame time " + seconds_text(t) + " lies before the first frame, at 0.05 (music time 0 plus 0.05)";
                return false;
            }
            if (t > kShowEnd) {
                *error = "frame time " + seconds_text(t) + " lies past the show's end at " + length + " s";
                return false;
            }
        }
    } else if (line.bench) {
        options->mode = RecordMode::bench;
        options->fill = line.fill;
    } else if (!record_output_container(line.output)) {
        *error = "the movie's name must end in .mp4, .mkv or .mov: " + line.output;
        return false;
    }
    if (line.fill && !line.bench) {
        *error = "--fill belongs to --bench";
        return false;
    }
    if (options->mode != RecordMode::movie &&
        (have_range || have_size || line.stretch || line.upscale || !line.preset.empty())) {
        *error = "--from, --to, --size, --stretch, --upscale and --preset belong to a movie recording";
        return false;
    }
    if (line.upscale && !have_size) {
        *error = "--upscale goes with --size";
        return false;
    }
    if (line.upscale && (have_resolution || line.stretch)) {
        *error = "--upscale draws at 640x480: not with --resolution or --stretch";
        return false;
    }
    if (!line.from.empty()) {
        if (!parse_number(line.from, &options->from) || options->from < 0) {
            *error = "bad time for --from: " + line.from;
            return false;
        }
        if (options->from >= kShowEnd) {
            *error = "--from " + line.from + " lies past the show's end at " + length + " s";
            return false;
        }
        // The first frame recorded must still be one the show draws.
        const std::int64_t first = record_first_grid(options->from, options->fps);
        if (record_frame_time(record_grid_cursor(first, options->fps)) > kShowEnd) {
            *error = "--from " + line.from + " at " + rate_text(options->fps) + " frames per second lies after the show's last frame";
            return false;
        }
    }
    if (!line.to.empty()) {
        if (!parse_number(line.to, &options->to) || options->to < 0) {
            *error = "bad time for --to: " + line.to;
            return false;
        }
        if (options->to > kShowEnd) {
            *error = "--to " + line.to + " lies past the show's end at " + length + " s";
            return false;
        }
        if (options->to <= options->from) {
            *error = "--to must lie after --from";
            return false;
        }
    }
    if (have_size) {
        int w = 0, h = 0;
        if (!render_parse_wxh(line.size, &w, &h) || w < kSmallestSide || h < kSmallestSide || w > kLargestWidth ||
            h > kLargestHeight || w % 2 || h % 2) {
            *error = "bad size " + line.size + ": WxH, even numbers from 16x16 to 7680x4320";
            return false;
        }
        options->width = w;
        options->height = h;
    } else if (have_resolution) {
        options->width = options->render_width;
        options->height = options->render_height;
    }
    options->upscale = line.upscale;
    // A movie's picture is drawn at the largest 4:3 size its frame holds,
    // unless a size to draw at or the old enlargement is asked for.
    if (options->mode == RecordMode::movie && have_size && !have_resolution && !line.upscale)
        render_largest_inside(options->width, options->height, &options->render_width, &options->render_height);
    return true;
}

}  // namespace

const char* record_usage()
{
    static const std::string text = [] {
        CLI::App app("", "skumring-record");
        RecordLine line;
        record_cli(app, line);
        return app.help();
    }();
    return text.c_str();
}

bool record_parse_options(int argc, const char* const* argv, RecordOptions* options, std::string* error, bool* help)
{
    *options = RecordOptions{};
    *help = false;
    CLI::App app("", "skumring-record");
    RecordLine line;
    record_cli(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *help = true;
        return true;
    } catch (const CLI::CallForVersion&) {
        *help = true;
        options->version = true;
        return true;
    } catch (const CLI::ParseError& e) {
        *error = command_line_error(app, e);
        return false;
    }
    return check_line(line, options, error);
}

std::int64_t record_grid_cursor(std::int64_t n, AVRational fps)
{
    // n × 44100 × den / num, rounded half up, in whole numbers.
    const std::int64_t num = fps.num, den = fps.den;
    return (2 * n * kSoundRate * den + num) / (2 * num);
}

std::int64_t record_first_grid(double seconds, AVRational fps)
{
    const long double frames = static_cast<long double>(seconds) * fps.num / fps.den;
    return static_cast<std::int64_t>(std::ceil(frames - 1e-6L));
}

std::int64_t record_frame_count(double seconds, AVRational fps)
{
    return std::llround(static_cast<long double>(seconds) * fps.num / fps.den);
}

std::int64_t record_cursor_for_time(double t) { return show_cursor_for_time(t); }

float record_frame_time(std::int64_t cursor)
{
    // The music clock's arithmetic (frames × 1/44100 in single precision),
    // then the main loop's lead of 0.05.
    return show_cursor_time(cursor);
}

std::int64_t record_cursor_nanoseconds(std::int64_t cursor)
{
    return (cursor * 1000000000 + kSoundRate - 1) / kSoundRate;
}

RecordFrame record_next_frame(const RecordFrame& current, const std::vector<std::int64_t>& still_cursors,
                              AVRational fps)
{
    std::int64_t grid = current.grid >= 0 ? current.grid + 1 : current.cursor * fps.num / (kSoundRate * fps.den);
    while (record_grid_cursor(grid, fps) <= current.cursor)
        ++grid;
    RecordFrame next;
    next.cursor = record_grid_cursor(grid, fps);
    next.grid = grid;
    auto it = std::upper_bound(still_cursors.begin(), still_cursors.end(), current.cursor);
    if (it != still_cursors.end() && *it <= next.cursor) {
        next.still = static_cast<int>(it - still_cursors.begin());
        if (*it < next.cursor) {
            next.cursor = *it;
            next.grid = -1;
        }
    }
    return next;
}

const char* record_section_name(int cue_index) { return show_section(cue_index).name; }

// --- the recording session --------------------------------------------------------

namespace {

struct Session {
    RecordOptions options;
    std::vector<std::int64_t> still_cursors;            // sorted, unique
    std::vector<std::vector<std::string>> still_names;  // file names per still cursor
    std::vector<bool> still_done;

    std::int64_t first_grid = 0;   // movie: first grid frame written
    std::int64_t end_grid = -1;    // movie: first grid frame not written (-1: the show's end)
    std::int64_t written_end = 0;  // movie: one past the last grid frame written

    RecordFrame frame;  // the frame being drawn
    bool started = false;
    std::int64_t playback_start_ns = 0;  // clock time at which the ring played from cursor_origin
    std::int64_t cursor_origin = 0;
    int time_mismatches = 0;
    bool show_ended = false;
    bool done = false;
    bool failed = false;
    std::string error;

    // The picture's pixels as the device draws them (device_render_size);
    // every read-back buffer holds that many.
    int picture_width = 640;
    int picture_height = 480;
    std::vector<std::uint32_t> pixels;
    Movie* movie = nullptr;
    std::FILE* raw = nullptr;
    std::FILE* pcm = nullptr;
    std::int64_t frames_written = 0;

    // Sound as the ring played it, from sound frame sound_base on: what is
    // handed to the encoder leaves the buffer, so it holds about a second.
    std::mutex sound_mutex;
    std::vector<std::uint8_t> sound;
    std::int64_t sound_base = 0;            // absolute sound frame of sound[0]
    std::int64_t sound_fed = 0;             // sound frames handed to the encoder (absolute)
    std::vector<std::int16_t> sound_chunk;  // what one feed hands over; kept, so feeding allocates nothing

    // The movie is encoded on a thread of its own, in the order the frames
    // were drawn: the drawing thread reads each frame into a free slot and
    // hands it over with the sound to encode after it, then draws on.
    struct EncodeItem {
        int slot = 0;
        std::int64_t sound_limit = 0;
    };
    static constexpr int kEncodeSlots = 3;
    std::vector<std::uint32_t> slot_pixels[kEncodeSlots];
    EncodeItem queue[kEncodeSlots];
    int queue_head = 0, queue_count = 0;
    bool encoder_stop = false;
    bool encoder_failed = false;  // set by the encoder thread, read under encode_mutex
    std::string encoder_error;
    std::mutex encode_mutex;
    std::condition_variable encode_signal;
    std::thread encoder;

    // Speed measurement.
    std::chrono::steady_clock::time_point hook_left;
    struct BenchFrame {
        int cue = 0;
        double ms = 0;
        DeviceCounters counts;  // what the device did for this frame
    };
    std::vector<BenchFrame> frame_ms;
    DeviceCounters counts_before;
    bool started_counting = false;

    // Progress display.
    std::chrono::steady_clock::time_point wall_start;
    std::chrono::steady_clock::time_point last_progress;
    std::chrono::steady_clock::time_point last_line;
    bool progress_shown = false;
};

Session session;

void session_fail(const std::string& message)
{
    if (!session.failed) {
        session.failed = true;
        session.error = message;
    }
    session.done = true;
}

void capture_sound(const void* bytes, std::size_t count, void*)
{
    std::lock_guard<std::mutex> lock(session.sound_mutex);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    session.sound.insert(session.sound.end(), p, p + count);
}

// The first sound frame that may still be handed to the encoder.
std::int64_t sound_still_needed()
{
    return std::max(session.sound_fed, record_grid_cursor(session.first_grid, session.options.fps));
}

// Lets the held sound before `frame` go (with the sound lock held).
void sound_drop_before(std::int64_t frame)
{
    Session& s = session;
    const std::int64_t held = static_cast<std::int64_t>(s.sound.size() / 4);
    const std::int64_t n = std::min(frame - s.sound_base, held);
    if (n <= 0)
        return;
    s.sound.erase(s.sound.begin(), s.sound.begin() + n * 4);
    s.sound_base += n;
}

// Hands the sound of cursor positions [first grid frame, limit) that has been
// played so far to the encoder. False when the encoder refused it.
bool feed_sound(std::int64_t limit, bool pad)
{
    const std::int64_t begin = record_grid_cursor(session.first_grid, session.options.fps);
    std::vector<std::int16_t>& chunk = session.sound_chunk;
    chunk.clear();
    {
        std::lock_guard<std::mutex> lock(session.sound_mutex);
        const std::int64_t base = session.sound_base;
        const std::int64_t captured = base + static_cast<std::int64_t>(session.sound.size() / 4);
        std::int64_t from = std::max(session.sound_fed, begin);
        std::int64_t to = std::min(limit, captured);
        if (to > from) {
            chunk.resize(static_cast<std::size_t>(to - from) * 2);
            std::memcpy(chunk.data(), session.sound.data() + (from - base) * 4, chunk.size() * 2);
            session.sound_fed = to;
        }
        // Once a second the sound handed over leaves the buffer (a short move, nothing allocated).
        if (sound_still_needed() - base >= kSoundRate)
            sound_drop_before(sound_still_needed());
    }
    if (pad && session.sound_fed < limit) {
        std::int64_t from = std::max(session.sound_fed, begin);
        chunk.resize(chunk.size() + static_cast<std::size_t>(limit - from) * 2, 0);
        session.sound_fed = limit;
    }
    if (chunk.empty())
        return true;
    if (session.pcm)
        std::fwrite(chunk.data(), 2, chunk.size(), session.pcm);
    return movie_add_sound(session.movie, chunk.data(), chunk.size() / 2);
}

// The encoder thread: each handed-over frame, then the sound played up to its
// limit, until told to stop with nothing left to do.
void encoder_run()
{
    Session& s = session;
    for (;;) {
        Session::EncodeItem item;
        {
            std::unique_lock<std::mutex> lock(s.encode_mutex);
            s.encode_signal.wait(lock, [&] { return s.queue_count > 0 || s.encoder_stop; });
            if (s.queue_count == 0)
                return;
            item = s.queue[s.queue_head];
        }
        const char* why = nullptr;
        if (!movie_add_frame(s.movie, s.slot_pixels[item.slot].data()))
            why = "the picture could not be encoded";
        else if (!feed_sound(item.sound_limit, false))
            why = "the sound could not be encoded";
        std::lock_guard<std::mutex> lock(s.encode_mutex);
        if (why && !s.encoder_failed) {
            s.encoder_failed = true;
            s.encoder_error = why;
        }
        s.queue_head = (s.queue_head + 1) % Session::kEncodeSlots;
        --s.queue_count;
        s.encode_signal.notify_all();
    }
}

void encoder_start()
{
    for (auto& pixels : session.slot_pixels)
        pixels.resize(static_cast<std::size_t>(session.picture_width) * session.picture_height);
    session.encoder = std::thread(encoder_run);
}

// Lets the encoder finish what it was handed and ends its thread.
void encoder_finish()
{
    if (!session.encoder.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(session.encode_mutex);
        session.encoder_stop = true;
    }
    session.encode_signal.notify_all();
    session.encoder.join();
}

// A free slot for the next frame (waits while the encoder is behind).
int encoder_free_slot()
{
    Session& s = session;
    std::unique_lock<std::mutex> lock(s.encode_mutex);
    s.encode_signal.wait(lock, [&] { return s.queue_count < Session::kEncodeSlots; });
    return (s.queue_head + s.queue_count) % Session::kEncodeSlots;
}

void encoder_hand_over(int slot, std::int64_t sound_limit)
{
    Session& s = session;
    {
        std::lock_guard<std::mutex> lock(s.encode_mutex);
        s.queue[(s.queue_head + s.queue_count) % Session::kEncodeSlots] = {slot, sound_limit};
        ++s.queue_count;
    }
    s.encode_signal.notify_all();
}

// Whether the encoder thread has failed; its reason goes to the session.
bool encoder_check()
{
    std::lock_guard<std::mutex> lock(session.encode_mutex);
    if (session.encoder_failed)
        session_fail(session.encoder_error);
    return !session.encoder_failed;
}

// Moves the manual clock to the moment the play cursor reaches `cursor`.
void advance_to_cursor(std::int64_t cursor)
{
    const std::int64_t target = session.playback_start_ns + record_cursor_nanoseconds(cursor - session.cursor_origin);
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
    if (!session.options.progress || session.options.mode == RecordMode::bench)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!last && now - session.last_progress < std::chrono::milliseconds(250))
        return;
    session.last_progress = now;
    const double fps = av_q2d(session.options.fps);
    double shown = 0, total = 0;
    if (session.options.mode == RecordMode::movie) {
        double first = static_cast<double>(session.first_grid) / fps;
        double end = session.end_grid >= 0 ? static_cast<double>(session.end_grid) / fps : double(kShowEnd);
        shown = static_cast<double>(session.written_end) / fps - first;
        total = end - first;
    } else {
        shown = static_cast<double>(session.frame.cursor) / kSoundRate + 0.05;
        total =
            session.options.at.empty() ? 0 : *std::max_element(session.options.at.begin(), session.options.at.end());
    }
    shown = std::clamp(shown, 0.0, std::max(total, 0.0));
    double wall = std::chrono::duration<double>(now - session.wall_start).count();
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
    } else if (last || now - session.last_line >= std::chrono::seconds(10)) {
        // Not a terminal (a log): a line now and then.
        session.last_line = now;
        std::fprintf(stderr, "[%s] %.2f / %.2f s  %.1f fps  %.2fx\n", bar, shown, total, rate, speed);
    }
    std::fflush(stderr);
}

bool read_frame(IDirect3DDevice9* device, std::vector<std::uint32_t>& pixels)
{
    UINT width = 0, height = 0;
    device_render_size(device, &width, &height);
    if (pixels.size() != static_cast<std::size_t>(width) * height) {
        session_fail("the picture changed its size while recording");
        return false;
    }
    if (FAILED(device_read_back_buffer(device, pixels.data()))) {
        session_fail("the frame could not be read back");
        return false;
    }
    if (session.raw)
        std::fwrite(pixels.data(), 4, pixels.size(), session.raw);
    return true;
}

// --- the frame schedule: which frames are drawn -------------------------------------

// True for a frame whose picture is written (a movie frame in the range, a
// still not yet written).
bool frame_written(const RecordFrame& frame)
{
    const Session& s = session;
    if (s.options.mode == RecordMode::movie)
        return frame.grid >= s.first_grid && (s.end_grid < 0 || frame.grid < s.end_grid);
    if (s.options.mode == RecordMode::frames)
        return frame.still >= 0 && !s.still_done[static_cast<std::size_t>(frame.still)];
    return true;
}

// Starts the music (and so the clock) at `cursor`: the ring plays on from
// there. The sound before it is never written; it counts as silence.
void move_music_to(std::int64_t cursor)
{
    music_seek(cursor);
    {
        std::lock_guard<std::mutex> lock(session.sound_mutex);
        // Silence up to the cursor, of which only what may still be handed over is kept.
        Session& s = session;
        const std::int64_t keep = std::min(sound_still_needed(), cursor);
        sound_drop_before(keep);
        if (s.sound.empty())
            s.sound_base = std::max(s.sound_base, keep);
        s.sound.resize(static_cast<std::size_t>(std::max<std::int64_t>(cursor - s.sound_base, 0)) * 4, 0);
    }
    session.playback_start_ns = platform_clock_nanoseconds();
    session.cursor_origin = cursor;
}

// Frames that are not written are not drawn either: from `next` on, each of
// them only runs the updates that later frames read (show_skip_frame), on the
// same schedule of grid and extra frames, so the next written frame is the
// picture a recording that drew them all would have drawn, bit for bit. The
// first frame past the show's end is drawn (it ends the show).
RecordFrame skip_unwritten_frames(RecordFrame next)
{
    const Session& s = session;
    if (s.options.mode == RecordMode::bench)
        return next;
    bool skipped = false;
    while (!frame_written(next) && !(record_frame_time(next.cursor) > kShowEnd)) {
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
    Session& s = session;
    const RecordOptions& o = s.options;
    if (record_interrupted())
        s.done = true;  // stop here; what was written is finished and kept
    if (!s.started) {
        // The first frame is drawn right after playback began, at cursor 0.
        s.started = true;
        s.playback_start_ns = platform_clock_nanoseconds();
        s.wall_start = s.last_progress = s.last_line = entered;
        // The read-back buffers hold what the device draws (nothing was
        // handed to the encoder yet).
        UINT width = 0, height = 0;
        device_render_size(device, &width, &height);
        if (static_cast<int>(width) != o.render_width || static_cast<int>(height) != o.render_height)
            session_fail("the picture was drawn at " + std::to_string(width) + "x" + std::to_string(height) +
                         " instead of " + std::to_string(o.render_width) + "x" + std::to_string(o.render_height));
        s.picture_width = static_cast<int>(width);
        s.picture_height = static_cast<int>(height);
        const std::size_t count = static_cast<std::size_t>(width) * height;
        s.pixels.resize(count);
        if (o.mode == RecordMode::movie)
            for (auto& pixels : s.slot_pixels)
                pixels.resize(count);
    } else if (o.mode == RecordMode::bench) {
        DeviceCounters now;
        device_counters(device, &now);
        const DeviceCounters& was = s.counts_before;
        Session::BenchFrame f;
        f.cue = clock.cue_index;
        f.ms = std::chrono::duration<double, std::milli>(entered - s.hook_left).count();
        f.counts.draws = now.draws - was.draws;
        f.counts.clears = now.clears - was.clears;
        f.counts.target_switches = now.target_switches - was.target_switches;
        f.counts.program_switches = now.program_switches - was.program_switches;
        f.counts.programs_built = now.programs_built - was.programs_built;
        f.counts.build_ms = now.build_ms - was.build_ms;
        f.counts.pixels = now.pixels - was.pixels;
        s.frame_ms.push_back(f);
    }
    if (o.mode == RecordMode::bench) {
        if (!s.started_counting && o.fill)
            device_count_pixels(device, true);
        s.started_counting = true;
        device_counters(device, &s.counts_before);
    }
    if (clock.t != record_frame_time(s.frame.cursor)) {
        if (s.time_mismatches++ == 0)
            std::fprintf(stderr, "skumring-record: frame drawn at t = %.6f instead of %.6f\n", clock.t,
                         record_frame_time(s.frame.cursor));
    }
    if (clock.t > kShowEnd)
        s.show_ended = true;

    if (o.mode == RecordMode::movie)
        encoder_check();
    int slot = -1;  // the encoder slot holding this frame
    if (!s.done && o.mode == RecordMode::movie && s.frame.grid >= s.first_grid &&
        (s.end_grid < 0 || s.frame.grid < s.end_grid)) {
        const int free_slot = encoder_free_slot();
        if (read_frame(device, s.slot_pixels[free_slot])) {
            slot = free_slot;
            ++s.frames_written;
            s.written_end = s.frame.grid + 1;
        }
    }
    if (!s.done && o.mode == RecordMode::frames && s.frame.still >= 0 && !s.still_done[s.frame.still]) {
        if (read_frame(device, s.pixels)) {
            for (const std::string& name : s.still_names[s.frame.still]) {
                std::string path = o.frames_dir + "/" + name, why;
                if (!png_write_frame(path.c_str(), s.pixels.data(), s.picture_width, s.picture_height, &why))
                    session_fail(why);
            }
            s.still_done[s.frame.still] = true;
            ++s.frames_written;
        }
    }

    // A still between two grid frames is drawn from the state the grid left
    // and then taken back, so that each still is the picture `--at` with its
    // time alone draws: the carried state (particles, trails) after it goes on
    // as if it had not been drawn.
    if (o.mode == RecordMode::frames && s.frame.grid < 0 && s.frame.still >= 0)
        show_state_restore();
    RecordFrame next = record_next_frame(s.frame, s.still_cursors, o.fps);
    if (o.mode == RecordMode::movie && s.end_grid >= 0 && next.grid >= s.end_grid)
        s.done = true;
    if (o.mode == RecordMode::frames && std::all_of(s.still_done.begin(), s.still_done.end(), [](bool b) { return b; }))
        s.done = true;
    if (s.done || s.show_ended)
        PostQuitMessage(0);
    else
        next = skip_unwritten_frames(next);

    // Move on to the next frame's time, also after the last one: the sound of
    // the last frame's span is then played and captured.
    advance_to_cursor(next.cursor);
    if (o.mode == RecordMode::frames && next.grid < 0 && next.still >= 0)
        show_state_save();
    s.frame = next;
    if (slot >= 0)
        encoder_hand_over(slot, record_grid_cursor(s.written_end, o.fps));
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

void print_bench()
{
    struct Stats {
        std::string name;
        std::vector<double> ms;
        DeviceCounters sum;
    };
    std::vector<Stats> sections;
    std::vector<double> all;
    DeviceCounters total;
    auto add = [](DeviceCounters& to, const DeviceCounters& c) {
        to.draws += c.draws;
        to.clears += c.clears;
        to.target_switches += c.target_switches;
        to.program_switches += c.program_switches;
        to.programs_built += c.programs_built;
        to.build_ms += c.build_ms;
        to.pixels += c.pixels;
    };
    for (const Session::BenchFrame& f : session.frame_ms) {
        const char* name = record_section_name(f.cue);
        auto it = std::find_if(sections.begin(), sections.end(), [&](const Stats& st) { return st.name == name; });
        if (it == sections.end()) {
            sections.push_back({name, {}, {}});
            it = sections.end() - 1;
        }
        it->ms.push_back(f.ms);
        add(it->sum, f.counts);
        add(total, f.counts);
        all.push_back(f.ms);
    }
    auto summary = [](std::vector<double> ms, double* median, double* p99, double* fps) {
        std::sort(ms.begin(), ms.end());
        *median = ms[ms.size() / 2];
        std::size_t i99 = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
        *p99 = ms[std::min(i99, ms.size() - 1)];
        double sum = 0;
        for (double v : ms)
            sum += v;
        *fps = sum > 0 ? 1000.0 * static_cast<double>(ms.size()) / sum : 0;
    };
    const bool fill = session.options.fill;
    std::printf("picture drawn at %dx%d pixels", session.picture_width, session.picture_height);
    if (session.options.samples > 1)
        std::printf(", %d samples a pixel", session.options.samples);
    std::printf(", %s frames a second of show\n", rate_text(session.options.fps).c_str());
    // Per frame: draws, render-target switches, program switches, megapixels
    // filled; programs built in the section and the milliseconds they took.
    std::printf("%-20s %7s %10s %10s %9s %7s %7s %7s %7s %6s %8s\n", "section", "frames", "median ms", "p99 ms", "fps",
                "draws", "targets", "progsw", fill ? "Mpx" : "-", "built", "build ms");
    auto row = [&](const char* name, const std::vector<double>& ms, const DeviceCounters& c) {
        double median, p99, fps;
        summary(ms, &median, &p99, &fps);
        const double n = static_cast<double>(ms.size());
        std::printf("%-20s %7zu %10.2f %10.2f %9.1f %7.1f %7.1f %7.1f", name, ms.size(), median, p99, fps,
                    static_cast<double>(c.draws) / n, static_cast<double>(c.target_switches) / n,
                    static_cast<double>(c.program_switches) / n);
        if (fill)
            std::printf(" %7.2f", static_cast<double>(c.pixels) / n * 1e-6);
        else
            std::printf(" %7s", "-");
        std::printf(" %6llu %8.1f\n", static_cast<unsigned long long>(c.programs_built), c.build_ms);
    };
    for (const Stats& st : sections)
        row(st.name.c_str(), st.ms, st.sum);
    if (!all.empty()) {
        double median, p99, fps;
        summary(all, &median, &p99, &fps);
        row("(all)", all, total);
        std::printf("overall: median %.2f ms, p99 %.2f ms, %.1f fps\n", median, p99, fps);
    }
    std::fflush(stdout);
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
        const RecordOptions& o = session.options;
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
    if (options.mode == RecordMode::movie) {
        if (std::filesystem::is_directory(options.output))
            return usage_error(options.output + " is a folder: give the movie's file name");
        if (!record_output_not_input(options.output, inputs, &error))
            return usage_error(error);
        written.push_back(options.output);
    }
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
    if (options.mode == RecordMode::frames) {
        std::error_code ec;
        std::filesystem::create_directories(options.frames_dir, ec);
        if (ec || !std::filesystem::is_directory(options.frames_dir))
            return failure("cannot make the folder " + options.frames_dir + ": " +
                           (ec ? ec.message() : std::string("a file of that name is in the way")));
    }

    // From here on an interrupt stops the recording instead of the process,
    // and a failure leaves no movie behind.
    record_watch_interrupts();
    std::string temp;
    if (options.mode == RecordMode::movie && !record_output_begin(options.output, &temp, &error))
        return failure(error);
    if (options.quiet)
        record_quiet_begin();
    auto fail_run = [&](const std::string& message, int code) {
        record_output_discard();
        record_quiet_end(true);
        std::fprintf(stderr, "skumring-record: %s\n", message.c_str());
        return code;
    };

    Session& s = session;
    s.options = options;
    s.frame.cursor = 0;
    s.frame.grid = 0;
    const AVRational fps = options.fps;
    if (options.mode == RecordMode::frames) {
        std::vector<std::pair<std::int64_t, std::string>> stills;
        for (double t : options.at) {
            char name[64];
            std::snprintf(name, sizeof name, "%.3f.png", t);
            stills.emplace_back(record_cursor_for_time(t), name);
        }
        std::sort(stills.begin(), stills.end());
        stills.erase(std::unique(stills.begin(), stills.end()), stills.end());
        for (const auto& [cursor, name] : stills) {
            if (s.still_cursors.empty() || s.still_cursors.back() != cursor) {
                s.still_cursors.push_back(cursor);
                s.still_names.emplace_back();
            }
            s.still_names.back().push_back(name);
        }
        s.still_done.assign(s.still_cursors.size(), false);
        if (!s.still_cursors.empty() && s.still_cursors.front() == 0)
            s.frame.still = 0;
    } else if (options.mode == RecordMode::movie) {
        // From the first grid frame at --from on, round((to - from) × fps) frames.
        s.first_grid = record_first_grid(options.from, fps);
        if (options.to >= 0)
            s.end_grid = s.first_grid + std::max<std::int64_t>(1, record_frame_count(options.to - options.from, fps));
    } else {
        s.frame_ms.reserve(static_cast<std::size_t>(record_frame_count(200, fps)));
    }

    s.picture_width = options.render_width;
    s.picture_height = options.render_height;
    s.pixels.resize(static_cast<std::size_t>(s.picture_width) * s.picture_height);
    if (options.mode == RecordMode::movie) {
        MovieSettings settings;
        settings.source_width = options.render_width;
        settings.source_height = options.render_height;
        settings.width = options.width;
        settings.height = options.height;
        settings.stretch = options.stretch;
        // Drawn at the largest 4:3 size the frame holds: placed as it is.
        int native_width = 0, native_height = 0;
        render_largest_inside(options.width, options.height, &native_width, &native_height);
        settings.unscaled = !options.upscale && !options.stretch && options.render_width == native_width &&
                            options.render_height == native_height && native_width <= options.width &&
                            native_height <= options.height;
        settings.preset = options.preset;
        settings.fps = fps;
        settings.container = record_output_container(options.output);
        s.movie = movie_open(temp.c_str(), settings, &error);
        if (!s.movie)
            return fail_run(options.output + ": " + error, 1);
        s.sound.reserve(static_cast<std::size_t>(4) * 176400);
        platform_audio_set_capture(capture_sound, nullptr);
    }
    if (!options.raw_path.empty() && !(s.raw = std::fopen(options.raw_path.c_str(), "wb")))
        return fail_run("cannot write " + options.raw_path + ": " + std::strerror(errno), 1);
    if (!options.pcm_path.empty() && !(s.pcm = std::fopen(options.pcm_path.c_str(), "wb")))
        return fail_run("cannot write " + options.pcm_path + ": " + std::strerror(errno), 1);
    if (options.mode == RecordMode::movie)
        encoder_start();
    const int code = shell_run(config, hooks);

    platform_audio_set_capture(nullptr, nullptr);
    if (code != 0) {
        // The show gave up, with its reason on the console: nothing is kept.
        encoder_finish();
        if (s.movie)
            movie_close(s.movie, &error);
        s.movie = nullptr;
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
    const bool interrupted = record_interrupted();
    if (static_cast<std::int64_t>(display.width) * display.height > 640 * 480)
        session_fail("unexpected back-buffer size");
    if (options.mode == RecordMode::movie) {
        encoder_finish();
        encoder_check();
        if (!s.failed && !feed_sound(record_grid_cursor(s.written_end, fps), true))
            session_fail("the sound could not be encoded");
        if (s.frames_written == 0 && !interrupted)
            session_fail("no frame of the show lies in the range to record");
        if (!movie_close(s.movie, &error))
            session_fail(options.output + ": " + error);
        s.movie = nullptr;
    }
    show_progress(true);
    std::size_t stills_written = 0;
    if (options.mode == RecordMode::frames) {
        for (std::size_t i = 0; i < s.still_done.size(); ++i) {
            stills_written += s.still_done[i] ? s.still_names[i].size() : 0;
            if (!s.still_done[i] && !interrupted)
                session_fail("the show ended before " + s.still_names[i].front());
        }
    }
    if (s.raw && std::fclose(s.raw) != 0)
        session_fail("cannot write " + options.raw_path + ": " + std::strerror(errno));
    if (s.pcm && std::fclose(s.pcm) != 0)
        session_fail("cannot write " + options.pcm_path + ": " + std::strerror(errno));
    if (s.time_mismatches)
        session_fail(std::to_string(s.time_mismatches) + " frames were not drawn at their time");
    if (s.failed)
        return fail_run(s.error, 1);
    if (options.mode == RecordMode::movie && s.frames_written > 0 && !record_output_finish(&error))
        return fail_run(error, 1);
    record_output_discard();  // an interrupt before the first frame: nothing to keep
    record_quiet_end(false);
    if (options.mode == RecordMode::bench)
        print_bench();

    const double seconds = static_cast<double>(s.frames_written) / av_q2d(fps);
    if (interrupted) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        std::string what = "nothing recorded";
        if (options.mode == RecordMode::movie && s.frames_written > 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%lld frames (%.3f s)", static_cast<long long>(s.frames_written), seconds);
            what = std::string(text) + " written to " + options.output;
        } else if (options.mode == RecordMode::frames) {
            what = std::to_string(stills_written) + " of " + std::to_string(options.at.size()) + " stills written to " +
                   options.frames_dir;
        } else if (options.mode == RecordMode::bench) {
            what = std::to_string(s.frame_ms.size()) + " frames timed";
        }
        std::fprintf(stderr, "skumring-record: interrupted after %.0f s; %s\n", wall, what.c_str());
        return 130;
    }
    if (options.mode == RecordMode::movie && !options.quiet)
        std::fprintf(stderr, "skumring-record: %lld frames at %s fps (%.3f s) written to %s\n",
                     static_cast<long long>(s.frames_written), rate_text(fps).c_str(), seconds, options.output.c_str());
    return 0;
}
