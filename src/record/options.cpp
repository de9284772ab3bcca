/*
 * Turns the recorder's command line into checked RecordOptions. record_cli ties each option to a
 * field of a RecordLine, the CLI library fills those fields as plain text and flags, and
 * check_line then converts them and tests how they combine. The first fault ends the checking with
 * a message, and the options may be half filled by then, so they count only after a true result.
 * record_usage builds the same parser just for its help text, which keeps the help and the
 * accepted options in step.
 */
#include "record/options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "platform/command_line.h"
#include "record/output.h"
#include "show/show.h"
#include "shell/render_request.h"
#include "skumring_version.h"

namespace {

// Sane limits of the values on the command line.
constexpr int kLargestFps = 1000;
// These sides bound --size only; --resolution is judged by render_parse_size.
constexpr int kSmallestSide = 16;
constexpr int kLargestWidth = 7680;
constexpr int kLargestHeight = 4320;
// With both terms at most 1000000, kLargestFps * den stays within 1000000000 and the reduced terms
// fit an int.
constexpr std::int64_t kLargestRateTerm = 1000000;  // numerator and denominator of --fps

// Accepts a number only when it takes up the whole text: "12x" fails because strtod stops at the
// x. `value` may be overwritten even when the result is false.
bool parse_number(const std::string& text, double* value)
{
    // strtod converts nothing in an empty text yet leaves `end` at the terminator, so without this
    // test it would pass as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", and overflows to infinity on something like 1e999;
    // isfinite turns these away.
    return end && *end == '\0' && std::isfinite(*value);
}

// Appends the times in the order given, duplicates included. Their range is left to check_line; on
// false, times before the bad one are already in the list.
bool parse_times(const std::string& list, std::vector<double>* times)
{
    std::size_t start = 0;
    // The <= lets a trailing comma show up as an empty last piece: in "1,2," the third round
    // starts at 4, the length of the text, and parse_number refuses the piece. For "1,2" the start
    // moves to 4, past the length of 3, and the loop ends.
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
bool parse_rate(const std::string& text, FrameGrid* rate)
{
    const std::size_t slash = text.find('/');
    auto whole = [](const std::string& digits, std::int64_t* value) {
        // Digits only, so signs, spaces and decimal points are refused. Seven digits are enough
        // for 1000000 and keep stoll from overflowing, which would throw.
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *value = std::stoll(digits);
        return *value >= 1 && *value <= kLargestRateTerm;
    };
    std::int64_t num = 0, den = 1;
    // Without a slash, substr up to npos takes the whole text and the denominator stays 1.
    if (!whole(text.substr(0, slash), &num) || (slash != std::string::npos && !whole(text.substr(slash + 1), &den)))
        return false;
    // Compared as whole numbers, without rounding: 60000/1001 passes, since 60000 is at least 1001
    // and at most 1001000. 1/2 fails as less than one frame a second.
    if (num < den || num > kLargestFps * den)
        return false;
    // 60000/1000 has the common divisor 1000 and becomes 60/1, which record_rate_text then shows
    // as "60". `rate` is written only here, after every test, so a refused text leaves it
    // unchanged.
    const std::int64_t common = std::gcd(num, den);
    rate->num = static_cast<int>(num / common);
    rate->den = static_cast<int>(den / common);
    return true;
}

// Seconds as the messages show them: "193", "12.5".
std::string seconds_text(double seconds)
{
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so 12.34567 comes out as
    // "12.3457".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The command line's values as given, before they are checked.
struct RecordLine {
    // An empty string means the option was not given. check_line depends on this to tell a value
    // that was asked for from a default, for instance when options exclude one another.
    std::string output, fps, from, to, size, frames, at, data, raw, pcm, resolution, msaa, anisotropy, preset;
    bool bench = false, fill = false, quiet = false, stretch = false, upscale = false, cold = false;
};

// The options are bound to `line` by reference and filled during parsing, so `line` must live at
// least as long as `app` parses.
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

// Expects `error` to be empty on entry, because the render checks below read it as their result.
// The order of the steps counts: the frame rate is settled before --from is tested against the
// grid, --from before --to, and the mode before the options that belong to one mode.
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
    // The three conditions add up as 0 or 1 each, so the sum is the number of modes asked for:
    // --bench with --frames makes 2 and is refused, and so is 0.
    if (line.bench + have_frames + !line.output.empty() != 1) {
        *error = "give exactly one of OUTPUT, --frames DIR or --bench";
        return false;
    }
    if (have_frames != have_at) {
        *error = "--frames and --at go together";
        return false;
    }
    // Without --fps the rate already in the options stays.
    if (!line.fps.empty() && !parse_rate(line.fps, &options->fps)) {
        *error = "bad frame rate " + line.fps + ": a whole number from 1 to " + std::to_string(kLargestFps) +
                 " or a fraction such as 60000/1001";
        return false;
    }
    RenderRequest render;
    if (have_resolution) {
        // The render parsers answer with a message, which is empty when the value is good.
        if (std::string bad = render_parse_size(line.resolution, &render); !bad.empty()) {
            *error = bad;
            return false;
        }
        // render_parse_size also takes sizes that are not fixed numbers; the recorder needs a
        // definite one.
        if (render.size != RenderSize::fixed) {
            *error = "bad --resolution " + line.resolution + ": the recorder draws at a size given, WxH";
            return false;
        }
    }
    if (!line.msaa.empty())
        *error = render_parse_samples(line.msaa, &render);
    // Skipped once --msaa has failed: a good --anisotropy would otherwise overwrite that message
    // with an empty one and the fault would go unnoticed.
    if (error->empty() && !line.anisotropy.empty())
        *error = render_parse_anisotropy(line.anisotropy, &render);
    if (!error->empty())
        return false;
    // Copied even when none of the three options was given, so the defaults then come from
    // RenderRequest.
    options->render_width = render.width;
    options->render_height = render.height;
    options->samples = render.samples;
    options->anisotropy = render.anisotropy;
    if (!line.preset.empty()) {
        if (line.preset == "web") {
            options->preset = MoviePreset::web;
        } else if (line.preset == "archive") {
            // The name "standard" is accepted as well and changes nothing, since the preset starts
            // out that way.
            options->preset = MoviePreset::archive;
        } else if (line.preset != "standard") {
            *error = "bad preset " + line.preset + ": web or archive";
            return false;
        }
    }
    const std::string length = seconds_text(kShowEnd);
    // Only stills and the bench set a mode. A movie keeps the one RecordOptions starts with and
    // has its file name checked instead.
    if (have_frames) {
        options->mode = RecordMode::frames;
        if (!parse_times(line.at, &options->at)) {
            *error = "bad list of times " + line.at + ": seconds separated by commas";
            return false;
        }
        for (double t : options->at) {
            // parse_times lets negative times through, and they are caught here. Both bounds are
            // inclusive, so the show's end itself is a valid time.
            if (t < kPictureLead) {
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
    // Comes after the branches above because it needs the final mode. These options would have no
    // effect on stills or a timed run, so they are refused rather than ignored.
    if (options->mode != RecordMode::movie &&
        (have_range || have_size || line.stretch || line.upscale || !line.preset.empty())) {
        *error = "--from, --to, --size, --stretch, --upscale and --preset belong to a movie recording";
        return false;
    }
    if (line.upscale && !have_size) {
        *error = "--upscale goes with --size";
        return false;
    }
    // Both would contradict --upscale: one changes the size drawn at, the other gives up the
    // picture's shape.
    if (line.upscale && (have_resolution || line.stretch)) {
        *error = "--upscale draws at 640x480: not with --resolution or --stretch";
        return false;
    }
    if (!line.from.empty()) {
        if (!parse_number(line.from, &options->from) || options->from < 0) {
            *error = "bad time for --from: " + line.from;
            return false;
        }
        // Starting exactly at the end is refused, while --to may equal it.
        if (options->from >= kShowEnd) {
            *error = "--from " + line.from + " lies past the show's end at " + length + " s";
            return false;
        }
        // The first frame recorded must still be one the show draws.
        const std::int64_t first = options->fps.first_at(options->from);
        // Tests the frame that --from leads to, not --from itself. At 1 frame a second, --from
        // 192.5 moves on to the grid frame at 193, so a start before the show's end can still
        // select a frame that comes too late.
        if (show_cursor_time(options->fps.cursor(first)) > kShowEnd) {
            *error = "--from " + line.from + " at " + record_rate_text(options->fps) + " frames per second lies after the show's last frame";
            return false;
        }
    }
    if (!line.to.empty()) {
        // Refusing negative values keeps them free to mean "no end given", which is how movie_plan
        // reads `to`.
        if (!parse_number(line.to, &options->to) || options->to < 0) {
            *error = "bad time for --to: " + line.to;
            return false;
        }
        if (options->to > kShowEnd) {
            *error = "--to " + line.to + " lies past the show's end at " + length + " s";
            return false;
        }
        // Holds without --from too: the start is then 0, so --to 0 is refused as an empty range.
        if (options->to <= options->from) {
            *error = "--to must lie after --from";
            return false;
        }
    }
    if (have_size) {
        int w = 0, h = 0;
        // The sides are looked at only if the text parsed. They must be even because 4:2:0 video
        // stores colour at half the width and height: 1921x1080 is refused, 1920x1080 passes.
        if (!render_parse_wxh(line.size, &w, &h) || w < kSmallestSide || h < kSmallestSide || w > kLargestWidth ||
            h > kLargestHeight || w % 2 || h % 2) {
            *error = "bad size " + line.size + ": WxH, even numbers from 16x16 to 7680x4320";
            return false;
        }
        options->width = w;
        options->height = h;
    } else if (have_resolution) {
        // With --resolution alone the frame takes the size drawn at, so the picture fills it
        // without bars or scaling.
        options->width = options->render_width;
        options->height = options->render_height;
    }
    // movie_open_file reads this flag to decide whether the picture may be placed unscaled.
    options->upscale = line.upscale;
    // A movie's picture is drawn at the largest 4:3 size its frame holds,
    // unless a size to draw at or the old enlargement is asked for.
    if (options->mode == RecordMode::movie && have_size && !have_resolution && !line.upscale)
        render_largest_inside(options->width, options->height, &options->render_width, &options->render_height);
    // By now --size 1920x1080 alone has given a picture of 1440x1080. With --resolution 800x600
    // added the picture stays 800x600, and with --upscale it keeps the default size, to be
    // enlarged by the encoder.
    return true;
}

}  // namespace

const char* record_usage()
{
    // Built once, on the first call. The static string outlives the parser it came from, so the
    // returned pointer stays valid until the program ends.
    static const std::string text = [] {
        CLI::App app("", "skumring-record");
        RecordLine line;
        record_cli(app, line);
        return app.help();
    }();
    return text.c_str();
}

// True with `help` set means that the help or the version was asked for, and options->version
// tells which; nothing else in the options has been checked then. True without it means a
// complete, checked set of options. `error` is not cleared here and must arrive empty.
bool record_parse_options(int argc, const char* const* argv, RecordOptions* options, std::string* error, bool* help)
{
    *options = RecordOptions{};
    *help = false;
    CLI::App app("", "skumring-record");
    RecordLine line;
    record_cli(app, line);
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one or they would be reported as errors.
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
    // Reached only by a line that parsed normally, so --help works without an OUTPUT.
    return check_line(line, options, error);
}

std::string record_rate_text(FrameGrid rate)
{
    // A whole rate is shown without its denominator: 60/1 gives "60", while 60000/1001 is shown in
    // full. This relies on the rate being in lowest terms, as parse_rate leaves it.
    return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}
