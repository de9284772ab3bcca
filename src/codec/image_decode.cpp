/*
 * Turns PNG or JPEG bytes in memory into 32-bit pixels, 0xAARRGGBB with straight alpha, and scales
 * such images to another size. image_decode picks the codec from the leading bytes; each codec has
 * an outer function that owns the library objects and an inner one that holds the setjmp, so a
 * library error comes back as a plain false and cleanup happens in one place. image_resample is
 * independent of decoding: it builds a weight table for each axis, then filters rows first and
 * columns second.
 */
#include "codec/image_decode.h"

#include <cstdio>
// libjpeg's headers need stdio first.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
constexpr std::uint64_t MAX_PIXELS = 64ull * 1024 * 1024;

// Both limits apply: 16384 x 4096 is exactly MAX_PIXELS and passes, while 16384 x 4097 fails
// although each side is in range. At four bytes a pixel this caps a decoded image at 256 MiB.
bool size_ok(std::uint32_t w, std::uint32_t h)
{
    return w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE && static_cast<std::uint64_t>(w) * h <= MAX_PIXELS;
}

// --- PNG --------------------------------------------------------------------------

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// `pos` never passes `size`, so the subtraction cannot wrap. png_error does not return: it ends in
// png_fail, which jumps back into png_run.
void png_read(png_structp png, png_bytep out, png_size_t n)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// libpng requires that its error handler never returns, hence the jump. Warnings are dropped and
// decoding goes on.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// Everything that may jump back lives behind pointers made before setjmp.
bool png_run(png_structp png, png_infop info, DecodedImage* out, std::vector<png_bytep>* rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!size_ok(w, h))
        return false;
    const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
    // These transforms bring each colour type to four 8-bit channels. They must all be requested
    // before png_read_update_info, which computes the row size from them.
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency can also come from a tRNS chunk, so a palette, grey or RGB image without an
    // alpha channel of its own still counts as having alpha here.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Bytes in the order B, G, R, A read as 0xAARRGGBB in a little-endian 32-bit word, the layout
    // the resampler unpacks.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // libpng writes whole rows through bare pointers, so a row of any other length would not match
    // the w-pixel spacing set up below.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4)
        return false;
    out->pixels.resize(static_cast<std::size_t>(w) * h);
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        (*rows)[y] = reinterpret_cast<png_bytep>(out->pixels.data() + static_cast<std::size_t>(y) * w);
    png_read_image(png, rows->data());
    // Reads on to the end chunk, so a file cut off after its pixel data fails as well.
    png_read_end(png, nullptr);
    out->width = w;
    out->height = h;
    out->has_alpha = alpha;
    return true;
}

// `src` and `rows` live in this frame, which the jump does not unwind, so the vector is still
// destroyed normally and the read struct is freed on success and failure alike.
bool decode_png(const std::uint8_t* data, std::size_t size, DecodedImage& out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src{data, size, 0};
    png_set_read_fn(png, &src, png_read);
    std::vector<png_bytep> rows;
    bool ok = png_run(png, info, &out, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// --- JPEG -------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: the handlers get only a pointer to `mgr` and cast it back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool truncated;
};

// Replaces libjpeg's default handler, which would exit the process.
void jpeg_fail(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

// On data that ends early libjpeg only warns and fills in the rest of the picture. The flag lets
// jpeg_run refuse such a file; other warnings are ignored.
void jpeg_message(j_common_ptr cinfo, int level)
{
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        e->truncated = true;
}

bool jpeg_run(jpeg_decompress_struct* cinfo, JpegError* err, const std::uint8_t* data, std::size_t size,
              DecodedImage* out)
{
    if (setjmp(err->jump))
        return false;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!size_ok(cinfo->image_width, cinfo->image_height))
        return false;
    // Asking for as many output channels as the file has keeps a scanline within 4 * w bytes, so
    // it fits into its own row of `pixels`. Other channel counts are refused.
    const int comps = cinfo->num_components;
    if (comps == 1)
        cinfo->out_color_space = JCS_GRAYSCALE;
    else if (comps == 3)
        cinfo->out_color_space = JCS_RGB;
    else if (comps == 4)
        cinfo->out_color_space = JCS_CMYK;
    else
        return false;
    jpeg_start_decompress(cinfo);
    const std::uint32_t w = cinfo->output_width, h = cinfo->output_height;
    if (!size_ok(w, h) || cinfo->output_components != comps)
        return false;
    out->pixels.resize(static_cast<std::size_t>(w) * h);
    while (cinfo->output_scanline < h) {
        // The scanline is decoded into the start of its final row, with no separate buffer, and
        // widened there.
        std::uint32_t* row = out->pixels.data() + static_cast<std::size_t>(cinfo->output_scanline) * w;
        JSAMPROW r = reinterpret_cast<JSAMPROW>(row);
        if (jpeg_read_scanlines(cinfo, &r, 1) != 1)
            return false;
        if (err->truncated)
            return false;
        const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(row);
        // Widen in place from the end so no byte is overwritten before it is read.
        for (std::uint32_t x = w; x-- > 0;) {
            std::uint32_t R, G, B;
            if (comps == 1) {
                R = G = B = b[x];
            } else if (comps == 3) {
                R = b[3 * x];
                G = b[3 * x + 1];
                B = b[3 * x + 2];
            } else {
                // Adobe CMYK is stored inverted.
                std::uint32_t c = b[4 * x], m = b[4 * x + 1], y = b[4 * x + 2], k = b[4 * x + 3];
                // With inverted values 255 means no ink, so ink and black multiply: c = 200 and k
                // = 128 give 25600 / 255 = 100, and k = 0 gives black.
                R = c * k / 255;
                G = m * k / 255;
                B = y * k / 255;
            }
            row[x] = 0xFF000000u | (R << 16) | (G << 8) | B;
        }
    }
    jpeg_finish_decompress(cinfo);
    // The warning may also come while the trailing data is read, after the last row was checked.
    if (err->truncated)
        return false;
    out->width = w;
    out->height = h;
    out->has_alpha = false;
    return true;
}

bool decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    // jpeg_std_error fills in every handler, so the two overrides have to follow it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_message;
    err.truncated = false;
    jpeg_create_decompress(&cinfo);
    bool ok = jpeg_run(&cinfo, &err, data, size, &out);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// --- resampling -------------------------------------------------------------------

struct Tap {
    // One output pixel is the weighted sum of source pixels `first` to `first + count - 1`. An
    // index is kept because the weight vector may move while it grows.
    std::uint32_t first;
    std::uint32_t count;
    std::size_t weights;  // index into the weight table
};

// Fills one Tap for each output position along one axis, with weights that add up to 1 apart from
// rounding. Needs `in` and `out` above 0. Shrinking 5 to 2 has scale 2.5: output 0 takes pixels 0,
// 1, 2 with weights 0.4, 0.4, 0.2, and output 1 takes pixels 2, 3, 4 with 0.2, 0.4, 0.4.
void build_taps(std::uint32_t in, std::uint32_t out, std::vector<Tap>& taps, std::vector<float>& w)
{
    taps.resize(out);
    w.clear();
    const double scale = static_cast<double>(in) / out;
    for (std::uint32_t o = 0; o < out; ++o) {
        Tap& t = taps[o];
        t.weights = w.size();
        // An axis that keeps its size has scale 1 and goes to the bilinear branch, where the
        // fraction is 0 and each pixel passes through unchanged.
        if (scale > 1.0) {
            // Area average: every source pixel weighted by how much of it the output pixel covers.
            const double a = o * scale, b = (o + 1) * scale;
            std::uint32_t i0 = static_cast<std::uint32_t>(std::floor(a));
            std::uint32_t i1 = std::min<std::uint32_t>(in, static_cast<std::uint32_t>(std::ceil(b)));
            t.first = i0;
            t.count = i1 - i0;
            for (std::uint32_t i = i0; i < i1; ++i) {
                double lo = std::max<double>(a, i), hi = std::min<double>(b, i + 1.0);
                w.push_back(static_cast<float>((hi - lo) / scale));
            }
        } else {
            // Bilinear between the two nearest source centres.
            double c = (o + 0.5) * scale - 0.5;
            if (c < 0)
                c = 0;
            std::uint32_t i0 = static_cast<std::uint32_t>(std::floor(c));
            if (i0 >= in - 1) {
                t.first = in - 1;
                t.count = 1;
                w.push_back(1.f);
            } else {
                float f = static_cast<float>(c - i0);
                t.first = i0;
                t.count = 2;
                w.push_back(1.f - f);
                w.push_back(f);
            }
        }
    }
}

}  // namespace

// Eight bytes are the minimum because the PNG signature is compared in full.
bool image_decode(const void* data, std::size_t size, DecodedImage& out)
{
    out = DecodedImage{};
    if (!data || size < 8)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    bool ok = false;
    static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(p, png_sig, 8) == 0)
        ok = decode_png(p, size, out);
    else if (p[0] == 0xFF && p[1] == 0xD8)
        ok = decode_jpeg(p, size, out);
    // A decoder may fail after it has sized and partly filled the pixels, so the caller gets an
    // empty image instead of a partial one.
    if (!ok)
        out = DecodedImage{};
    return ok;
}

// `out` must not be the pixel vector of `in`, since it is overwritten before the source is read.
// An empty source gives fully transparent pixels.
void image_resample(const DecodedImage& in, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>& out)
{
    out.assign(static_cast<std::size_t>(width) * height, 0);
    if (in.width == 0 || in.height == 0 || width == 0 || height == 0)
        return;
    // A plain copy also keeps the colour of fully transparent pixels, which the filter passes
    // would turn into 0.
    if (in.width == width && in.height == height) {
        out = in.pixels;
        return;
    }
    std::vector<Tap> tx, ty;
    std::vector<float> wx, wy;
    build_taps(in.width, width, tx, wx);
    build_taps(in.height, height, ty, wy);
    // Horizontal pass into premultiplied floats, then vertical.
    std::vector<float> mid(static_cast<std::size_t>(width) * in.height * 4);
    for (std::uint32_t y = 0; y < in.height; ++y) {
        const std::uint32_t* src = in.pixels.data() + static_cast<std::size_t>(y) * in.width;
        float* dst = mid.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Tap& t = tx[x];
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < t.count; ++k) {
                std::uint32_t c = src[t.first + k];
                float a = static_cast<float>(c >> 24) / 255.f, wgt = wx[t.weights + k];
                // Weighting colour by alpha keeps hidden colours of transparent pixels from
                // bleeding into the result.
                acc[0] += wgt * a * static_cast<float>((c >> 16) & 255);
                acc[1] += wgt * a * static_cast<float>((c >> 8) & 255);
                acc[2] += wgt * a * static_cast<float>(c & 255);
                acc[3] += wgt * a;
            }
            std::memcpy(dst + 4 * x, acc, sizeof acc);
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& t = ty[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < t.count; ++k) {
                const float* m = mid.data() + (static_cast<std::size_t>(t.first + k) * width + x) * 4;
                float wgt = wy[t.weights + k];
                for (int c = 0; c < 4; ++c)
                    acc[c] += wgt * m[c];
            }
            std::uint32_t px = 0;
            // Dividing by alpha undoes the premultiplication; zero alpha leaves the pixel 0 and
            // avoids the division. Opaque red beside transparent green, halved to one pixel, sums
            // to red 127.5 and alpha 0.5, which gives 0x80FF0000.
            if (acc[3] > 0.f) {
                auto q = [](float v) { return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.f, 255.f)); };
                px = (q(acc[3] * 255.f) << 24) | (q(acc[0] / acc[3]) << 16) | (q(acc[1] / acc[3]) << 8) |
                     q(acc[2] / acc[3]);
            }
            out[static_cast<std::size_t>(y) * width + x] = px;
        }
    }
}
