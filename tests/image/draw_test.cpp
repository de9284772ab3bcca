// The image layer's drawing through the real device, headless: the screen
// quad and its fades, the warp grid and the radial blur, with the states each
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/grid.h"
#include "image/overlay.h"
#include "image/radial_blur.h"
#include "image/texture_cache.h"
#include "image_fixture.h"
#include "math/math.h"
#include "math/random.h"
#include "support/fake_device.h"

namespace {

// Colours are written as ARGB, with blue in bits 0 to 7, green in 8 to 15 and red in 16 to 23. The
// tests compute the colour they expect from these and allow a small difference for the device's
// rounding.
constexpr std::uint32_t background = 0xFF404040u;  // r = g = b = 64
constexpr std::uint32_t half_alpha = 0x80C86432u;  // alpha 128, colour (200, 100, 50)
constexpr std::uint32_t opaque = 0xFF3060A0u;      // colour (48, 96, 160)
constexpr std::uint32_t dark = 0xFF102040u;        // colour (16, 32, 64)

// Cache indexes, filled once when the suite starts and shared by its tests. They hold only as long
// as no test empties the cache; overlay_release alone leaves them valid.
int translucent_image, opaque_image, dark_image, pattern_image, spots_image, checker_image;

Picture spots_picture()
{
    Picture p = solid_picture(640, 480, 0xFF101018u);
    // Each entry is the centre x, the centre y and the radius in pixels. The blur tests rely on
    // the first one, a spot of radius 40 in the middle of the screen.
    const int centres[][3] = {{320, 240, 40}, {150, 120, 25}, {500, 100, 18}, {460, 380, 30}, {120, 400, 12}};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            for (const auto& c : centres)
                if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) < c[2] * c[2])
                    p.pixels[static_cast<std::size_t>(y * 640 + x)] = 0xFFF0E0A0u;
    return p;
}

// Squares of 8 pixels in two colours, neither of them black. A black pixel in a tunnel frame
// therefore comes from the grid's darkening and not from the picture.
Picture checker_picture()
{
    Picture p = solid_picture(64, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            p.pixels[static_cast<std::size_t>(y * 64 + x)] =
                ((x / 8 + y / 8) % 2) ? 0xFFE0C040u : 0xFF2040A0u + static_cast<std::uint32_t>(x * 2);
    return p;
}

// The colour channels of src blended over dst with alpha (0..1).
std::uint32_t mix(std::uint32_t src, std::uint32_t dst, double alpha)
{
    std::uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        // For half_alpha over the background with alpha 128/255, red gives 200 · 0.502 + 64 ·
        // 0.498 = 132.3, rounded to 132.
        double v = channel(src, shift) * alpha + channel(dst, shift) * (1.0 - alpha);
        out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

// dst plus src times factor, saturated.
std::uint32_t add(std::uint32_t src, std::uint32_t dst, double factor)
{
    std::uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        // With factor 127/255, red of half_alpha over the background gives 64 + 200 · 0.498 =
        // 163.6, rounded to 164. Sums above 255 stay at 255, as the blending unit does it.
        double v = std::min(255.0, channel(dst, shift) + channel(src, shift) * factor);
        out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

DWORD render_state(D3DRENDERSTATETYPE state)
{
    // The starting value is none of those the tests expect, so a query that fails without writing
    // cannot pass for a correct state.
    DWORD value = 0xDEADBEEF;
    test_device()->GetRenderState(state, &value);
    return value;
}

DWORD stage_state(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
{
    DWORD value = 0xDEADBEEF;
    test_device()->GetTextureStageState(stage, type, &value);
    return value;
}

// GetTexture adds a reference, which is given back at once. The result is meant for comparing
// pointers; it keeps nothing alive.
IDirect3DBaseTexture9* bound_texture(DWORD stage)
{
    IDirect3DBaseTexture9* t = nullptr;
    test_device()->GetTexture(stage, &t);
    if (t)
        t->Release();
    return t;
}

// Like bound_texture, this returns a pointer without a reference. A test that has to put the
// target back later takes its own reference with GetRenderTarget instead.
IDirect3DSurface9* current_target()
{
    IDirect3DSurface9* s = nullptr;
    test_device()->GetRenderTarget(0, &s);
    if (s)
        s->Release();
    return s;
}

// Every pixel of the frame compared with one colour: the largest difference.
int worst_distance(const Picture& frame, std::uint32_t expected)
{
    int worst = 0;
    for (std::uint32_t p : frame.pixels)
        worst = std::max(worst, colour_distance(p, expected));
    return worst;
}

// Both pictures must have the same size, since the loop runs over the pixels of the first and uses
// the same positions in the second.
int worst_distance(const Picture& frame, const Picture& expected)
{
    int worst = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        worst = std::max(worst, colour_distance(frame.pixels[i], expected.pixels[i]));
    return worst;
}

// The suite shares one device, one image layer and one set of loaded pictures, while each test
// gets a fresh frame: default states, a cleared target and an open scene. Most checks read the
// frame back and compare it with a colour or picture computed here, then look at the states the
// draw left behind.
class ImageLayerDraw : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        IDirect3DDevice9* device = test_device();
        enter_temp_data_dir();
        write_png("translucent.png", solid_picture(16, 16, half_alpha));
        write_png("opaque.png", solid_picture(16, 16, opaque));
        write_png("dark.png", solid_picture(16, 16, dark));
        write_png("pattern.png", pattern_picture());
        write_png("spots.png", spots_picture());
        write_png("checker.jpg", checker_picture());  // a PNG under a .jpg name: decoded by content
        // The layer has to start before the pictures are loaded. It registers its two blur targets
        // in the cache, and the tests count on finding them at indexes 0 and 1.
        ASSERT_EQ(overlay_init(device), 1);
        translucent_image = texture_load(device, "translucent.png", 0);
        opaque_image = texture_load(device, "opaque.png", 0);
        dark_image = texture_load(device, "dark.png", 1);
        pattern_image = texture_load(device, "pattern.png", 1);
        spots_image = texture_load(device, "spots.png", 1);
        checker_image = texture_load(device, "checker.jpg", 0);
        for (int index : {translucent_image, opaque_image, dark_image, pattern_image, spots_image, checker_image})
            ASSERT_GE(index, 2) << "the blur targets come first";
        grid_tunnel_init();
    }
    static void TearDownTestSuite()
    {
        // overlay_release leaves the blur targets registered in the cache, so the cache has to be
        // emptied as well before another suite starts the layer.
        overlay_release();
        texture_release_all();
    }
    // The start of a frame: default states, black-grey background, scene begun.
    void SetUp() override { begin_frame(); }
    void TearDown() override { test_device()->EndScene(); }

    // Scenes do not nest, so a test that wants a second frame calls EndScene first. TearDown ends
    // the scene that is open last.
    static void begin_frame(std::uint32_t colour = background)
    {
        apply_default_states();
        test_device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
        test_device()->BeginScene();
    }
};

TEST_F(ImageLayerDraw, InitRegistersTheBlurTargets)
{
    const ImageLayer& layer = image_layer();
    // No files with these names are written, so the loads can only succeed through the entries
    // made by overlay_init.
    EXPECT_EQ(texture_load(test_device(), "radialblur_rtt_dill0.jpg", 0), 0);
    EXPECT_EQ(texture_load(test_device(), "radialblur_rtt_dill1.jpg", 0), 1);
    EXPECT_EQ(texture_get(0), layer.blur_target[0]);
    EXPECT_EQ(texture_get(1), layer.blur_target[1]);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(layer.blur_surface[1]->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);
    EXPECT_TRUE(desc.Usage & D3DUSAGE_RENDERTARGET);
}

TEST_F(ImageLayerDraw, DrawImageInItsThreeModes)
{
    IDirect3DDevice9* device = test_device();
    // In alpha mode the picture's own alpha and the opacity multiply. In additive mode the
    // picture's alpha plays no part, which is why those cases use the opacity alone.
    const double image_alpha = 128.0 / 255.0;
    struct Case {
        float opacity;
        int additive;
        std::uint32_t expected;
        // Opacity is limited to 0..1 and then cut down to a byte: 0.5 gives 127.5, so 0x7F, and
        // 1.5 gives 0xFF. It goes into the alpha byte, with white below it in alpha mode and black
        // in additive mode. A negative opacity draws nothing visible but still writes the state.
        DWORD factor;  // TEXTUREFACTOR left behind
    } cases[] = {
        {0.5f, 0, mix(half_alpha, background, image_alpha * 127 / 255), 0x7FFFFFFFu},
        {1.0f, 0, mix(half_alpha, background, image_alpha), 0xFFFFFFFFu},
        {1.5f, 0, mix(half_alpha, background, image_alpha), 0xFFFFFFFFu},
        {-0.2f, 0, background, 0x00FFFFFFu},
        {0.5f, 1, add(half_alpha, background, 127.0 / 255), 0x7F000000u},
        {-0.2f, 1, background, 0x00000000u},
        // At full opacity the additive draw leaves TEXTUREFACTOR alone.
        {1.0f, 1, add(half_alpha, background, 1.0), 0x12345678u},
        {1.5f, 1, add(half_alpha, background, 1.0), 0x12345678u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << " additive " << c.additive);
        // Each case needs default states again, because an alpha mode draw leaves a stage setting
        // that changes the additive draws after it.
        device->EndScene();
        begin_frame();
        // A marker value, so that the cases which must not write TEXTUREFACTOR can be told from
        // those that do.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678u);
        draw_image(device, translucent_image, 0.0f, 0.0f, c.opacity, c.additive);
        EXPECT_LE(worst_distance(read_back(), c.expected), 2);
        EXPECT_EQ(render_state(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{TRUE});
        EXPECT_EQ(render_state(D3DRS_DESTBLEND), DWORD(c.additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA));
        EXPECT_EQ(stage_state(0, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT2});
        EXPECT_EQ(bound_texture(0), texture_get(translucent_image));
    }
}

TEST_F(ImageLayerDraw, OpacityZeroDrawsNothingAndTouchesNoState)
{
    IDirect3DDevice9* device = test_device();
    for (int additive : {0, 1}) {
        // The states get distinct values first, so that a write would show. Exactly 0 returns
        // before any state is set, whereas a negative opacity goes through the normal path with a
        // factor of 0.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678u);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        draw_image(device, opaque_image, 0.0f, 0.0f, 0.0f, additive);
        EXPECT_EQ(worst_distance(read_back(), background), 0);
        EXPECT_EQ(render_state(D3DRS_TEXTUREFACTOR), 0x12345678u);
        EXPECT_EQ(render_state(D3DRS_CULLMODE), DWORD{D3DCULL_CW});
        EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
        EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG1), D3DTA_DIFFUSE);
        EXPECT_EQ(bound_texture(0), nullptr);
    }
}

TEST_F(ImageLayerDraw, AdditiveAfterAlphaModeSquaresTheOpacity)
{
    IDirect3DDevice9* device = test_device();
    draw_image(device, opaque_image, 0.0f, 0.0f, 1.0f, 0);
    // Only the picture is wiped here. The states of the first draw have to survive, since the next
    // one depends on them.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    // No default states in between: stage 0's second alpha argument is still the factor.
    draw_image(device, translucent_image, 0.0f, 0.0f, 0.5f, 1);
    // The opacity takes effect twice: 0.498 squared is 0.248, so red becomes 64 + 200 · 0.248,
    // about 114, instead of the 164 seen from default states in the second half.
    const double a = 127.0 / 255;
    EXPECT_LE(worst_distance(read_back(), add(half_alpha, background, a * a)), 2);
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG2), D3DTA_TFACTOR);

    device->EndScene();
    begin_frame();
    draw_image(device, translucent_image, 0.0f, 0.0f, 0.5f, 1);
    EXPECT_LE(worst_distance(read_back(), add(half_alpha, background, a)), 2);
}

TEST_F(ImageLayerDraw, ImageLandsTexelForPixelAndOffsetsWrap)
{
    IDirect3DDevice9* device = test_device();
    const Picture pattern = pattern_picture();
    draw_image(device, pattern_image, 0.0f, 0.0f, 1.0f, 0);
    // The difference must be exactly 0. A quad half a pixel off, or any filtering between texels,
    // would already show here.
    EXPECT_EQ(worst_distance(read_back(), pattern), 0);

    // An offset of 0.5 is 320 texels. Column 319 then shows texel 639 and column 320 wraps round
    // to texel 0, so the samples sit on both sides of the seam as well as at the screen's edges.
    draw_image(device, pattern_image, 0.5f, 0.0f, 1.0f, 0);
    const Picture shifted = read_back();
    for (int y : {0, 100, 479})
        for (int x : {0, 1, 319, 320, 639})
            EXPECT_EQ(colour_distance(shifted.at(x, y), pattern.at((x + 320) % 640, y)), 0) << x << "," << y;
}

TEST_F(ImageLayerDraw, SamplerStatesAreTheCallers)
{
    IDirect3DDevice9* device = test_device();
    // The caller chooses the filter, and the draw must not set it back. Code that draws an image
    // after changing sampler states gets those states.
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    draw_image(device, opaque_image, 0.0f, 0.0f, 1.0f, 0);
    DWORD filter = 0;
    device->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
    EXPECT_EQ(filter, DWORD{D3DTEXF_LINEAR});
}

TEST_F(ImageLayerDraw, WindowFadesOutOverItsDuration)
{
    IDirect3DDevice9* device = test_device();
    // The start is not 0, so mistaking the absolute time for the time since the start would fail
    // the test.
    const float start = 30.0f;
    // The opacity falls in a straight line from 1 to 0. After 0.5 of 2 seconds it is 0.75, and
    // 0.75 · 255 = 191.25 is cut to 191; after 1.5 seconds 63.75 becomes 63. Before the start,
    // from the end on, and with a duration of 0 or less, nothing appears.
    struct Case {
        float now, duration;
        std::uint32_t expected;
    } cases[] = {
        {start, 2.0f, opaque},
        {start + 0.5f, 2.0f, mix(opaque, background, 191.0 / 255)},
        {start + 1.5f, 2.0f, mix(opaque, background, 63.0 / 255)},
        {start + 2.0f, 2.0f, background},
        {start + 5.0f, 2.0f, background},
        {start - 0.1f, 2.0f, background},
        {start, 0.0f, background},
        {start, -1.0f, background},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "now " << c.now - start << " duration " << c.duration);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        draw_image_window(device, opaque_image, c.now, start, c.duration);
        EXPECT_LE(worst_distance(read_back(), c.expected), 2);
    }
}

TEST_F(ImageLayerDraw, RestGridDrawsTheImageLikeTheQuad)
{
    IDirect3DDevice9* device = test_device();
    draw_image(device, pattern_image, 0.0f, 0.0f, 1.0f, 0);
    const Picture quad = read_back();
    device->EndScene();
    // The fresh frame removes the quad's picture, so the grid has to cover the screen by itself to
    // match it.
    begin_frame(0xFF000000u);
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_reset(grid.data(), 0.0f, 0.0f);
    grid_draw(device, grid.data(), pattern_image, 0);
    const Picture warped = read_back();
    int differing = 0;
    // Counts the pixels that differ at all, so a failure shows how much of the screen is affected,
    // for example a single seam between grid cells.
    for (std::size_t i = 0; i < quad.pixels.size(); ++i)
        differing += colour_distance(quad.pixels[i], warped.pixels[i]) != 0;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
    EXPECT_EQ(stage_state(0, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_DISABLE});
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAOP), DWORD{D3DTOP_SELECTARG1});
    EXPECT_EQ(stage_state(0, D3DTSS_ALPHAARG1), D3DTA_TFACTOR);
}

TEST_F(ImageLayerDraw, GridColoursModulateAndAdditiveAdds)
{
    IDirect3DDevice9* device = test_device();
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_reset(grid.data(), 0.0f, 0.0f);
    // A point colour of 128 scales the texture by 128/255, so (48, 96, 160) becomes (24, 48, 80).
    // The alpha of 0 in it does no harm because this draw does not blend.
    for (WarpPoint& p : grid)
        p.colour = 0x00808080u;
    grid_draw(device, grid.data(), opaque_image, 0);
    EXPECT_LE(worst_distance(read_back(), mix(opaque, 0xFF000000u, 128.0 / 255)), 2);

    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    // Resetting brings the point colours back to full strength as well. The sums 48 + 64, 96 + 64
    // and 160 + 64 all stay below 255, so no channel saturates.
    grid_reset(grid.data(), 0.0f, 0.0f);
    grid_draw(device, grid.data(), opaque_image, 1);
    EXPECT_LE(worst_distance(read_back(), add(opaque, background, 1.0)), 2);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{TRUE});
    EXPECT_EQ(render_state(D3DRS_SRCBLEND), DWORD{D3DBLEND_ONE});
}

TEST_F(ImageLayerDraw, RippledGridStaysStillFarFromTheCentre)
{
    IDirect3DDevice9* device = test_device();
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_reset(grid.data(), 0.0f, 0.0f);
    // The opening's pulse ripples, seven of them, on an uneven cue.
    const float t = 4.0f, s = 10.0f * t;
    // The grid is not reset between the ripples: each one works on the points the previous one
    // left.
    for (int i = 0; i < 7; ++i) {
        float fi = static_cast<float>(i);
        grid_ripple(grid.data(), 0.3f * std::sin(s - fi + std::sin(fi - s)), 0.3f * std::cos(0.733f * fi + 0.69f * s),
                    7.0f, 0.5f * std::sin(0.1f * fi + s));
    }
    grid_draw(device, grid.data(), pattern_image, 0);
    const Picture frame = read_back();
    save_frame("ripple", frame);
    const Picture pattern = pattern_picture();
    EXPECT_GT(worst_distance(frame, pattern), 50);

    device->EndScene();
    begin_frame();
    grid_reset(grid.data(), 0.0f, 0.0f);
    grid_ripple(grid.data(), 0.0f, 0.0f, 7.0f, 0.3f);
    grid_draw(device, grid.data(), pattern_image, 0);
    const Picture centred = read_back();
    save_frame("ripple_centred", centred);
    // These points lie at least 280 pixels to the side of the centre, where the ripple must have
    // died away completely. The limit of 0 allows no difference, while the point 40 pixels right
    // and 20 below the centre has to move.
    for (int y : {0, 10, 470})
        for (int x : {0, 20, 600, 639})
            EXPECT_LE(colour_distance(centred.at(x, y), pattern.at(x, y)), 0) << x << "," << y;
    EXPECT_GT(colour_distance(centred.at(360, 260), pattern.at(360, 260)), 0);
}

TEST_F(ImageLayerDraw, TunnelIsBlackDownItsAxisAndLitOnItsWalls)
{
    IDirect3DDevice9* device = test_device();
    std::vector<WarpPoint> grid(GRID_POINTS);
    // The tunnel maps start from a cleared grid rather than a resting one, and later maps add to
    // what is there. The second part of the test therefore clears it again first.
    grid_clear(grid.data());
    float m[16], r[16];
    grid_tunnel_map(grid.data(), mat_translate(m, 1.5f, 0.0f, 0.0f));
    grid_draw(device, grid.data(), checker_image, 0);
    Picture frame = read_back();
    save_frame("tunnel_straight", frame);
    // The mask drops alpha, so only the visible colour counts as black.
    EXPECT_EQ(frame.at(320, 240) & 0xFFFFFFu, 0u);
    for (int x : {0, 639})
        for (int y : {0, 479})
            EXPECT_NE(frame.at(x, y) & 0xFFFFFFu, 0u) << x << "," << y;

    // The tunnel section of the show at t = 150 s: three maps, each darkening
    // around where its own axis meets the screen, and jitter.
    const float t = 150.0f;
    grid_clear(grid.data());
    mat_translate(m, 1.5f * std::cos(t), 1.5f * std::sin(t), 10.0f * t);
    // The result goes into one of the operands, so mat_multiply must work when its output overlaps
    // its input. The later turns by half a circle build on the same matrix in the same way.
    mat_multiply(m, m, mat_rotate_euler(r, 0.2f * std::sin(0.8111f * t), 0.2f * std::sin(1.2f * t), t));
    grid_tunnel_map(grid.data(), m);
    mat_multiply(m, m, mat_rotate_euler(r, 0.0f, 3.1415927f, 0.0f));
    grid_tunnel_map(grid.data(), m);
    mat_multiply(m, m, mat_rotate_euler(r, 3.1415927f, 0.0f, 0.0f));
    grid_tunnel_map(grid.data(), m);
    RandomSequence random;
    grid_jitter(grid.data(), 0.1f * std::sin(t), random);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    grid_draw(device, grid.data(), checker_image, 0);
    frame = read_back();
    save_frame("tunnel", frame);
    int black = 0;
    for (std::uint32_t p : frame.pixels)
        black += (p & 0xFFFFFFu) == 0;
    // Between 2 and 50 percent of the 307200 pixels must be black, that is more than 6144 and
    // fewer than 153600. The range leaves room for the jitter but catches a frame that is all lit
    // or mostly dark.
    EXPECT_GT(black, 640 * 480 / 50);
    EXPECT_LT(black, 640 * 480 / 2);
}

TEST_F(ImageLayerDraw, RadialBlurWithoutZoomKeepsAnAlphaModePicture)
{
    IDirect3DDevice9* device = test_device();
    IDirect3DSurface9* back_buffer = current_target();
    // With no zoom and no twist the samples of a pass coincide, so blending them gives the same
    // picture again. The tolerance covers the rounding of the passes.
    radial_blur(device, 0.0f, 0.0f, 0.0f, 0.0f, pattern_image, 0);
    EXPECT_EQ(current_target(), back_buffer);
    EXPECT_LE(worst_distance(read_back(), pattern_picture()), 2);

    // The states left behind.
    const ImageLayer& layer = image_layer();
    // The four passes write to targets 0, 1, 0 and 1, so the finished picture is in target 1, and
    // the final copy reads it from there.
    EXPECT_EQ(bound_texture(0), layer.blur_target[1]);
    EXPECT_EQ(bound_texture(1), layer.blur_target[1]);
    EXPECT_EQ(stage_state(1, D3DTSS_COLOROP), DWORD{D3DTOP_BLENDTEXTUREALPHA});
    EXPECT_EQ(stage_state(0, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_DISABLE});
    EXPECT_EQ(stage_state(1, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_DISABLE});
    // 0x66 is 102, and 102/255 is 0.4: the weight of the blended draw in alpha mode.
    EXPECT_EQ(render_state(D3DRS_TEXTUREFACTOR), 0x66FFFFFFu);
    EXPECT_EQ(render_state(D3DRS_DESTBLEND), DWORD{D3DBLEND_INVSRCALPHA});
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});
}

TEST_F(ImageLayerDraw, RadialBlurWithoutZoomBrightensInAdditiveMode)
{
    IDirect3DDevice9* device = test_device();
    radial_blur(device, 0.0f, 0.0f, 0.0f, 0.0f, dark_image, 1);
    // Each pass adds 127/255 of the picture to itself: 16 → 81, 32 → 162, 64 → 255.
    std::uint32_t expected = dark;
    // The result is rounded after each pass, as the target stores bytes: 16 goes to 24, 36, 54 and
    // 81. A rounding error in an early pass grows in the later ones, hence the wider tolerance of
    // 4.
    for (int pass = 0; pass < 4; ++pass)
        expected = add(expected, expected, 127.0 / 255);
    EXPECT_LE(worst_distance(read_back(), expected), 4);
    EXPECT_EQ(channel(expected, 0), 255);
    EXPECT_EQ(render_state(D3DRS_TEXTUREFACTOR), 0x7FFFFFFFu);
    EXPECT_EQ(render_state(D3DRS_DESTBLEND), DWORD{D3DBLEND_ONE});

    // The last pass's matrices stay on the stages: pass 3 zooms with s = zoom/16 · 1.7³.
    radial_blur(device, 0.5f, 0.0f, 1.6f, 0.4f, spots_image, 1);
    // 1.6/16 = 0.1 and 0.4/16 = 0.025, each times 4.913. Stage 1 takes two steps, so its zoom is 1
    // - 0.983 = 0.017 and its turn 0.246. The final copy switches the transforms off but leaves
    // the matrices readable.
    const float s = 0.1f * 1.7f * 1.7f * 1.7f, r = 0.025f * 1.7f * 1.7f * 1.7f;
    float expected_m[16];
    D3DMATRIX m{};
    device->GetTransform(D3DTS_TEXTURE1, &m);
    radial_blur_matrix(expected_m, 0.5f, 0.0f, 1.0f - 2.0f * s, 2.0f * r);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&m.m[0][0])[i], expected_m[i], 1e-5) << i;
}

TEST_F(ImageLayerDraw, RadialBlurPutsTheResultBackOnTheTargetItFound)
{
    IDirect3DDevice9* device = test_device();
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(
        device->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
        D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
    IDirect3DSurface9* back_buffer = nullptr;
    // This reference is kept on purpose until the end of the test, since the back buffer has to be
    // set again after the off-screen draw.
    device->GetRenderTarget(0, &back_buffer);

    device->SetRenderTarget(0, surface);
    radial_blur(device, 0.0f, 0.0f, 0.5f, 0.0f, spots_image, 0);  // the strongest burst of the show
    EXPECT_EQ(current_target(), surface);

    // Show what landed on the off-screen target.
    device->SetRenderTarget(0, back_buffer);
    int index = texture_register(device, "offscreen.jpg", target);
    ASSERT_GE(index, 0);  // the cache now holds our reference to the texture
    draw_image(device, index, 0.0f, 0.0f, 1.0f, 0);
    const Picture frame = read_back();
    save_frame("radial_blur", frame);
    // The spots are smeared outward: just beyond the big centre spot's edge
    // it is lit, far beyond it is not.
    EXPECT_GT(channel(frame.at(320 + 50, 240), 16), 0x30);
    // A pixel reads the picture nearer to the centre. Even with the longest step in all four
    // passes the factors are 0.9375 · 0.894 · 0.819 · 0.693 = 0.476, so 120 pixels out reads at
    // about 57, still outside the radius of 40.
    EXPECT_EQ(channel(frame.at(320 + 120, 240), 16), 0x10);
    EXPECT_GT(channel(frame.at(320, 240), 16), 0xC0);
    // Only the surface and the back buffer are released here. The texture's reference went to the
    // cache with the registration, and a release here would be one too many.
    surface->Release();
    back_buffer->Release();
}

TEST_F(ImageLayerDraw, RadialBlurFrames)
{
    IDirect3DDevice9* device = test_device();
    radial_blur(device, 0.2f, -0.1f, 0.5f, 0.6f, spots_image, 1);
    const Picture additive = read_back();
    save_frame("radial_blur_twist_additive", additive);
    // A loose check that the off-centre zoom and twist changed the picture clearly; the exact
    // matrices are tested elsewhere.
    EXPECT_GT(worst_distance(additive, spots_picture()), 30);
}

// A texture matrix that zooms by l and turns by h about the centre (cx + 0.5, cy + 0.5), in
// screen-width units: checked on a few coordinates against that description.
void expect_zoom_twist(const D3DMATRIX& d, float cx, float cy, float l, float h)
{
    const float* m = &d.m[0][0];
    const double cu = cx + 0.5, cv = cy + 0.5;
    for (double du : {-0.5, 0.3})
        for (double dv : {-0.4, 0.5}) {
            double u = (cu + du) * m[0] + (cv + dv) * m[4] + m[8];
            double v = (cu + du) * m[1] + (cv + dv) * m[5] + m[9];
            // 0.75 is 480/640. The vertical offset is brought to screen-width units before the
            // turn and divided back afterwards; without that a turn would distort the picture on a
            // screen that is not square.
            double x = du, y = 0.75 * dv;
            EXPECT_NEAR(u, cu + l * (x * std::cos(h) - y * std::sin(h)), 1e-5);
            EXPECT_NEAR(v, cv + l * (x * std::sin(h) + y * std::cos(h)) / 0.75, 1e-5);
        }
}

// The passes' order on the device's test double, which logs every draw with
// the state in force and the target it went to.
TEST(ImageLayerBlur, PassesPingPongBetweenTheTargetsWithGrowingSteps)
{
    // This is a suite of its own because the layer and the cache are shared state: they must not
    // still hold objects of the real device when they are started on this one.
    fake::Device fake;
    ASSERT_EQ(overlay_init(&fake), 1);
    const int picture = texture_register(&fake, "picture.png", fake.make_texture(640, 480));
    ASSERT_GE(picture, 0);
    IDirect3DSurface9* back_buffer = fake.render_target;
    const float cx = 0.2f, cy = -0.1f, zoom = 1.6f, twist = 0.8f;
    // Drops whatever was logged during the start, so the indexes below count from the first draw
    // of the blur.
    fake.draws.clear();
    radial_blur(&fake, cx, cy, zoom, twist, picture, 0);
    const ImageLayer& layer = image_layer();
    // Four passes of two draws each, and one final copy.
    ASSERT_EQ(fake.draws.size(), 9u);
    // A stage without an entry counts as having no texture. The other lookups use at(), which
    // throws when the state was never set, so a missing state fails the test.
    auto texture = [](const fake::Draw& d, DWORD stage) {
        auto it = d.state.textures.find(stage);
        return it == d.state.textures.end() ? nullptr : it->second;
    };
    auto matrix = [](const fake::Draw& d, DWORD stage) {
        return d.state.transforms.at(stage ? D3DTS_TEXTURE1 : D3DTS_TEXTURE0);
    };
    auto flags = [](const fake::Draw& d, DWORD stage) {
        return d.state.stage.at({stage, D3DTSS_TEXTURETRANSFORMFLAGS});
    };
    auto blend = [](const fake::Draw& d) { return d.state.render.at(D3DRS_ALPHABLENDENABLE); };
    // 0.0625 is 1/16. The zoom step starts at 0.1 and grows by 1.7 a pass: 0.17, 0.289, 0.4913.
    // The twist step starts at 0.05 and grows alike.
    float s = zoom * 0.0625f, r = twist * 0.0625f;
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(testing::Message() << "pass " << j);
        const fake::Draw& copy = fake.draws[static_cast<std::size_t>(2 * j)];
        const fake::Draw& add = fake.draws[static_cast<std::size_t>(2 * j + 1)];
        // Pass 0 reads the picture, every later pass the target the pass before wrote.
        IDirect3DBaseTexture9* source = j == 0 ? texture_get(picture) : layer.blur_target[(j - 1) % 2];
        for (const fake::Draw* d : {&copy, &add}) {
            EXPECT_EQ(d->target, layer.blur_surface[j % 2]);
            EXPECT_EQ(texture(*d, 0), source);
            EXPECT_EQ(texture(*d, 1), source);
            EXPECT_EQ(flags(*d, 0), DWORD{D3DTTFF_COUNT2});
            EXPECT_EQ(flags(*d, 1), DWORD{D3DTTFF_COUNT2});
        }
        // The copy: stage 1 unmoved, stage 0 still on the pass before's matrix (the identity
        // at first), no blending.
        EXPECT_EQ(blend(copy), DWORD{FALSE});
        expect_zoom_twist(matrix(copy, 1), cx, cy, 1.0f, 0.0f);
        if (j == 0)
            expect_zoom_twist(matrix(copy, 0), cx, cy, 1.0f, 0.0f);
        else
            expect_zoom_twist(matrix(copy, 0), cx, cy, 1.0f - s / 1.7f, r / 1.7f);
        // The blend: stage 0 one step, stage 1 two steps of zoom and twist.
        EXPECT_EQ(blend(add), DWORD{TRUE});
        expect_zoom_twist(matrix(add, 0), cx, cy, 1.0f - s, r);
        expect_zoom_twist(matrix(add, 1), cx, cy, 1.0f - 2.0f * s, 2.0f * r);
        s *= 1.7f;
        r *= 1.7f;
    }
    // Last, the result of pass 3 goes untransformed onto the target found at the start.
    const fake::Draw& last = fake.draws[8];
    EXPECT_EQ(last.target, back_buffer);
    EXPECT_EQ(texture(last, 0), static_cast<IDirect3DBaseTexture9*>(layer.blur_target[1]));
    EXPECT_EQ(texture(last, 1), static_cast<IDirect3DBaseTexture9*>(layer.blur_target[1]));
    EXPECT_EQ(flags(last, 0), DWORD{D3DTTFF_DISABLE});
    EXPECT_EQ(flags(last, 1), DWORD{D3DTTFF_DISABLE});
    EXPECT_EQ(blend(last), DWORD{FALSE});
    // The layer and the cache hold objects of the fake device, so both must let go before it is
    // destroyed at the end of this function.
    overlay_release();
    texture_release_all();
}

// A positive twist turns the copies the way the texture matrices say: the pixel at offset p
// from the centre shows the picture at p turned by h, so a spot right of the centre leaves its
// ghosts above it (counter-clockwise on the screen); a negative twist leaves them below.
TEST_F(ImageLayerDraw, RadialBlurTwistTurnsTheCopiesCounterClockwise)
{
    IDirect3DDevice9* device = test_device();
    Picture spot = solid_picture(640, 480, 0xFF101010u);
    for (int y = 226; y <= 254; ++y)
        for (int x = 466; x <= 494; ++x)
            if ((x - 480) * (x - 480) + (y - 240) * (y - 240) <= 14 * 14)
                spot.pixels[static_cast<std::size_t>(y * 640 + x)] = 0xFFF0F0F0u;
    write_png("twist_spot.png", spot);
    int index = texture_load(device, "twist_spot.png", 1);
    ASSERT_GE(index, 0);
    // The brightest red byte within 6 pixels of a point.
    auto brightest = [](const Picture& frame, int cx, int cy) {
        int best = 0;
        for (int y = cy - 6; y <= cy + 6; ++y)
            for (int x = cx - 6; x <= cx + 6; ++x)
                best = std::max(best, channel(frame.at(x, y), 16));
        return best;
    };
    // Pass 0 turns its second copy by 2 · twist / 16 = 0.2: the spot's centre (160, 0) from the
    // screen centre shows at (160 cos 0.2, ∓160 sin 0.2) = (157, ∓32).
    for (float twist : {1.6f, -1.6f}) {
        SCOPED_TRACE(twist);
        begin_frame();
        // Without zoom the ghosts keep their distance from the centre, so only the direction of
        // the turn decides where they appear.
        radial_blur(device, 0.0f, 0.0f, 0.0f, twist, index, 0);
        const Picture frame = read_back();
        save_frame(twist > 0 ? "radial_blur_twist_positive" : "radial_blur_twist_negative", frame);
        int above = brightest(frame, 477, 208), below = brightest(frame, 477, 272);
        int ghost = twist > 0 ? above : below, none = twist > 0 ? below : above;
        // The background's red is 0x10. The ghost must be more than 16 above it, while the
        // opposite side may differ by no more than 2, which also catches copies turned both ways.
        EXPECT_GT(ghost, 0x10 + 0x10);
        EXPECT_LE(none, 0x10 + 2);
        test_device()->EndScene();
    }
    // TearDown ends a scene, and the loop has closed its last one, so a new one is opened for it.
    begin_frame();
}

TEST_F(ImageLayerDraw, WithoutTheLayerNothingIsDrawn)
{
    IDirect3DDevice9* device = test_device();
    overlay_release();
    IDirect3DSurface9* back_buffer = current_target();
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_reset(grid.data(), 0.0f, 0.0f);
    // The arguments would give a visible picture if the layer were running, so an unchanged
    // background shows that each call returned early. The blur must also leave the render target
    // alone.
    draw_image(device, opaque_image, 0.0f, 0.0f, 1.0f, 1);
    draw_image_window(device, opaque_image, 1.0f, 1.0f, 1.0f);
    grid_draw(device, grid.data(), opaque_image, 1);
    radial_blur(device, 0.0f, 0.0f, 1.0f, 1.0f, opaque_image, 1);
    EXPECT_EQ(current_target(), back_buffer);
    EXPECT_EQ(worst_distance(read_back(), background), 0);
    EXPECT_EQ(render_state(D3DRS_ALPHABLENDENABLE), DWORD{FALSE});

    // Starting again finds the blur targets already in the cache and uses them.
    IDirect3DBaseTexture9* old_targets[2] = {texture_get(0), texture_get(1)};
    int count = texture_count();
    // This also restores the layer for other tests of the suite, which start it only once and may
    // run after this one.
    ASSERT_EQ(overlay_init(device), 1);
    EXPECT_EQ(texture_count(), count);
    EXPECT_EQ(image_layer().blur_target[0], old_targets[0]);
    EXPECT_EQ(image_layer().blur_target[1], old_targets[1]);
    draw_image(device, opaque_image, 0.0f, 0.0f, 1.0f, 0);
    EXPECT_LE(worst_distance(read_back(), opaque), 1);
}

}  // namespace
