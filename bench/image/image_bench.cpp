// Cost of the image layer's per-frame work: the tunnel mapping (three calls,
// as the tunnel section makes them), the ripple recipe, uploading and drawing
// the grid, and one radial blur, on a headless device; and the floor under the
// blur: its nine full-screen passes drawn with raw GL and the plainest
// programs that do the same work.
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/device_ext.h"
#include "image/grid.h"
#include "image/overlay.h"
#include "image/radial_blur.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "math/random.h"
#include "support/headless_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the warp grid's processor work first, which needs no device, and then grid drawing and
// the radial blur on a headless one. Device work is timed in two ways: the call alone on an idle
// device, and the call followed by a read-back, less the cost of a read-back alone. Last, the
// device's blur and RawBlur's hand-written passes are each timed up to glFinish and compared.
// RawBlur changes GL state without going through the device, so it is set up after the last device
// measurement.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median over `rounds` rounds of the mean time of `batch` calls, in microseconds.
template <typename F> double measure(int rounds, int batch, F&& f)
{
    // f receives a running index, so round 2, call 5 of a batch of 200 gets 405 and no index comes
    // twice. Batching spreads the cost of reading the clock. Both counts must be at least 1, and
    // an odd number of rounds gives a true middle value.
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            f(r * batch + i);
        samples.push_back(micros(Clock::now() - start) / batch);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void tunnel_frame(WarpPoint* grid, float t)
{
    float m[16], r[16];
    grid_clear(grid);
    // The matrix is carried through the three mappings: the second adds a half turn to the first,
    // and the third adds another half turn, about a different axis, to the second. mat_multiply
    // gets m as both result and factor, so it must keep accepting that overlap.
    mat_translate(m, 1.5f * std::cos(t), 1.5f * std::sin(t), 10.0f * t);
    mat_multiply(m, m, mat_rotate_euler(r, 0.2f * std::sin(0.8111f * t), 0.2f * std::sin(1.2f * t), t));
    grid_tunnel_map(grid, m);
    mat_multiply(m, m, mat_rotate_euler(r, 0.0f, 3.1415927f, 0.0f));
    grid_tunnel_map(grid, m);
    mat_multiply(m, m, mat_rotate_euler(r, 3.1415927f, 0.0f, 0.0f));
    grid_tunnel_map(grid, m);
}

void ripple_frame(WarpPoint* grid, float t, int n)
{
    // Starts each frame from a reset grid, so ripples do not pile up from one measured call to the
    // next.
    grid_reset(grid, 0.0f, 0.0f);
    const float s = 10.0f * t;
    for (int i = 0; i < n; ++i) {
        float fi = static_cast<float>(i);
        // The index shifts the phases, so the ripples of a frame differ. The sines and cosines
        // keep the first two arguments within 0.3 of zero and the last within 0.5.
        grid_ripple(grid, 0.3f * std::sin(s - fi + std::sin(fi - s)), 0.3f * std::cos(0.733f * fi + 0.69f * s), 7.0f,
                    0.5f * std::sin(0.1f * fi + s));
    }
}

// A render-target texture the blur reads, standing in for the screen target.
int make_source(IDirect3DDevice9* device)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                     nullptr)))
        return -1;
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* back = nullptr;
    // GetSurfaceLevel and GetRenderTarget each add a reference, hence the two releases below. The
    // previous target is put back before that, so the caller's drawing is not redirected.
    texture->GetSurfaceLevel(0, &surface);
    device->GetRenderTarget(0, &back);
    device->SetRenderTarget(0, surface);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF406080u, 1.0f, 0);
    device->SetRenderTarget(0, back);
    surface->Release();
    back->Release();
    // The texture is handed over to the cache and not released here; main's texture_release_all
    // comes at the end.
    return texture_register(device, "rendertexture.jpg", texture);
}

// The radial blur's passes with raw GL on the current context: the source and
// two 640x480 targets, one program (two filtered reads, each through its own
// texture-coordinate transform, the second blended over the first by its
// alpha; the output alpha a constant), and the blur's order of draws: four
// times an opaque pass and a blended one into alternate targets, then one
// opaque pass onto the frame's target.
struct RawBlur {
    GLuint program = 0, vao = 0, vbo = 0;
    GLuint textures[3] = {};  // source, target 0, target 1
    // fbos[i] draws into textures[1 + i] for i = 0 and 1; the third has a colour texture of its
    // own, which is not read back.
    GLuint fbos[3] = {};      // target 0, target 1, the frame
    GLint m0 = -1, m1 = -1, alpha = -1;

    // Needs a current GL context. Returns false if the program does not link or if any GL error is
    // pending at the end, which includes one raised before this call.
    bool init()
    {
        // The y scale is negative, so corner (-1, 1) gets texture coordinate (0, 0) and corner (1,
        // -1) gets (1, 1). The third component 1 lets a 3x3 matrix add an offset.
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec2 pos;\n"
                         "uniform mat3 m0, m1;\n"
                         "out vec2 uv0, uv1;\n"
                         "void main() {\n"
                         "  vec3 uv = vec3(pos * vec2(0.5, -0.5) + 0.5, 1.0);\n"
                         "  uv0 = (m0 * uv).xy; uv1 = (m1 * uv).xy;\n"
                         "  gl_Position = vec4(pos, 0.0, 1.0);\n"
                         "}\n";
        // Both texture layers are combined in one pass: the second covers the first by its own
        // alpha. With alpha 1, as in the source picture, the first layer drops out; with 0.4 the
        // result is 0.6 a + 0.4 b.
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D t0, t1;\n"
                         "uniform float alpha;\n"
                         "in vec2 uv0, uv1;\n"
                         "out vec4 colour;\n"
                         "void main() {\n"
                         "  vec3 a = texture(t0, uv0).rgb; vec4 b = texture(t1, uv1);\n"
                         "  colour = vec4(mix(a, b.rgb, b.a), alpha);\n"
                         "}\n";
        program = glCreateProgram();
        for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &src, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // The shader is only marked for deletion here; it lives on while it is attached to the
            // program.
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
            return false;
        // glUniform calls act on the program in use, so this has to come before the sampler units
        // are set. Units 0 and 1 are the ones draw binds its textures to.
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "t0"), 0);
        glUniform1i(glGetUniformLocation(program, "t1"), 1);
        m0 = glGetUniformLocation(program, "m0");
        m1 = glGetUniformLocation(program, "m1");
        alpha = glGetUniformLocation(program, "alpha");
        const float quad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        std::vector<std::uint32_t> picture(640 * 480);
        // The multiplication scatters the colours so that neighbouring texels differ, and the OR
        // forces alpha to 255: texel 1 becomes 0xFF9E3779.
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        glGenTextures(3, textures);
        glGenFramebuffers(3, fbos);
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 640, 480, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         i == 0 ? picture.data() : nullptr);
            // There is only one level, and GL's default minifying filter expects mipmaps, so
            // without this the textures would be incomplete and not sample properly.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        GLuint frame_colour = 0;
        glGenTextures(1, &frame_colour);
        glBindTexture(GL_TEXTURE_2D, frame_colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 640, 480, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        const GLuint attached[3] = {textures[1], textures[2], frame_colour};
        for (int i = 0; i < 3; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, fbos[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, attached[i], 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return glGetError() == GL_NO_ERROR;
    }

    // A 3x3 texture-coordinate matrix (column-major) from the blur's 4x4 one.
    static void set_matrix(GLint at, const float* m)
    {
        // Drops the third entry of each group of four and the whole last group. With uv = (u, v,
        // 1) the shader gets u' = m[0] u + m[4] v + m[8], so m[8] and m[9] act as the offset.
        const float c[9] = {m[0], m[1], m[3], m[4], m[5], m[7], m[8], m[9], m[11]};
        glUniformMatrix3fv(at, 1, GL_FALSE, c);
    }

    void draw()
    {
        // Sets the state it depends on each time, since device drawing or the previous call may
        // have left something else.
        glUseProgram(program);
        glBindVertexArray(vao);
        glViewport(0, 0, 640, 480);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glUniform1f(alpha, 0.4f);
        // The previous call ended with both units on a blur target, so the source has to be bound
        // again.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        float m[16];
        // 0.5 and 0.3 are the strengths main passes to radial_blur. The steps start at s = 0.03125
        // and r = 0.01875, so the first blended pass reads at scales 0.96875 and 0.9375.
        float s = 0.5f * 0.0625f, r = 0.3f * 0.0625f;
        for (int j = 0; j < 4; ++j) {
            // Rounds alternate between the targets. Each reads what the round before wrote: round
            // 0 reads the source and writes target 0, round 1 reads target 0 and writes target 1,
            // so a target is not read while it is drawn into.
            const int i = j % 2;
            glBindFramebuffer(GL_FRAMEBUFFER, fbos[i]);
            glDisable(GL_BLEND);
            set_matrix(m1, radial_blur_matrix(m, 0.0f, 0.0f, 1.0f, 0.0f));
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            // Blends 0.4 of this pass over 0.6 of the opaque one. Alpha goes through the same
            // formula and stays put: 0.4 x 0.4 + 0.6 x 0.4 = 0.4, the weight the next round then
            // reads.
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            set_matrix(m0, radial_blur_matrix(m, 0.0f, 0.0f, 1.0f - s, r));
            set_matrix(m1, radial_blur_matrix(m, 0.0f, 0.0f, 1.0f - 2.0f * s, 2.0f * r));
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            // The steps grow geometrically: s goes 0.03125, 0.053125, 0.0903, 0.1535, so a few
            // rounds reach far.
            s *= 1.7f;
            r *= 1.7f;
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, textures[1 + i]);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, textures[1 + i]);
        }
        // The ninth pass, after four rounds of two, copies onto the frame's target without
        // blending.
        glBindFramebuffer(GL_FRAMEBUFFER, fbos[2]);
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // Waits for the drawing, so that the caller's clock covers the passes and not just their
        // issue.
        glFinish();
    }
};

}  // namespace

int main()
{
    std::vector<WarpPoint> grid(GRID_POINTS);
    // Prepares the tunnel mapping, so it comes before the first tunnel_frame.
    grid_tunnel_init();

    // The running index drives time, so successive calls map different frames, from t = 150 up to
    // about 274 after 31 x 200 calls.
    double tunnel = measure(31, 200, [&](int i) { tunnel_frame(grid.data(), 150.0f + 0.02f * static_cast<float>(i)); });
    std::printf("grid_clear + 3 x grid_tunnel_map (tunnel section)  %8.1f us per frame\n", tunnel);
    RandomSequence random;
    double jitter = measure(31, 200, [&](int) { grid_jitter(grid.data(), 0.05f, random); });
    std::printf("grid_jitter                                        %8.1f us per call\n", jitter);
    double ripple7 =
        measure(31, 200, [&](int i) { ripple_frame(grid.data(), 4.0f + 0.01f * static_cast<float>(i), 7); });
    std::printf("grid_reset + 7 x grid_ripple (opening pulse)       %8.1f us per frame\n", ripple7);
    double ripple10 =
        measure(31, 200, [&](int i) { ripple_frame(grid.data(), 4.0f + 0.01f * static_cast<float>(i), 10); });
    std::printf("grid_reset + 10 x grid_ripple                      %8.1f us per frame\n", ripple10);

    HeadlessDevice headless;
    IDirect3DDevice9* device = headless.device;
    if (!device || !overlay_init(device)) {
        std::printf("no device: grid_draw and radial_blur not measured\n");
        // Lack of a device is not treated as a failure: the grid figures above have been printed
        // and the exit status stays 0.
        return 0;
    }
    int source = make_source(device);
    std::vector<std::uint32_t> pixels(640 * 480);
    device->BeginScene();

    // The ripple measurement left its own shape in the grid, so a tunnel frame is put back for the
    // draws below.
    tunnel_frame(grid.data(), 150.0f);
    // The pixels can only be copied out once the queued drawing is done, so a read-back doubles as
    // a wait for the device.
    auto sync = [&] { device_read_back_buffer(device, pixels.data()); };
    // Measured before the others, as until_finished subtracts it.
    double readback = measure(15, 4, [&](int) { sync(); });

    // The call alone, each one made on an idle device: what the frame's CPU pays.
    auto call_after_sync = [&](auto&& call) {
        std::vector<double> samples;
        for (int i = 0; i < 31; ++i) {
            // Outside the clock; without it a call could be charged for waiting on the previous
            // one's drawing.
            sync();
            auto start = Clock::now();
            call();
            samples.push_back(micros(Clock::now() - start));
        }
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    // The call and the device's work for it, less a read-back alone.
    auto until_finished = [&](auto&& call) {
        // If call and read-back take 900 us together and a read-back alone 600, the result is 300.
        // As the difference of two medians, it can be noisy for cheap calls.
        return measure(15, 4,
                       [&](int) {
                           call();
                           sync();
                       }) -
               readback;
    };

    auto draw = [&] { grid_draw(device, grid.data(), source, 0); };
    auto blur = [&] { radial_blur(device, 0.0f, 0.0f, 0.5f, 0.3f, source, 0); };
    std::printf("grid_draw   call (states, upload of 4941 points, draw)  %8.1f us\n", call_after_sync(draw));
    std::printf("grid_draw   until drawn                                  %8.1f us\n", until_finished(draw));
    std::printf("radial_blur call (9 quads issued)                        %8.1f us\n", call_after_sync(blur));
    std::printf("radial_blur until drawn                                  %8.1f us\n", until_finished(blur));
    std::printf("(read-back of the 640x480 back buffer, taken off above:  %8.1f us)\n", readback);
    // Closes the scene opened before the measurements, because the next one opens and closes its
    // own and scenes do not nest.
    device->EndScene();

    // The same passes both ways, each ended by glFinish.
    double device_blur = measure(15, 4, [&](int) {
        device->BeginScene();
        radial_blur(device, 0.0f, 0.0f, 0.5f, 0.3f, source, 0);
        device->EndScene();
        // Ends with glFinish and not a read-back, as RawBlur::draw does, so the two times can be
        // divided by each other.
        glFinish();
    });
    RawBlur raw;
    if (raw.init()) {
        double raw_blur = measure(15, 4, [&](int) { raw.draw(); });
        std::printf("radial_blur, 9 passes to glFinish: device %8.1f us, raw GL %8.1f us (%.2f)\n", device_blur,
                    raw_blur, device_blur / raw_blur);
    } else {
        std::printf("raw GL blur: the program did not build\n");
    }
    // (The device's record of GL bindings no longer holds after the raw passes;
    // only releases follow.)
    overlay_release();
    texture_release_all();
    return 0;
}
