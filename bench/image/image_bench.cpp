// Cost of the image layer's per-frame work: the tunnel mapping (three calls,
// as the tunnel section makes them), the ripple recipe, uploading and drawing
// the grid, and one radial blur, on a headless device.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "device/device_ext.h"
#include "image/grid.h"
#include "image/overlay.h"
#include "image/radial_blur.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "support/headless_device.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median over `rounds` rounds of the mean time of `batch` calls, in microseconds.
template <typename F> double measure(int rounds, int batch, F&& f)
{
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
    grid_reset(grid, 0.0f, 0.0f);
    const float s = 10.0f * t;
    for (int i = 0; i < n; ++i) {
        float fi = static_cast<float>(i);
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
    texture->GetSurfaceLevel(0, &surface);
    device->GetRenderTarget(0, &back);
    device->SetRenderTarget(0, surface);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF406080u, 1.0f, 0);
    device->SetRenderTarget(0, back);
    surface->Release();
    back->Release();
    return texture_register(device, "rendertexture.jpg", texture);
}

}  // namespace

int main()
{
    std::vector<WarpPoint> grid(GRID_POINTS);
    grid_tunnel_init();

    double tunnel = measure(31, 200, [&](int i) { tunnel_frame(grid.data(), 150.0f + 0.02f * static_cast<float>(i)); });
    std::printf("grid_clear + 3 x grid_tunnel_map (tunnel section)  %8.1f us per frame\n", tunnel);
    double jitter = measure(31, 200, [&](int) { grid_jitter(grid.data(), 0.05f); });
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
        return 0;
    }
    int source = make_source(device);
    std::vector<std::uint32_t> pixels(640 * 480);
    device->BeginScene();

    tunnel_frame(grid.data(), 150.0f);
    auto sync = [&] { device_read_back_buffer(device, pixels.data()); };
    double readback = measure(15, 4, [&](int) { sync(); });

    // The call alone, each one made on an idle device: what the frame's CPU pays.
    auto call_after_sync = [&](auto&& call) {
        std::vector<double> samples;
        for (int i = 0; i < 31; ++i) {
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

    device->EndScene();
    overlay_release();
    texture_release_all();
    return 0;
}
