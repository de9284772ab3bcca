// clip_tool: writes and inspects TURBOMPG clip files.
//   clip_tool encode OUT.kpg WIDTH HEIGHT FPS [GOP [QUANTISER]]  < raw RGB24 frames, top row first
//   clip_tool info FILE.kpg
// For example: ffmpeg -i in.mp4 -s 256x256 -f rawvideo -pix_fmt rgb24 - | clip_tool encode test.kpg 256 256 25
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clip/clip_writer.h"
#include "platform/command_line.h"

namespace {

// Feeds pictures from stdin to the clip writer until the input ends. The output file is opened
// only after the clip is complete, so a failed encoding leaves an existing file alone.
int clip_tool_encode(const std::string& path, const ClipWriterSettings& settings)
{
    ClipWriter* writer = clip_writer_open(settings);
    if (!writer) {
        std::fprintf(stderr, "clip_tool: cannot set up the encoder for these settings\n");
        return 1;
    }
    // One tightly packed picture of 3 bytes per pixel: 256 x 256 takes 196608 bytes.
    std::vector<unsigned char> picture(static_cast<std::size_t>(settings.width) * settings.height * 3);
    // Input that ends in the middle of a picture ends the loop, and the incomplete picture is left
    // out.
    while (std::fread(picture.data(), 1, picture.size(), stdin) == picture.size()) {
        if (!clip_writer_add_frame(writer, picture.data(), settings.width * 3, CLIP_PIXELS_RGB24)) {
            std::fprintf(stderr, "clip_tool: encoding failed\n");
            clip_writer_abort(writer);
            return 1;
        }
    }
    std::vector<unsigned char> bytes;
    // Releases the writer whether it succeeds or not, so clip_writer_abort must not follow, unlike
    // after a failed frame above.
    if (!clip_writer_finish(writer, bytes)) {
        std::fprintf(stderr, "clip_tool: no frames or encoding failed\n");
        return 1;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes before `ok` so that the file is closed even after a short write; it also
    // reports errors that only show when the buffer is emptied.
    ok = out && std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "clip_tool: %s: cannot write: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

// Reads a little-endian number, the counterpart of clip_put_u32 in the writer: 19 00 00 00 gives
// 25. The caller has to make sure that at + 3 lies inside the data.
std::uint32_t clip_tool_u32(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

int clip_tool_info(const char* path)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "clip_tool: %s: cannot open: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        b.insert(b.end(), chunk, chunk + got);
    std::fclose(in);
    // The header takes 24 bytes: the 8-byte mark, then width at 8, height at 12, frame count at 16
    // and frame rate at 20.
    if (b.size() < 24 || std::memcmp(b.data(), "TURBOMPG", 8) != 0) {
        std::fprintf(stderr, "clip_tool: %s is not a TURBOMPG clip\n", path);
        return 1;
    }
    float fps;
    std::uint32_t fps_bits = clip_tool_u32(b, 20);
    // The rate is stored as the bits of a float, so they are copied over and not converted as a
    // number.
    std::memcpy(&fps, &fps_bits, 4);
    std::uint32_t count = clip_tool_u32(b, 16);
    std::printf("%s: %u x %u, %u frames at %g fps, %zu bytes\n", path, clip_tool_u32(b, 8), clip_tool_u32(b, 12), count,
                static_cast<double>(fps), b.size());
    std::size_t at = 24;
    // Each frame is a 4-byte length followed by that many bytes. The count comes from the file, so
    // both parts are checked against its real size before they are read.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 4 > b.size()) {
            std::printf("frame %u: missing\n", i);
            return 1;
        }
        std::uint32_t length = clip_tool_u32(b, at);
        at += 4;
        // Written as a subtraction so that a huge length cannot wrap around; the check above
        // guarantees that `at` is not past the end.
        if (length > b.size() - at) {
            std::printf("frame %u: %u bytes, cut off by the end of the file\n", i, length);
            return 1;
        }
        // Start codes in the frame: 00-1F video object, 20-2F layer, B3 group, B6 plane.
        std::printf("frame %u: %u bytes, start codes", i, length);
        // Stops where fewer than four bytes of the frame remain, so a code is never pieced
        // together from two frames. The bytes 00 00 01 B6 print "B6".
        for (std::size_t k = at; k + 3 < at + length; ++k)
            if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1)
                std::printf(" %02X", b[k + 3]);
        std::printf("\n");
        at += length;
    }
    if (at != b.size())
        std::printf("%zu bytes after the last frame\n", b.size() - at);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "clip_tool");
    command_line_describe(app,
                          "usage: clip_tool encode OUT.kpg WIDTH HEIGHT FPS [GOP [QUANTISER]] < rgb24 frames\n"
                          "       clip_tool info FILE.kpg",
                          "Writes and inspects TURBOMPG clip files.");
    app.require_subcommand(1, 1);
    std::string path;
    // Optional arguments left off the command line keep the defaults set in ClipWriterSettings.
    ClipWriterSettings settings;
    CLI::App* encode = app.add_subcommand("encode", "encode raw RGB24 frames from the standard input (top row first)");
    encode->add_option("OUT", path, "the clip to write")->required();
    // The range check lets odd sizes through; 17 is turned down later by clip_writer_open.
    encode->add_option("WIDTH", settings.width, "picture width, even, 16 to 8190")
        ->required()
        ->check(CLI::Range(16, 8190));
    encode->add_option("HEIGHT", settings.height, "picture height, even, 16 to 8190")
        ->required()
        ->check(CLI::Range(16, 8190));
    encode->add_option("FPS", settings.fps, "frames per second")->required()->check(CLI::Range(0.1f, 1000.0f));
    encode->add_option("GOP", settings.gop_size, "frames from one key frame to the next (default 25)")
        ->check(CLI::Range(1, 100000));
    encode->add_option("QUANTISER", settings.quantiser, "fixed quantiser, 2 (best) to 31 (default 3)")
        ->check(CLI::Range(2, 31));
    CLI::App* info = app.add_subcommand("info", "describe a clip and its frames");
    info->add_option("FILE", path, "the clip")->required();
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;
    return encode->parsed() ? clip_tool_encode(path, settings) : clip_tool_info(path.c_str());
}
