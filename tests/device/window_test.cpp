// The device in a real window, on a virtual X display (Xvfb) of its own: the
// window's context is made (robust and told of resets where the window system
// offers it, plain otherwise), and frames drawn after a presentation, which
// sets GL state of its own (the window's viewport, all colour channels), come
// out as drawn. The window is larger than the back buffer, as on a desktop.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/d3dx9.h"
#include "device/device_ext.h"
#include "platform/win32.h"
#include "support/headless_device.h"

namespace {

// An X server of the test's own; display_name is empty when none could start.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string display_name;

    VirtualDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it takes connections.
        char number[16] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(number, '\n', got))
                break;
        }
        close(fds[0]);
        if (got > 0 && number[0] >= '0' && number[0] <= '9')
            display_name = ":" + std::to_string(std::atoi(number));
    }
    ~VirtualDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

LRESULT procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
};

TEST(DeviceWindow, FramesAfterAPresentationComeOutAsDrawn)
{
    VirtualDisplay x;
    if (x.display_name.empty())
        GTEST_SKIP() << "no Xvfb to make a window on";
    setenv("DISPLAY", x.display_name.c_str(), 1);

    WNDCLASSA wc{};
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = "device_window_test";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, "device_window_test", "device window test", WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(platform_sdl_window(window), nullptr) << "a real window, not a headless stand-in";

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = headless_params();
    pp.hDeviceWindow = window;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
        D3D_OK);
    GLint strategy = 0;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    EXPECT_TRUE(strategy == GL_LOSE_CONTEXT_ON_RESET || strategy == GL_NO_RESET_NOTIFICATION) << strategy;

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    D3DXMATRIX proj;
    D3DXMatrixOrthoOffCenterLH(&proj, 0, 640, 480, 0, 0, 1);
    // Three frames: two halves drawn with blending, presented between.
    const D3DCOLOR half = 0x80FF0000;  // red at half alpha over blue
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.f, 0);
        dev->BeginScene();
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, frame == 2 ? 0x1u : 0xFu);  // frame 2: red only
        const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, half},
                                {319.5f, -0.5f, 0.5f, half},
                                {319.5f, 479.5f, 0.5f, half},
                                {-0.5f, 479.5f, 0.5f, half}};
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(p, quad, sizeof quad);
        vb->Unlock();
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
        dev->EndScene();
        std::vector<std::uint32_t> px(640 * 480);
        ASSERT_EQ(device_read_back_buffer(dev, px.data()), D3D_OK);
        const std::uint32_t left = px[240 * 640 + 100], right = px[240 * 640 + 500];
        EXPECT_EQ(right, 0xFF0000FFu);
        const int r = static_cast<int>((left >> 16) & 255), b = static_cast<int>(left & 255);
        EXPECT_NEAR(r, 128, 2) << std::hex << left;
        EXPECT_NEAR(b, frame == 2 ? 255 : 127, 2) << std::hex << left << " (frame 2 writes red only)";
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    dev->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
    DestroyWindow(window);
}

}  // namespace
