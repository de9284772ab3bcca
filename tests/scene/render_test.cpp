// A scene written with the writers, loaded by the engine and drawn through the
// real device off screen: background, a lit textured box and a fogged far wall.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/d3d9.h"
#include "device/device_ext.h"
#include "scene/scene.h"
#include "support/headless_device.h"
#include "test_support.h"

namespace {

// Writes 0xAARRGGBB pixels as an RGB PNG file.
bool png_write(const std::string& path, int width, int height, const std::uint32_t* pixels)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[y * width + x];
            row[3 * x + 0] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

int channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

void expect_colour(std::uint32_t expected, std::uint32_t actual, int tolerance, const char* what)
{
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(channel(expected, shift), channel(actual, shift), tolerance)
            << what << std::hex << ": expected " << expected << ", got " << actual;
}

TEST(SceneRenderDevice, LitTexturedFoggedScene)
{
    reset_caches();
    DataDir data;

    // An 8×8 checker of white and mid grey.
    std::vector<std::uint32_t> checker(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker[y * 64 + x] = ((x / 8 + y / 8) & 1) ? 0xFF808080u : 0xFFFFFFFFu;
    std::filesystem::create_directories("data/room");
    ASSERT_TRUE(png_write("data/room/checker.png", 64, 64, checker.data()));

    KrmMaterial wall;
    wall.ambient[0] = wall.ambient[1] = wall.ambient[2] = 1.0f;
    wall.diffuse[0] = wall.diffuse[1] = wall.diffuse[2] = 1.0f;
    wall.colour_map = "checker.png";
    data.put("room/wall.krm", krm_bytes(wall));

    // A box 80 to 120 units in front of the camera and a far wall at 900.
    KroObject box;
    const float low[3] = {-20, -120, -20}, high[3] = {20, -80, 20};
    kro_box(box, "wall.krm", low, high);
    data.put("room/box.kro", kro_bytes(box));
    KroObject far_wall;
    const float f0[3] = {-300, -900, -300}, f1[3] = {-300, -900, 300}, f2[3] = {300, -900, 300},
                f3[3] = {300, -900, -300};
    kro_quad(far_wall, "wall.krm", f0, f1, f2, f3);
    // A floor from near the camera to the far wall shows the fog coming in.
    const float g0[3] = {-400, -20, -20}, g1[3] = {-400, -1000, -20}, g2[3] = {400, -1000, -20},
                g3[3] = {400, -20, -20};
    kro_quad(far_wall, "wall.krm", g0, g1, g2, g3, 4, 4);
    data.put("room/far.kro", kro_bytes(far_wall));

    KrsScene s;
    s.clear_colour[0] = 0.2f, s.clear_colour[1] = 0.4f, s.clear_colour[2] = 0.6f;  // blue byte first
    s.ambient[0] = s.ambient[1] = s.ambient[2] = 0.1f;
    s.objects = {{1, "box.kro"}, {2, "far.kro"}};
    KrsCamera camera;  // at the origin, looking along -Y with +Z up
    camera.id = 3;
    camera.fog_enable = 1;
    camera.fog_colour[0] = 0.0f, camera.fog_colour[1] = 0.5f, camera.fog_colour[2] = 1.0f;
    camera.fog_start = 100;
    camera.fog_end = 800;
    s.cameras = {camera};
    // Behind the camera, 380 units from the box's front face: 400 / (1.7 · 380) = 0.62 of full light.
    s.lights = {{4, {0, 300, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
    data.put("room/room.krs", krs_bytes(s));

    HeadlessDevice headless;
    ASSERT_TRUE(headless);
    IDirect3DDevice9* device = headless.device;

    ::testing::internal::CaptureStdout();
    Scene* scene = scene_load(device, "room/room.krs");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, scene);
    EXPECT_EQ("*** LOADING MATERIAL: room/wall.krm\nkom seg hit i hvertfall\n", out);
    ASSERT_GE(texture_count(), 1);  // the checker loaded

    device->BeginScene();
    scene_animate(scene, 0.0f);
    scene_render(device, scene, 0, 1);
    device->EndScene();
    std::vector<std::uint32_t> pixels(640 * 480);
    ASSERT_EQ(D3D_OK, device_read_back_buffer(device, pixels.data()));
    device->Present(nullptr, nullptr, nullptr, nullptr);

    const char* binary = std::getenv("SKUMRING_BINARY_DIR");
    std::string picture = std::string(binary ? binary : "/tmp") + "/scene_render_test.png";
    EXPECT_TRUE(png_write(picture, 640, 480, pixels.data()));

    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * 640 + x]; };
    expect_colour(0x996633u, at(5, 5), 1, "background");
    expect_colour(0xFF8000u, at(320, 70), 2, "fogged far wall");
    // The lit face shows the checker, a white square and a grey one, unfogged:
    // 0.62 diffuse light plus 0.1 ambient gives 0.72 of the texel, 184 and 92.
    std::uint32_t lit_a = at(302, 222), lit_b = at(302 + 36, 222);  // neighbouring squares
    int a = channel(lit_a, 8), b = channel(lit_b, 8);
    EXPECT_NEAR(184, std::max(a, b), 8) << std::hex << lit_a << " " << lit_b;
    EXPECT_NEAR(92, std::min(a, b), 8) << std::hex << lit_a << " " << lit_b;
    for (std::uint32_t p : {lit_a, lit_b})
        EXPECT_TRUE(channel(p, 16) == channel(p, 8) && channel(p, 8) == channel(p, 0)) << std::hex << p;

    scene_free(scene);
    reset_caches();
    EXPECT_EQ(0u, headless.release());
}

}  // namespace
