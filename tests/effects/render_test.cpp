// Renders the metaballs and a sprite cloud on the off-screen device and checks
// the pictures; the metaball picture is written as effects_metaballs.png into
// the build directory for a look.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "device/d3d9.h"
#include "device/device_ext.h"
#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "support/headless_device.h"

namespace {

// The field the tests fill and extract from.
MetaballField field;

constexpr int W = 640, H = 480;

void save_png(const std::string& path, const std::vector<std::uint32_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in little-endian memory
    std::vector<std::uint32_t> opaque(pixels);
    for (auto& p : opaque)
        p |= 0xff000000u;
    png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr);
}

int luminance(std::uint32_t p) { return static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3; }

class Render : public ::testing::Test {
protected:
    HeadlessDevice headless{W, H};
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* refmap = nullptr;
    int refmap_index = -1;

    void SetUp() override
    {
        if (!headless)
            GTEST_SKIP() << "no off-screen device on this machine";
        device = headless.device;
        ASSERT_EQ(metaballs_init(device), 1);
        ASSERT_EQ(sprites_init(device), 1);

        // A reflection map: a dark blue sky with a bright warm spot.
        ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refmap, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(refmap->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                float dx = (static_cast<float>(x) - 22.0f) / 64.0f, dy = (static_cast<float>(y) - 20.0f) / 64.0f;
                float spot = std::exp(-(dx * dx + dy * dy) * 40.0f);
                auto r = static_cast<std::uint32_t>(20 + 150 * spot);
                auto g = static_cast<std::uint32_t>(25 + 120 * spot);
                auto b = static_cast<std::uint32_t>(60 + 60 * spot + y);
                auto* row =
                    reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
                row[x] = 0xff000000u | (r << 16) | (g << 8) | b;
            }
        refmap->UnlockRect(0);
        refmap_index = texture_register(device, "refmap2.jpg", refmap);
        ASSERT_GE(refmap_index, 0);
    }

    void TearDown() override
    {
        if (device) {
            metaballs_release();
            sprites_release();
            texture_release_all();
        }
    }

    // The frame's common ground, then a camera `distance` units in front of
    // the origin looking along +z.
    void begin_frame(float distance = 150.0f)
    {
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        device->BeginScene();
        float m[16];
        device->SetTransform(D3DTS_VIEW, as_d3d(mat_translate(m, 0.0f, 0.0f, distance)));
        device->SetTransform(D3DTS_PROJECTION, as_d3d(mat_perspective(m, 60.0f, 4.0f / 3.0f, 1.0f, 1000.0f)));
    }

    std::vector<std::uint32_t> end_frame()
    {
        device->EndScene();
        std::vector<std::uint32_t> pixels(W * H);
        EXPECT_EQ(device_read_back_buffer(device, pixels.data()), D3D_OK);
        return pixels;
    }
};

TEST_F(Render, FiveAnimatedBallsMakeALitClosedBlob)
{
    // The korridor section: five balls, the field fading by 0.98 a frame at
    // 60 frames a second up to t = 95.
    Metaball balls[5];
    metaballs_field(field, nullptr, 0);
    for (int f = 60; f >= 0; --f) {
        animate_balls(balls, 5, 95.0f - static_cast<float>(f) / 60.0f);
        metaballs_field_fade(field, balls, 5, 0.98f);
    }
    metaballs_update(field, balls, 5, 0.9f);
    ASSERT_GT(surface_tri_count, 100);

    begin_frame(75.0f);
    // Scene lighting: ambient, one directional light and a material. The
    // field normals point into the blob, so the light shines toward the
    // camera to light the side that faces it.
    device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(40, 40, 48));
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.95f, 0.85f, 1.0f};
    light.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.5f, -0.6f, -0.6f};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.55f, 0.6f, 0.75f, 1.0f};
    material.Ambient = {0.5f, 0.5f, 0.6f, 1.0f};
    material.Specular = {0.6f, 0.6f, 0.6f, 1.0f};
    material.Power = 24.0f;
    device->SetMaterial(&material);

    // World: rotation × scale 120, as the section places the blob.
    const float t = 95.0f;
    float world[16], r[16];
    mat_scale(world, 120.0f, 120.0f, 120.0f);
    mat_rotate_euler(r, t, -t, std::sin(t) + 0.5f * t);
    mat_multiply(world, world, r);
    device->SetTransform(D3DTS_WORLD, as_d3d(world));

    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    texture_bind(device, 0, refmap_index);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    metaballs_draw(device);
    std::vector<std::uint32_t> pixels = end_frame();

    if (const char* dir = std::getenv("SKUMRING_BINARY_DIR"))
        save_png(std::string(dir) + "/effects_metaballs.png", pixels);

    // The blob: pixels that are not the black background.
    std::vector<int> lit;
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((pixels[y * W + x] & 0xffffffu) != 0) {
                lit.push_back(luminance(pixels[y * W + x]));
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    ASSERT_GT(lit.size(), 2000u) << "a blob of some size";
    EXPECT_LT(lit.size(), static_cast<std::size_t>(W * H / 2));
    EXPECT_GT(x0, 0);
    EXPECT_LT(x1, W - 1);
    EXPECT_GT(y0, 0);
    EXPECT_LT(y1, H - 1);
    // Shaded, not flat: a spread of brightness across the surface.
    int lo = 255, hi = 0;
    for (int l : lit) {
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    EXPECT_GT(hi - lo, 60);

    // Closed: every background pixel is reachable from the border.
    std::vector<char> reached(W * H, 0);
    std::vector<int> stack;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H || reached[y * W + x] || (pixels[y * W + x] & 0xffffffu) != 0)
            return;
        reached[y * W + x] = 1;
        stack.push_back(y * W + x);
    };
    for (int x = 0; x < W; ++x) {
        visit(x, 0);
        visit(x, H - 1);
    }
    for (int y = 0; y < H; ++y) {
        visit(0, y);
        visit(W - 1, y);
    }
    while (!stack.empty()) {
        int p = stack.back();
        stack.pop_back();
        int x = p % W, y = p / W;
        visit(x + 1, y);
        visit(x - 1, y);
        visit(x, y + 1);
        visit(x, y - 1);
    }
    int holes = 0;
    for (int p = 0; p < W * H; ++p)
        if (!reached[p] && (pixels[p] & 0xffffffu) == 0)
            ++holes;
    EXPECT_EQ(holes, 0) << "background pixels enclosed by the blob";
}

TEST_F(Render, SpriteCloudIsDrawnAdditively)
{
    IDirect3DTexture9* white = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(white->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                0xffffffffu;
    white->UnlockRect(0);
    const int index = texture_register(device, "white-sprite", white);
    ASSERT_GE(index, 0);

    begin_frame();
    // A grid of 5,000 particles in front of the camera (two batches), each
    // square overlapping its neighbours a little. The stage takes the colour
    // from texture × vertex colour and the alpha as the vertex alpha
    // modulated with itself, so alpha 0.5 adds a quarter of white per cover.
    std::vector<Particle> cloud(5000);
    for (int n = 0; n < 5000; ++n)
        cloud[n] = Particle{static_cast<float>(n % 100) * 1.2f - 60.0f, static_cast<float>(n / 100) * 1.6f - 40.0f,
                            0.0f, 2.0f, 0.5f};
    sprites_draw(device, cloud.data(), 5000, index);
    std::vector<std::uint32_t> pixels = end_frame();
    if (const char* dir = std::getenv("SKUMRING_BINARY_DIR"))
        save_png(std::string(dir) + "/effects_sprites.png", pixels);
    int once = 0, more = 0;
    for (std::uint32_t p : pixels) {
        int l = luminance(p);
        if (l >= 55 && l <= 70)
            ++once;
        if (l >= 110)
            ++more;
    }
    EXPECT_GT(once, 1000);
    EXPECT_GT(more, 1000);
    // Particles of the second batch (the top rows) are drawn as well.
    const int top_row_y =
        H / 2 - static_cast<int>(std::lround((49 * 1.6f - 40.0f) / 150.0f * (H / 2) / std::tan(0.5235988f)));
    int top = 0;
    for (int x = 0; x < W; ++x)
        if (luminance(pixels[top_row_y * W + x]) > 40)
            ++top;
    EXPECT_GT(top, 100);
}

}  // namespace
