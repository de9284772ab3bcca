// Pixel tests of the device through the real GL path (off-screen).
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/d3d9.h"
#include "device/d3dx9.h"
#include "device/device_ext.h"
#include "support/headless_device.h"
#include "support/test_images.h"

namespace {

// Draws through the real device off-screen and checks the pixels that come back. The Device
// fixture shares one device, one vertex buffer and one block of default states across its tests;
// SetUp applies that block, returns to the back buffer and clears it, so what an earlier test left
// set does not matter. A test then picks the flat pixel projection or the perspective camera,
// draws a quad or triangle and reads it through frame, pixel or target_pixels. Loops over cases
// call SetUp themselves for a fresh start. DeviceCreation stands apart and makes its own devices.
constexpr int W = 640, H = 480;
constexpr DWORD FVF_XYZ_TEX = D3DFVF_XYZ | D3DFVF_TEX1;                       // 258
constexpr DWORD FVF_XYZ_DIF_TEX = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 322
constexpr DWORD FVF_XYZ_NRM = D3DFVF_XYZ | D3DFVF_NORMAL;                     // 18

// The order has to match FVF_XYZ_DIF_TEX: position, diffuse colour, then one pair of texture
// coordinates, 24 bytes without gaps.
struct VDT {
    float x, y, z;
    D3DCOLOR c;
    float u, v;
};
// Matches FVF_XYZ_NRM. It carries no diffuse colour, so with lighting off the device takes opaque
// white for the vertices.
struct VN {
    float x, y, z, nx, ny, nz;
};

// Render states are passed as DWORD, so a float state such as the fog end goes in as its bit
// pattern: 100.f becomes 0x42C80000, not 100.
DWORD fbits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// In the 0xAARRGGBB layout, shift 0 is blue, 8 green, 16 red and 24 alpha.
int chan(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }

::testing::AssertionResult near_colour(std::uint32_t got, std::uint32_t want, int tol)
{
    // Alpha is compared as well as the three colours. A channel that is off by exactly tol still
    // passes.
    for (int s = 0; s < 32; s += 8)
        if (std::abs(chan(got, s) - chan(want, s)) > tol) {
            char text[64];
            std::snprintf(text, sizeof text, "got 0x%08X want 0x%08X", got, want);
            return ::testing::AssertionFailure() << text;
        }
    return ::testing::AssertionSuccess();
}

// The same size as the fixture's device, so a frame read from a device made with it also takes W *
// H values.
D3DPRESENT_PARAMETERS params(D3DFORMAT fmt = D3DFMT_X8R8G8B8) { return headless_params(W, H, fmt); }

// GoogleTest builds a new fixture object for every test, so what is to outlive a test is static.
// The vertex buffer is refilled for each draw and holds nothing from one call to the next.
class Device : public ::testing::Test {
protected:
    static HeadlessDevice* headless;
    static IDirect3DDevice9* dev;
    static IDirect3DStateBlock9* defaults;
    static IDirect3DSurface9* back;
    static IDirect3DVertexBuffer9* vb;

    static void SetUpTestSuite()
    {
        headless = new HeadlessDevice(W, H);
        dev = headless->device;
        ASSERT_NE(dev, nullptr);
        // Taken before any test has run, so it holds the states of a newly made device. SetUp's
        // clean start rests on that.
        ASSERT_EQ(dev->CreateStateBlock(D3DSBT_ALL, &defaults), D3D_OK);
        // GetRenderTarget adds a reference, which TearDownTestSuite gives back.
        ASSERT_EQ(dev->GetRenderTarget(0, &back), D3D_OK);
        // D3DLOCK_DISCARD needs a dynamic buffer. The vertex format is left at 0, since VDT and VN
        // vertices take turns in it.
        ASSERT_EQ(
            dev->CreateVertexBuffer(64 * 1024, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
    }
    static void TearDownTestSuite()
    {
        // These objects go first and the device last; its count must then be 0.
        vb->Release();
        back->Release();
        defaults->Release();
        EXPECT_EQ(headless->release(), 0u);
        delete headless;
    }
    void SetUp() override
    {
        // A state block does not hold the render target, so that is set separately. It comes after
        // Apply because setting a target also resets the viewport to the target's full size.
        defaults->Apply();
        dev->SetRenderTarget(0, back);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    }

    // Flat pixel-space drawing: x right, y down, no lighting, no culling, no depth.
    void pixel_space(float w = W, float h = H)
    {
        // With 0 as the top and h as the bottom, y runs downwards, and the planes 0 and 1 leave z
        // as the depth value. World and view are not touched: they must still be identity, as
        // SetUp leaves them. For a target of another size, pass that size.
        D3DXMATRIX proj;
        D3DXMatrixOrthoOffCenterLH(&proj, 0, w, h, 0, 0, 1);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    }

    // A quad of two triangles (x0,y0)-(x1,y1) in target pixels.
    void quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1)
    {
        // Clockwise from the top left as seen on screen. The fan draws corners 0-1-2 and 0-2-3.
        VDT v[4] = {{x0, y0, z, c, u0, v0}, {x1, y0, z, c, u1, v0}, {x1, y1, z, c, u1, v1}, {x0, y1, z, c, u0, v1}};
        void* p = nullptr;
        // Discarding gives new memory, so quads drawn a moment ago keep their own vertices.
        ASSERT_EQ(vb->Lock(0, sizeof v, &p, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
        dev->SetFVF(FVF_XYZ_DIF_TEX);
        dev->SetStreamSource(0, vb, 0, sizeof(VDT));
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    }
    // Direct3D 9 puts pixel centres on whole coordinates, so pixel 0 reaches from -0.5 to 0.5. The
    // half-pixel shift makes the quad cover pixels 0 to 639 exactly and puts texel centres on
    // pixel centres.
    void screen_quad(D3DCOLOR c = 0xFFFFFFFF) { quad(-0.5f, -0.5f, W - 0.5f, H - 0.5f, 0, c); }

    // For formats of 4 bytes a pixel, with px holding at least w * h values. Rows are copied one
    // by one because Pitch may be more than w * 4. The caller releases the texture.
    IDirect3DTexture9* texture(UINT w, UINT h, D3DFORMAT fmt, const std::vector<std::uint32_t>& px)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, fmt, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, px.data() + y * w, w * 4);
        t->UnlockRect(0);
        return t;
    }

    // The top row comes first, so pixel (x, y) is at y * W + x.
    std::vector<std::uint32_t> frame()
    {
        std::vector<std::uint32_t> px(W * H);
        EXPECT_EQ(device_read_back_buffer(dev, px.data()), D3D_OK);
        return px;
    }
    // Reads back the whole frame for one value; tests that look at several pixels of one picture
    // keep the result of frame instead.
    std::uint32_t pixel(int x, int y) { return frame()[static_cast<size_t>(y) * W + x]; }

    // Render target texture read through a lock (top row first).
    std::vector<std::uint32_t> target_pixels(IDirect3DTexture9* t, UINT w, UINT h)
    {
        // Works while t is still the current render target, as StageOperationsAndArguments uses
        // it.
        std::vector<std::uint32_t> px(w * h);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(px.data() + y * w, static_cast<char*>(lr.pBits) + y * lr.Pitch, w * 4);
        t->UnlockRect(0);
        return px;
    }
};
HeadlessDevice* Device::headless;
IDirect3DDevice9* Device::dev;
IDirect3DStateBlock9* Device::defaults;
IDirect3DSurface9* Device::back;
IDirect3DVertexBuffer9* Device::vb;

TEST_F(Device, ClearAndReadBack)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00336699, 1.f, 0);
    auto px = frame();
    EXPECT_EQ(px[0], 0xFF336699u);  // X8 back buffer reads opaque
    EXPECT_EQ(px[W * H - 1], 0xFF336699u);
    // Right and bottom edges are excluded: the rectangle covers x 10 to 29 and y 20 to 39. The
    // probes are two opposite corners inside it and the pixels just above and just below those.
    D3DRECT r = {10, 20, 30, 40};
    dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
    px = frame();
    EXPECT_EQ(px[20 * W + 10], 0xFFFF0000u);
    EXPECT_EQ(px[39 * W + 29], 0xFFFF0000u);
    EXPECT_EQ(px[19 * W + 10], 0xFF336699u);
    EXPECT_EQ(px[40 * W + 29], 0xFF336699u);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// The full-screen quad of the image layer maps texel i to pixel i exactly.
TEST_F(Device, ScreenQuadMapsTexelsOneToOne)
{
    // Texels with x + y odd are white, the others carry x in red and y in green. Direct neighbours
    // therefore differ, so a shift shows as a wrong texel with point filtering and as a mixture
    // with linear filtering.
    std::vector<std::uint32_t> px(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px[y * W + x] = ((x ^ y) & 1) ? 0xFFFFFFFF : (0xFF000000u | (x & 255) << 16 | (y & 255) << 8 | 0x40);
    IDirect3DTexture9* t = texture(W, H, D3DFMT_X8R8G8B8, px);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SCOPED_TRACE(filter);
        // Has to come before pixel_space, because the default block also holds the projection and
        // would undo it.
        SetUp();
        pixel_space();
        dev->SetTexture(0, t);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        // The image layer's own quad: FVF 258, corners at -0.5 and 639.5 / 479.5.
        struct QV {
            float x, y, z, u, v;
        } q[4] = {
            {-0.5f, -0.5f, 0, 0, 0}, {639.5f, -0.5f, 0, 1, 0}, {639.5f, 479.5f, 0, 1, 1}, {-0.5f, 479.5f, 0, 0, 1}};
        IDirect3DVertexBuffer9* qb = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof q, 0, FVF_XYZ_TEX, D3DPOOL_MANAGED, &qb, nullptr), D3D_OK);
        void* p;
        ASSERT_EQ(qb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, q, sizeof q);
        qb->Unlock();
        dev->SetFVF(FVF_XYZ_TEX);
        dev->SetStreamSource(0, qb, 0, sizeof(QV));
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
        // Gives up the test's own reference; the device keeps another for as long as the buffer is
        // bound to stream 0.
        qb->Release();
        auto out = frame();
        // Counted first and checked once, so a general shift gives one failure instead of up to
        // 307200.
        int wrong = 0;
        for (int i = 0; i < W * H; ++i)
            wrong += out[i] != px[i];
        EXPECT_EQ(wrong, 0);
    }
    dev->SetTexture(0, nullptr);
    t->Release();
}

// The operation and its two arguments for colour, then the same for alpha. An argument given as 0
// is one the operation does not read. The wanted value includes alpha.
struct StageCase {
    const char* name;
    DWORD cop, ca1, ca2, aop, aa1, aa2;
    std::uint32_t want;
};

// Each case draws into a 16 × 16 target with real alpha, as the X8 back buffer would read opaque
// and hide the alpha results. The wanted colour is worked out here on the CPU and may differ by 1
// for rounding.
TEST_F(Device, StageOperationsAndArguments)
{
    // The three inputs differ from one another in every channel, so reading the wrong one changes
    // the result.
    const D3DCOLOR diffuse = 0x80604020, tex = 0x40C08010, tf = 0xC0102030;
    // Multiplies channels as fractions of 255 and rounds. Red of texture and diffuse: 192 * 96 =
    // 18432, plus 127, divided by 255, gives 72.
    auto mul = [](std::uint32_t a, std::uint32_t b) {
        std::uint32_t r = 0;
        for (int s = 0; s < 32; s += 8)
            r |= ((chan(a, s) * chan(b, s) + 127) / 255u) << s;
        return r;
    };
    // Channels stop at 255 and do not carry over: red 192 + 96 = 288 becomes 255.
    auto add = [](std::uint32_t a, std::uint32_t b) {
        std::uint32_t r = 0;
        for (int s = 0; s < 32; s += 8)
            r |= static_cast<std::uint32_t>(std::min(255, chan(a, s) + chan(b, s))) << s;
        return r;
    };
    auto rgb = [](std::uint32_t c) { return c & 0xFFFFFF; };
    auto alpha = [](std::uint32_t c) { return c & 0xFF000000; };
    // The texture's own alpha, 64 / 255 or about 0.251, weighs the texture against the diffuse
    // colour. For red that is 192 * 0.251 + 96 * 0.749, rounded to 120.
    const float at = 0x40 / 255.f;
    std::uint32_t blend = 0;
    for (int s = 0; s < 24; s += 8)
        blend |= static_cast<std::uint32_t>(std::lround(chan(tex, s) * at + chan(diffuse, s) * (1 - at))) << s;
    // "add saturates" gives colour and alpha different second arguments, which shows that the two
    // are set apart from each other. Its alpha is 0x40 + 0xC0 = 256, cut to 255.
    const StageCase cases[] = {
        {"select texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, tex},
        {"select diffuse", D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, diffuse},
        {"select current at stage 0 is diffuse", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2,
         D3DTA_TEXTURE, D3DTA_CURRENT, diffuse},
        {"tfactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, tf},
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT,
         mul(tex, diffuse)},
        {"add saturates", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR,
         alpha(add(tex, tf)) | rgb(add(tex, diffuse))},
        {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_CURRENT, 0, alpha(diffuse) | blend},
        {"modulate texture by tfactor alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, D3DTOP_MODULATE, D3DTA_TEXTURE,
         D3DTA_TFACTOR, alpha(mul(tex, tf)) | rgb(tex)},
        {"alpha disabled keeps diffuse alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, D3DTOP_DISABLE, D3DTA_TEXTURE, 0,
         alpha(diffuse) | rgb(tex)},
    };
    // All four texels are equal, so the coordinates and the filter have no say in the result.
    IDirect3DTexture9* t = texture(2, 2, D3DFMT_A8R8G8B8, std::vector<std::uint32_t>(4, tex));
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* surf = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &surf), D3D_OK);
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the states are reset here; SetUp would also switch back to the back buffer.
        defaults->Apply();
        ASSERT_EQ(dev->SetRenderTarget(0, surf), D3D_OK);
        pixel_space(16, 16);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
        dev->SetTexture(0, t);
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, tf);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, c.cop);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.ca1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.ca2);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.aop);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.aa1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.aa2);
        quad(-0.5f, -0.5f, 15.5f, 15.5f, 0, diffuse);
        auto px = target_pixels(rt, 16, 16);
        EXPECT_TRUE(near_colour(px[8 * 16 + 8], c.want, 1));
    }
    // The device lets go of the surface and the texture before the test releases them.
    dev->SetRenderTarget(0, back);
    dev->SetTexture(0, nullptr);
    surf->Release();
    rt->Release();
    t->Release();
}

TEST_F(Device, StageCascadeRules)
{
    const D3DCOLOR diffuse = 0xFF402010;
    IDirect3DTexture9* t = texture(1, 1, D3DFMT_X8R8G8B8, {0x00101010});
    // Stage 0 is at its default, modulating the texture with the current colour, and no texture is
    // set.
    pixel_space();
    // Stage 0 modulates a missing texture: the diffuse colour passes through.
    screen_quad(diffuse);
    EXPECT_TRUE(near_colour(pixel(5, 5), diffuse, 0));
    // A later stage adds; a DISABLE stage ends the cascade before stage 2.
    dev->SetTexture(1, t);
    // Stage 1 gives 0x402010 + 0x101010 = 0x503020. Stage 2 is still at its default, DISABLE, so
    // stage 3 must not run although it is set up; with the default factor it would turn the pixel
    // white.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    dev->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    screen_quad(diffuse);
    EXPECT_TRUE(near_colour(pixel(5, 5), 0xFF503020, 1));
    // Stage 2 reading a missing texture passes CURRENT and stage 3 then runs.
    dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // Blue differs from anything stages 0 and 1 produce, so it appears only if stage 3 was
    // reached.
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    screen_quad(diffuse);
    EXPECT_TRUE(near_colour(pixel(5, 5), 0xFF0000FF, 0));
    dev->SetTexture(1, nullptr);
    t->Release();
}

// The texel's unused top byte is 0. Taken as alpha, it would leave the black background; read as
// one, it gives full white.
TEST_F(Device, X8TextureAlphaReadsOne)
{
    IDirect3DTexture9* t = texture(1, 1, D3DFMT_X8R8G8B8, {0x00FFFFFF});
    pixel_space();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    dev->SetTexture(0, t);
    // The default alpha operation selects its first argument, so the texture's alpha alone is the
    // source alpha of the blend.
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    screen_quad();
    EXPECT_EQ(pixel(100, 100), 0xFFFFFFFFu);
    dev->SetTexture(0, nullptr);
    t->Release();
}

// The factor supplies just the source alpha. The colour stays that of the vertices, as no texture
// is set.
struct BlendCase {
    const char* name;
    DWORD src, dst;
    D3DCOLOR tfactor;
    std::uint32_t want;
};

// Red of "srcalpha one": alpha 128 / 255 is about 0.502, so 128 * 0.502 + 64 = 128, or 0x80. With
// the inverse alpha on the background it is 64 + 64 * 0.498 = 96, or 0x60. The X8 target stores no
// alpha, so as a blend factor it counts as one and the source passes unchanged.
TEST_F(Device, BlendSetUps)
{
    // Background 0x404040, source colour 0x806020 with alpha from TFACTOR.
    const BlendCase cases[] = {
        {"one one", D3DBLEND_ONE, D3DBLEND_ONE, 0xFFFFFFFF, 0xFFC0A060},
        {"srcalpha one", D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0x80FFFFFF, 0xFF807050},
        {"srcalpha invsrcalpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x80FFFFFF, 0xFF605030},
        {"destalpha on an X8 target reads one", D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0x80FFFFFF, 0xFF806020},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        pixel_space();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040, 1.f, 0);
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, c.tfactor);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        screen_quad(0xFF806020);
        EXPECT_TRUE(near_colour(pixel(320, 240), c.want, 1));
    }
}

TEST_F(Device, DepthTestAndWrite)
{
    pixel_space();
    // pixel_space switches the depth test off, so it is switched on after that call.
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    quad(0, 0, 100, 100, 0.5f, 0xFFFF0000);
    quad(0, 0, 100, 100, 0.7f, 0xFF00FF00);  // behind: rejected
    EXPECT_EQ(pixel(50, 50), 0xFFFF0000u);
    quad(0, 0, 100, 100, 0.5f, 0xFF0000FF);  // equal depth passes LESSEQUAL
    EXPECT_EQ(pixel(50, 50), 0xFF0000FFu);
    // The quad at 0.2 leaves the cleared depth of 1 in place, so the one at 0.6 passes. Had 0.2
    // been stored, the pixel would stay red.
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    quad(200, 0, 300, 100, 0.2f, 0xFFFF0000);  // drawn, depth not written
    quad(200, 0, 300, 100, 0.6f, 0xFF00FF00);
    EXPECT_EQ(pixel(250, 50), 0xFF00FF00u);
    // The stored depth here is 0.5, so with the test on a quad at 0.9 would be rejected.
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    quad(0, 0, 100, 100, 0.9f, 0xFFFFFFFF);  // no test
    EXPECT_EQ(pixel(50, 50), 0xFFFFFFFFu);
}

TEST_F(Device, CullingCounterClockwiseVsNone)
{
    pixel_space();
    // With y down, the corners (x, 10), (x + 50, 10), (x, 60) run clockwise; exchanging the last
    // two turns the winding round but covers the same pixels. The probes at (20, 20) and (110, 20)
    // lie inside the triangles drawn at x = 10 and x = 100.
    auto tri = [&](bool clockwise, float x) {
        VDT cw[3] = {{x, 10, 0, 0xFFFFFFFF, 0, 0}, {x + 50, 10, 0, 0xFFFFFFFF, 0, 0}, {x, 60, 0, 0xFFFFFFFF, 0, 0}};
        if (!clockwise)
            std::swap(cw[1], cw[2]);
        void* p;
        vb->Lock(0, sizeof cw, &p, D3DLOCK_DISCARD);
        std::memcpy(p, cw, sizeof cw);
        vb->Unlock();
        dev->SetFVF(FVF_XYZ_DIF_TEX);
        dev->SetStreamSource(0, vb, 0, sizeof(VDT));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    };
    // The mode names the winding that is dropped, so the clockwise triangle stays and the other
    // leaves the background black.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    tri(true, 10);
    tri(false, 100);
    EXPECT_EQ(pixel(20, 20), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(110, 20), 0xFF000000u);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    tri(false, 100);
    EXPECT_EQ(pixel(110, 20), 0xFFFFFFFFu);
}

// Perspective camera at the origin looking down +z, as the render defaults set it.
void perspective(IDirect3DDevice9* dev)
{
    // The field of view is 45 degrees from top to bottom. The near plane is 1 and the far plane
    // 1000: z = 1 gives depth 0 and z = 1000 gives depth 1, after the division by w, which is z
    // itself.
    const float c = 1.f / std::tan(3.14159265f / 8.f), aspect = 1.3333334f;
    D3DMATRIX p = {{{c / aspect, 0, 0, 0}, {0, c, 0, 0}, {0, 0, 1000.f / 999.f, 1}, {0, 0, -1000.f / 999.f, 0}}};
    dev->SetTransform(D3DTS_PROJECTION, &p);
    // With both at identity, vertex positions are camera positions. A test that wants another view
    // or world sets it after this call.
    D3DMATRIX id = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_WORLD, &id);
}

// A camera-facing quad at depth z (normal towards the camera), big enough to fill the centre.
// Lighting and coordinate generation work per vertex, so the quad is small
// (about 12 pixels across) to keep its corners close to the measured centre.
void facing_quad(IDirect3DDevice9* dev, IDirect3DVertexBuffer9* vb, float z, float nx = 0, float ny = 0, float nz = -1)
{
    // The size grows with z, so the quad looks the same at any depth: 0.01 * 2.414 * 240 is about
    // 5.8 pixels from the centre to each edge.
    const float s = z * 0.01f;
    VN v[4] = {{-s, s, z, nx, ny, nz}, {s, s, z, nx, ny, nz}, {s, -s, z, nx, ny, nz}, {-s, -s, z, nx, ny, nz}};
    void* p;
    vb->Lock(0, sizeof v, &p, D3DLOCK_DISCARD);
    std::memcpy(p, v, sizeof v);
    vb->Unlock();
    dev->SetFVF(FVF_XYZ_NRM);
    dev->SetStreamSource(0, vb, 0, sizeof(VN));
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
}

TEST_F(Device, PointLightDiffuseFollowsDistance)
{
    // The scene lights: diffuse 400, attenuation 1.7·d, so intensity 400 / (1.7 d).
    for (float d : {1000.f, 500.f, 300.f, 200.f}) {
        SCOPED_TRACE(d);
        // Lighting is on by default and neither this nor perspective turns it off, which the test
        // relies on.
        SetUp();
        perspective(dev);
        D3DMATERIAL9 m{};
        m.Diffuse = {1, 1, 1, 1};
        dev->SetMaterial(&m);
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_POINT;
        l.Diffuse = {400, 400, 400, 0};
        l.Specular = {1, 1, 1, 0};
        l.Ambient = {1, 1, 1, 0};
        // The quad is at z = 100, so the light stands d in front of it on the axis and shines
        // straight along the normal, at full strength.
        l.Position = {0, 0, 100.f - d};
        // No cut-off by distance, so the light at 1000 still reaches the quad.
        l.Range = D3DLIGHT_RANGE_MAX;
        // The constant and squared terms stay 0, so the light is divided by 1.7 * d and nothing
        // else.
        l.Attenuation1 = 1.7f;
        dev->SetLight(0, &l);
        dev->LightEnable(0, TRUE);
        facing_quad(dev, vb, 100.f);
        // d = 500 gives 255 * 400 / 850 = 120. d = 200 would give 300 and must stop at 255.
        const int want = std::min(255, static_cast<int>(std::lround(255.0 * 400.0 / (1.7 * d))));
        std::uint32_t c = pixel(320, 240);
        // Light ambient (1) times material ambient (0) adds nothing.
        EXPECT_NEAR(chan(c, 16), want, 2);
        EXPECT_NEAR(chan(c, 8), want, 2);
        EXPECT_NEAR(chan(c, 0), want, 2);
    }
}

// Each lighting term is given a colour channel of its own, so a single pixel checks the three
// separately. The material has no diffuse part that could add to them.
TEST_F(Device, MaterialAmbientEmissiveAndSpecular)
{
    perspective(dev);
    D3DMATERIAL9 m{};
    m.Ambient = {0.5f, 0, 0, 0};
    m.Emissive = {0, 0, 0.25f, 0};
    m.Specular = {0, 1, 0, 0};
    m.Power = 1;
    dev->SetMaterial(&m);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
    dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    l.Specular = {0.5f, 0.5f, 0.5f, 0};
    // The light is where the camera is, so at the centre of the quad the directions to both lie
    // along the normal and the highlight is at its peak.
    l.Position = {0, 0, 0};
    l.Range = D3DLIGHT_RANGE_MAX;
    // A constant 1 keeps the light at full strength at any distance.
    l.Attenuation0 = 1;
    dev->SetLight(0, &l);
    dev->LightEnable(0, TRUE);
    facing_quad(dev, vb, 100.f);
    // red: 0.5 * 128/255; green: specular 1 * 0.5 (N.H = 1 at the centre); blue: emissive.
    EXPECT_TRUE(near_colour(pixel(320, 240), 0xFF408040, 2));
}

// Fog mixes by f = (end - z) / (end - start). The quad is white and the fog blue, so red shows f
// while blue stays 255: z = 25 gives f = 0.75 and red 191, and at 150 f stops at 0, leaving pure
// fog. The distance must be the one from the eye. The depth value at z = 25 is about 0.96 and
// would give hardly any fog.
TEST_F(Device, LinearFogOnEyeDepth)
{
    for (float z : {25.f, 50.f, 75.f, 150.f}) {
        SCOPED_TRACE(z);
        SetUp();
        perspective(dev);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
        dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0x000000FF);
        dev->SetRenderState(D3DRS_FOGSTART, fbits(0.f));
        dev->SetRenderState(D3DRS_FOGEND, fbits(100.f));
        facing_quad(dev, vb, z);
        const double f = std::clamp((100.0 - z) / 100.0, 0.0, 1.0);
        const int white = static_cast<int>(std::lround(255 * f)), blue = 255;
        std::uint32_t c = pixel(320, 240);
        EXPECT_NEAR(chan(c, 16), white, 2);
        EXPECT_NEAR(chan(c, 0), blue, 2);
    }
}

TEST_F(Device, ReflectionVectorCoordinates)
{
    // Four texels in a row; v is irrelevant. R = (sin 2t, 0, -cos 2t) for N = (sin t, 0, -cos t).
    IDirect3DTexture9* t = texture(4, 1, D3DFMT_X8R8G8B8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF});
    struct Case {
        float u;
        std::uint32_t want;
    } cases[] = {{0.375f, 0xFF00FF00}, {-0.375f, 0xFFFF0000}, {0.125f, 0xFF0000FF}};
    // The default addressing wraps, so u = -0.375 is read at 0.625. Each value lands on the centre
    // of a texel: 0.125 on the first, 0.375 on the second, 0.625 on the third. The small change of
    // the vector across the quad then cannot reach a neighbour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        SetUp();
        perspective(dev);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetTexture(0, t);
        // Shows the texel alone; the vertices' white takes no part.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        // The vector's x is sin 2t, so half the arc sine of u is the tilt that yields u.
        const float th = 0.5f * std::asin(c.u);
        facing_quad(dev, vb, 100.f, std::sin(th), 0, -std::cos(th));
        EXPECT_EQ(pixel(320, 240), c.want);
    }
    dev->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(Device, Count2TextureTransformOffset)
{
    IDirect3DTexture9* t = texture(4, 1, D3DFMT_X8R8G8B8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF});
    pixel_space();
    dev->SetTexture(0, t);
    // With two coordinates the third input is 1, so the third row is the translation, here a
    // quarter, one texel of four. Pixel 0 has u = 0.125 and reads 0.375, the second texel; pixel 3
    // reads 1.125, which wraps to the first.
    D3DMATRIX m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0.25f, 0, 1, 0}, {0, 0, 0, 1}}};
    dev->SetTransform(D3DTS_TEXTURE0, &m);
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    quad(-0.5f, -0.5f, 3.5f, 0.5f, 0, 0xFFFFFFFF);  // 4 pixels wide, one texel each
    auto px = frame();
    EXPECT_EQ(px[0], 0xFF00FF00u);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    EXPECT_EQ(px[2], 0xFFFFFFFFu);
    EXPECT_EQ(px[3], 0xFF0000FFu);  // wrapped
    // Flags off: the matrix is ignored.
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    quad(-0.5f, -0.5f, 3.5f, 0.5f, 0, 0xFFFFFFFF);
    EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
    dev->SetTexture(0, nullptr);
    t->Release();
}

// Row-vector matrix product a * b.
D3DMATRIX mat_mul(const D3DMATRIX& a, const D3DMATRIX& b)
{
    // Starts at zero because the products are summed into it. With row vectors a acts first, then
    // b.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// A camera-space point or direction (w = 0) as the world sees it, through the inverse view.
D3DVECTOR to_world(const D3DMATRIX& inverse_view, float x, float y, float z, float w)
{
    // The last row of the inverse view is its translation. With w = 1 a point takes it in, with w
    // = 0 a direction is only turned.
    const D3DMATRIX& m = inverse_view;
    return {x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + w * m.m[3][0],
            x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + w * m.m[3][1],
            x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + w * m.m[3][2]};
}

// Lights are given in world space and move with the view only. The camera is
// turned about x and y and stands away from the origin; the world matrix is the
// view's inverse, so the quad stands where it does under identity transforms
// and each light, put where the camera sees it at a known place, must come out
// as it would there.
TEST_F(Device, LightsFollowTheViewMatrix)
{
    const float a = 0.5f, b = 1.2f;  // turns about x and y
    const D3DMATRIX rx = {
        {{1, 0, 0, 0}, {0, std::cos(a), std::sin(a), 0}, {0, -std::sin(a), std::cos(a), 0}, {0, 0, 0, 1}}};
    const D3DMATRIX ry = {
        {{std::cos(b), 0, -std::sin(b), 0}, {0, 1, 0, 0}, {std::sin(b), 0, std::cos(b), 0}, {0, 0, 0, 1}}};
    const D3DMATRIX move = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-250, 80, -40, 1}}};
    // Points are moved first, then turned about x, then about y. Since the move comes before the
    // turns, leaving out either part or the order changes where a light is seen.
    const D3DMATRIX view = mat_mul(move, mat_mul(rx, ry));
    D3DMATRIX world;
    // World times view is identity, so the quad keeps its camera position. The same matrix is the
    // inverse view that to_world needs for the lights.
    ASSERT_NE(D3DXMatrixInverse(&world, nullptr, &view), nullptr);

    struct Case {
        const char* what;
        D3DLIGHTTYPE type;
        D3DVECTOR camera;  // position or direction as the camera sees it
        int want;          // each channel
    };
    const Case cases[] = {
        // 400 / (1.7 · 300) of the light's diffuse
        {"point light 300 in front of the quad", D3DLIGHT_POINT, {0, 0, -200}, 200},
        // N · L = cos 60°
        {"directional light 60° off the normal", D3DLIGHT_DIRECTIONAL, {0.8660254f, 0, 0.5f}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        perspective(dev);
        // After perspective, which sets view and world to identity.
        dev->SetTransform(D3DTS_VIEW, &view);
        dev->SetTransform(D3DTS_WORLD, &world);
        D3DMATERIAL9 m{};
        m.Diffuse = {1, 1, 1, 1};
        dev->SetMaterial(&m);
        D3DLIGHT9 l{};
        l.Type = c.type;
        l.Range = D3DLIGHT_RANGE_MAX;
        // The point light's range of values is scaled down by distance; the directional light has
        // no distance, so its diffuse is 1 and the angle alone sets the result.
        if (c.type == D3DLIGHT_POINT) {
            l.Diffuse = {400, 400, 400, 0};
            l.Attenuation1 = 1.7f;
            l.Position = to_world(world, c.camera.x, c.camera.y, c.camera.z, 1);
        } else {
            l.Diffuse = {1, 1, 1, 0};
            // A direction is the way the light travels. Seen from the camera it goes into the
            // scene at 60 degrees to the axis, so the cosine with the normal (0, 0, -1), taken
            // against the light, is 0.5 and gives 128.
            l.Direction = to_world(world, c.camera.x, c.camera.y, c.camera.z, 0);
        }
        dev->SetLight(0, &l);
        dev->LightEnable(0, TRUE);
        facing_quad(dev, vb, 100.f);
        const std::uint32_t got = pixel(320, 240);
        // Repeats the value in the three colour channels: 200 becomes 0xC8C8C8.
        EXPECT_TRUE(near_colour(got, 0xFF000000u | 0x010101u * static_cast<std::uint32_t>(c.want), 2));
    }
}

// The reflection vector's y is the texture's v as it is: a normal tipped up
// (camera y) gives R.y = sin 2t.
TEST_F(Device, ReflectionVectorGivesVFromY)
{
    IDirect3DTexture9* t = texture(1, 4, D3DFMT_X8R8G8B8, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF});
    struct Case {
        float v;
        std::uint32_t want;
    } cases[] = {{0.375f, 0xFF00FF00}, {-0.375f, 0xFFFF0000}, {0.125f, 0xFF0000FF}, {-0.125f, 0xFFFFFFFF}};
    // The texture is one texel wide, so only v matters. Negative values wrap: -0.125 reads 0.875,
    // the last row. If y were turned round, 0.375 would read 0.625 and show red instead of green.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        SetUp();
        perspective(dev);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetTexture(0, t);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        // Only ny is tilted, so x of the vector stays 0 and its y is sin 2t, which is set to v.
        const float th = 0.5f * std::asin(c.v);
        facing_quad(dev, vb, 100.f, 0, std::sin(th), -std::cos(th));
        EXPECT_EQ(pixel(320, 240), c.want);
    }
    dev->SetTexture(0, nullptr);
    t->Release();
}

// v' = u·_12 + v·_22 + _32 on a 4 × 4 texture drawn texel for pixel: each
// matrix moves the rows by a known count (column i, row j reads row j + shift).
TEST_F(Device, Count2TextureTransformMovesV)
{
    // Red rises and green falls with the index, so the sixteen texels all differ and a wrong pixel
    // tells which texel it read.
    std::vector<std::uint32_t> texels(16);
    for (std::uint32_t i = 0; i < 16; ++i)
        texels[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | 0x40;
    IDirect3DTexture9* t = texture(4, 4, D3DFMT_X8R8G8B8, texels);
    struct Case {
        const char* what;
        D3DMATRIX m;
        int rows_per_column;  // how far the shift grows per column
        int shift;
    };
    // One row is 0.25 of v. Moving by -0.25 goes up a row, which with wrapping is the same as 3
    // rows down. In the last case column x adds its own u, (x + 0.5) / 4; the further 0.125 makes
    // that (x + 1) / 4, a shift of x + 1 whole rows.
    const Case cases[] = {
        {"translation 0.25", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0.25f, 1, 0}, {0, 0, 0, 1}}}, 0, 1},
        {"translation -0.25", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, -0.25f, 1, 0}, {0, 0, 0, 1}}}, 0, 3},
        {"u fed into v, then 0.125 on", {{{1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0.125f, 1, 0}, {0, 0, 0, 1}}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        pixel_space();
        dev->SetTexture(0, t);
        dev->SetTransform(D3DTS_TEXTURE0, &c.m);
        dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        quad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0xFFFFFFFF);
        const auto px = frame();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // For x = 2, y = 1 in the last case this is (1 + 1 + 2) % 4 = 0, so the pixel
                // shows the top row.
                const int row = (y + c.shift + c.rows_per_column * x) % 4;
                EXPECT_EQ(px[y * W + x], texels[row * 4 + x]) << "pixel " << x << ", " << y;
            }
    }
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    dev->SetTexture(0, nullptr);
    t->Release();
}

// Culling decides by the winding on screen the same way whether the target is
// the back buffer or a texture (which is read back through a lock).
TEST_F(Device, CullingIntoATextureTargetAsOnScreen)
{
    // As large as the back buffer, so the same coordinates and the same probe pixels serve both
    // targets.
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(W, H, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &s), D3D_OK);
    auto tri = [&](bool clockwise, float x) {
        VDT v[3] = {{x, 10, 0, 0xFFFFFFFF, 0, 0}, {x + 50, 10, 0, 0xFFFFFFFF, 0, 0}, {x, 60, 0, 0xFFFFFFFF, 0, 0}};
        if (!clockwise)
            std::swap(v[1], v[2]);
        void* p;
        ASSERT_EQ(vb->Lock(0, sizeof v, &p, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
        dev->SetFVF(FVF_XYZ_DIF_TEX);
        dev->SetStreamSource(0, vb, 0, sizeof(VDT));
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    };
    struct Case {
        DWORD mode;
        bool clockwise_drawn, counter_clockwise_drawn;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    // The same three modes run against both targets; a picture stored the other way up in a
    // texture must not turn the winding round.
    for (bool texture_target : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(texture_target ? "into a texture" : "into the back buffer");
            SCOPED_TRACE(c.mode);
            SetUp();
            if (texture_target) {
                // SetUp has just gone back to the back buffer and cleared that, so the texture is
                // bound afterwards and cleared on its own.
                ASSERT_EQ(dev->SetRenderTarget(0, s), D3D_OK);
                dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
            }
            pixel_space();
            dev->SetRenderState(D3DRS_CULLMODE, c.mode);
            tri(true, 10);
            tri(false, 100);
            const auto px = texture_target ? target_pixels(rt, W, H) : frame();
            EXPECT_EQ(px[20 * W + 20], c.clockwise_drawn ? 0xFFFFFFFFu : 0xFF000000u);
            EXPECT_EQ(px[20 * W + 110], c.counter_clockwise_drawn ? 0xFFFFFFFFu : 0xFF000000u);
        }
    dev->SetRenderTarget(0, back);
    // The back buffer is the target again, so after the surface is released the test's reference
    // to the texture is the last one.
    s->Release();
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(Device, RenderTargetTextureComesOutUpright)
{
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(W, H, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &s), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, s), D3D_OK);
    // Setting a target also sets the viewport to the target's full size.
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, static_cast<DWORD>(W));
    pixel_space();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
    // The top 120 rows, marked by a clear; the bottom-left mark is drawn. Either one would end up
    // in the wrong place if only clears or only draws were turned over.
    D3DRECT top = {0, 0, W, H / 4};
    dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
    quad(0, 400, 100, 480, 0, 0xFF00FF00);  // bottom-left corner, drawn
    // Back to the back buffer and show the target.
    IDirect3DSurface9* cur = nullptr;
    dev->GetRenderTarget(0, &cur);
    EXPECT_EQ(cur, s);
    // GetRenderTarget has added a reference, which would keep the count at the end from reaching
    // 0.
    cur->Release();
    ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
    dev->SetTexture(0, rt);
    // The texture alone decides the colour.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    quad(-0.5f, -0.5f, W - 0.5f, H - 0.5f, 0, 0xFFFFFFFF);
    auto px = frame();
    EXPECT_EQ(px[10 * W + 320], 0xFFFF0000u);  // top stays on top
    EXPECT_EQ(px[300 * W + 320], 0xFF0000FFu);
    EXPECT_EQ(px[450 * W + 50], 0xFF00FF00u);  // bottom-left stays bottom-left
    EXPECT_EQ(px[450 * W + 200], 0xFF0000FFu);
    dev->SetTexture(0, nullptr);
    s->Release();
    EXPECT_EQ(rt->Release(), 0u);
}

// A stage whose texture is the target being drawn reads black, for that draw
// only: a later draw into another target samples the texture again.
TEST_F(Device, FeedbackDrawReadsBlackOnlyWhileItsTextureIsTheTarget)
{
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(W, H, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &s), D3D_OK);
    pixel_space();
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTexture(0, rt);
    // The first round shows the texture sampled normally. The second adds a draw that reads its
    // own target, and afterwards the same full-screen draw must work as before.
    for (bool feedback : {false, true}) {
        SCOPED_TRACE(feedback ? "after a feedback draw" : "without a feedback draw");
        ASSERT_EQ(dev->SetRenderTarget(0, s), D3D_OK);
        // White, so the black that the feedback draw reads and writes stands out.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.f, 0);
        if (feedback)
            quad(0, 0, 8, 8, 0, 0xFFFFFFFF);  // into the stage's own texture
        ASSERT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
        screen_quad();
        const auto px = frame();
        EXPECT_EQ(px[240 * W + 320], 0xFFFFFFFFu);
        // Pixel (2, 2) lies inside the small quad and shows the black it left in the texture. The
        // centre is outside and stays white, which proves the texture is read again.
        EXPECT_EQ(px[2 * W + 2], feedback ? 0xFF000000u : 0xFFFFFFFFu);
    }
    dev->SetTexture(0, nullptr);
    s->Release();
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(Device, StateBlockRecordApplyCapture)
{
    // Known values to compare with later. Fog is left out of the recording on purpose, to show
    // what a block does not touch.
    dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);  // last value wins
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    IDirect3DStateBlock9* b = nullptr;
    ASSERT_EQ(dev->EndStateBlock(&b), D3D_OK);
    DWORD v = 0;
    // Recording changed nothing.
    dev->GetRenderState(D3DRS_ZWRITEENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CCW));
    dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    // Apply sets exactly what was recorded.
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    b->Apply();
    dev->GetRenderState(D3DRS_ZWRITEENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CW));
    dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_ADD));
    dev->GetRenderState(D3DRS_FOGENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    // Capture refreshes only what the block holds.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    b->Capture();
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    b->Apply();
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_NONE));
    dev->GetRenderState(D3DRS_FOGENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    b->Release();
    // An ALL block returns everything, textures and transforms included.
    IDirect3DTexture9* t = texture(1, 1, D3DFMT_X8R8G8B8, {0});
    // Starts from the defaults, then changes a texture, a transform and a sampler, three kinds of
    // state the second Apply has to bring back.
    defaults->Apply();
    dev->SetTexture(2, t);
    D3DMATRIX m = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}};
    dev->SetTransform(D3DTS_VIEW, &m);
    dev->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    defaults->Apply();
    IDirect3DBaseTexture9* got = nullptr;
    // The default block has no texture at stage 2, so applying it takes t off the stage. That also
    // drops the device's reference, and the last Release here can return 0.
    dev->GetTexture(2, &got);
    EXPECT_EQ(got, nullptr);
    D3DMATRIX view;
    dev->GetTransform(D3DTS_VIEW, &view);
    EXPECT_EQ(view.m[0][0], 1.f);
    dev->GetSamplerState(3, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(t->Release(), 0u);
}

// SetUp has applied the block taken from the new device, so these are the values a program meets
// before it sets anything.
TEST_F(Device, DefaultStateMatchesPlatform)
{
    struct {
        D3DRENDERSTATETYPE s;
        DWORD v;
    } rs[] = {{D3DRS_ZENABLE, D3DZB_TRUE},
              {D3DRS_ZWRITEENABLE, TRUE},
              {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
              {D3DRS_ALPHABLENDENABLE, FALSE},
              {D3DRS_SRCBLEND, D3DBLEND_ONE},
              {D3DRS_DESTBLEND, D3DBLEND_ZERO},
              {D3DRS_CULLMODE, D3DCULL_CCW},
              {D3DRS_LIGHTING, TRUE},
              {D3DRS_SPECULARENABLE, FALSE},
              {D3DRS_LOCALVIEWER, TRUE},
              {D3DRS_NORMALIZENORMALS, FALSE},
              {D3DRS_COLORVERTEX, TRUE},
              {D3DRS_AMBIENT, 0},
              {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
              {D3DRS_FOGTABLEMODE, D3DFOG_NONE}};
    for (auto& r : rs) {
        DWORD v = 0;
        dev->GetRenderState(r.s, &v);
        EXPECT_EQ(v, r.v) << r.s;
    }
    DWORD v;
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    dev->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
    // Each stage uses the coordinate set of its own number unless told otherwise.
    dev->GetTextureStageState(5, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 5u);
    dev->GetSamplerState(0, D3DSAMP_MIPFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_NONE));
    dev->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
}

TEST_F(Device, BuffersLockDiscardAndIndexedDraws)
{
    IDirect3DVertexBuffer9* b = nullptr;
    // Exactly four vertices, 96 bytes, and below exactly six indices of 2 bytes, so the range
    // checks further down have tight limits.
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(VDT), 0, FVF_XYZ_DIF_TEX, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    VDT v[4] = {{10, 10, 0, 0xFFFF0000, 0, 0},
                {60, 10, 0, 0xFFFF0000, 0, 0},
                {60, 60, 0, 0xFFFF0000, 0, 0},
                {10, 60, 0, 0xFFFF0000, 0, 0}};
    void* p;
    ASSERT_EQ(b->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, v, sizeof v);
    b->Unlock();
    // A partial lock keeps the rest: recolour vertex 2 only.
    ASSERT_EQ(b->Lock(2 * sizeof(VDT), sizeof(VDT), &p, 0), D3D_OK);
    // Pixel (30, 30) belongs to the first triangle, of vertices 0, 1 and 3, all outside the locked
    // range. It is drawn only if their data survived this lock.
    static_cast<VDT*>(p)->c = 0xFFFF0000;
    b->Unlock();
    EXPECT_NE(b->Lock(sizeof v, 4, &p, 0), D3D_OK);  // past the end
    // Two triangles that share the edge from vertex 1 to vertex 3 and together fill the square.
    const std::uint16_t idx[6] = {0, 1, 3, 1, 2, 3};
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    pixel_space();
    dev->SetFVF(FVF_XYZ_DIF_TEX);
    dev->SetStreamSource(0, b, 0, sizeof(VDT));
    dev->SetIndices(ib);
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(pixel(30, 30), 0xFFFF0000u);
    EXPECT_EQ(pixel(70, 30), 0xFF000000u);
    // Out of range draws are refused.
    EXPECT_NE(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 4, 2), D3D_OK);
    // Needs vertices 2 to 4 where the buffer ends at 3. The indexed draw above would read indices
    // 4 to 9 of six.
    EXPECT_NE(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3D_OK);
    // Bound buffers are held by the device, so they are unbound before their counts are checked.
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

TEST_F(Device, D3dxTexturesFromFiles)
{
    // Red on the left half, blue on the right.
    std::vector<std::uint32_t> px(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            px[y * 64 + x] = (x < 32) ? 0xFFFF0000 : 0xFF0000FF;
    // Written without an alpha channel, hence the X8 format checked below.
    auto png = test_png(64, 48, px, PNG_COLOR_TYPE_RGB, 8, false);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(dev, png.data(), static_cast<UINT>(png.size()), &t), D3D_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 64u);
    EXPECT_EQ(d.Height, 48u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    // A full chain: 64, 32, 16, 8, 4, 2 and 1 texels wide.
    EXPECT_EQ(t->GetLevelCount(), 7u);
    t->Release();
    // The explicit size stretches the 64 × 48 picture to the screen's, and one level replaces the
    // full chain.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), static_cast<UINT>(png.size()), 640, 480, 1, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t),
              D3D_OK);
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 640u);
    EXPECT_EQ(d.Height, 480u);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    pixel_space();
    dev->SetTexture(0, t);
    screen_quad();
    auto out = frame();
    // Columns 100 and 500 come from columns 10 and 50 of the picture, far from its colour border
    // at 32, so the scaling filter does not matter.
    EXPECT_EQ(out[240 * W + 100], 0xFFFF0000u);
    EXPECT_EQ(out[240 * W + 500], 0xFF0000FFu);
    dev->SetTexture(0, nullptr);
    t->Release();
    // Damaged data fails and leaves no texture.
    png.resize(png.size() / 2);
    // Not null and not a real texture: the check below passes only if the failing call itself
    // wrote null. The pointer is not used as an object.
    t = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_NE(D3DXCreateTextureFromFileInMemory(dev, png.data(), static_cast<UINT>(png.size()), &t), D3D_OK);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Device, AutoMipmapTextureFollowsLevelZero)
{
    IDirect3DTexture9* t = nullptr;
    // A level count of 0 asks for the full chain; only level 0 is filled by hand.
    ASSERT_EQ(dev->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            static_cast<std::uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = 0xFF00FF00;
    t->UnlockRect(0);
    t->GenerateMipSubLevels();
    // Drawn 4x4 with mipmapping: the smallest levels must carry the colour.
    pixel_space();
    dev->SetTexture(0, t);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // 64 texels fall on 4 pixels, 16 to each, so the device samples level 4, which only the
    // generation can have filled.
    quad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0xFFFFFFFF);
    EXPECT_EQ(pixel(1, 1), 0xFF00FF00u);
    dev->SetTexture(0, nullptr);
    t->Release();
}

TEST(DeviceCreation, RefusedFormatFallsBackAndReleasesCleanly)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // Another number than D3D_SDK_VERSION gives no object, so there is nothing to release.
    EXPECT_EQ(Direct3DCreate9(30), nullptr);
    // Makes the device turn this back buffer format down, as a driver without it would. It stays
    // in force until the call with false.
    device_refuse_format(D3DFMT_X8R8G8B8, true);
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS pp = params(D3DFMT_X8R8G8B8);
    EXPECT_NE(
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
        D3D_OK);
    EXPECT_EQ(dev, nullptr);
    pp = params(D3DFMT_A8R8G8B8);
    ASSERT_EQ(
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
        D3D_OK);
    // Lifted before the last device is made, since params() asks for this very format.
    device_refuse_format(D3DFMT_X8R8G8B8, false);
    // A texture outliving its device stays safe to release.
    IDirect3DTexture9* t = nullptr;
    // Made before the device is released and let go after it; the texture does not count as a
    // reference to the device, whose Release still returns 0.
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80112233, 1.f, 0);
    std::vector<std::uint32_t> px(W * H);
    ASSERT_EQ(device_read_back_buffer(dev, px.data()), D3D_OK);
    EXPECT_EQ(px[0], 0x80112233u);  // A8R8G8B8 back buffer keeps its alpha
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(dev->Release(), 0u);
    EXPECT_EQ(t->Release(), 0u);
    // And a second device after the first works.
    pp = params();
    ASSERT_EQ(
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
        D3D_OK);
    // The first device and its texture are gone by now; a frame shown here proves the new one does
    // not depend on them.
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}

}  // namespace
