/*
 * Makes synthetic pictures, encodes them into clips, and takes clip files apart or puts them
 * together byte by byte. A picture depends only on its size and frame number, so a test can make
 * the source again and compare it with decoded pixels by PSNR. The clip layout used throughout is
 * 8 bytes of signature, then width, height, count and fps at 4 bytes each, then records of a
 * 4-byte length and its payload. The scratch folder changes the working directory of the whole
 * process, so its lifetime has to enclose the work on the clip.
 */
#include "clip_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

std::vector<std::uint8_t> clip_test_picture(int width, int height, int frame)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // The bar moves 6 pixels a frame and wraps: at width 64, frame 10 puts it at 60, cut off at
    // the right edge, and frame 11 at 66 % 64 = 2. Width and height have to be above zero.
    int bar = (frame * 6) % width;  // on the 2×2 grid of the chroma samples
    // Division binds before the mask, so this is a sixth of the height rounded down to even: 48
    // gives 8, 32 gives 5 and then 4. Heights below 12 have no bands.
    int band = height / 6 & ~1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Multiplying before dividing keeps the integer gradient smooth. Red and green stay
            // below 190 and blue below 180, so nothing needs clamping.
            int r = 40 + 150 * x / width;
            int g = 40 + 150 * y / height;
            int b = 60 + (frame * 13) % 120;
            // The bands are tested first, so the bar never crosses them.
            if (y < band)
                r = g = b = 16;  // dark top band
            else if (y >= height - band)
                r = g = b = 235;  // bright bottom band
            else if (x >= bar && x < bar + 8)
                r = 230, g = 200, b = 40;
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(b);
        }
    }
    return rgb;
}

std::vector<std::uint8_t> clip_test_clip(int width, int height, int count, float fps, int gop_size, const char* encoder,
                                         bool trim, int max_b_frames)
{
    ClipWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.gop_size = gop_size;
    settings.encoder = encoder;
    settings.trim_sequence_headers = trim;
    settings.max_b_frames = max_b_frames;
    ClipWriter* writer = clip_writer_open(settings);
    if (!writer)
        throw std::runtime_error(std::string("clip writer refused encoder ") + encoder);
    for (int i = 0; i < count; ++i) {
        auto picture = clip_test_picture(width, height, i);
        if (!clip_writer_add_frame(writer, picture.data(), width * 3, CLIP_PIXELS_RGB24)) {
            // The writer is still open after a failed frame, so it is aborted before the throw.
            clip_writer_abort(writer);
            throw std::runtime_error("clip writer failed on a frame");
        }
    }
    std::vector<std::uint8_t> bytes;
    if (!clip_writer_finish(writer, bytes))
        throw std::runtime_error("clip writer failed to finish");
    return bytes;
}

static std::uint32_t clip_test_u32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Checked before the copy, so a cut-off file ends in an exception instead of a read past its
    // end.
    if (at + 4 > b.size())
        throw std::runtime_error("clip shorter than its frame table");
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<ClipFrameSpan> clip_test_frames(const std::vector<std::uint8_t>& file)
{
    std::vector<ClipFrameSpan> spans;
    std::uint32_t count = clip_test_u32(file, 16);
    // The first record follows the 24-byte header: 8 + 4 × 4.
    std::size_t at = 24;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = clip_test_u32(file, at);
        spans.push_back({at, length});
        // The stored length leaves out its own 4 bytes: a record at 24 with length 100 puts the
        // next one at 128.
        at += 4 + length;
    }
    return spans;
}

std::vector<ClipRecord> clip_test_records(const std::vector<std::uint8_t>& file)
{
    std::vector<ClipRecord> records;
    for (const ClipFrameSpan& span : clip_test_frames(file)) {
        // Only the length fields are bounds-checked on the way here, so the payloads have to lie
        // inside the file.
        auto begin = file.begin() + static_cast<std::ptrdiff_t>(span.offset + 4);
        records.push_back({span.length, std::vector<std::uint8_t>(begin, begin + span.length)});
    }
    return records;
}

// `value` has to point at four readable bytes, which are appended in the machine's own byte order,
// as clip_test_u32 reads them.
static void clip_test_put(std::vector<std::uint8_t>& out, const void* value)
{
    auto* b = static_cast<const std::uint8_t*>(value);
    out.insert(out.end(), b, b + 4);
}

std::vector<std::uint8_t> clip_test_build(std::int32_t width, std::int32_t height, std::int32_t count, float fps,
                                          const std::vector<ClipRecord>& records)
{
    std::vector<std::uint8_t> out = {'T', 'U', 'R', 'B', 'O', 'M', 'P', 'G'};
    clip_test_put(out, &width);
    clip_test_put(out, &height);
    // The count is written as given and not taken from `records`, so a test can make the two
    // disagree.
    clip_test_put(out, &count);
    clip_test_put(out, &fps);
    for (const ClipRecord& record : records) {
        // The length is independent of the bytes that follow; -1 is stored as 0xFFFFFFFF.
        auto length = static_cast<std::uint32_t>(record.length);
        clip_test_put(out, &length);
        out.insert(out.end(), record.bytes.begin(), record.bytes.end());
    }
    return out;
}

double clip_test_psnr(const std::vector<std::uint8_t>& rgb, const std::uint8_t* block, int width, int height)
{
    double squared = 0;
    for (int y = 0; y < height; ++y) {
        // Flips the rows: picture row 0 is compared with the last row of the block.
        const std::uint8_t* row = block + static_cast<std::size_t>(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* s = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            const std::uint8_t* d = row + x * 4;  // B, G, R, X
            for (int c = 0; c < 3; ++c) {
                double e = static_cast<double>(s[c]) - d[2 - c];
                squared += e * e;
            }
        }
    }
    double mse = squared / (static_cast<double>(width) * height * 3);
    // Equal pictures would divide by zero, so they get 99. A mean squared error of 65.025 gives 10
    // · log10(1000) = 30 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

ClipScratch::ClipScratch()
{
    // A writable array, because mkdtemp puts the chosen name into it.
    char pattern[] = "/tmp/sk_video_XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
    std::filesystem::create_directory(root + "/data");
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(root);
}

ClipScratch::~ClipScratch()
{
    std::error_code ignored;
    // Goes back before deleting the folder it stood in. The error_code overloads keep the
    // destructor from throwing.
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(root, ignored);
}

void ClipScratch::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    std::FILE* f = std::fopen((root + "/data/" + name).c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + name);
    // An empty vector may have a null data pointer, so nothing is written, but the file still
    // exists with length zero.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
