// The recorder as a person runs it: command lines good and bad, what each
// leaves behind, movies of another shape, and interrupted recordings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mini_content.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every name in a folder (temporary files included).
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The size of the largest file in `dir` whose name starts with `stem`.
std::uintmax_t largest_file(const std::string& dir, const std::string& stem)
{
    std::uintmax_t most = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(stem, 0) == 0)
            most = std::max(most, e.file_size(ec));
    return most;
}

// Runs the recorder in `dir`; with `signals`, sends each signal after its
// delay in seconds, counted from the moment `started` first holds (from the
// start without it).
ProgramRun record(const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::pair<int, double>>& signals = {}, int timeout_seconds = 300,
                  const std::function<bool()>& started = nullptr)
{
    ProgramOptions options;
    options.timeout_seconds = timeout_seconds;
    options.signals = signals;
    options.started = started;
    return run_program(build_program("skumring-record"), args, dir, options);
}

// What libavformat reads from a movie: its streams, their length and shape.
struct MovieFacts {
    bool opened = false;
    double duration = 0;  // seconds of the video stream
    int video_frames = 0;
    int width = 0, height = 0;
    AVRational sample_aspect{0, 1};
    bool has_sound = false;
    std::vector<std::uint8_t> first_luma;  // the first picture's Y plane, width × height
};

MovieFacts movie_facts(const std::string& path)
{
    MovieFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return facts;
    facts.opened = true;
    avformat_find_stream_info(format, nullptr);
    int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    facts.has_sound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (video < 0) {
        avformat_close_input(&format);
        return facts;
    }
    AVStream* stream = format->streams[video];
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.sample_aspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
    if (stream->duration > 0)
        facts.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration > 0)
        facts.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, stream->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            if (facts.first_luma.empty()) {
                for (int y = 0; y < frame->height; ++y)
                    facts.first_luma.insert(facts.first_luma.end(), frame->data[0] + y * frame->linesize[0],
                                            frame->data[0] + y * frame->linesize[0] + frame->width);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            ++facts.video_frames;
            if (avcodec_send_packet(c, packet) >= 0)
                take();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    return facts;
}

// Brightest luma in a rectangle of the first picture.
int brightest(const MovieFacts& f, int x0, int y0, int x1, int y1)
{
    int most = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            most = std::max(most, static_cast<int>(f.first_luma[static_cast<std::size_t>(y) * f.width + x]));
    return most;
}

// A folder with the miniature show's data.dat.
class RecorderCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new std::string(fresh_directory("skumring-record-cli"));
        archive = new Bytes(mini_archive(mini_content()));
        ASSERT_TRUE(write_bytes(*dir + "/data.dat", *archive));
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(*dir, ec);
        delete dir;
        delete archive;
        dir = nullptr;
        archive = nullptr;
    }
    // A fresh folder below the shared one.
    static std::string folder(const std::string& name)
    {
        std::string path = *dir + "/" + name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }
    static std::string* dir;
    static Bytes* archive;
};

std::string* RecorderCommandLine::dir = nullptr;
Bytes* RecorderCommandLine::archive = nullptr;

struct LineCase {
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // in stderr ("" for none expected)
};

// Bad command lines end at once with exit status 2 and one line, before
// anything is loaded or written: the folder is as it was.
TEST_F(RecorderCommandLine, BadLinesEndAtOnceAndWriteNothing)
{
    const LineCase cases[] = {
        {{}, 2, "give exactly one of OUTPUT"},
        {{"data.dat"}, 2, "must end in .mp4, .mkv or .mov"},
        {{"out.avi"}, 2, "must end in .mp4, .mkv or .mov"},
        {{"a.mp4", "b.mp4"}, 2, "unexpected argument b.mp4"},
        {{"out.mp4", "--bogus"}, 2, "unknown option --bogus"},
        {{"out.mp4", "--fps"}, 2, "--fps"},
        {{"out.mp4", "--fps", "0"}, 2, "bad frame rate 0"},
        {{"out.mp4", "--fps", "1001"}, 2, "bad frame rate 1001"},
        {{"out.mp4", "--from", "500"}, 2, "--from 500 lies past the show's end at 193 s"},
        {{"out.mp4", "--from", "193"}, 2, "lies past the show's end"},
        {{"out.mp4", "--to", "194"}, 2, "--to 194 lies past the show's end"},
        {{"out.mp4", "--from", "nan"}, 2, "bad time for --from: nan"},
        {{"out.mp4", "--from", "-1"}, 2, "bad time for --from: -1"},
        {{"out.mp4", "--from", "10", "--to", "5"}, 2, "--to must lie after --from"},
        {{"out.mp4", "--size", "1280x721"}, 2, "bad size 1280x721"},
        {{"out.mp4", "--size", "8x8"}, 2, "bad size 8x8"},
        {{"--frames", "f", "--at", "9999"}, 2, "frame time 9999 lies past the show's end"},
        {{"--frames", "f", "--at", "0.01"}, 2, "lies before the first frame"},
        {{"--frames", "f", "--at", "1,,2"}, 2, "bad list of times"},
        {{"--frames", "f"}, 2, "--frames and --at go together"},
        {{"--bench", "--size", "320x240"}, 2, "belong to a movie recording"},
        {{"--bench", "--stretch"}, 2, "belong to a movie recording"},
        {{"out.mp4", "--bench"}, 2, "give exactly one of OUTPUT"},
        {{"out.mp4", "--fill"}, 2, "--fill belongs to --bench"},
        {{"out.mp4", "--resolution", "1280x720"}, 2, "bad --resolution 1280x720: W x H of the show's 4:3 shape"},
        {{"--frames", "f", "--at", "1", "--resolution", "641x481"}, 2, "bad --resolution 641x481"},
        {{"--bench", "--resolution", "99999x74999"}, 2, "bad --resolution 99999x74999"},
        {{"--bench", "--resolution", "native"}, 2, "bad --resolution native: the recorder draws at a size given"},
        {{"--bench", "--anisotropy", "0"}, 2, "bad --anisotropy 0"},
        {{"--bench", "--msaa", "3"}, 2, "bad --msaa 3"},
        {{"out.mp4", "--preset", "best"}, 2, "bad preset best: web or archive"},
        {{"--frames", "f", "--at", "1", "--preset", "web"}, 2, "belong to a movie recording"},
        {{"out.mp4", "--fps", "29.97"}, 2, "bad frame rate 29.97"},
        {{"out.mp4", "--fps", "60000/0"}, 2, "bad frame rate 60000/0"},
        {{"out.mp4", "--fps", "2000/1"}, 2, "bad frame rate 2000/1"},
        {{"out.mp4", "--upscale"}, 2, "--upscale goes with --size"},
    };
    const std::string here = folder("bad-lines");
    ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));
    const std::vector<std::string> before = names_in(here);
    for (const LineCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = record(c.args, here);
        EXPECT_EQ(run.exit_code, c.exit_code) << line << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << line << run.err;
        EXPECT_NE(run.err.find("Run 'skumring-record --help'"), std::string::npos) << line << run.err;
        EXPECT_TRUE(run.out.empty()) << line;
        // One line and the hint: the show was never started.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << line << run.err;
        EXPECT_EQ(names_in(here), before) << line;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0) << line;
    }
    EXPECT_TRUE(read_file(here + "/data.dat") == *archive);

    ProgramRun help = record({"--help"}, here);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: skumring-record", 0), 0u) << help.out;
    for (const char* option :
         {"--fps", "--from", "--to", "--size", "--stretch", "--frames", "--at", "--bench", "--fill", "--data",
          "--quiet", "130", "--resolution", "--msaa", "--preset", "--upscale", "60000/1001", "--anisotropy"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.err.empty());
}

// A movie named after a file the show reads, by a link or a second name,
// is refused: the data archive stays whole.
TEST_F(RecorderCommandLine, TheDataArchiveIsNeverTheOutput)
{
    const std::string here = folder("inputs");
    ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));
    fs::create_symlink("data.dat", here + "/link.mp4");
    fs::create_hard_link(here + "/data.dat", here + "/second.mkv");
    fs::create_directories(here + "/data");
    ASSERT_TRUE(write_bytes(here + "/data/music.mov", {1, 2, 3}));
    for (const char* name : {"link.mp4", "second.mkv", "data/music.mov"}) {
        ProgramRun run = record({name, "--to", "0.2"}, here);
        EXPECT_EQ(run.exit_code, 2) << name << run.err;
        EXPECT_NE(run.err.find("a file the show reads"), std::string::npos) << name << run.err;
    }
    ProgramRun raw = record({"ok.mp4", "--to", "0.2", "--raw", "data.dat"}, here);
    EXPECT_EQ(raw.exit_code, 2) << raw.err;
    EXPECT_TRUE(read_file(here + "/data.dat") == *archive);
    EXPECT_TRUE(read_file(here + "/data/music.mov") == Bytes({1, 2, 3}));
    EXPECT_EQ(names_in(here), std::vector<std::string>({"data", "data.dat", "link.mp4", "second.mkv"}));
}

// A good recording is written whole, silently with --quiet; a failed one
// leaves nothing behind, not even its temporary file.
TEST_F(RecorderCommandLine, OutputAppearsOnlyWhenComplete)
{
    const std::string here = folder("complete");
    ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));

    ProgramRun quiet = record({"quiet.mp4", "--to", "0.3", "--fps", "20", "--quiet"}, here);
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    MovieFacts facts = movie_facts(here + "/quiet.mp4");
    EXPECT_TRUE(facts.opened);
    EXPECT_EQ(facts.video_frames, 6);
    EXPECT_TRUE(facts.has_sound);

    ProgramRun told = record({"told.mkv", "--to", "0.3", "--fps", "20"}, here);
    EXPECT_EQ(told.exit_code, 0) << told.err;
    EXPECT_NE(told.err.find("6 frames at 20 fps (0.300 s) written to " + here + "/told.mkv"), std::string::npos)
        << told.err;
    EXPECT_EQ(movie_facts(here + "/told.mkv").video_frames, 6);

    // Over an older movie of the same name: replaced only by a whole one.
    ProgramRun again = record({"quiet.mp4", "--to", "0.2", "--fps", "20", "--quiet"}, here);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(movie_facts(here + "/quiet.mp4").video_frames, 4);
    EXPECT_EQ(names_in(here), std::vector<std::string>({"data.dat", "quiet.mp4", "told.mkv"}));

    // Damaged content: the show gives up; nothing is left, and with --quiet
    // the reason is still told.
    const std::string damaged = folder("complete-damaged");
    ASSERT_TRUE(write_bytes(damaged + "/data.dat", Bytes(100, 0x5A)));
    ProgramRun failed = record({"failed.mp4", "--quiet"}, damaged);
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    EXPECT_NE(failed.err.find("failed to load music-file"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("ziruzovararorod.ogg is missing from ./data.dat"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("nothing was written"), std::string::npos) << failed.err;
    EXPECT_EQ(names_in(damaged), std::vector<std::string>({"data.dat"}));

    // Content named with --data that is not there: a bad command line.
    ProgramRun missing = record({"failed.mp4", "--data", "nowhere"}, damaged);
    EXPECT_EQ(missing.exit_code, 2) << missing.err;
    EXPECT_NE(missing.err.find("--data nowhere: No such file or directory"), std::string::npos) << missing.err;
    EXPECT_EQ(names_in(damaged), std::vector<std::string>({"data.dat"}));

    // A folder that cannot hold the movie: said before anything is loaded.
    ProgramRun nowhere = record({"missing/out.mp4"}, here);
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
    EXPECT_EQ(names_in(here), std::vector<std::string>({"data.dat", "quiet.mp4", "told.mkv"}));
}

// --size keeps the 4:3 picture (black bars), pixels are square and say so;
// --stretch fills the frame.
TEST_F(RecorderCommandLine, OtherSizesKeepThePicturesShape)
{
    const std::string here = folder("sizes");
    ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));
    struct SizeCase {
        const char* name;
        std::vector<std::string> size;
        int width, height;
        int bar_x, bar_y;  // size of the black bars (left/right, top/bottom)
    };
    const SizeCase cases[] = {
        {"wide.mp4", {"--size", "320x180"}, 320, 180, 40, 0},
        {"tall.mkv", {"--size", "240x320"}, 240, 320, 0, 70},
        {"stretched.mp4", {"--size", "320x180", "--stretch"}, 320, 180, 0, 0},
    };
    for (const SizeCase& c : cases) {
        std::vector<std::string> args = {c.name, "--from", "1", "--to", "1.1", "--fps", "10", "--quiet"};
        args.insert(args.end(), c.size.begin(), c.size.end());
        ProgramRun run = record(args, here);
        ASSERT_EQ(run.exit_code, 0) << c.name << run.err;
        MovieFacts f = movie_facts(here + "/" + c.name);
        ASSERT_EQ(f.width, c.width) << c.name;
        ASSERT_EQ(f.height, c.height) << c.name;
        EXPECT_EQ(f.sample_aspect.num, 1) << c.name;
        EXPECT_EQ(f.sample_aspect.den, 1) << c.name;
        ASSERT_EQ(f.first_luma.size(), static_cast<std::size_t>(c.width) * c.height);
        // At 1 s the miniature show fills the picture with colour: light at
        // every edge of it, video black (16) in the bars.
        const int x0 = c.bar_x, y0 = c.bar_y, x1 = c.width - c.bar_x, y1 = c.height - c.bar_y;
        EXPECT_GT(brightest(f, x0, y0, x0 + 4, y1), 40) << c.name << " left edge of the picture";
        EXPECT_GT(brightest(f, x1 - 4, y0, x1, y1), 40) << c.name << " right edge of the picture";
        EXPECT_GT(brightest(f, x0, y0, x1, y0 + 4), 40) << c.name << " top edge of the picture";
        EXPECT_GT(brightest(f, x0, y1 - 4, x1, y1), 40) << c.name << " bottom edge of the picture";
        // The bars, but for a block's width next to the picture (the codec's ringing).
        if (c.bar_x > 0) {
            EXPECT_LE(brightest(f, 0, 0, c.bar_x - 8, c.height), 20) << c.name;
            EXPECT_LE(brightest(f, x1 + 8, 0, c.width, c.height), 20) << c.name;
        }
        if (c.bar_y > 0) {
            EXPECT_LE(brightest(f, 0, 0, c.width, c.bar_y - 8), 20) << c.name;
            EXPECT_LE(brightest(f, 0, y1 + 8, c.width, c.height), 20) << c.name;
        }
    }
}

// Interrupted: what was recorded is finished, plays, and takes its name;
// the run says so and ends with 130. A second interrupt leaves nothing.
TEST_F(RecorderCommandLine, InterruptedRecordingsAreFinished)
{
    // Interrupts come once the movie has grown: frames are being written.
    auto recording = [](const std::string& here) { return [here] { return largest_file(here, ".cut.part") > 2000; }; };
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string here = folder("interrupted");
        ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));
        ProgramRun run = record({"cut.mp4", "--fps", "20"}, here, {{signal, 0.0}}, 300, recording(here));
        ASSERT_EQ(run.exit_code, 130) << run.err;
        EXPECT_NE(run.err.find("interrupted after "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("written to " + here + "/cut.mp4"), std::string::npos) << run.err;
        EXPECT_EQ(names_in(here), std::vector<std::string>({"cut.mp4", "data.dat"}));
        MovieFacts f = movie_facts(here + "/cut.mp4");
        ASSERT_TRUE(f.opened);
        EXPECT_TRUE(f.has_sound);
        EXPECT_GT(f.video_frames, 0);
        EXPECT_LT(f.video_frames, 193 * 20);
        EXPECT_NEAR(f.duration, f.video_frames / 20.0, 1e-6);
    }
    const std::string here = folder("interrupted-twice");
    ASSERT_TRUE(write_bytes(here + "/data.dat", *archive));
    // Two interrupts one right after the other: stopped, both are sent, and
    // both wait for it to go on.
    ProgramRun twice = record({"cut.mp4", "--fps", "20"}, here,
                              {{SIGSTOP, 0.0}, {SIGINT, 0.0}, {SIGTERM, 0.0}, {SIGCONT, 0.0}}, 300, recording(here));
    EXPECT_EQ(twice.exit_code, 130) << twice.err;
    EXPECT_EQ(names_in(here), std::vector<std::string>({"data.dat"}));
}

}  // namespace
