// The GL context behind a device.
#include <gtest/gtest.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "support/headless_device.h"

namespace {

// Present can only report a lost device when the context is told of resets:
// the device asks for that wherever the driver offers it.
TEST(DeviceContext, HeadlessContextIsToldOfResets)
{
    HeadlessDevice headless(64, 64);
    ASSERT_TRUE(headless);
    // The device's context is current.
    EGLDisplay display = eglGetCurrentDisplay();
    ASSERT_NE(display, EGL_NO_DISPLAY);
    if (epoxy_egl_version(display) < 15 && !epoxy_has_egl_extension(display, "EGL_EXT_create_context_robustness"))
        GTEST_SKIP() << "this EGL cannot make a context that is told of resets";
    GLint strategy = 0;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    EXPECT_EQ(strategy, GL_LOSE_CONTEXT_ON_RESET);
    EXPECT_EQ(glGetGraphicsResetStatus(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(headless->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(headless.release(), 0u);
}

}  // namespace
