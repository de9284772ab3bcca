// Showing the back buffer in a window, for both kinds of context (desktop GL
// and the browser's WebGL 2).
#pragma once

namespace gldev {

// Copies the back buffer (`width` x `height`, row 0 the top) into the
// window's framebuffer of `drawable_width` x `drawable_height`, the largest
// centred rectangle of its aspect, black around it. Sets GL state of its own:
// the device resets its GL state cache afterwards.
void gl_blit_letterboxed(unsigned int fbo, int width, int height, int drawable_width, int drawable_height);

}  // namespace gldev
