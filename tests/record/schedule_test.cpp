/*
 * Checks the arithmetic and the option parsing that plan a recording, by feeding tables of inputs
 * to them and comparing with results worked out by hand. A FrameGrid turns a frame number into a
 * cursor, a position in the music counted in sound frames of 1/44100 s; show_cursor_time turns a
 * cursor into the time a picture is drawn at, and record_next_frame walks from cursor to cursor,
 * merging stills into the grid. The parser tests cover which command lines are accepted and what
 * ends up in RecordOptions. The tests share no state, but the later parser checks reuse one
 * RecordOptions, so a parse has to start from the defaults.
 */
#include <gtest/gtest.h>

#include "record/record.h"
#include "shell/render_request.h"
#include "show/clock.h"
#include "show/show.h"

namespace {

// cursor(n) is n × 44100 × den / num, to the nearest whole number with halves going up. At
// 60000/1001 frame 1 is 735.735, so 736, and frame 2 is 1471.47, so 1471: the rounding is done
// once per frame number, since adding rounded steps would give 1472.
TEST(RecordSchedule, GridCursorsAreWholeSoundFramesRoundedToTheNearest)
{
    struct Case {
        std::int64_t n;
        FrameGrid fps;
        std::int64_t cursor;
    };
    const Case cases[] = {
        {0, {60, 1}, 0},
        {1, {60, 1}, 735},
        {60, {60, 1}, 44100},
        {11578, {60, 1}, 8509830},
        {1, {24, 1}, 1838},  // 1837.5 rounds up
        {2, {24, 1}, 3675},
        {1, {7, 1}, 6300},
        {3, {1000, 1}, 132},  // 132.3
        {3, {120, 1}, 1103},  // 1102.5
        // A fraction is never rounded to a whole rate: 735.735 sound frames a
        // frame, exactly 44144100 after 60000 frames (1001 s), no drift.
        {1, {60000, 1001}, 736},
        {2, {60000, 1001}, 1471},
        {60000, {60000, 1001}, 44144100},
        {11568, {60000, 1001}, 8510982},  // 8510982.48
        {1, {30000, 1001}, 1471},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fps.cursor(c.n), c.cursor) << c.n << " at " << c.fps.num << "/" << c.fps.den;

    // A movie of L seconds has round(L × fps) frames from the first grid
    // frame at or after its start.
    EXPECT_EQ((FrameGrid{20, 1}.first_at(0.5)), 10);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((FrameGrid{60000, 1001}.first_at(100)), 5995);  // 5994.006
    // 1.001 s is exactly 60 frames at this rate, but 1.001 has no exact binary form, so a plain
    // ceiling of the product could land on 61.
    EXPECT_EQ((FrameGrid{60000, 1001}.first_at(1.001)), 60);
    EXPECT_EQ((FrameGrid{60000, 1001}.count(0, 20)), 1199);  // 1198.8
    // Also 20 s long, so the same count: it follows from the length and not from where the first
    // frame falls on the grid.
    EXPECT_EQ((FrameGrid{60000, 1001}.count(10, 30)), 1199);
    EXPECT_EQ((FrameGrid{120, 1}.count(0, 1.5)), 180);
    EXPECT_EQ((FrameGrid{10, 1}.count(0, 0.1)), 1);
}

TEST(RecordSchedule, FrameTimeFollowsTheMainLoopArithmetic)
{
    // Music time in single precision plus 0.05: frame 0 is drawn at 0.05,
    // the grid frame of 6 s music at 6.05.
    EXPECT_EQ(show_cursor_time(0), 0.05f);
    // Compared without tolerance: the sum has to be made in single precision, as on the right-hand
    // side, or the last bit may differ.
    EXPECT_EQ(show_cursor_time(264600), 6.0f + 0.05f);
    // The way back: (6.05 - 0.05) × 44100 is 264600.
    EXPECT_EQ(show_cursor_for_time(6.05), 264600);
    EXPECT_EQ(show_cursor_for_time(0.05), 0);
    // The last frame of a 60 fps show: the first one past 193 s.
    EXPECT_FALSE(show_cursor_time(FrameGrid{60, 1}.cursor(11577)) > 193.0f);
    // Frame 11577 is at 192.95 s of music and drawn at 193.0, which is not yet past the end; frame
    // 11578 is at about 192.967 s and drawn at 193.017.
    EXPECT_TRUE(show_cursor_time(FrameGrid{60, 1}.cursor(11578)) > 193.0f);
    // The clock reaches a cursor at the first nanosecond that counts it whole.
    for (std::int64_t cursor : {0LL, 1LL, 735LL, 44100LL, 8509830LL}) {
        // For cursor 1 the exact time is 22675.7 ns, so the answer is 22676: times 44100 that is
        // just over a thousand million and divides to 1, while 22675 still divides to 0. Rounding
        // down would leave the clock one sound frame short.
        std::int64_t ns = record_cursor_nanoseconds(cursor);
        EXPECT_EQ((static_cast<__int128>(ns) * 44100) / 1000000000, cursor);
        // For cursor 0 the nanosecond before is -1, and integer division cuts towards zero, so the
        // result is 0 and not -1.
        EXPECT_EQ((static_cast<__int128>(ns - 1) * 44100) / 1000000000, cursor > 0 ? cursor - 1 : 0);
    }
}

TEST(RecordSchedule, StillsBetweenGridFramesAreExtraFramesAndTheGridGoesOn)
{
    const FrameGrid fps = {10, 1};  // grid cursors 0, 4410, 8820, 13230, ...
    // In rising order. The first and last fall on grid frames 1 and 3, the two between them on
    // none, and 6000 and 6001 are a single sound frame apart.
    const std::vector<std::int64_t> stills = {4410, 6000, 6001, 13230};
    struct Step {
        // grid is -1 for a picture off the grid, and still is -1 for one that isn't among the
        // stills. A still on a grid frame has both numbers and takes one step, not two.
        std::int64_t cursor, grid;
        int still;
    };
    const Step expected[] = {
        {4410, 1, 0}, {6000, -1, 1}, {6001, -1, 2}, {8820, 2, -1}, {13230, 3, 3}, {17640, 4, -1},
    };
    // Stands for the frame drawn last, so the first step has to return something later than cursor
    // 0.
    RecordFrame frame;
    frame.cursor = 0;
    frame.grid = 0;
    for (const Step& step : expected) {
        // The result goes back in as the next starting point. After 6001 the grid number passed in
        // is -1, so the step to grid frame 2 can't be had by adding one to it; it follows from the
        // cursor, as 8820 is the next multiple of 4410.
        frame = record_next_frame(frame, stills, fps);
        EXPECT_EQ(frame.cursor, step.cursor);
        EXPECT_EQ(frame.grid, step.grid) << step.cursor;
        EXPECT_EQ(frame.still, step.still) << step.cursor;
    }
}

TEST(RecordSchedule, SectionsFollowTheCueRanges)
{
    // Several pairs sit on the edges of ranges: 39 still belongs to the opening and 40 no longer
    // does, and 68 and 69 lie on two sides of a change.
    const std::pair<int, const char*> cases[] = {
        {0, "opening"},           {39, "opening"},
        {40, "inni_abstrakt"},    {68, "startblob"},
        {69, "korridor"},         {91, "swarms"},
        {96, "screen room"},      {97, "tunnel"},
        {103, "metaball finale"}, {104, "korridor backwards"},
        {105, "fysikkfjall"},     {106, "end"},
    };
    for (const auto& [cue, name] : cases)
        EXPECT_STREQ(show_section(cue).name, name) << cue;
}

struct OptionCase {
    // The words after the program's name, which the loop puts in front.
    std::vector<const char*> args;
    bool ok;
    // Compared for accepted lines only; in a rejected row it has no effect.
    RecordMode mode;
};

TEST(RecordOptions, CommandLines)
{
    // Some rejections follow from the frame grid. --from 192.96 at 60 frames a second is 11577.6,
    // so the first frame would be 11578, drawn past 193 s, and no frame is left; 192.5 at 1 frame
    // a second leads to frame 193, drawn at 193.05. For --resolution, 1280x720 isn't 4:3 and
    // 644x483 has an odd side, while 120x90 and 7688x5766 are 4:3 with even sides or small ones
    // and are refused all the same.
    const OptionCase cases[] = {
        {{"out.mp4"}, true, RecordMode::movie},
        {{"out.mp4", "--fps", "30", "--from", "10", "--to", "12.5", "--size", "320x240"}, true, RecordMode::movie},
        {{"--frames", "dir", "--at", "6.05,7,8.125"}, true, RecordMode::frames},
        {{"--bench"}, true, RecordMode::bench},
        {{"--bench", "--fps", "30"}, true, RecordMode::bench},
        {{}, false, RecordMode::movie},
        {{"a.mp4", "b.mp4"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "0"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "2.5"}, false, RecordMode::movie},
        {{"out.mp4", "--fps"}, false, RecordMode::movie},
        {{"out.mp4", "--size", "641x480"}, false, RecordMode::movie},
        {{"out.mp4", "--size", "640x480x"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "5", "--to", "4"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "-1"}, false, RecordMode::movie},
        {{"--frames", "dir"}, false, RecordMode::movie},
        {{"--frames", "dir", "--at", "1,,2"}, false, RecordMode::movie},
        {{"--frames", "dir", "--at", "0.04"}, false, RecordMode::movie},
        {{"--frames", "dir", "--at", "1", "--from", "3"}, false, RecordMode::movie},
        {{"--bench", "out.mp4"}, false, RecordMode::movie},
        {{"out.mp4", "--what"}, false, RecordMode::movie},
        // Names of movies only; times within the show's 193 s.
        {{"out.MKV"}, true, RecordMode::movie},
        {{"out.mov", "--size", "1280x720", "--stretch", "--quiet"}, true, RecordMode::movie},
        {{"data.dat"}, false, RecordMode::movie},
        {{"out"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "193"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "192.5", "--to", "193"}, true, RecordMode::movie},
        // The last frame of a 60 fps show is drawn at 192.95 + 0.05.
        {{"out.mp4", "--from", "192.95"}, true, RecordMode::movie},
        {{"out.mp4", "--from", "192.96"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "192.5", "--fps", "1"}, false, RecordMode::movie},
        {{"out.mp4", "--to", "193.5"}, false, RecordMode::movie},
        {{"out.mp4", "--from", "inf"}, false, RecordMode::movie},
        {{"--frames", "dir", "--at", "6,193.01"}, false, RecordMode::movie},
        {{"--frames", "dir", "--at", "193"}, true, RecordMode::frames},
        {{"--frames", "dir", "--at", "1", "--stretch"}, false, RecordMode::movie},
        // Frame rates: whole numbers and fractions from 1 to 1000.
        {{"out.mp4", "--fps", "120"}, true, RecordMode::movie},
        {{"out.mp4", "--fps", "60000/1001"}, true, RecordMode::movie},
        {{"out.mp4", "--fps", "1000/1"}, true, RecordMode::movie},
        {{"out.mp4", "--fps", "1001/1"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "1/2"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "1/0"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "60/"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "-60"}, false, RecordMode::movie},
        {{"out.mp4", "--fps", "60000/1001/2"}, false, RecordMode::movie},
        // Sizes drawn at, anti-aliasing, presets.
        {{"out.mp4", "--resolution", "1280x960"}, true, RecordMode::movie},
        {{"--frames", "dir", "--at", "1", "--resolution", "2880x2160", "--msaa", "4"}, true, RecordMode::frames},
        {{"--bench", "--resolution", "160x120"}, true, RecordMode::bench},
        {{"out.mp4", "--resolution", "1280x720"}, false, RecordMode::movie},
        {{"out.mp4", "--resolution", "644x483"}, false, RecordMode::movie},
        {{"out.mp4", "--resolution", "120x90"}, false, RecordMode::movie},
        {{"out.mp4", "--resolution", "7688x5766"}, false, RecordMode::movie},
        {{"out.mp4", "--resolution", "native"}, false, RecordMode::movie},
        {{"out.mp4", "--resolution", "auto"}, false, RecordMode::movie},
        {{"out.mp4", "--msaa", "3"}, false, RecordMode::movie},
        {{"--bench", "--anisotropy", "16", "--msaa", "16"}, true, RecordMode::bench},
        {{"--bench", "--anisotropy", "17"}, false, RecordMode::bench},
        {{"out.mp4", "--preset", "web"}, true, RecordMode::movie},
        {{"out.mkv", "--preset", "archive"}, true, RecordMode::movie},
        {{"out.mp4", "--preset", "fast"}, false, RecordMode::movie},
        {{"--bench", "--preset", "web"}, false, RecordMode::movie},
        {{"out.mp4", "--upscale"}, false, RecordMode::movie},
        {{"out.mp4", "--size", "1280x720", "--upscale", "--resolution", "960x720"}, false, RecordMode::movie},
        {{"out.mp4", "--size", "1280x720", "--upscale"}, true, RecordMode::movie},
    };
    for (const OptionCase& c : cases) {
        std::vector<const char*> argv = {"skumring-record"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // New for each row, so nothing from an earlier command line can decide this one.
        RecordOptions options;
        std::string error;
        bool help = false;
        bool ok = record_parse_options(static_cast<int>(argv.size()), argv.data(), &options, &error, &help);
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        EXPECT_EQ(ok, c.ok) << line << error;
        if (ok && c.ok) {
            EXPECT_EQ(options.mode, c.mode) << line;
        }
        // A refusal has to come with a message.
        if (!ok) {
            EXPECT_FALSE(error.empty()) << line;
        }
    }
    RecordOptions options;
    std::string error;
    bool help = false;
    const char* argv[] = {"skumring-record", "m.mp4",  "--fps", "30", "--from", "10", "--to", "12.5",
                          "--size",          "320x240"};
    // The count is passed by hand and must match the array: the program's name and nine words.
    ASSERT_TRUE(record_parse_options(10, argv, &options, &error, &help));
    EXPECT_EQ(options.fps.num, 30);
    EXPECT_EQ(options.fps.den, 1);
    EXPECT_EQ(options.from, 10.0);
    EXPECT_EQ(options.to, 12.5);
    EXPECT_EQ(options.width, 320);
    EXPECT_EQ(options.height, 240);
    EXPECT_EQ(options.output, "m.mp4");
    EXPECT_FALSE(options.stretch);
    EXPECT_FALSE(options.quiet);
    EXPECT_TRUE(options.progress);

    const char* quiet[] = {"skumring-record", "m.mkv", "--size", "1280x720", "--stretch", "--quiet"};
    ASSERT_TRUE(record_parse_options(6, quiet, &options, &error, &help));
    EXPECT_TRUE(options.stretch);
    EXPECT_TRUE(options.quiet);
    // --quiet also turns progress off, which the parse above left on by default.
    EXPECT_FALSE(options.progress);

    // The picture is drawn at the size asked for, else at the largest 4:3
    // size (even sides) inside the frame, else (--upscale) at 640 × 480.
    struct SizeCase {
        std::vector<const char*> args;
        int width, height, render_width, render_height;
    };
    // 1080 lines allow a 4:3 width of 1440. For 644x484 the full width would need 483 lines, an
    // odd number, so the size drops to 640x480. For 64x48 the picture is drawn larger than the
    // frame, at 160x120. --resolution without --size sets the frame as well, and --stretch leaves
    // the drawn size alone.
    const SizeCase sizes[] = {
        {{"m.mp4"}, 640, 480, 640, 480},
        {{"m.mp4", "--size", "1920x1080"}, 1920, 1080, 1440, 1080},
        {{"m.mp4", "--size", "1920x1080", "--stretch"}, 1920, 1080, 1440, 1080},
        {{"m.mp4", "--size", "1920x1080", "--upscale"}, 1920, 1080, 640, 480},
        {{"m.mp4", "--size", "644x484"}, 644, 484, 640, 480},
        {{"m.mp4", "--size", "320x180"}, 320, 180, 240, 180},
        {{"m.mp4", "--size", "64x48"}, 64, 48, 160, 120},
        {{"m.mp4", "--resolution", "2880x2160"}, 2880, 2160, 2880, 2160},
        {{"m.mp4", "--resolution", "1280x960", "--size", "1920x1080"}, 1920, 1080, 1280, 960},
        {{"--bench", "--resolution", "1280x960"}, 1280, 960, 1280, 960},
    };
    for (const SizeCase& c : sizes) {
        std::vector<const char*> line = {"skumring-record"};
        line.insert(line.end(), c.args.begin(), c.args.end());
        // options still holds the row before, and ahead of the first row 1280x720 from the --quiet
        // line; the plain m.mp4 row gets 640x480 only if the parser resets the sizes.
        ASSERT_TRUE(record_parse_options(static_cast<int>(line.size()), line.data(), &options, &error, &help)) << error;
        EXPECT_EQ(options.width, c.width) << c.args.back();
        EXPECT_EQ(options.height, c.height) << c.args.back();
        EXPECT_EQ(options.render_width, c.render_width) << c.args.back();
        EXPECT_EQ(options.render_height, c.render_height) << c.args.back();
    }
    const char* rate[] = {"skumring-record", "--bench", "--fps", "120/2"};
    ASSERT_TRUE(record_parse_options(4, rate, &options, &error, &help));
    // The fraction is reduced: 120/2 is stored as 60/1.
    EXPECT_EQ(options.fps.num, 60);
    EXPECT_EQ(options.fps.den, 1);

    const char* asks[] = {"skumring-record", "--help"};
    // Asking for help counts as success although no output is named, so a caller has to look at
    // help before using the options.
    ASSERT_TRUE(record_parse_options(2, asks, &options, &error, &help));
    EXPECT_TRUE(help);
    // rfind with position 0 can match at the start alone, so this checks that the text begins with
    // these words.
    EXPECT_EQ(std::string(record_usage()).rfind("usage: skumring-record", 0), 0u);
    // The player's words for the options both have.
    for (const char* words : {kRenderSizeHelp, kRenderSamplesHelp, kRenderAnisotropyHelp})
        EXPECT_NE(std::string(record_usage()).find(words), std::string::npos) << words;
}

}  // namespace
