// The GL the device draws with: desktop OpenGL 3.3 core through libepoxy, or,
// in the browser, OpenGL ES 3.0 as WebGL 2 offers it, with the stand-ins of
// gl_es.h for what WebGL 2 lacks. Device code includes this, never a GL
// header of its own.
#pragma once

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#define SK_GL_ES 1
#include "device/gl_es.h"
#else
#include <epoxy/gl.h>
#define SK_GL_ES 0
#endif

namespace gldev {

// Desktop OpenGL: BGRA pixel and vertex formats, texture swizzles, buffer
// mapping, base vertices and waits on fences are there. Without it the device
// takes the roads gl_es.h describes.
inline constexpr bool GL_DESKTOP = !SK_GL_ES;

}  // namespace gldev
