/*
 * Creates, shows and destroys the desktop GL context, taking one of two paths: SDL when the window
 * handle leads to an SDL window, surfaceless EGL otherwise. gl_context_create runs the matching
 * helper, which fills its half of GlContext only after the context is current; later calls tell
 * the paths apart by whether sdl_context is set. Both helpers try for a context that reports
 * resets and fall back to a plain one, and the strategy read back from GL decides whether
 * gl_context_lost asks the driver at all.
 */
#include "device/gl_context.h"
#include "device/gl_present.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace gldev {

namespace {
std::string last_failure;

void fail(const std::string& why)
{
    last_failure = why;
    std::fprintf(stderr, "device: %s\n", why.c_str());
}
}  // namespace

// The pointer goes into last_failure, so the next failure can invalidate it. A later success does
// not clear the text.
const char* gl_context_last_error() { return last_failure.c_str(); }

struct GlContext {
    // Borrowed: gl_context_destroy deletes the context but leaves the window alone.
    SDL_Window* window = nullptr;
    SDL_GLContext sdl_context = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext egl_context = EGL_NO_CONTEXT;
    // True when the driver confirmed that it reports resets, not merely when they were asked for.
    bool robust = false;
};

namespace {

EGLDisplay egl_display()
{
    // The display is looked up once per process and shared by the EGL contexts made here. A
    // failure is remembered too: later calls return EGL_NO_DISPLAY at once, without reporting
    // again.
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    if (tried)
        return display;
    tried = true;
    // Asking with EGL_NO_DISPLAY queries the client extensions, which can be read before a display
    // exists.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless") &&
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
        fail("EGL has no surfaceless platform");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        fail("no surfaceless EGL display");
        return EGL_NO_DISPLAY;
    }
    display = d;
    return display;
}

bool create_egl(GlContext* c)
{
    EGLDisplay d = egl_display();
    if (d == EGL_NO_DISPLAY)
        return false;
    // The bound API decides what eglCreateContext makes; without this call EGL's default is OpenGL
    // ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        return false;
    // A robust context that is told of resets where EGL offers it (EGL 1.5
    // or EGL_EXT_create_context_robustness); else a plain one, silently.
    const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION,
                             3,
                             EGL_CONTEXT_MINOR_VERSION,
                             3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_CONTEXT_OPENGL_ROBUST_ACCESS,
                             EGL_TRUE,
                             EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                             EGL_LOSE_CONTEXT_ON_RESET,
                             EGL_NONE};
    // The same request in the extension's own attribute names, for displays below EGL 1.5 or where
    // the first attempt failed.
    const EGLint robust_ext[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT,
                                 EGL_TRUE,
                                 EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                 EGL_LOSE_CONTEXT_ON_RESET_EXT,
                                 EGL_NONE};
    const EGLint plain[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = EGL_NO_CONTEXT;
    // The attempts run from most to least wanted, each only while ctx is still EGL_NO_CONTEXT. No
    // config is named, because the context is made current without any surface.
    if (epoxy_egl_version(d) >= 15)
        ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robust);
    if (ctx == EGL_NO_CONTEXT && epoxy_has_egl_extension(d, "EGL_EXT_create_context_robustness"))
        ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robust_ext);
    if (ctx == EGL_NO_CONTEXT)
        ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, plain);
    if (ctx == EGL_NO_CONTEXT) {
        char text[64];
        // The code reported is that of the plain attempt, the last one made.
        std::snprintf(text, sizeof text, "eglCreateContext failed (0x%x)", static_cast<unsigned>(eglGetError()));
        fail(text);
        return false;
    }
    if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        eglDestroyContext(d, ctx);
        return false;
    }
    // Stored only now, so after a failure the caller has nothing but the GlContext itself to free.
    c->display = d;
    c->egl_context = ctx;
    return true;
}

bool create_sdl(GlContext* c, SDL_Window* window, bool vsync)
{
    // SDL reads these attributes when a context is created, so they have to be set before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A robust context that is told of resets where the window system offers
    // it; else a plain one, silently.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    // SDL attributes stay set between calls. Putting these two back makes the second attempt a
    // plain one and keeps the request from leaking into contexts created later.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    if (!ctx)
        ctx = SDL_GL_CreateContext(window);
    if (!ctx) {
        fail(std::string("SDL_GL_CreateContext failed: ") + SDL_GetError());
        return false;
    }
    if (SDL_GL_MakeCurrent(window, ctx) != 0) {
        SDL_GL_DeleteContext(ctx);
        return false;
    }
    // The swap interval belongs to the current context, so this follows SDL_GL_MakeCurrent.
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    c->window = window;
    c->sdl_context = ctx;
    return true;
}

}  // namespace

}  // namespace gldev

namespace gldev {

GlContext* gl_context_create(HWND window, bool vsync)
{
    auto* c = new GlContext;
    // The platform names the SDL window behind a window handle (none when headless).
    SDL_Window* sdl = window ? platform_sdl_window(window) : nullptr;
    bool ok = sdl ? create_sdl(c, sdl, vsync) : create_egl(c);
    // The helpers delete a context they could not make current, so only the record is left to
    // free.
    if (!ok) {
        delete c;
        return nullptr;
    }
    // epoxy packs the version as ten times the major plus the minor: 3.1 gives 31, which fails the
    // test and is printed as 3.1. It needs a current context, hence the check after creation.
    if (epoxy_gl_version() < 33) {
        char text[96];
        std::snprintf(text, sizeof text, "the driver offers OpenGL %d.%d only", epoxy_gl_version() / 10,
                      epoxy_gl_version() % 10);
        fail(text);
        gl_context_destroy(c);
        return nullptr;
    }
    // Only a context with this strategy ever reports a reset.
    GLint strategy = GL_NO_RESET_NOTIFICATION;
    // Without one of these the query is an invalid enum and would leave a GL error behind;
    // strategy then keeps its initial value and robust ends up false.
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_KHR_robustness") ||
        epoxy_has_gl_extension("GL_ARB_robustness"))
        glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    c->robust = strategy == GL_LOSE_CONTEXT_ON_RESET;
    return c;
}

void gl_context_destroy(GlContext* c)
{
    if (!c)
        return;
    // The context is released from the thread before it is deleted. The EGL display stays
    // initialised, since egl_display hands the same one to later contexts.
    if (c->sdl_context) {
        SDL_GL_MakeCurrent(c->window, nullptr);
        SDL_GL_DeleteContext(c->sdl_context);
    }
    if (c->egl_context != EGL_NO_CONTEXT) {
        eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(c->display, c->egl_context);
    }
    delete c;
}

void gl_context_make_current(GlContext* c)
{
    if (c->sdl_context)
        SDL_GL_MakeCurrent(c->window, c->sdl_context);
    else
        eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl_context);
}

bool gl_context_windowed(const GlContext* c) { return c->sdl_context != nullptr; }

void gl_context_swap(GlContext* c, unsigned int fbo, int width, int height)
{
    if (!c->sdl_context) {
        // With no window there is nothing to swap, but the flush still sends the queued commands
        // to the driver.
        glFlush();
        return;
    }
    int dw = 0, dh = 0;
    // Asked on every swap, so a resized window is followed. The size is in pixels, which on
    // high-density displays differs from the window's size.
    SDL_GL_GetDrawableSize(c->window, &dw, &dh);
    gl_blit_letterboxed(fbo, width, height, dw, dh);
    SDL_GL_SwapWindow(c->window);
}

bool gl_context_lost(GlContext* c)
{
    // Leaves before glGetGraphicsResetStatus, which a driver without robustness support need not
    // have.
    if (!c->robust)
        return false;
    return glGetGraphicsResetStatus() != GL_NO_ERROR;
}

}  // namespace gldev
