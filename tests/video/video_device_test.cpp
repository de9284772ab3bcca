// The clip texture on the real (headless) device: full mip chain, the upload, and how it draws.
// With SKUMRING_VIDEO_PNG set, the drawn frame is also written there as a PNG to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

#include "clip_fixtures.h"
#include "device/d3d9.h"
#include "device/device_ext.h"
#include "support/headless_device.h"
#include "video/video.h"

namespace {

// Checks a clip's picture all the way to the screen: the fixture opens a device, the test decodes
// to a known frame, draw() spreads the texture over the back buffer and reads it back, and the
// pixels are compared with the decoder's own output. The size is tied to the 640×480 back buffer:
// 64 and 48 times ten fill it exactly, so a change here also needs new factors in the comparison.
constexpr int W = 64, H = 48;

// The field order must match D3DFVF_XYZRHW | D3DFVF_TEX1: four position floats, then one pair of
// texture coordinates, 24 bytes in all.
struct QuadVertex {
    float x, y, z, rhw, u, v;
};

void write_png(const char* path, const std::vector<std::uint32_t>& argb, int w, int h)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so cleanup for a failed write happens
    // here and the function returns without failing the test.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = argb[static_cast<std::size_t>(y) * w + x];
            // Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts
            // keep the low byte. 0x00FF8040 becomes 255, 128, 64, and the top byte is dropped.
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

class VideoDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failure here ends SetUp early and the test body is skipped, but TearDown still runs,
        // with clip null.
        ASSERT_TRUE(headless);
        device = headless.device;
        video_init();
    }
    void TearDown() override
    {
        // Null when no clip was opened. video_close comes last because the two calls before it
        // still need the clip.
        if (clip) {
            clip->texture->Release();
            video_end_decoder(clip);
            video_close(clip);
        }
    }
    // Draws the clip texture over the whole back buffer, texel for pixel blocks, v = 0 at the top.
    std::vector<std::uint32_t> draw()
    {
        IDirect3DVertexBuffer9* quad = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(4 * sizeof(QuadVertex), D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_TEX1,
                                             D3DPOOL_MANAGED, &quad, nullptr),
                  D3D_OK);
        void* data = nullptr;
        quad->Lock(0, 0, &data, 0);
        // Positions are already in screen space. Direct3D 9 puts pixel centres at whole
        // coordinates, so the half-pixel shift lines texels up with pixels: at x = 5, u is 5.5 /
        // 640, which is 0.55 texels in and so texel 0.
        const QuadVertex corners[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                                       {639.5f, -0.5f, 0, 1, 1, 0},
                                       {-0.5f, 479.5f, 0, 1, 0, 1},
                                       {639.5f, 479.5f, 0, 1, 1, 1}};
        std::memcpy(data, corners, sizeof corners);
        quad->Unlock();
        // Magenta makes any pixel the quad fails to cover stand out in the comparison.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 255), 1.0f, 0);
        device->BeginScene();
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Point sampling without mip levels gives each pixel exactly one texel; blending
        // neighbours would spoil the comparison.
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->SetTexture(0, clip->texture);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        device->SetStreamSource(0, quad, 0, sizeof(QuadVertex));
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        device->EndScene();
        std::vector<std::uint32_t> screen(640 * 480);
        EXPECT_EQ(device_read_back_buffer(device, screen.data()), D3D_OK);
        // Unbinds both resources before the quad is released here and the clip texture in
        // TearDown.
        device->SetTexture(0, nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        quad->Release();
        return screen;
    }

    HeadlessDevice headless;
    IDirect3DDevice9* device = nullptr;
    VideoClip* clip = nullptr;
    ClipScratch scratch;
};

TEST_F(VideoDeviceTest, TheUploadedFrameDrawsWithTheBottomRowAtVZero)
{
    scratch.write("clip.kpg", clip_test_clip(W, H, 10, 25.0f, 5));
    clip = video_open(device, "clip.kpg");
    ASSERT_NE(clip, nullptr);
    // The lower levels of a texture that builds its own mip chain are not reachable.
    EXPECT_EQ(clip->texture->GetLevelCount(), 1u);
    video_update(clip, 0.17f);  // frame 4, reached through frames 0 to 3
    // 0.17 × 25 = 4.25, which falls in frame 4. Stops here otherwise, since the comparison is
    // meant for that picture.
    ASSERT_EQ(clip->frame, 4);

    std::vector<std::uint32_t> screen = draw();
    if (const char* path = std::getenv("SKUMRING_VIDEO_PNG"))
        write_png(path, screen, 640, 480);
    // Each texel covers 10×10 pixels; compare the centre of each with the decoded block.
    int worst = 0;
    for (int ty = 0; ty < H; ++ty)
        for (int tx = 0; tx < W; ++tx) {
            // Samples inside the block, away from its edges: texel (3, 2) is read at column 35 of
            // row 25.
            std::uint32_t shown = screen[static_cast<std::size_t>(ty * 10 + 5) * 640 + tx * 10 + 5];
            const std::uint8_t* texel = clip->pixels + (static_cast<std::size_t>(ty) * W + tx) * 4;
            // Both sides store blue first, then green and red, so channel c is byte c of the texel
            // and bits 8c upward of the pixel. The fourth byte is not compared.
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(static_cast<int>((shown >> (8 * c)) & 0xFF) - texel[c]));
        }
    EXPECT_LE(worst, 2);
    // The picture's bright bottom band is at v = 0, the top of the screen.
    EXPECT_GT(screen[5 * 640 + 320] & 0xFF, 200u);
    // Row 475 lies in texel row 47, the last one, so a picture drawn upside down would fail both
    // checks.
    EXPECT_LT(screen[475 * 640 + 320] & 0xFF, 50u);
}

}  // namespace
