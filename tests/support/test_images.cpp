/*
 * Encodes 0xAARRGGBB pixels in memory, as PNG through libpng and as JPEG through libjpeg. Each
 * pixel is reduced to the channels the asked format has, and grey formats take the green byte
 * alone. libpng hands its output over in pieces to a callback that appends to a vector, while
 * libjpeg fills one buffer that is copied and then freed.
 */
#include "test_images.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {
// The io pointer is the output vector given to png_set_write_fn. libpng calls this many times for
// one image, so each piece is appended.
void png_write_vec(png_structp png, png_bytep data, png_size_t n)
{
    auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + n);
}
// Nothing is buffered, so there is nothing to flush. Passing null instead would select libpng's
// default, which takes the io pointer for a FILE.
void png_flush_none(png_structp) {}
}  // namespace

std::vector<std::uint8_t> test_png(int width, int height, const std::vector<std::uint32_t>& pixels, int colour_type,
                                   int bit_depth, bool interlaced)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_write_vec, png_flush_none);
    png_set_IHDR(png, info, width, height, bit_depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> trans;
    std::map<std::uint32_t, int> index;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        // Each new pixel value gets the next index in order of first appearance. Alpha is part of
        // the key, so one colour with two alphas takes two entries, and both vectors grow together
        // to keep their indices matched. A PNG palette holds at most 256 entries.
        for (std::uint32_t p : pixels)
            if (!index.count(p)) {
                index[p] = static_cast<int>(palette.size());
                palette.push_back(
                    png_color{static_cast<png_byte>(p >> 16), static_cast<png_byte>(p >> 8), static_cast<png_byte>(p)});
                trans.push_back(static_cast<png_byte>(p >> 24));
            }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    }
    // Writes the chunks that precede the image data, so the palette and its transparency have to
    // be set by now.
    png_write_info(png, info);
    const int bytes = bit_depth / 8;
    int channels = 0;
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: channels = 1; break;
    }
    std::vector<png_byte> rows(static_cast<size_t>(width) * height * channels * std::max(bytes, 1));
    std::vector<png_bytep> rp(height);
    // Bytes in one row: three RGBA pixels at 16 bits take 3 * 4 * 2 = 24.
    const size_t stride = static_cast<size_t>(width) * channels * std::max(bytes, 1);
    for (int y = 0; y < height; ++y) {
        png_bytep r = rows.data() + y * stride;
        rp[y] = r;
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            std::uint8_t c[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                 static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)};
            std::uint8_t v[4];
            int n = 0;
            if (colour_type == PNG_COLOR_TYPE_PALETTE) {
                // A palette row holds indices, so the channel code below is skipped.
                r[x] = static_cast<png_byte>(index[p]);
                continue;
            }
            if (channels <= 2)
                v[n++] = c[1];
            else {
                v[n++] = c[0];
                v[n++] = c[1];
                v[n++] = c[2];
            }
            if (channels == 2 || channels == 4)
                v[n++] = c[3];
            for (int k = 0; k < n; ++k) {
                // Doubling the byte spreads 8 bits over the full 16-bit range: 0xAB becomes 0xABAB
                // and 0xFF becomes 0xFFFF. With both halves equal, byte order does not matter.
                if (bytes == 2) {
                    r[(x * channels + k) * 2] = v[k];
                    r[(x * channels + k) * 2 + 1] = v[k];
                } else {
                    r[x * channels + k] = v[k];
                }
            }
        }
    }
    // Takes the pointers of all rows at once, because an Adam7 image goes over the rows in several
    // passes.
    png_write_image(png, rp.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> test_jpeg(int width, int height, const std::vector<std::uint32_t>& pixels, bool grey,
                                    bool progressive, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality and progression come
    // after, since this call would reset them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what moves this loop on.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[static_cast<size_t>(c.next_scanline) * width + x];
            if (grey)
                row[x] = static_cast<unsigned char>(p >> 8);
            else {
                row[x * 3] = static_cast<unsigned char>(p >> 16);
                row[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
                row[x * 3 + 2] = static_cast<unsigned char>(p);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // buf and size are final once jpeg_finish_compress has run. The buffer belongs to the caller,
    // so it is copied here and freed below.
    std::vector<std::uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    free(buf);
    return out;
}
