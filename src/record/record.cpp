#include "record/record.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "audio/sound.h"
#include "device/device_ext.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "record/encoder.h"
#include "record/png_writer.h"
#include "shell/seek.h"
#include "shell/shell.h"
#include "shell/show.h"

namespace {

constexpr std::int64_t kSoundRate = 44100;
// The clock never moves by more than this at once, so the sound feeder wakes
// at least this often and the one-second ring never runs dry.
constexpr std::int64_t kLargestStepNs = 50000000;

bool parse_number(const char* text, double* value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end && *end == '\0' && std::isfinite(*value);
}

bool parse_int(const char* text, int* value)
{
    double number = 0;
    if (!parse_number(text, &number) || number != std::floor(number) || number < 1 || number > 100000)
        return false;
    *value = static_cast<int>(number);
    return true;
}

bool parse_times(const char* text, std::vector<double>* times)
{
    std::string list = text ? text : "";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        double value = 0;
        if (!parse_number(list.substr(start, comma - start).c_str(), &value))
            return false;
        times->push_back(value);
        start = comma + 1;
    }
    return !times->empty();
}

}  // namespace

const char* record_usage()
{
    return "usage: skumring-record OUTPUT.mp4 [--fps N] [--from S] [--to S] [--size WxH]\n"
           "       skumring-record --frames DIR --at T1,T2,... [--fps N]\n"
           "       skumring-record --bench [--fps N]\n"
           "options:\n"
           "  --fps N       frames per second of show time (default 60)\n"
           "  --from S      first second of the show to record (default 0)\n"
           "  --to S        last second of the show to record (default: the end)\n"
           "  --size WxH    picture size of the movie (default 640x480, even numbers)\n"
           "  --frames DIR  write one 640x480 PNG per frame time given with --at\n"
           "  --at T,...    frame times in seconds, named DIR/T.png with three decimals\n"
           "  --bench       draw every frame without writing anything and print frame times\n"
           "  --data DIR    directory holding data.dat (default: the current directory)\n"
           "  --quiet       no progress display\n";
}

bool record_parse_options(int argc, const char* const* argv, RecordOptions* options, std::string* error,
                          bool* help)
{
    *options = RecordOptions{};
    *help = false;
    bool have_frames = false, have_at = false, have_bench = false, have_range = false, have_size = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = "missing value after " + arg;
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        } else if (arg == "--fps") {
            if (!value(&text))
                return false;
            if (!parse_int(text, &options->fps) || options->fps > 1000) {
                *error = std::string("bad frame rate: ") + text;
                return false;
            }
        } else if (arg == "--from" || arg == "--to") {
            if (!value(&text))
                return false;
            double seconds = 0;
            if (!parse_number(text, &seconds) || seconds < 0 || seconds > 100000) {
                *error = "bad time for " + arg + ": " + text;
                return false;
            }
            (arg == "--from" ? options->from : options->to) = seconds;
            have_range = true;
        } else if (arg == "--size") {
            if (!value(&text))
                return false;
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 7680 || h > 4320 ||
                w % 2 || h % 2) {
                *error = std::string("bad size (WxH, even, 16 to 7680x4320): ") + text;
                return false;
            }
            options->width = w;
            options->height = h;
            have_size = true;
        } else if (arg == "--frames") {
            if (!value(&text))
                return false;
            options->frames_dir = text;
            have_frames = true;
        } else if (arg == "--at") {
            if (!value(&text))
                return false;
            if (!parse_times(text, &options->at)) {
                *error = std::string("bad list of times: ") + text;
                return false;
            }
            have_at = true;
        } else if (arg == "--bench") {
            have_bench = true;
        } else if (arg == "--data") {
            if (!value(&text))
                return false;
            options->data_dir = text;
        } else if (arg == "--raw") {
            if (!value(&text))
                return false;
            options->raw_path = text;
        } else if (arg == "--pcm") {
            if (!value(&text))
                return false;
            options->pcm_path = text;
        } else if (arg == "--quiet") {
            options->progress = false;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (options->output.empty()) {
            options->output = arg;
        } else {
            *error = "more than one output file: " + arg;
            return false;
        }
    }
    if (have_bench + have_frames + !options->output.empty() != 1) {
        *error = "give exactly one of OUTPUT, --frames DIR or --bench";
        return false;
    }
    if (have_frames != have_at) {
        *error = "--frames and --at go together";
        return false;
    }
    if (have_frames) {
        options->mode = RecordMode::frames;
        for (double t : options->at)
            if (t < 0.05) {
                *error = "frame times start at 0.050 (music time 0 plus 0.05)";
                return false;
            }
    } else if (have_bench) {
        options->mode = RecordMode::bench;
    }
    if (options->mode != RecordMode::movie && (have_range || have_size)) {
        *error = "--from, --to and --size belong to a movie recording";
        return false;
    }
    if (options->to >= 0 && options->to <= options->from) {
        *error = "--to must lie after --from";
        return false;
    }
    return true;
}

std::int64_t record_grid_cursor(std::int64_t n, int fps)
{
    return show_grid_cursor(n, fps);
}

std::int64_t record_cursor_for_time(double t)
{
    return std::llround((t - 0.05) * static_cast<double>(kSoundRate));
}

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

RecordFrame record_next_frame(const RecordFrame& current, const std::vector<std::int64_t>& still_cursors, int fps)
{
    std::int64_t grid = current.grid >= 0 ? current.grid + 1 : current.cursor * fps / kSoundRate;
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

const char* record_section_name(int cue_index)
{
    return show_section(cue_index).name;
}

// --- the recording session --------------------------------------------------------

namespace {

struct Session {
    RecordOptions options;
    std::vector<std::int64_t> still_cursors;           // sorted, unique
    std::vector<std::vector<std::string>> still_names;  // file names per still cursor
    std::vector<bool> still_done;

    std::int64_t first_grid = 0;   // movie: first grid frame written
    std::int64_t end_grid = -1;    // movie: first grid frame not written (-1: the show's end)
    std::int64_t written_end = 0;  // movie: one past the last grid frame written

    RecordFrame frame;             // the frame being drawn
    bool started = false;
    std::int64_t playback_start_ns = 0;  // clock time at which the ring played from cursor_origin
    std::int64_t cursor_origin = 0;
    int time_mismatches = 0;
    bool show_ended = false;
    bool done = false;
    bool failed = false;
    std::string error;

    std::vector<std::uint32_t> pixels;
    Movie* movie = nullptr;
    std::FILE* raw = nullptr;
    std::FILE* pcm = nullptr;
    std::int64_t frames_written = 0;

    // Sound as the ring played it, from the start of playback.
    std::mutex sound_mutex;
    std::vector<std::uint8_t> sound;
    std::int64_t sound_fed = 0;    // sound frames handed to the encoder (absolute)

    // Speed measurement.
    std::chrono::steady_clock::time_point hook_left;
    std::vector<std::pair<int, double>> frame_ms;  // cue index, milliseconds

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

// Hands the sound of cursor positions [first grid frame, limit) that has been
// played so far to the encoder.
void feed_sound(std::int64_t limit, bool pad)
{
    const std::int64_t begin = record_grid_cursor(session.first_grid, session.options.fps);
    std::vector<std::int16_t> chunk;
    {
        std::lock_guard<std::mutex> lock(session.sound_mutex);
        const std::int64_t captured = static_cast<std::int64_t>(session.sound.size() / 4);
        std::int64_t from = std::max(session.sound_fed, begin);
        std::int64_t to = std::min(limit, captured);
        if (to > from) {
            chunk.resize(static_cast<std::size_t>(to - from) * 2);
            std::memcpy(chunk.data(), session.sound.data() + from * 4, chunk.size() * 2);
            session.sound_fed = to;
        }
    }
    if (pad && session.sound_fed < limit) {
        std::int64_t from = std::max(session.sound_fed, begin);
        chunk.resize(chunk.size() + static_cast<std::size_t>(limit - from) * 2, 0);
        session.sound_fed = limit;
    }
    if (chunk.empty())
        return;
    if (session.pcm)
        std::fwrite(chunk.data(), 2, chunk.size(), session.pcm);
    if (!movie_add_sound(session.movie, chunk.data(), chunk.size() / 2))
        session_fail("the sound could not be encoded");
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
    const int fps = session.options.fps;
    double shown = 0, total = 0;
    if (session.options.mode == RecordMode::movie) {
        double first = static_cast<double>(session.first_grid) / fps;
        double end = session.end_grid >= 0 ? static_cast<double>(session.end_grid) / fps : double(kShowEnd);
        shown = static_cast<double>(session.written_end) / fps - first;
        total = end - first;
    } else {
        shown = static_cast<double>(session.frame.cursor) / kSoundRate + 0.05;
        total = session.options.at.empty() ? 0 : *std::max_element(session.options.at.begin(), session.options.at.end());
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

bool read_frame(IDirect3DDevice9* device)
{
    if (FAILED(device_read_back_buffer(device, session.pixels.data()))) {
        session_fail("the frame could not be read back");
        return false;
    }
    if (session.raw)
        std::fwrite(session.pixels.data(), 4, session.pixels.size(), session.raw);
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
        session.sound.resize(static_cast<std::size_t>(cursor) * 4, 0);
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

void frame_hook(IDirect3DDevice9* device, const FrameClock& clock, void*)
{
    auto entered = std::chrono::steady_clock::now();
    Session& s = session;
    const RecordOptions& o = s.options;
    if (!s.started) {
        // The first frame is drawn right after playback began, at cursor 0.
        s.started = true;
        s.playback_start_ns = platform_clock_nanoseconds();
        s.wall_start = s.last_progress = s.last_line = entered;
    } else if (o.mode == RecordMode::bench) {
        s.frame_ms.emplace_back(clock.cue_index,
                                std::chrono::duration<double, std::milli>(entered - s.hook_left).count());
    }
    if (clock.t != record_frame_time(s.frame.cursor)) {
        if (s.time_mismatches++ == 0)
            std::fprintf(stderr, "skumring-record: frame drawn at t = %.6f instead of %.6f\n", clock.t,
                         record_frame_time(s.frame.cursor));
    }
    if (clock.t > kShowEnd)
        s.show_ended = true;

    if (!s.done && o.mode == RecordMode::movie && s.frame.grid >= s.first_grid &&
        (s.end_grid < 0 || s.frame.grid < s.end_grid)) {
        if (read_frame(device)) {
            if (!movie_add_frame(s.movie, s.pixels.data()))
                session_fail("the picture could not be encoded");
            ++s.frames_written;
            s.written_end = s.frame.grid + 1;
        }
    }
    if (!s.done && o.mode == RecordMode::frames && s.frame.still >= 0 && !s.still_done[s.frame.still]) {
        if (read_frame(device)) {
            for (const std::string& name : s.still_names[s.frame.still]) {
                std::string path = o.frames_dir + "/" + name;
                if (!png_write_frame(path.c_str(), s.pixels.data(), display.width, display.height))
                    session_fail("could not write " + path);
            }
            s.still_done[s.frame.still] = true;
            ++s.frames_written;
        }
    }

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
    s.frame = next;
    if (o.mode == RecordMode::movie && !s.failed)
        feed_sound(record_grid_cursor(s.written_end, o.fps), false);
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
    };
    std::vector<Stats> sections;
    std::vector<double> all;
    for (const auto& [cue, ms] : session.frame_ms) {
        const char* name = record_section_name(cue);
        auto it = std::find_if(sections.begin(), sections.end(), [&](const Stats& st) { return st.name == name; });
        if (it == sections.end()) {
            sections.push_back({name, {}});
            it = sections.end() - 1;
        }
        it->ms.push_back(ms);
        all.push_back(ms);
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
    std::printf("%-20s %7s %10s %10s %9s\n", "section", "frames", "median ms", "p99 ms", "fps");
    for (const Stats& st : sections) {
        double median, p99, fps;
        summary(st.ms, &median, &p99, &fps);
        std::printf("%-20s %7zu %10.2f %10.2f %9.1f\n", st.name.c_str(), st.ms.size(), median, p99, fps);
    }
    if (!all.empty()) {
        double median, p99, fps;
        summary(all, &median, &p99, &fps);
        std::printf("overall: median %.2f ms, p99 %.2f ms, %.1f fps\n", median, p99, fps);
    }
    std::fflush(stdout);
}

}  // namespace

int record_main(int argc, char** argv)
{
    std::string error;
    bool help = false;
    RecordOptions options;
    if (!record_parse_options(argc, argv, &options, &error, &help)) {
        std::fprintf(stderr, "skumring-record: %s\n%s", error.c_str(), record_usage());
        return 2;
    }
    if (help) {
        std::printf("%s", record_usage());
        return 0;
    }
    options.output = absolute_path(options.output);
    options.frames_dir = absolute_path(options.frames_dir);
    options.raw_path = absolute_path(options.raw_path);
    options.pcm_path = absolute_path(options.pcm_path);
    if (!options.data_dir.empty() && chdir(options.data_dir.c_str()) != 0) {
        std::fprintf(stderr, "skumring-record: cannot enter %s\n", options.data_dir.c_str());
        return 1;
    }

    Session& s = session;
    s.options = options;
    s.frame.cursor = 0;
    s.frame.grid = 0;
    const int fps = options.fps;
    if (options.mode == RecordMode::frames) {
        std::error_code ec;
        std::filesystem::create_directories(options.frames_dir, ec);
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
        s.first_grid = static_cast<std::int64_t>(std::ceil(options.from * fps - 1e-6));
        if (options.to >= 0)
            s.end_grid = std::max(s.first_grid + 1, static_cast<std::int64_t>(std::ceil(options.to * fps - 1e-6)));
    } else {
        s.frame_ms.reserve(static_cast<std::size_t>(200) * fps);
    }

    // The show's own start-up, with the recorder's platform binding: no
    // display, the virtual sound output, the clock moved frame by frame.
    setenv("SKUMRING_HEADLESS", "1", 1);
    setenv("SKUMRING_AUDIO", "virtual", 1);
    platform_clock_set_manual(true);
    s.pixels.resize(640 * 480);
    if (options.mode == RecordMode::movie) {
        MovieSettings settings;
        settings.width = options.width;
        settings.height = options.height;
        settings.fps = fps;
        s.movie = movie_open(options.output.c_str(), settings, &error);
        if (!s.movie) {
            std::fprintf(stderr, "skumring-record: %s\n", error.c_str());
            return 1;
        }
        s.sound.reserve(static_cast<std::size_t>(200) * 176400);
        platform_audio_set_capture(capture_sound, nullptr);
    }
    if (!options.raw_path.empty() && !(s.raw = std::fopen(options.raw_path.c_str(), "wb"))) {
        std::fprintf(stderr, "skumring-record: cannot write %s\n", options.raw_path.c_str());
        return 1;
    }
    if (!options.pcm_path.empty() && !(s.pcm = std::fopen(options.pcm_path.c_str(), "wb"))) {
        std::fprintf(stderr, "skumring-record: cannot write %s\n", options.pcm_path.c_str());
        return 1;
    }
    shell_set_frame_hook(frame_hook, nullptr);

    int code = skumring_main();

    shell_set_frame_hook(nullptr, nullptr);
    platform_audio_set_capture(nullptr, nullptr);
    if (static_cast<std::int64_t>(display.width) * display.height > 640 * 480)
        session_fail("unexpected back-buffer size");
    if (options.mode == RecordMode::movie) {
        if (!s.failed)
            feed_sound(record_grid_cursor(s.written_end, fps), true);
        if (s.frames_written == 0)
            session_fail("no frame of the show lies in the range to record");
        if (!movie_close(s.movie, &error))
            session_fail(error);
        s.movie = nullptr;
    }
    show_progress(true);
    if (options.mode == RecordMode::frames) {
        for (std::size_t i = 0; i < s.still_done.size(); ++i)
            if (!s.still_done[i])
                session_fail("the show ended before " + s.still_names[i].front());
    }
    if (s.raw)
        std::fclose(s.raw);
    if (s.pcm)
        std::fclose(s.pcm);
    if (s.time_mismatches)
        session_fail(std::to_string(s.time_mismatches) + " frames were not drawn at their time");
    if (options.mode == RecordMode::bench && !s.failed)
        print_bench();
    if (s.failed) {
        std::fprintf(stderr, "skumring-record: %s\n", s.error.c_str());
        return 1;
    }
    if (options.mode == RecordMode::movie)
        std::fprintf(stderr, "skumring-record: %lld frames at %d fps (%.3f s) written to %s\n",
                     static_cast<long long>(s.frames_written), fps, static_cast<double>(s.frames_written) / fps,
                     options.output.c_str());
    return code;
}
