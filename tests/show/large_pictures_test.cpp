// The pictures at twice their size (data-hd.dat beside the show's archive),
// drawn at 1280 × 960: a full-screen picture is loaded at its own size and the
// picture layer draws it pixel for pixel as its file; a picture the large
// archive lacks comes from data.dat as at 640 × 480. Both with and without
// the prefetch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "codec/image_decode.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "image/overlay.h"
#include "image/prefetch.h"
#include "image/texture_cache.h"
#include "shell/shell.h"

#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

const fs::path kLarge = fs::path(SKUMRING_SHOW_ARCHIVE).parent_path() / "data-hd.dat";

// One device at 1280 × 960 serves the whole suite, since opening it and setting up the overlay is
// shared work. What differs between tests is the picture archive, which each test sets for itself
// before it loads.
class LargePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(SKUMRING_SHOW_ARCHIVE) || !fs::exists(kLarge))
            return;  // every test fails in SetUp
        ShellConfig config;
        config.headless = true;
        platform_set_headless(true);
        display_register_module();
        data_set_sources(SKUMRING_SHOW_ARCHIVE, nullptr);
        device = display_open(config.full_screen);
        ASSERT_NE(device, nullptr);
        // The target has the size of a large full-screen picture, so one texel falls on one pixel
        // and the frame can be compared with the file directly.
        ASSERT_EQ(device_set_render_size(device, 1280, 960), D3D_OK);
        ASSERT_NE(overlay_init(device), 0);
    }
    static void TearDownTestSuite()
    {
        // Takes the large archive off even if a test stopped at a failed assertion. Textures and
        // overlay are then released before the device they were made with.
        data_set_picture_archive(nullptr);
        if (device) {
            texture_release_all();
            overlay_release();
            device_release();
            device = nullptr;
        }
    }
    void SetUp() override
    {
        ASSERT_NE(device, nullptr) << "no content at " << SKUMRING_SHOW_ARCHIVE << " and " << kLarge;
        // Textures left by an earlier test are released, so this test's loads do not start with
        // pictures from another archive setting.
        texture_release_all();
    }

    // Loads a full-screen picture as the show does (through the prefetch or not).
    static int load(const char* name, bool prefetch)
    {
        if (prefetch) {
            const PrefetchPicture list[] = {{name, 1}};
            // The prefetch gets the same name and the same 1 as the load below, which follows at
            // once with no wait in between.
            texture_prefetch_start(list, 1);
        }
        return texture_load(device, name, 1);
    }
    // Hands the size back through pointers because the ASSERT macros need a function returning
    // void. A failed assertion leaves only this function; the callers' sizes then stay 0 and their
    // own checks fail too.
    static void texture_size(int index, UINT* width, UINT* height)
    {
        D3DSURFACE_DESC desc{};
        auto* texture = static_cast<IDirect3DTexture9*>(texture_get(index));
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        // A single level means that no smaller mip level can be sampled in place of the full
        // picture.
        EXPECT_EQ(texture->GetLevelCount(), 1u);
        *width = desc.Width;
        *height = desc.Height;
    }

    static IDirect3DDevice9* device;
};
IDirect3DDevice9* LargePictures::device = nullptr;

// Decodes a picture straight from an archive, without the texture cache or the device, as the
// reference for what is drawn. The large flag must come back set, which shows that the picture was
// found in the large archive. On failure the image returned is not filled, and the caller's size
// assertions stop the test.
DecodedImage decode_entry(const std::string& archive, const char* name)
{
    DataSources sources{"", "", archive};
    bool large = false;
    DecodedImage image;
    MemFile* file = data_load_picture_from(sources, name, &large);
    EXPECT_TRUE(file && large) << name << " in " << archive;
    if (file) {
        EXPECT_TRUE(image_decode(file->bytes, file->size, image));
        // Closed only after decoding, because image_decode reads the file's bytes.
        mem_close(file);
    }
    return image;
}

TEST_F(LargePictures, FullScreenPictureIsDrawnAsItsFile)
{
    const DecodedImage file = decode_entry(kLarge.string(), "hardcore.png");
    ASSERT_EQ(file.width, 1280u);
    ASSERT_EQ(file.height, 960u);
    data_set_picture_archive(kLarge.c_str());
    for (bool prefetch : {false, true}) {
        SCOPED_TRACE(prefetch ? "prefetched" : "loaded");
        // Without this the prefetched pass could find the texture of the pass before it and would
        // test nothing new.
        texture_release_all();
        const int index = load("hardcore.png", prefetch);
        ASSERT_GE(index, 0);
        UINT w = 0, h = 0;
        texture_size(index, &w, &h);
        EXPECT_EQ(w, 1280u);
        EXPECT_EQ(h, 960u);

        // Over black with the picture layer's alpha blend: each pixel is the
        // file's colour times its alpha.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
        device->BeginScene();
        draw_image(device, index, 0.0f, 0.0f, 1.0f, 0);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        std::vector<std::uint32_t> drawn(1280u * 960u);
        ASSERT_EQ(device_read_back_buffer(device, drawn.data()), D3D_OK);
        int largest = 0;
        std::size_t off = 0;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const std::uint32_t f = file.pixels[i];
            const int a = static_cast<int>(f >> 24);
            // Blue, green and red only; the top byte is the alpha, used as the weight and not
            // compared.
            for (int shift : {0, 8, 16}) {
                // Adding 127 rounds to the nearest value: a channel of 201 with alpha 128 gives
                // 25728 / 255 = 100.9, so 101, where plain division would give 100.
                const int want = (static_cast<int>((f >> shift) & 0xFFu) * a + 127) / 255;
                const int d = std::abs(static_cast<int>((drawn[i] >> shift) & 0xFFu) - want);
                largest = std::max(largest, d);
                off += d > 0;
            }
        }
        // Exact up to the rounding of the blend (8-bit unorm arithmetic).
        EXPECT_LE(largest, 1);
        // The limit is 1 % of the channels: 1228800 pixels have 3686400 channels, and 1228800 * 3
        // / 100 is 36864.
        EXPECT_LT(off, drawn.size() * 3 / 100) << "channels off by one";
        std::printf("hardcore.png at 1280x960 (%s): largest difference %d, %zu of %zu channels differ\n",
                    prefetch ? "prefetched" : "loaded", largest, off, drawn.size() * 3);
    }
}

TEST_F(LargePictures, MissingLargePictureComesFromTheShowsArchive)
{
    // A large archive with one picture only.
    const fs::path one = fs::temp_directory_path() / ("skumring_large_" + std::to_string(::getpid()) + ".dat");
    {
        DataSources sources{"", "", kLarge.string()};
        MemFile* file = data_load_picture_from(sources, "hardcore.png", nullptr);
        ASSERT_NE(file, nullptr);
        // The vector takes its own copy of the bytes, so the file can be closed before the archive
        // is built.
        RarWriterFile entry{"hardcore.png", std::vector<std::uint8_t>(file->bytes, file->bytes + file->size)};
        mem_close(file);
        const std::vector<std::uint8_t> bytes = rar_writer_build({entry}, RarWriterOptions{});
        // The stream is a temporary, destroyed at the end of this statement, so the archive is
        // flushed and closed before anything opens it.
        std::ofstream(one, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    data_set_picture_archive(one.c_str());
    struct Case {
        const char* name;
        UINT width, height;
    };
    // The render size is 1280 × 960 throughout, so a texture of 640 × 480 shows that the size
    // follows the archive the picture came from and not the device.
    const Case cases[] = {{"hardcore.png", 1280, 960}, {"were_back.png", 640, 480}, {"metaballs.png", 640, 480}};
    for (bool prefetch : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prefetch ? " prefetched" : " loaded"));
            // Released for each case, so that the prefetched round loads the pictures again.
            texture_release_all();
            const int index = load(c.name, prefetch);
            ASSERT_GE(index, 0);
            UINT w = 0, h = 0;
            texture_size(index, &w, &h);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    texture_release_all();
    // The archive is taken off before its file is removed, so the setting does not go on naming a
    // file that is gone.
    data_set_picture_archive(nullptr);
    fs::remove(one);
}

}  // namespace

#endif
