/*
 * Writes one frame as an 8-bit RGB PNG, converting a row at a time so that only a single row is
 * held besides the caller's pixels. Errors inside libpng jump back to one cleanup point, and
 * success is reported only once the file has closed without error.
 */
#include "record/png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

bool png_write_frame(const char* path, const std::uint32_t* pixels, int width, int height)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    // Built before setjmp, so a jump back does not skip its construction and the return still
    // frees it.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Rows are tightly packed, width pixels each, top row first.
        const std::uint32_t* line = pixels + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // 0x00FF8040 gives the bytes 255, 128, 64; the top eight bits are dropped.
            row[x * 3 + 0] = static_cast<png_byte>(line[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(line[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(line[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only here, so a full disk can first show up in this result.
    return std::fclose(file) == 0;
}
