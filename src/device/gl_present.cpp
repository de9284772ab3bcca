#include "device/gl_present.h"

#include "device/gl_api.h"

namespace gldev {

void gl_blit_letterboxed(unsigned int fbo, int width, int height, int dw, int dh)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, dw, dh);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (dw > 0 && dh > 0 && width > 0 && height > 0) {
        // Largest rectangle of the picture's aspect that fits, centred.
        int w = dw, h = static_cast<int>(static_cast<long long>(dw) * height / width);
        if (h > dh) {
            h = dh;
            w = static_cast<int>(static_cast<long long>(dh) * width / height);
        }
        const int x = (dw - w) / 2, y = (dh - h) / 2;
        // Texture row 0 holds the top row; the window's row 0 is the bottom.
        glBlitFramebuffer(0, 0, width, height, x, y + h, x + w, y, GL_COLOR_BUFFER_BIT,
                          (w == width && h == height) ? GL_NEAREST : GL_LINEAR);
    }
}

}  // namespace gldev
