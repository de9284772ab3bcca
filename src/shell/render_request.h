// How the picture is drawn, as both drivers' command lines ask for it: the
// pixels (W x H, native or auto), the samples a pixel and the anisotropic
// filtering, with one parser, one set of limits and one set of words for
// --help. The show keeps its own 640 × 480 units at any size (see
// device_set_render_size); the body resolves the request once the window is
// there.
#pragma once

#include <string>

#include "device/d3d9.h"

enum class RenderSize {
    own,        // 640 × 480, the show's own
    fixed,      // width × height as asked for
    native,     // the largest size of the show's shape inside the window's pixels
    automatic,  // "auto": chosen from the window's pixels, as native
};

struct RenderRequest {
    RenderSize size = RenderSize::own;
    int width = 640;  // the size asked for (fixed); 640 × 480 otherwise
    int height = 480;
    int samples = 1;     // samples a pixel (1: none)
    int anisotropy = 1;  // samples of mipmapped pictures seen at a slant (1: none)
};

// The limits: the show's 4:3 shape with W a multiple of 8 (so both sides are
// even), from 160 × 120 to 7680 × 5760.
constexpr int kRenderSmallestWidth = 160;
constexpr int kRenderLargestWidth = 7680;
constexpr int kRenderWidthStep = 8;
constexpr int kRenderLargestAnisotropy = 16;

// The words of --help, the same for every program.
extern const char* const kRenderSizeHelp;        // W x H: its shape, its limits, the default
extern const char* const kRenderWindowSizeHelp;  // native and auto
extern const char* const kRenderSamplesHelp;
extern const char* const kRenderAnisotropyHelp;

// "WxH": two whole numbers of at most five digits and an x between them,
// nothing else. False for anything else.
bool render_parse_wxh(const std::string& text, int* width, int* height);

// The option values: each returns "" and fills its part of the request, or
// returns the one line saying what is wrong ("bad --resolution 1280x720: ...").
std::string render_parse_size(const std::string& text, RenderRequest* request);
std::string render_parse_samples(const std::string& text, RenderRequest* request);
std::string render_parse_anisotropy(const std::string& text, RenderRequest* request);

// True when the size follows the window's pixels (native, auto).
bool render_follows_window(const RenderRequest& request);

// The largest size of the show's shape inside width × height within the
// limits above (W a multiple of 8, so both sides are even; 160 × 120 at
// least).
void render_largest_inside(int width, int height, int* picture_width, int* picture_height);

// native and auto: the largest size inside the window's own pixels (on a
// high-DPI screen more than its size in screen coordinates); in the browser
// at most 2560 × 1920 (WebGL's textures and a tab's memory). False when the
// window has no pixels of its own (headless).
bool render_window_size(HWND window, int* width, int* height);
