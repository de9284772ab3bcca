// Our own additions to the device interface of d3d9.h: what the show, the
// recorder and the tests need beyond that vocabulary.
#pragma once

#include <cstdint>

#include "device/d3d9.h"

// A matrix of the math layer (16 floats, row after row) as the device takes it.
inline const D3DMATRIX* as_d3d(const float* m) { return reinterpret_cast<const D3DMATRIX*>(m); }
inline D3DMATRIX* as_d3d(float* m) { return reinterpret_cast<D3DMATRIX*>(m); }

// Reads the current back buffer (after the last Present, or the frame being
// drawn) as 32-bit pixels 0xAARRGGBB, top row first, all its pixels (see
// device_render_size). Returns D3D_OK on success.
HRESULT device_read_back_buffer(IDirect3DDevice9* device, std::uint32_t* pixels);

// The render size: the show draws in its own units (the back buffer's size
// the device was made with, viewports, clear rectangles, GetDesc) while the
// back buffer, and every render target of its size, holds width × height
// pixels: the same shape, one scale for both sides (1280 × 960 draws a
// 640 × 480 show at 2). The back buffer and those targets are drawn with
// `samples` samples a pixel (1: none), resolved before they are read, shown
// or sampled. Anything they held is gone. Refused (D3DERR_INVALIDCALL) for
// another shape, a size beyond the GL's largest, or more samples than it has.
HRESULT device_set_render_size(IDirect3DDevice9* device, UINT width, UINT height, int samples = 1);
// The back buffer's pixels (what device_read_back_buffer reads).
void device_render_size(IDirect3DDevice9* device, UINT* width, UINT* height);
// Where a picture of width × height is shown in a window of window_width ×
// window_height: the largest centred rectangle of its shape (black around it).
RECT device_picture_rect(int width, int height, int window_width, int window_height);
// Anisotropic filtering of mipmapped textures with up to this many samples
// (1: none, the default; at most what the GL has, none where it has none).
void device_set_anisotropy(IDirect3DDevice9* device, float samples);
// A render target that is never multisampled (one only pictures are copied
// into): call before it is first drawn.
void device_target_single_sampled(IDirect3DTexture9* texture);

// Why the last CreateDevice could not make its OpenGL 3.3 core context ("" when none failed so).
const char* device_last_error();

// What the device did since it was made, for measurements.
struct DeviceCounters {
    std::uint64_t draws = 0;  // draw calls that drew
    std::uint64_t clears = 0;
    std::uint64_t target_switches = 0;   // render target set to another surface
    std::uint64_t program_switches = 0;  // draws that needed another program than the draw before
    std::uint64_t programs_built = 0;
    double build_ms = 0;       // spent building programs
    std::uint64_t pixels = 0;  // fragments the draws wrote, counted while device_count_pixels is on;
                               // a frame's count arrives with the next Present
};
// What the device did between two readings (later − earlier), and a sum of such spans.
inline DeviceCounters operator-(const DeviceCounters& later, const DeviceCounters& earlier)
{
    DeviceCounters d;
    d.draws = later.draws - earlier.draws;
    d.clears = later.clears - earlier.clears;
    d.target_switches = later.target_switches - earlier.target_switches;
    d.program_switches = later.program_switches - earlier.program_switches;
    d.programs_built = later.programs_built - earlier.programs_built;
    d.build_ms = later.build_ms - earlier.build_ms;
    d.pixels = later.pixels - earlier.pixels;
    return d;
}
inline DeviceCounters& operator+=(DeviceCounters& sum, const DeviceCounters& span)
{
    sum.draws += span.draws;
    sum.clears += span.clears;
    sum.target_switches += span.target_switches;
    sum.program_switches += span.program_switches;
    sum.programs_built += span.programs_built;
    sum.build_ms += span.build_ms;
    sum.pixels += span.pixels;
    return sum;
}
inline DeviceCounters operator+(DeviceCounters sum, const DeviceCounters& span) { return sum += span; }
void device_counters(IDirect3DDevice9* device, DeviceCounters* counters);
// Counts the fragments every draw writes (a GL query; drawing slows a little).
void device_count_pixels(IDirect3DDevice9* device, bool on);

// Warming: from device_warm(device, true) to device_warm(device, false) every
// draw builds and binds all it needs (the program of its states and the
// driver's code for them) but fills no pixel, and clears do nothing; so a
// frame drawn while warming leaves every target as it was.
void device_warm(IDirect3DDevice9* device, bool on);

// Test switch: make CreateDevice refuse a back-buffer format.
void device_refuse_format(D3DFORMAT format, bool refuse);

// Why the device refused a draw call (D3DERR_INVALIDCALL). Each reason is
// told on stderr the first time a device meets it.
enum class DrawFault {
    none,            // the last draw call drew, or had nothing to draw
    bad_primitive,   // not a primitive type, or more than 2^26 primitives
    no_stream,       // no vertex buffer, or one whose device is gone
    stream_locked,   // the vertex buffer is locked
    no_stride,       // the stream's stride is 0
    beyond_stream,   // the vertices run past the end of the vertex buffer
    no_indices,      // an indexed draw without an index buffer, or one whose device is gone
    indices_locked,  // the index buffer is locked
    beyond_indices,  // the indices run past the end of the index buffer
    no_target,       // no render target
    no_program,      // the program for the current states failed to build
    count
};

static_assert(static_cast<unsigned>(DrawFault::count) <= 32);

// The fault of the device's last draw call.
DrawFault device_draw_fault(IDirect3DDevice9* device);
// What a fault means, in a few words ("the vertex buffer is locked").
const char* device_draw_fault_text(DrawFault fault);

// Why the device refused to make a texture (D3DERR_INVALIDCALL). Each reason
// is told on stderr the first time a device meets it.
enum class TextureFault {
    none,            // the last CreateTexture made its texture
    no_result,       // no place to put the texture
    unknown_format,  // a format the device does not make textures of
    no_size,         // a width or height of 0
    too_large,       // wider or higher than the GL's largest texture
    target_pool,     // a render target outside D3DPOOL_DEFAULT
    count
};
static_assert(static_cast<unsigned>(TextureFault::count) <= 32);
TextureFault device_texture_fault(IDirect3DDevice9* device);
const char* device_texture_fault_text(TextureFault fault);
