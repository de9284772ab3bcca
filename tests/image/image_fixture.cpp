/*
 * Makes, stores and reads back the 640 by 480 pictures the image tests compare, and keeps one
 * Direct3D device for the whole run. Pictures hold 0xAARRGGBB words row by row from the top, and
 * the drawing helpers all start from a solid one. The device and a block of its initial states are
 * created on first use and shared, so a test puts the states back with apply_default_states before
 * it draws. Input images go to a relative data directory, so enter_temp_data_dir has to run before
 * write_png.
 */
#include "image_fixture.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "device/device_ext.h"
#include "support/headless_device.h"

Picture solid_picture(int width, int height, std::uint32_t argb)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<std::size_t>(width * height), argb);
    return p;
}

// The channels step at different rates and wrap at 256, so a picture shifted by one pixel or
// flipped differs almost everywhere. At x = 100, y = 10 red is 730 & 255 = 218, green is 75 and
// blue is 1210 & 255 = 186.
Picture pattern_picture()
{
    Picture p = solid_picture(640, 480, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            auto r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF);
            auto g = static_cast<std::uint32_t>((y * 5 + (x >> 2)) & 0xFF);
            auto b = static_cast<std::uint32_t>(((x ^ y) * 11) & 0xFF);
            p.pixels[static_cast<std::size_t>(y * 640 + x)] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    return p;
}

void enter_temp_data_dir()
{
    // Must be a writable array, because mkdtemp replaces the six X characters in place.
    char templ[] = "/tmp/sk_image_test_XXXXXX";
    const char* dir = mkdtemp(templ);
    if (!dir)
        throw std::runtime_error("mkdtemp failed");
    std::filesystem::create_directory(std::filesystem::path(dir) / "data");
    // Changes the directory of the whole process, so relative paths used from here on resolve
    // inside the new one.
    std::filesystem::current_path(dir);
}

bool save_png(const std::string& path, const Picture& picture)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // also ends in this cleanup, with the file closed and false returned.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(picture.width) * 4);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t c = picture.at(x, y);
            // PNG wants the bytes in the order red, green, blue, alpha, so 0x80FF4001 is stored as
            // FF 40 01 80. Shifting keeps this independent of the machine's byte order.
            row[static_cast<std::size_t>(x) * 4 + 0] = static_cast<png_byte>(c >> 16);
            row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<png_byte>(c >> 8);
            row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<png_byte>(c);
            row[static_cast<std::size_t>(x) * 4 + 3] = static_cast<png_byte>(c >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may only show up here.
    return std::fclose(f) == 0;
}

// The name may contain subdirectories, which are created as needed. It throws where save_png
// returns false, since a test cannot go on without its input.
void write_png(const std::string& name, const Picture& picture)
{
    std::filesystem::path path = std::filesystem::path("data") / name;
    std::filesystem::create_directories(path.parent_path());
    if (!save_png(path.string(), picture))
        throw std::runtime_error("cannot write " + path.string());
}

// Optional output for looking at frames: without the environment variable it does nothing, and a
// failed save does not fail the test.
void save_frame(const std::string& name, const Picture& picture)
{
    const char* dir = std::getenv("SKUMRING_IMAGE_FRAMES");
    if (!dir || !dir[0])
        return;
    // Works on a copy with alpha forced to 255, so a frame with alpha 0 does not look empty in a
    // viewer.
    Picture opaque = picture;
    for (auto& p : opaque.pixels)
        p |= 0xFF000000u;
    save_png(std::string(dir) + "/" + name + ".png", opaque);
}

namespace {
IDirect3DDevice9* g_device;
IDirect3DStateBlock9* g_defaults;
}  // namespace

IDirect3DDevice9* test_device()
{
    static HeadlessDevice* headless = nullptr;  // kept for the whole run
    if (g_device)
        return g_device;
    headless = new HeadlessDevice;
    if (!*headless)
        throw std::runtime_error("no headless device");
    g_device = headless->device;
    // Captures the states as they are now, so it has to happen before any test gets the device and
    // changes one.
    if (FAILED(g_device->CreateStateBlock(D3DSBT_ALL, &g_defaults)))
        throw std::runtime_error("CreateStateBlock failed");
    return g_device;
}

void apply_default_states()
{
    // Called for its side effect: it makes sure g_defaults exists even when no test has asked for
    // the device yet.
    test_device();
    g_defaults->Apply();
}

Picture read_back()
{
    Picture p = solid_picture(640, 480, 0);
    // Only a pointer is passed, without a size, so the picture has to be allocated at the full
    // back buffer size beforehand.
    if (FAILED(device_read_back_buffer(test_device(), p.pixels.data())))
        throw std::runtime_error("device_read_back_buffer failed");
    return p;
}

// Largest difference in any one colour channel, with alpha left out: 0xFF102030 against 0x00152233
// differs by 5, 2 and 3 and gives 5.
int colour_distance(std::uint32_t a, std::uint32_t b)
{
    int d = 0;
    for (int shift : {0, 8, 16}) {
        int e = std::abs(channel(a, shift) - channel(b, shift));
        d = e > d ? e : d;
    }
    return d;
}
