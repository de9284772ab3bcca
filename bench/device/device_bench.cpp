// Device costs on the off-screen GL path: the CPU cost of a draw call, and a
// full-screen blended textured quad through the device against the same quad
// drawn with raw GL in the same run.
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/d3d9.h"
#include "device/d3dx9.h"
#include "support/headless_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures on one headless device what draw calls cost, what refilling a dynamic buffer costs, and
// how a large blended quad compares with raw GL. Each timed span starts after a glFinish, so that
// earlier work is not charged to it; a time taken before the closing glFinish is the cost of
// issuing, one taken after it includes completion. The sections share the device's context and
// texture and run in a fixed order: the raw GL part changes bindings without going through the
// device, so it comes after the last device draw.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// 20 bytes laid out as D3DFVF_XYZ | D3DFVF_TEX1 expects; the raw GL attribute pointers rely on the
// same layout, with u at byte 12.
struct QuadVertex {
    float x, y, z, u, v;
};
// The member order is the one D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 prescribes: position,
// colour, texture coordinates, 24 bytes in all.
struct SpriteVertex {
    float x, y, z;
    D3DCOLOR c;
    float u, v;
};

// The quad's corners and the raw vertex shader's divisors 320 and 240 repeat this size as
// literals, so they have to change along with it.
constexpr int W = 640, H = 480;

GLuint compile(GLenum type, const char* src)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
}

}  // namespace

int main()
{
    // Owns the device that dev borrows, so it has to outlive the draws and releases below; it also
    // provides the GL context that the direct gl calls use.
    HeadlessDevice headless(W, H);
    IDirect3DDevice9* dev = headless.device;
    if (!dev) {
        std::printf("no device\n");
        return 1;
    }

    // A 640x480 image with varying colour and alpha.
    IDirect3DTexture9* tex = nullptr;
    dev->CreateTexture(W, H, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    // Pitch counts bytes, so dividing by 4 gives the row step in texels. Texel (10, 2) gets alpha
    // 12, red 70, green 6 and blue 128, that is 0x0C460680.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            static_cast<std::uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] =
                (static_cast<std::uint32_t>((x + y) & 255) << 24) | static_cast<std::uint32_t>(x * 7 & 255) << 16 |
                static_cast<std::uint32_t>(y * 3 & 255) << 8 | 0x80;
    tex->UnlockRect(0);

    // Direct3D 9 puts pixel centres on whole coordinates, so edges at -0.5 and 639.5 enclose the
    // centres 0 to 639 and texel centres line up with pixel centres.
    const QuadVertex quad[4] = {
        {-0.5f, -0.5f, 0, 0, 0}, {639.5f, -0.5f, 0, 1, 0}, {639.5f, 479.5f, 0, 1, 1}, {-0.5f, 479.5f, 0, 0, 1}};
    IDirect3DVertexBuffer9* qb = nullptr;
    dev->CreateVertexBuffer(sizeof quad, 0, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_MANAGED, &qb, nullptr);
    void* p = nullptr;
    qb->Lock(0, 0, &p, 0);
    std::memcpy(p, quad, sizeof quad);
    qb->Unlock();

    D3DXMATRIX proj;
    // Bottom is H and top is 0, so y grows downwards and one unit is one pixel.
    D3DXMatrixOrthoOffCenterLH(&proj, 0, W, H, 0, 0, 1);
    auto overlay_state = [&] {
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetTexture(0, tex);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        // Alpha 0x80 is 128/255, about 0.502, and multiplies the texture's alpha; the raw shader
        // uses 0.5 in its place.
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFF);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        dev->SetStreamSource(0, qb, 0, sizeof(QuadVertex));
    };

    // 1. Draw-call cost: tiny quads, so that the CPU side dominates.
    {
        IDirect3DStateBlock9* block = nullptr;
        // Between Begin and End the Set calls are recorded and not applied, so these states take
        // effect at the first Apply below.
        dev->BeginStateBlock();
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->EndStateBlock(&block);
        IDirect3DVertexBuffer9* sb = nullptr;
        dev->CreateVertexBuffer(4 * sizeof(SpriteVertex), D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                                D3DPOOL_DEFAULT, &sb, nullptr);
        // A quad of 2x2 pixels leaves next to no filling, so the time is that of the call.
        const SpriteVertex sv[4] = {{0, 0, 0, 0xFFFFFFFF, 0, 0},
                                    {2, 0, 0, 0xFFFFFFFF, 1, 0},
                                    {2, 2, 0, 0xFFFFFFFF, 1, 1},
                                    {0, 2, 0, 0xFFFFFFFF, 0, 1}};
        sb->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, sv, sizeof sv);
        sb->Unlock();
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        block->Apply();
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        dev->SetStreamSource(0, sb, 0, sizeof(SpriteVertex));
        const int n = 20000;
        // Warm-up draws keep first-use work, such as preparing a program, out of the timed loop.
        for (int i = 0; i < 200; ++i)
            dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        glFinish();
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        // Taken before glFinish, this is the time to issue the calls. 0.05 s for 20000 draws would
        // print as 2.50 us.
        double issue = seconds_since(t0);
        glFinish();
        double total = seconds_since(t0);
        std::printf("draw call (no state change): %.2f us issue, %.2f us with completion\n", issue / n * 1e6,
                    total / n * 1e6);
        // With a state-block apply, a world matrix and a material per draw (a mesh group).
        D3DMATERIAL9 m{};
        D3DMATRIX world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            block->Apply();
            // m[3][0] is the x translation in Direct3D's row-vector layout. It changes from draw
            // to draw, as does the material's red, so neither call repeats the value set just
            // before.
            world.m[3][0] = static_cast<float>(i & 255);
            dev->SetTransform(D3DTS_WORLD, &world);
            m.Diffuse.r = static_cast<float>(i & 1);
            dev->SetMaterial(&m);
            dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        }
        issue = seconds_since(t0);
        glFinish();
        total = seconds_since(t0);
        std::printf("draw call (block apply + world + material): %.2f us issue, %.2f us with completion\n",
                    issue / n * 1e6, total / n * 1e6);
        // Dynamic buffer refill with DISCARD, as the sprites and metaballs do.
        IDirect3DVertexBuffer9* big = nullptr;
        dev->CreateVertexBuffer(4800000, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_NORMAL,
                                D3DPOOL_DEFAULT, &big, nullptr);
        const int fills = 200;
        t0 = Clock::now();
        for (int i = 0; i < fills; ++i) {
            big->Lock(0, 0, &p, D3DLOCK_DISCARD);
            // memset uses the low byte of i, so with 200 fills each round writes a different
            // value.
            std::memset(p, i, 1200000);  // a quarter written, as a typical surface
            big->Unlock();
        }
        // Waits for what the fills queued, so that it counts in the time per fill.
        glFinish();
        std::printf("4.8 MB dynamic buffer, DISCARD lock + 1.2 MB write + unlock: %.1f us\n",
                    seconds_since(t0) / fills * 1e6);
        big->Release();
        sb->Release();
        block->Release();
    }

    // 2. Full-screen blended quad through the device.
    const int quads = 150;
    double device_time = 0, raw_time = 0;
    {
        // State is set once, outside the clock; the loop below times bare draws.
        overlay_state();
        for (int i = 0; i < 10; ++i)
            dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        glFinish();
        auto t0 = Clock::now();
        for (int i = 0; i < quads; ++i)
            dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        glFinish();
        device_time = seconds_since(t0);
    }

    // 3. The same quad in raw GL: same texture, same target size and format, same blend.
    {
        GLuint colour = 0, fbo = 0;
        glGenTextures(1, &colour);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glViewport(0, 0, W, H);
        // Each texel is the same: alpha 128, red 64, green 128, blue 32.
        std::vector<std::uint32_t> pixels(W * H, 0x80408020u);
        GLuint src = 0;
        glGenTextures(1, &src);
        glBindTexture(GL_TEXTURE_2D, src);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        // A sampler object bound to the unit would override the texture's own parameters, so it is
        // unbound for the linear filters below to count.
        glBindSampler(0, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Adding 0.5 undoes the quad's half-pixel shift: x = -0.5 maps to -1 and x = 639.5 to +1.
        // Attribute 5 is fed two floats; GL fills the rest of the vec4 with 0 and 1.
        const char* vs = "#version 330 core\nlayout(location=0) in vec3 p; layout(location=5) in vec4 t; out vec2 uv;\n"
                         "void main(){ uv = t.xy; gl_Position = vec4((p.x + 0.5) / 320.0 - 1.0, (p.y + 0.5) / 240.0 - "
                         "1.0, 0.0, 1.0); }\n";
        const char* fs = "#version 330 core\nin vec2 uv; uniform sampler2D s; uniform vec4 f; out vec4 o;\n"
                         "void main(){ vec4 t = texture(s, uv); o = vec4(t.rgb, t.a * f.a); }\n";
        GLuint prog = glCreateProgram();
        glAttachShader(prog, compile(GL_VERTEX_SHADER, vs));
        glAttachShader(prog, compile(GL_FRAGMENT_SHADER, fs));
        glLinkProgram(prog);
        glUseProgram(prog);
        glUniform1i(glGetUniformLocation(prog, "s"), 0);
        glUniform4f(glGetUniformLocation(prog, "f"), 1, 1, 1, 0.5f);
        GLuint vao = 0, vbo = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), nullptr);
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), reinterpret_cast<void*>(12));
        // The device's draws may have left other settings in this context, so the state the quad
        // depends on is set explicitly.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (int i = 0; i < 10; ++i)
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glFinish();
        auto t0 = Clock::now();
        for (int i = 0; i < quads; ++i)
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glFinish();
        raw_time = seconds_since(t0);
    }
    // Times are per quad, so 0.15 s over 150 quads prints as 1.000 ms; a ratio above 1 means that
    // the device path took longer.
    std::printf("full-screen blended quad: device %.3f ms, raw GL %.3f ms, ratio %.3f\n", device_time / quads * 1e3,
                raw_time / quads * 1e3, device_time / raw_time);

    tex->Release();
    qb->Release();
    return 0;
}
