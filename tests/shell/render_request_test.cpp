// How the picture is drawn, as both drivers read it: the option values as a
// table, and the largest size of the show's shape inside a window.
#include <gtest/gtest.h>

#include <string>

#include "shell/render_request.h"

namespace {

// Runs each text through render_parse_size with a fresh request. A row marked own must be refused
// with a message and leave the request at its defaults; the zeros in such a row are not compared.
TEST(RenderRequest, SizesAsTheCommandLinesGiveThem)
{
    const struct {
        const char* text;
        RenderSize size;  // own: refused
        int width, height;
    } cases[] = {
        // Good sizes: 4:3 with W a multiple of 8, 160x120 to 7680x5760.
        {"640x480", RenderSize::fixed, 640, 480},
        {"1280x960", RenderSize::fixed, 1280, 960},
        {"1440x1080", RenderSize::fixed, 1440, 1080},
        {"160x120", RenderSize::fixed, 160, 120},
        {"7680x5760", RenderSize::fixed, 7680, 5760},
        {"native", RenderSize::native, 640, 480},
        {"auto", RenderSize::automatic, 640, 480},
        // Not the show's shape.
        {"1280x720", RenderSize::own, 0, 0},
        {"1920x1080", RenderSize::own, 0, 0},
        {"640x481", RenderSize::own, 0, 0},
        // 4:3, but a side odd or W not a multiple of 8.
        {"644x483", RenderSize::own, 0, 0},
        {"652x489", RenderSize::own, 0, 0},
        {"1284x963", RenderSize::own, 0, 0},
        // Too small, too large.
        {"152x114", RenderSize::own, 0, 0},
        {"8x6", RenderSize::own, 0, 0},
        {"0x0", RenderSize::own, 0, 0},
        {"7688x5766", RenderSize::own, 0, 0},
        {"16384x12288", RenderSize::own, 0, 0},
        // Junk.
        {"", RenderSize::own, 0, 0},
        {"x", RenderSize::own, 0, 0},
        {"640x", RenderSize::own, 0, 0},
        {"x480", RenderSize::own, 0, 0},
        {"640x480x2", RenderSize::own, 0, 0},
        {"640X480", RenderSize::own, 0, 0},
        {" 640x480", RenderSize::own, 0, 0},
        {"640x480 ", RenderSize::own, 0, 0},
        {"+640x480", RenderSize::own, 0, 0},
        {"-640x-480", RenderSize::own, 0, 0},
        {"640*480", RenderSize::own, 0, 0},
        {"640x480\n", RenderSize::own, 0, 0},
        {"99999999999x1", RenderSize::own, 0, 0},
        {"Native", RenderSize::own, 0, 0},
        {"automatic", RenderSize::own, 0, 0},
        {"big", RenderSize::own, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        RenderRequest request;
        // A value other than the default, so that a parser that reset the whole request would be
        // noticed at the end of the round.
        request.samples = 4;
        const std::string error = render_parse_size(c.text, &request);
        if (c.size == RenderSize::own) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test; the reason after the colon is left open.
            EXPECT_EQ(error.rfind(std::string("bad --resolution ") + c.text + ": ", 0), 0u) << error;
            // The message repeats the text it refuses, so the input that contains a line break
            // itself is exempt from the one-line check.
            if (std::string(c.text).find('\n') == std::string::npos) {
                EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            }
            EXPECT_EQ(request.size, RenderSize::own) << "nothing of a bad value is taken";
            EXPECT_EQ(request.width, 640);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(request.size, c.size);
            EXPECT_EQ(request.width, c.width);
            EXPECT_EQ(request.height, c.height);
        }
        EXPECT_EQ(request.samples, 4) << "the samples are another option's";
    }
}

// Feeds the same text to both parsers, since they accept different sets: 3 and 12 are fine for
// anisotropy but are no sample counts, while 32 is too large for both. "02" and "+4" show that a
// number must be written plainly.
TEST(RenderRequest, SamplesAndAnisotropy)
{
    const struct {
        const char* text;
        int samples;     // 0: refused
        int anisotropy;  // 0: refused
    } cases[] = {
        {"1", 1, 1},   {"2", 2, 2},  {"4", 4, 4},  {"8", 8, 8},  {"16", 16, 16}, {"3", 0, 3},
        {"12", 0, 12}, {"32", 0, 0}, {"17", 0, 0}, {"0", 0, 0},  {"02", 0, 0},   {"+4", 0, 0},
        {"-1", 0, 0},  {"4x", 0, 0}, {"", 0, 0},   {" 4", 0, 0}, {"4.0", 0, 0},  {"99999999999", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        RenderRequest request;
        const std::string samples = render_parse_samples(c.text, &request);
        EXPECT_EQ(samples.empty(), c.samples != 0) << samples;
        // After a refusal the field still has to hold its default of 1.
        EXPECT_EQ(request.samples, c.samples ? c.samples : 1);
        if (!c.samples) {
            EXPECT_EQ(samples, std::string("bad --msaa ") + c.text + ": 1, 2, 4, 8 or 16 samples a pixel");
        }
        // Parses into the request the samples were just written to; the check on size below then
        // shows that neither option touches the picture size.
        const std::string anisotropy = render_parse_anisotropy(c.text, &request);
        EXPECT_EQ(anisotropy.empty(), c.anisotropy != 0) << anisotropy;
        EXPECT_EQ(request.anisotropy, c.anisotropy ? c.anisotropy : 1);
        if (!c.anisotropy) {
            EXPECT_EQ(anisotropy, std::string("bad --anisotropy ") + c.text + ": 1 to 16 samples");
        }
        EXPECT_EQ(request.size, RenderSize::own);
    }
}

TEST(RenderRequest, WxHIsTwoWholeNumbersAndAnX)
{
    // Starting values that differ from the expected ones prove that both outputs are really
    // written.
    int w = 7, h = 9;
    // Only the form is checked here: a square this large passes, although render_parse_size would
    // refuse it for its shape and its size.
    EXPECT_TRUE(render_parse_wxh("16384x16384", &w, &h));
    EXPECT_EQ(w, 16384);
    EXPECT_EQ(h, 16384);
    EXPECT_TRUE(render_parse_wxh("800x600", &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Covers a missing side, a third part, blanks, a sign, six digits on either side, a trailing x
    // and a digit from outside ASCII.
    for (const char* bad : {"", "800", "800x", "x600", "800x600x2", "800 x 600", "800x-600", "123456x1", "1x123456",
                            "0800x0600x", "８00x600"}) {
        // Both outputs are set again for each text, so a sum of 2 stands for a refused value that
        // changed neither.
        w = h = 1;
        EXPECT_FALSE(render_parse_wxh(bad, &w, &h)) << bad;
        EXPECT_EQ(w + h, 2) << bad;
    }
}

// The result is the largest 4:3 size that fits with a width divisible by 8. For 1366x768 the
// height limits it to 1024x768; for 1004x753 the shape fits, but 1004 is no multiple of 8, so it
// drops to 1000x750. The range wins at both ends: 100x100 gives 160x120, larger than the window,
// and 20000x20000 stops at 7680x5760.
TEST(RenderRequest, LargestSizeOfTheShowsShapeInside)
{
    const struct {
        int width, height, want_width, want_height;
    } cases[] = {
        {640, 480, 640, 480},       {1920, 1080, 1440, 1080}, {1280, 1024, 1280, 960}, {1366, 768, 1024, 768},
        {1004, 753, 1000, 750},     {644, 483, 640, 480},     {641, 481, 640, 480},    {3840, 2160, 2880, 2160},
        {1080, 1920, 1080, 810},    {1084, 1920, 1080, 810},  {100, 100, 160, 120},    {0, 0, 160, 120},
        {20000, 20000, 7680, 5760},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        render_largest_inside(c.width, c.height, &w, &h);
        EXPECT_EQ(w, c.want_width) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.want_height) << c.width << "x" << c.height;
        EXPECT_EQ(w % 8, 0);
        EXPECT_EQ(h % 2, 0);
        // Multiplying crosswise tests the 4:3 shape exactly in whole numbers, where a division
        // would round.
        EXPECT_EQ(w * 3, h * 4);
        // What it gives is a size the command line takes.
        RenderRequest request;
        // Ties the two functions together: if their limits or step sizes drifted apart, a computed
        // size would be refused here.
        EXPECT_EQ(render_parse_size(std::to_string(w) + "x" + std::to_string(h), &request), "");
    }
}

TEST(RenderRequest, NativeAndAutoFollowTheWindow)
{
    RenderRequest request;
    // A request nobody has filled in does not follow the window.
    EXPECT_FALSE(render_follows_window(request));
    for (const char* text : {"640x480", "native", "auto"}) {
        // The same request is used for all three texts, so each parse also has to replace the
        // choice made before it.
        ASSERT_EQ(render_parse_size(text, &request), "");
        EXPECT_EQ(render_follows_window(request), std::string(text) != "640x480") << text;
    }
}

}  // namespace
