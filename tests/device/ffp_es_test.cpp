// The generated programs in GLSL ES 3.00 (the dialect of the browser build)
// compile and link in a real OpenGL ES 3.0 context (Mesa's, without a
// display), for keys that together use every part of the generator.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "device/ffp.h"
#include "device/state.h"

using gldev::StateSet;
using gldev::ffp::Dialect;

namespace {

// Render states are DWORD slots, so a float state takes the float's bit pattern: 1.0f is stored as
// 0x3F800000, while a plain cast would store 1. memcpy does this without breaking the aliasing
// rules.
DWORD fbits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A surfaceless OpenGL ES 3.0 context, current for the test's life.
class EsContext : public ::testing::Test {
protected:
    // Both handles start as "none" because TearDown also runs after a skip or a failed assertion
    // in SetUp, and reads the context handle to learn how far it got.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    void SetUp() override
    {
        // Asked with EGL_NO_DISPLAY, the query covers client extensions, which are known before
        // any display exists. A machine without this platform skips the test instead of failing
        // it.
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
            GTEST_SKIP() << "EGL has no surfaceless platform";
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        ASSERT_TRUE(display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor));
        // The bound API decides which kind of context eglCreateContext makes, so this has to come
        // first.
        ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        // No config is named because nothing is drawn: there is no surface whose format the
        // context would have to match.
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT)
            GTEST_SKIP() << "no OpenGL ES 3.0 context";
        ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
    }
    void TearDown() override
    {
        // The context is released before it is destroyed, since EGL keeps a destroyed context
        // alive for as long as it is current.
        if (context != EGL_NO_CONTEXT) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
        // The API binding belongs to the thread and outlives the context, so it is set to desktop
        // GL even when SetUp skipped.
        eglBindAPI(EGL_OPENGL_API);
    }

    // Compiles and links the pair; "" when it worked, else the log and the sources.
    static std::string build(const std::string& vs, const std::string& fs, GLint* diffuse_location)
    {
        std::string failure;
        // Returns the shader even when it failed to compile, so both stages are tried, both logs
        // gather in failure, and the clean-up below is the same on every path.
        auto compile = [&](GLenum type, const std::string& source) {
            GLuint shader = glCreateShader(type);
            const char* text = source.c_str();
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint ok = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (!ok) {
                char log[2048] = {};
                glGetShaderInfoLog(shader, sizeof log, nullptr, log);
                failure += std::string(log) + "\n" + source;
            }
            return shader;
        };
        GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
        GLuint program = glCreateProgram();
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // After a compile error the link fails as a mere consequence, so its log is fetched only
        // when both shaders compiled.
        if (!linked && failure.empty()) {
            char log[2048] = {};
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            failure = std::string("link: ") + log;
        }
        *diffuse_location = linked ? glGetAttribLocation(program, "a_diffuse_bgra") : -2;
        // The location was read while the program still existed: -2 means it did not link, -1 that
        // it linked without such an active attribute. Shaders still attached are only marked here
        // and go away with the program.
        glDeleteShader(v);
        glDeleteShader(f);
        glDeleteProgram(program);
        return failure;
    }
};

TEST_F(EsContext, GeneratedProgramsBuildAsGlslEs300)
{
    // Static, so that the lambdas below can name it without a capture. Only its address is used.
    static gldev::Texture texture;
    struct Case {
        const char* what;
        std::function<void(StateSet&)> set;
    };
    const Case cases[] = {
        {"a textured, coloured quad",
         [](StateSet& s) {
             s.fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
             s.tex[0] = &texture;
             s.tss[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
             s.tss[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
         }},
        {"lit by three kinds of light, specular, fog, alpha test",
         [](StateSet& s) {
             s.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
             // Turns lighting back on: the loop switches it off before it calls set.
             s.rs[D3DRS_LIGHTING] = TRUE;
             s.rs[D3DRS_SPECULARENABLE] = TRUE;
             s.rs[D3DRS_LOCALVIEWER] = TRUE;
             s.light[0].Type = D3DLIGHT_DIRECTIONAL;
             s.light[1].Type = D3DLIGHT_POINT;
             s.light[2].Type = D3DLIGHT_SPOT;
             s.light_on[0] = s.light_on[1] = s.light_on[2] = TRUE;
             s.rs[D3DRS_FOGENABLE] = TRUE;
             s.rs[D3DRS_FOGTABLEMODE] = D3DFOG_LINEAR;
             s.rs[D3DRS_FOGSTART] = fbits(1.f);
             s.rs[D3DRS_ALPHATESTENABLE] = TRUE;
             s.rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
             s.tex[0] = &texture;
         }},
        {"pre-transformed, two colours, flat, exponential fog",
         [](StateSet& s) {
             s.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
             s.rs[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
             s.rs[D3DRS_SPECULARENABLE] = TRUE;
             s.rs[D3DRS_FOGENABLE] = TRUE;
             s.rs[D3DRS_FOGVERTEXMODE] = D3DFOG_EXP2;
             s.tex[0] = &texture;
         }},
        {"generated and projected coordinates over two stages",
         [](StateSet& s) {
             s.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
             s.tex[0] = s.tex[1] = &texture;
             s.tss[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_SPHEREMAP;
             s.tss[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
             s.tss[1][D3DTSS_COLOROP] = D3DTOP_BLENDTEXTUREALPHA;
             // Complement and, further down, alpha replicate are modifier bits on top of the
             // argument's source: the first takes 1 - x, the second copies alpha into every
             // channel.
             s.tss[1][D3DTSS_COLORARG2] = D3DTA_CURRENT | D3DTA_COMPLEMENT;
             s.tss[1][D3DTSS_ALPHAOP] = D3DTOP_ADDSIGNED2X;
             s.tss[1][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE;
             s.tss[1][D3DTSS_ALPHAARG2] = D3DTA_TFACTOR;
             // One state holds two things: the coordinate set's number in the low 16 bits, here 1,
             // and the way of generating coordinates in the high ones.
             s.tss[1][D3DTSS_TEXCOORDINDEX] = 1 | D3DTSS_TCI_CAMERASPACEPOSITION;
             s.tss[1][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateSet st{};
        gldev::state_defaults(st, 640, 480, true);
        // Set after the defaults and before the case's own changes, so that a case can override
        // it.
        st.rs[D3DRS_LIGHTING] = FALSE;
        c.set(st);
        const gldev::ffp::Key key = gldev::ffp::key_of(st);
        const std::string vs = gldev::ffp::vertex_source(key, Dialect::glsl_es_300);
        const std::string fs = gldev::ffp::fragment_source(key, Dialect::glsl_es_300);
        // ES fragment shaders have no default precision for float, so the header must state one.
        // The version directive has to be the very first line.
        const std::string es_header = "#version 300 es\nprecision highp float;\n", header = "#version 330 core\n";
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(vs.rfind(es_header, 0), 0u);
        EXPECT_EQ(fs.rfind(es_header, 0), 0u);
        GLint diffuse = -1;
        EXPECT_EQ(build(vs, fs, &diffuse), "");
        // The colour's bytes arrive as read, at the diffuse location, and are swapped in the program.
        if (key.has_diffuse) {
            // Three of the four cases get here; the last has no diffuse colour in its vertex
            // format. A D3DCOLOR lies in memory as B, G, R, A, and ES has no BGRA vertex attribute
            // format, hence the swizzle.
            EXPECT_EQ(diffuse, 2);
            EXPECT_NE(vs.find("vec4 a_diffuse = a_diffuse_bgra.bgra;"), std::string::npos) << vs;
        }
        // Only the header and the colour inputs differ from the desktop dialect's program.
        EXPECT_EQ(gldev::ffp::fragment_source(key, Dialect::glsl_330).substr(header.size()),
                  fs.substr(es_header.size()));
    }
}

}  // namespace
