// The GL context behind a device: an SDL window's context, or a surfaceless
// EGL context when there is no display.
#pragma once

#include "platform/win32.h"

namespace gldev {

struct GlContext;

// Creates a 3.3 core context for the window (null or headless: off-screen)
// and makes it current. Returns null on failure.
GlContext* gl_context_create(HWND window, bool vsync);
void gl_context_destroy(GlContext* ctx);
void gl_context_make_current(GlContext* ctx);
// True when the context shows into a window.
bool gl_context_windowed(const GlContext* ctx);
// Shows the frame: the back buffer's colour texture (drawn top row first in
// texture row 0) scaled into the window, keeping the aspect with black bars
// (gl_present.h).
void gl_context_swap(GlContext* ctx, unsigned int back_buffer_fbo, int width, int height);
// Why the last gl_context_create failed ("" when none did).
const char* gl_context_last_error();
// True when the context is gone (driver reset).
bool gl_context_lost(GlContext* ctx);

}  // namespace gldev
