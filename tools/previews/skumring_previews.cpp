// Makes the seek bar's previews (show/previews.h): the recorder draws the
// still of every cell at its size, and they are packed into one picture.
//
//   skumring_previews --recorder PATH --data data.dat --stills DIR --output previews.png
//
// The stills are left in DIR; the picture is written beside OUTPUT and takes
// its name only when complete. Exit status: 0 done, 1 failed, 2 bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "codec/image_decode.h"
#include "codec/png_write.h"
#include "show/previews.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit status for a failure, so main can report and leave in one statement.
int fail(const std::string& why)
{
    std::fprintf(stderr, "skumring_previews: %s\n", why.c_str());
    return 1;
}

// Builds the file name under which main looks for cell k, so it must match the name the recorder
// gives that still. A time of 12 gives "12.000.png".
std::string still_name(int k)
{
    char name[32];
    std::snprintf(name, sizeof name, "%.3f.png", preview_time(k));
    return name;
}

// The recorder, headless, drawing every cell's still into `stills`.
bool record(const std::string& recorder, const std::string& data, const std::string& stills, std::string* why)
{
    std::string times;
    // Joins the cell times with commas and none in front of the first: times 0 and 1 give
    // "0.00,1.00".
    for (int k = 0; k < kPreviewCount; ++k) {
        char t[32];
        std::snprintf(t, sizeof t, "%s%.2f", k ? "," : "", preview_time(k));
        times += t;
    }
    const std::string size = std::to_string(kPreviewWidth) + "x" + std::to_string(kPreviewHeight);
    const pid_t pid = fork();
    if (pid == 0) {
        // Runs in the child alone, so the parent's environment stays as it was.
        setenv("SKUMRING_HEADLESS", "1", 1);
        setenv("SKUMRING_AUDIO", "virtual", 1);
        // execl passes the arguments without a shell, so spaces in paths need no quoting, and it
        // does not search PATH for the recorder.
        execl(recorder.c_str(), recorder.c_str(), "--frames", stills.c_str(), "--at", times.c_str(), "--resolution",
              size.c_str(), "--data", data.c_str(), "--quiet", static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 reaches the parent as a failed run.
        _exit(127);
    }
    int status = 0;
    // A failed fork is tested first, because waitpid with -1 would wait for any child. A recorder
    // ended by a signal fails WIFEXITED and counts as a failure too.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = recorder + " failed";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string recorder, data, stills, output;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::printf("skumring_previews --recorder PATH --data data.dat --stills DIR --output previews.png\n"
                        "Draws the show's still of every second at %dx%d with the recorder and packs them,\n"
                        "%d a row, into one picture (the seek bar's previews).\n",
                        kPreviewWidth, kPreviewHeight, kPreviewColumns);
            return 0;
        }
        // Picks the string that the next argument fills; an unknown option gives null. When an
        // option is repeated, the last value stays.
        std::string* value = a == "--recorder" ? &recorder
                             : a == "--data"   ? &data
                             : a == "--stills" ? &stills
                             : a == "--output" ? &output
                                               : nullptr;
        if (!value || i + 1 >= argc) {
            std::fprintf(stderr, "skumring_previews: unknown or incomplete option %s\n", a.c_str());
            return 2;
        }
        *value = argv[++i];
    }
    // An option given with an empty value is treated like a missing one.
    if (recorder.empty() || data.empty() || stills.empty() || output.empty()) {
        std::fprintf(stderr, "skumring_previews: give --recorder, --data, --stills and --output\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(stills, ec);
    std::string why;
    if (!record(recorder, data, stills, &why))
        return fail(why);

    // The cast makes the multiplication run in size_t. Places that no still covers, such as the
    // rest of a last row that is not full, keep this fill value.
    std::vector<std::uint32_t> atlas(static_cast<std::size_t>(kPreviewAtlasWidth) * kPreviewAtlasHeight, 0xFF000000u);
    for (int k = 0; k < kPreviewCount; ++k) {
        const std::string path = (fs::path(stills) / still_name(k)).string();
        std::ifstream file(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // did not open yields no bytes, which the empty test below catches.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
        DecodedImage still;
        if (bytes.empty() || !image_decode(bytes.data(), bytes.size(), still))
            return fail(path + " cannot be read");
        // The copy below takes kPreviewWidth pixels from each of kPreviewHeight rows, so a smaller
        // still would be read past its end.
        if (still.width != kPreviewWidth || still.height != kPreviewHeight)
            return fail(path + " is not " + std::to_string(kPreviewWidth) + "x" + std::to_string(kPreviewHeight));
        // Cells fill the picture row by row: with 10 columns, cell 23 would land in column 3 of
        // row 2.
        const std::size_t x0 = static_cast<std::size_t>(k % kPreviewColumns) * kPreviewWidth;
        const std::size_t y0 = static_cast<std::size_t>(k / kPreviewColumns) * kPreviewHeight;
        // Copied a row at a time, since one row of the picture spans several cells.
        for (int y = 0; y < kPreviewHeight; ++y)
            std::memcpy(&atlas[(y0 + y) * kPreviewAtlasWidth + x0],
                        &still.pixels[static_cast<std::size_t>(y) * kPreviewWidth],
                        kPreviewWidth * sizeof(std::uint32_t));
    }
    // Made in the same folder as the output, so the rename stays within one file system and
    // replaces an older picture in one step.
    const std::string partial = output + ".partial";
    if (!png_write_frame(partial.c_str(), atlas.data(), kPreviewAtlasWidth, kPreviewAtlasHeight, &why))
        return fail(why);
    fs::rename(partial, output, ec);
    if (ec)
        return fail("cannot write " + output + ": " + ec.message());
    return 0;
}
