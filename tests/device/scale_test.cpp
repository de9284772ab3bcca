// The render scale: the device is driven in the show's units while its back
// buffer and the targets of that size hold s × s pixels for each of them.
// Exact where the geometry is exact: a picture laid pixel for pixel on the
// screen becomes s × s blocks, a quad given in pixels covers exactly the
// scaled pixels; multisampled targets are resolved before they are sampled
// and read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "device/d3dx9.h"
#include "device/device_ext.h"
#include "support/headless_device.h"

namespace {

constexpr UINT W = 64, H = 48;  // the device's own units

struct VertexTex {
    float x, y, z, u, v;
};
struct VertexRhw {
    float x, y, z, rhw;
    D3DCOLOR colour;
};

class DeviceScale : public ::testing::Test {
protected:
    HeadlessDevice headless{W, H};
    IDirect3DDevice9* dev = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(headless) << "no headless device";
        dev = headless.device;
        ASSERT_EQ(
            dev->CreateVertexBuffer(4096, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
    }
    void TearDown() override
    {
        if (dev)
            dev->SetStreamSource(0, nullptr, 0, 0);
        if (vb)
            vb->Release();
    }

    template <typename V> void draw(const V* v, int count, DWORD fvf, D3DPRIMITIVETYPE type, UINT primitives)
    {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, static_cast<UINT>(sizeof(V)) * count, &p, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(p, v, sizeof(V) * count);
        vb->Unlock();
        dev->SetFVF(fvf);
        dev->SetStreamSource(0, vb, 0, sizeof(V));
        ASSERT_EQ(dev->DrawPrimitive(type, 0, primitives), D3D_OK);
    }

    // As the show lays a picture on the screen: an orthographic projection of
    // the screen's units, the quad from -0.5 to size - 0.5.
    void screen_picture(IDirect3DTexture9* texture)
    {
        D3DXMATRIX projection, identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        D3DXMatrixOrthoOffCenterLH(&projection, 0, W, H, 0, 0, 1);
        dev->SetTransform(D3DTS_PROJECTION, &projection);
        dev->SetTransform(D3DTS_VIEW, &identity);
        dev->SetTransform(D3DTS_WORLD, &identity);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetTexture(0, texture);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        const float l = -0.5f, t = -0.5f, r = W - 0.5f, b = H - 0.5f;
        const VertexTex v[4] = {{l, t, 0, 0, 0}, {r, t, 0, 1, 0}, {r, b, 0, 1, 1}, {l, b, 0, 0, 1}};
        draw(v, 4, D3DFVF_XYZ | D3DFVF_TEX1, D3DPT_TRIANGLEFAN, 2);
        dev->SetTexture(0, nullptr);
    }

    IDirect3DTexture9* picture(const std::vector<std::uint32_t>& pixels)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(W, H, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < H; ++y)
            std::memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch, &pixels[y * W], W * 4);
        t->UnlockRect(0);
        return t;
    }

    std::vector<std::uint32_t> frame(UINT* width, UINT* height)
    {
        device_render_size(dev, width, height);
        std::vector<std::uint32_t> px(static_cast<std::size_t>(*width) * *height);
        EXPECT_EQ(device_read_back_buffer(dev, px.data()), D3D_OK);
        return px;
    }
};

TEST_F(DeviceScale, APictureLaidOnTheScreenBecomesExactBlocks)
{
    std::vector<std::uint32_t> checker(W * H);
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x)
            checker[y * W + x] = 0xFF000000u | ((x * 37 + y * 11) & 255) << 16 | ((x + y) % 2 ? 0xFF00u : 0u) | (y * 5);
    IDirect3DTexture9* texture = picture(checker);
    for (UINT s : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        ASSERT_EQ(device_set_render_size(dev, W * s, H * s), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.f, 0);
        screen_picture(texture);
        UINT w = 0, h = 0;
        const std::vector<std::uint32_t> px = frame(&w, &h);
        ASSERT_EQ(w, W * s);
        ASSERT_EQ(h, H * s);
        int wrong = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                wrong += px[y * w + x] != checker[(y / s) * W + x / s];
        EXPECT_EQ(wrong, 0);
    }
    texture->Release();
}

TEST_F(DeviceScale, AQuadGivenInPixelsCoversExactlyTheScaledPixels)
{
    const UINT x0 = 10, y0 = 5, x1 = 30, y1 = 20;
    for (UINT s : {2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        ASSERT_EQ(device_set_render_size(dev, W * s, H * s), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.f, 0);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        // Pixel centres on whole numbers: the quad's edges lie half a pixel out.
        const float l = x0 - 0.5f, t = y0 - 0.5f, r = x1 - 0.5f, b = y1 - 0.5f;
        const VertexRhw v[4] = {
            {l, t, 0, 1, 0xFFFFFFFFu}, {r, t, 0, 1, 0xFFFFFFFFu}, {r, b, 0, 1, 0xFFFFFFFFu}, {l, b, 0, 1, 0xFFFFFFFFu}};
        draw(v, 4, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_TRIANGLEFAN, 2);
        UINT w = 0, h = 0;
        const std::vector<std::uint32_t> px = frame(&w, &h);
        int wrong = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const bool inside = x >= x0 * s && x < x1 * s && y >= y0 * s && y < y1 * s;
                wrong += px[y * w + x] != (inside ? 0xFFFFFFFFu : 0xFF000000u);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A slanted edge drawn with 4 samples a pixel into a target of the back
// buffer's size, then that target laid on the screen: the edge's pixels are
// in between (the samples were resolved before the target was sampled), and
// so they are read back; with one sample a pixel there are only the two colours.
TEST_F(DeviceScale, MultisampledTargetsAreResolvedBeforeTheyAreSampledAndRead)
{
    for (int samples : {1, 4}) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        ASSERT_EQ(device_set_render_size(dev, W * 2, H * 2, samples), D3D_OK);
        IDirect3DTexture9* target = nullptr;
        ASSERT_EQ(
            dev->CreateTexture(W, H, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
        IDirect3DSurface9* surface = nullptr;
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
        ASSERT_EQ(dev->GetRenderTarget(0, &back), D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(0, surface), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.f, 0);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        const VertexRhw v[3] = {
            {3.3f, 2.1f, 0, 1, 0xFFFFFFFFu}, {60.7f, 9.4f, 0, 1, 0xFFFFFFFFu}, {17.2f, 44.9f, 0, 1, 0xFFFFFFFFu}};
        draw(v, 3, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, 1);
        ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.f, 0);
        screen_picture(target);
        UINT w = 0, h = 0;
        const std::vector<std::uint32_t> px = frame(&w, &h);
        std::set<std::uint32_t> colours(px.begin(), px.end());
        if (samples == 1)
            EXPECT_EQ(colours.size(), 2u);
        else
            EXPECT_GT(colours.size(), 3u) << "the edge has no pixels in between: the samples were not resolved";
        EXPECT_TRUE(colours.count(0xFFFFFFFFu) && colours.count(0xFF000000u));
        back->Release();
        surface->Release();
        target->Release();
    }
}

TEST_F(DeviceScale, OtherShapesAndSizesBeyondTheGlAreRefused)
{
    EXPECT_EQ(device_set_render_size(dev, W * 2, H * 2 + 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_set_render_size(dev, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_set_render_size(dev, W * 4096, H * 4096), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_set_render_size(dev, W * 2, H * 2, 1000), D3DERR_INVALIDCALL);
    UINT w = 0, h = 0;
    device_render_size(dev, &w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
}

}  // namespace
