// The GL context behind a device in the browser: WebGL 2 on the page's
// canvas (the window). The page scales the canvas to fit, keeping its
// shape; the back buffer is copied into the canvas at the canvas's size.
#include "device/gl_context.h"
#include "device/gl_present.h"

#include <emscripten/html5.h>

#include <cstdio>
#include <string>

#include "device/gl_api.h"

namespace gldev {

namespace {
std::string last_failure;

void fail(const std::string& why)
{
    last_failure = why;
    std::fprintf(stderr, "device: %s\n", why.c_str());
}

constexpr const char* kCanvas = "#canvas";
}  // namespace

const char* gl_context_last_error() { return last_failure.c_str(); }

struct GlContext {
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE handle = 0;
    bool windowed = false;
};

GlContext* gl_context_create(HWND window, bool)
{
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    // The picture is opaque and drawn into the device's own targets; the
    // canvas needs no depth, stencil or multisampling of its own.
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.premultipliedAlpha = EM_FALSE;
    attributes.preserveDrawingBuffer = EM_FALSE;
    attributes.failIfMajorPerformanceCaveat = EM_FALSE;
    attributes.enableExtensionsByDefault = EM_TRUE;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE handle = emscripten_webgl_create_context(kCanvas, &attributes);
    if (handle <= 0) {
        fail("the page offers no WebGL 2 (code " + std::to_string(static_cast<long>(handle)) + ")");
        return nullptr;
    }
    if (emscripten_webgl_make_context_current(handle) != EMSCRIPTEN_RESULT_SUCCESS) {
        emscripten_webgl_destroy_context(handle);
        fail("the WebGL 2 context cannot be made current");
        return nullptr;
    }
    auto* c = new GlContext;
    c->handle = handle;
    c->windowed = window != nullptr;
    return c;
}

void gl_context_destroy(GlContext* c)
{
    if (!c)
        return;
    emscripten_webgl_destroy_context(c->handle);
    delete c;
}

void gl_context_make_current(GlContext* c) { emscripten_webgl_make_context_current(c->handle); }

bool gl_context_windowed(const GlContext* c) { return c->windowed; }

void gl_context_swap(GlContext* c, unsigned int fbo, int width, int height)
{
    if (!c->windowed)
        return;
    int dw = 0, dh = 0;
    emscripten_webgl_get_drawing_buffer_size(c->handle, &dw, &dh);
    gl_blit_letterboxed(fbo, width, height, dw, dh);
    // The browser shows the canvas once the program hands control back
    // (the platform's message loop does, once a frame).
}

bool gl_context_lost(GlContext* c) { return emscripten_is_webgl_context_lost(c->handle) != 0; }

}  // namespace gldev
