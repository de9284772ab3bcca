/*
 * Streams a frame to disk through libpng one row at a time, so just one packed RGB row is held
 * besides the caller's pixels. An error inside libpng reaches png_error_exit, which jumps back to
 * the setjmp in png_write_frame with the system's reason kept in png_errno. That branch and the
 * later flush and close checks remove the partial file and report through png_fail.
 */
#include "codec/png_write.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool png_fail(std::string* error, const char* path, const char* what, int code)
{
    if (error)
        *error = std::string(path) + ": " + what + (code ? std::string(": ") + std::strerror(code) : "");
    return false;
}

// libpng reports a write error through its error function; the reason is the
// system's, if it gave one.
int png_errno = 0;

void png_error_exit(png_structp png, png_const_charp)
{
    png_errno = errno;
    png_longjmp(png, 1);
}

}  // namespace

bool png_write_frame(const char* path, const std::uint32_t* pixels, int width, int height, std::string* error,
                     bool fresh)
{
    // The x mode makes fopen refuse an existing file in one step, with no gap between a test and
    // the creation.
    std::FILE* file = std::fopen(path, fresh ? "wbx" : "wb");
    if (!file) {
        const int code = errno;
        png_fail(error, path, code == EEXIST ? "is there already" : "cannot write", code == EEXIST ? 0 : code);
        // Building the message may change errno, so the saved code is put back for a caller that
        // tests for EEXIST.
        errno = code;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_exit, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        std::remove(path);
        return png_fail(error, path, "out of memory", 0);
    }
    // Constructed before setjmp, so a jump back stays within its lifetime and it is still
    // destroyed on return.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    png_errno = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path);
        return png_fail(error, path, "cannot write", png_errno);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* line = pixels + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // The top byte, alpha, is dropped: 0x80FF2010 is stored as FF 20 10.
            row[x * 3 + 0] = static_cast<png_byte>(line[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(line[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(line[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Output is buffered, so a full disk may show only at this flush. Clearing errno keeps an
    // older code out of the message.
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file)) {
        int code = errno;
        std::fclose(file);
        std::remove(path);
        return png_fail(error, path, "cannot write", code);
    }
    if (std::fclose(file) != 0) {
        int code = errno;
        std::remove(path);
        return png_fail(error, path, "cannot write", code);
    }
    return true;
}
