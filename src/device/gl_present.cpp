/*
 * Clears the window's framebuffer to black, then blits the back buffer into the rectangle
 * device_picture_rect computes, turning the rows over on the way. The picture keeps its aspect and
 * is centred; a size of zero or less gives an empty rectangle and no blit.
 */
#include "device/gl_present.h"

#include "device/device_ext.h"
#include "device/gl_api.h"

namespace gldev {

void gl_blit_letterboxed(unsigned int fbo, int width, int height, int dw, int dh)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // A scissor left on would cut the clear and the blit; a colour mask would hold back the clear.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, dw, dh);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (dw > 0 && dh > 0 && width > 0 && height > 0) {
        const RECT r = device_picture_rect(width, height, dw, dh);
        const int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
        // Texture row 0 holds the top row; the window's row 0 is the bottom.
        glBlitFramebuffer(0, 0, width, height, x, y + h, x + w, y, GL_COLOR_BUFFER_BIT,
                          (w == width && h == height) ? GL_NEAREST : GL_LINEAR);
    }
}

}  // namespace gldev

RECT device_picture_rect(int width, int height, int window_width, int window_height)
{
    if (width <= 0 || height <= 0 || window_width <= 0 || window_height <= 0)
        return RECT{0, 0, 0, 0};
    int w = window_width, h = static_cast<int>(static_cast<long long>(window_width) * height / width);
    // Full width is tried first: 640 x 480 in 1920 x 1080 would need 1440 rows, so height rules:
    // 1440 x 1080 at x = 240.
    if (h > window_height) {
        h = window_height;
        w = static_cast<int>(static_cast<long long>(window_height) * width / height);
    }
    const int x = (window_width - w) / 2, y = (window_height - h) / 2;
    return RECT{x, y, x + w, y + h};
}
