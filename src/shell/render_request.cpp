// How the picture is drawn: the option values, their limits and words.
#include "shell/render_request.h"

#include <algorithm>

const char* const kRenderSizeHelp =
    "draw the picture with W x H pixels of the show's 4:3 shape, W a multiple of 8 (640x480, 1280x960, 1440x1080, "
    "2560x1920, ...), from 160x120 to 7680x5760 and the graphics driver's limit; default 640x480, the show's own";
const char* const kRenderWindowSizeHelp =
    "native: the largest such size of the window's or the screen's own pixels, again whenever the window changes "
    "size; auto: as native";
const char* const kRenderSamplesHelp =
    "anti-aliasing: 1, 2, 4, 8 or 16 samples a pixel (as many as the graphics driver has; default 1, none)";
const char* const kRenderAnisotropyHelp =
    "anisotropic filtering of pictures seen at a slant (the corridors' floors): 1 to 16 samples (as many as the "
    "graphics driver has; default 1, none)";

namespace {

// At most 99999, so neither the int built from the digits nor the products in the 4:3 test can
// overflow.
constexpr int kLargestDigits = 5;

// A whole number of digits only, from `at` up to the first character that is
// not one; false when there are none or too many.
bool whole_number(const std::string& text, std::size_t* at, int* value)
{
    const std::size_t start = *at;
    int n = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
        if (*at - start == kLargestDigits)
            return false;
        n = n * 10 + (text[*at] - '0');
        ++*at;
    }
    *value = n;
    // Without a digit the value has still been set to 0, so callers have to go by the result. On
    // success *at stands on the first character after the number.
    return *at > start;
}

// The same for a text that has to be the number and nothing else: "8x" and "" are refused.
bool whole_number(const std::string& text, int* value)
{
    std::size_t at = 0;
    return whole_number(text, &at, value) && at == text.size();
}

}  // namespace

// Checks the form only, not the limits, and sets the outputs only on success. In "640x480" the
// first number stops at index 3, the x is skipped, and the second must end with the text.
bool render_parse_wxh(const std::string& text, int* width, int* height)
{
    std::size_t at = 0;
    int w = 0, h = 0;
    if (!whole_number(text, &at, &w) || at >= text.size() || text[at] != 'x')
        return false;
    ++at;
    if (!whole_number(text, &at, &h) || at != text.size())
        return false;
    *width = w;
    *height = h;
    return true;
}

// Returns "" on success, else the message for the user, with the request left as it was.
std::string render_parse_size(const std::string& text, RenderRequest* request)
{
    if (text == "native" || text == "auto") {
        request->size = text == "native" ? RenderSize::native : RenderSize::automatic;
        // Replaces any fixed size set earlier; the real size is found from the window later.
        request->width = 640;
        request->height = 480;
        return "";
    }
    int w = 0, h = 0;
    // The shape is tested in whole numbers: 1440x1080 passes, as 1080 * 4 and 1440 * 3 are both
    // 4320. 644x483 has the shape but fails, as 644 leaves 4 when divided by 8. Height needs no
    // limits of its own, since the width fixes it.
    if (!render_parse_wxh(text, &w, &h) || w < kRenderSmallestWidth || w > kRenderLargestWidth ||
        w % kRenderWidthStep != 0 || h * 4 != w * 3)
        return "bad --resolution " + text +
               ": W x H of the show's 4:3 shape with W a multiple of 8, from 160x120 to 7680x5760, or native or auto";
    request->size = RenderSize::fixed;
    request->width = w;
    request->height = h;
    return "";
}

std::string render_parse_samples(const std::string& text, RenderRequest* request)
{
    int n = 0;
    // whole_number comes first, so text[0] is a digit here; refusing a leading 0 rules out both
    // "0" and "08". A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11
    // is 8.
    if (!whole_number(text, &n) || text[0] == '0' || n > 16 || (n & (n - 1)) != 0)
        return "bad --msaa " + text + ": 1, 2, 4, 8 or 16 samples a pixel";
    request->samples = n;
    return "";
}

std::string render_parse_anisotropy(const std::string& text, RenderRequest* request)
{
    int n = 0;
    // Any whole number in the range will do here, not just powers of two.
    if (!whole_number(text, &n) || text[0] == '0' || n > kRenderLargestAnisotropy)
        return "bad --anisotropy " + text + ": 1 to 16 samples";
    request->anisotropy = n;
    return "";
}

bool render_follows_window(const RenderRequest& request)
{
    return request.size == RenderSize::native || request.size == RenderSize::automatic;
}

// The tighter side decides: 1000 x 700 gives min(250, 233) = 233, made even as 232, so the picture
// is 928 x 696.
void render_largest_inside(int width, int height, int* picture_width, int* picture_height)
{
    // W = 4k and H = 3k with k even: W a multiple of 8, H of 6.
    int k = std::min(width / 4, height / 3) & ~1;
    // A window below the smallest size still gets that size, so the picture can then be larger
    // than the window.
    k = std::clamp(k, kRenderSmallestWidth / 4, kRenderLargestWidth / 4);
    *picture_width = 4 * k;
    *picture_height = 3 * k;
}

// Leaves the outputs untouched when the window has no drawable size to give; the caller then picks
// its own.
bool render_window_size(HWND window, int* width, int* height)
{
    int w = 0, h = 0;
    if (!platform_drawable_size(window, &w, &h))
        return false;
#if defined(__EMSCRIPTEN__)
    // In the browser the size is capped before the fit; 2560 x 1920 is itself 4:3, so it can be
    // reached exactly.
    w = std::min(w, 2560);
    h = std::min(h, 1920);
#endif
    render_largest_inside(w, h, width, height);
    return true;
}
