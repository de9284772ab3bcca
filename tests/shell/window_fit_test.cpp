// The show's window on screens of every kind: fitted, as asked, or made smaller.
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

struct FitCase {
    int asked_width, asked_height;    // 0: none asked for
    int usable_width, usable_height;  // the screen's part for windows (0: no screen)
    ShellWindowSize expected;
};

TEST(WindowFit, LargestShowShapeWithinFourFifthsOrAsAskedOrSmaller)
{
    const FitCase cases[] = {
        // None asked for: 4:3 within four fifths, at most 1280x960.
        {0, 0, 1366, 768, {816, 612, false}},
        {0, 0, 1366, 741, {788, 591, false}},  // a panel at the top: 592.8 rows
        {0, 0, 1600, 1200, {1280, 960, false}},
        {0, 0, 1920, 1080, {1152, 864, false}},
        {0, 0, 3840, 2160, {1280, 960, false}},
        {0, 0, 1024, 768, {816, 612, false}},
        {0, 0, 800, 1280, {640, 480, false}},  // a screen turned upright
        {0, 0, 0, 0, {1280, 960, false}},      // no screen to fit
        // Asked for: as asked where it fits, else smaller with its shape.
        {800, 600, 1366, 768, {800, 600, false}},
        {1366, 768, 1366, 768, {1366, 768, false}},
        {1280, 960, 1366, 768, {1024, 768, true}},
        {3000, 2000, 1366, 768, {1152, 768, true}},
        {2000, 500, 1366, 768, {1366, 341, true}},
        {3000, 2000, 0, 0, {3000, 2000, false}},
    };
    for (const FitCase& c : cases) {
        const ShellWindowSize fit = shell_window_fit(c.asked_width, c.asked_height, c.usable_width, c.usable_height);
        SCOPED_TRACE(std::to_string(c.asked_width) + "x" + std::to_string(c.asked_height) + " on " +
                     std::to_string(c.usable_width) + "x" + std::to_string(c.usable_height));
        EXPECT_EQ(fit.width, c.expected.width);
        EXPECT_EQ(fit.height, c.expected.height);
        EXPECT_EQ(fit.shrunk, c.expected.shrunk);
    }
}

}  // namespace
