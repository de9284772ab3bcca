// A refused draw says why: device_draw_fault names the reason, and stderr
// tells each reason once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "device/device_ext.h"
#include "device/gl_api.h"
#include "support/headless_device.h"

namespace {

// Three packed floats match D3DFVF_XYZ, and sizeof(Vertex), 12 bytes, serves as both the vertex
// size and the stream stride. A field added here must be matched in FVF.
struct Vertex {
    float x, y, z;
};
constexpr DWORD FVF = D3DFVF_XYZ;

// Each test gets its own device, with buffers that hold exactly one triangle and are already
// bound. Nothing is spare in them, so starting a draw one element later is enough to run off the
// end.
class DrawFaults : public ::testing::Test {
public:
    // Owns the device that dev points to, so dev is never released here. The fixture's members
    // outlive TearDown, which lets the buffers go while the device still exists.
    HeadlessDevice headless{64, 64};
    IDirect3DDevice9* dev = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;  // three vertices: one triangle
    IDirect3DIndexBuffer9* ib = nullptr;   // three 16-bit indices

    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once but TearDown still runs, which is why the pointers
        // start null and TearDown tests each one.
        ASSERT_TRUE(headless) << "no headless device";
        dev = headless.device;
        ASSERT_EQ(dev->CreateVertexBuffer(3 * sizeof(Vertex), 0, FVF, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        ASSERT_EQ(dev->CreateIndexBuffer(3 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        const Vertex v[3] = {{0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}};
        const std::uint16_t i[3] = {0, 1, 2};
        void* p = nullptr;
        // Offset 0 with size 0 locks the whole buffer.
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, i, sizeof i);
        ib->Unlock();
        dev->SetFVF(FVF);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetIndices(ib);
    }
    void TearDown() override
    {
        if (dev) {
            // The releases below must bring each count to exactly 0, so the device's bindings are
            // dropped first; a reference still held through a binding would fail the check.
            dev->SetStreamSource(0, nullptr, 0, 0);
            dev->SetIndices(nullptr);
        }
        if (ib) {
            EXPECT_EQ(ib->Release(), 0u);
        }
        if (vb) {
            EXPECT_EQ(vb->Release(), 0u);
        }
    }
    HRESULT draw() { return dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }
    // Base vertex 0, lowest index 0, 3 vertices, first index 0, one triangle: this uses the whole
    // index buffer.
    HRESULT draw_indexed() { return dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1); }
};

TEST_F(DrawFaults, EachRefusalNamesItsReason)
{
    struct Case {
        const char* what;
        // Takes the fixture as an argument, so the captureless lambdas can reach its device and
        // buffers.
        std::function<HRESULT(DrawFaults&)> call;
        DrawFault fault;
    };
    // The range cases miss by one: a triangle from vertex 1 needs vertices 1 to 3 and one from
    // index 1 needs indices 1 to 3, but both buffers end at 2. The oversized count would overrun
    // the vertices too, yet bad_primitive is expected, so the count has to be judged before the
    // stream's range.
    const Case cases[] = {
        {"drawn", [](DrawFaults& t) { return t.draw(); }, DrawFault::none},
        {"drawn with indices", [](DrawFaults& t) { return t.draw_indexed(); }, DrawFault::none},
        {"not a primitive type",
         [](DrawFaults& t) { return t.dev->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(9), 0, 1); },
         DrawFault::bad_primitive},
        {"too many primitives",
         [](DrawFaults& t) { return t.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, (1u << 26) + 1); },
         DrawFault::bad_primitive},
        {"no vertex buffer",
         [](DrawFaults& t) {
             t.dev->SetStreamSource(0, nullptr, 0, 0);
             return t.draw();
         },
         DrawFault::no_stream},
        {"vertex buffer locked",
         [](DrawFaults& t) {
             void* p = nullptr;
             t.vb->Lock(0, 0, &p, 0);
             // The result is kept so that the buffer can be unlocked before returning. The loop
             // restores bindings but not locks, so a buffer left locked would spoil later cases.
             HRESULT hr = t.draw();
             t.vb->Unlock();
             return hr;
         },
         DrawFault::stream_locked},
        {"stride 0",
         [](DrawFaults& t) {
             // The buffer stays bound, which separates a zero stride from a missing stream.
             t.dev->SetStreamSource(0, t.vb, 0, 0);
             return t.draw();
         },
         DrawFault::no_stride},
        {"past the vertices", [](DrawFaults& t) { return t.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1); },
         DrawFault::beyond_stream},
        {"no index buffer",
         [](DrawFaults& t) {
             t.dev->SetIndices(nullptr);
             return t.draw_indexed();
         },
         DrawFault::no_indices},
        {"index buffer locked",
         [](DrawFaults& t) {
             void* p = nullptr;
             t.ib->Lock(0, 0, &p, 0);
             HRESULT hr = t.draw_indexed();
             t.ib->Unlock();
             return hr;
         },
         DrawFault::indices_locked},
        {"past the indices",
         [](DrawFaults& t) { return t.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 1, 1); },
         DrawFault::beyond_indices},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases unbind buffers or change the stride, so both bindings are restored before each one
        // and no case depends on its predecessor.
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetIndices(ib);
        const HRESULT hr = c.call(*this);
        EXPECT_EQ(hr, c.fault == DrawFault::none ? D3D_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(device_draw_fault(dev), c.fault) << device_draw_fault_text(device_draw_fault(dev));
    }
}

TEST_F(DrawFaults, AGoodDrawClearsTheFaultAndEachReasonIsToldOnce)
{
    dev->SetStreamSource(0, vb, 0, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(draw(), D3DERR_INVALIDCALL);
    // The second refusal must add nothing to stderr, since the whole captured text is compared
    // with a single line. If the first test ran earlier in the same process it has already
    // provoked no_stride, so this holds only if the record of told reasons starts afresh with each
    // device.
    EXPECT_EQ(draw(), D3DERR_INVALIDCALL);
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, std::string("device: draw refused: ") + device_draw_fault_text(DrawFault::no_stride) + "\n");
    EXPECT_EQ(device_draw_fault(dev), DrawFault::no_stride);

    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
    EXPECT_EQ(draw(), D3D_OK);
    EXPECT_EQ(device_draw_fault(dev), DrawFault::none);
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3D_OK) << "nothing to draw is not a fault";
    EXPECT_EQ(device_draw_fault(dev), DrawFault::none);
}

// A refused texture says why as well, each reason told once; the largest side
// comes from the GL.
TEST_F(DrawFaults, RefusedTexturesNameTheirReason)
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // Catches a query that left the zero untouched; side and side + 1 below would be meaningless
    // without a real limit.
    ASSERT_GT(largest, 0);
    const auto side = static_cast<UINT>(largest);
    IDirect3DTexture9* texture = nullptr;
    const struct {
        const char* what;
        UINT width, height;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        // False passes a null result pointer to CreateTexture.
        bool out;
        TextureFault fault;
    } cases[] = {
        {"a good one", 16, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, true, TextureFault::none},
        {"no result", 16, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, false, TextureFault::no_result},
        {"no format", 16, 8, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, true, TextureFault::unknown_format},
        {"no width", 0, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, true, TextureFault::no_size},
        {"no height", 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, true, TextureFault::no_size},
        {"the largest side", side, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, true, TextureFault::none},
        {"past the largest", side + 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, true, TextureFault::too_large},
        {"managed target", 16, 8, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, true,
         TextureFault::target_pool},
    };
    ::testing::internal::CaptureStderr();
    // The table's order matters, because the expected stderr text lists the reasons in the order
    // they first occur.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the pointer left by the previous case, already released, so the null check below
        // speaks only for this call.
        texture = nullptr;
        const HRESULT hr =
            dev->CreateTexture(c.width, c.height, 1, c.usage, c.format, c.pool, c.out ? &texture : nullptr, nullptr);
        EXPECT_EQ(hr, c.fault == TextureFault::none ? D3D_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(device_texture_fault(dev), c.fault) << device_texture_fault_text(device_texture_fault(dev));
        EXPECT_EQ(texture != nullptr, c.fault == TextureFault::none);
        if (texture)
            texture->Release();
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    // Six cases are refused but five lines are expected: no width and no height share no_size,
    // which is told once.
    EXPECT_EQ(told, std::string("device: texture refused: ") + device_texture_fault_text(TextureFault::no_result) +
                        "\ndevice: texture refused: " + device_texture_fault_text(TextureFault::unknown_format) +
                        "\ndevice: texture refused: " + device_texture_fault_text(TextureFault::no_size) +
                        "\ndevice: texture refused: " + device_texture_fault_text(TextureFault::too_large) +
                        "\ndevice: texture refused: " + device_texture_fault_text(TextureFault::target_pool) + "\n");
}

}  // namespace
