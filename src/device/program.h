// The GL programs of the fixed-function pipeline: one per key, with the
// locations of its uniforms.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

#include "device/ffp.h"

namespace gldev {

enum UniformGroup { UG_XFORM, UG_TEXMAT, UG_LIGHTS, UG_MATERIAL, UG_FRAG, UG_VIEWPORT, UG_COUNT };

struct Program {
    GLuint name = 0;
    std::uint32_t version[UG_COUNT] = {};
    GLint u_wvp = -1, u_wv = -1, u_nmat = -1, u_texmat = -1, u_posfix = -1, u_vp = -1;
    GLint u_lpos = -1, u_ldir = -1, u_ldif = -1, u_lamb = -1, u_lspec = -1, u_latt = -1, u_lspot = -1;
    GLint u_mdif = -1, u_mamb = -1, u_mspec = -1, u_memis = -1, u_mpower = -1, u_gamb = -1;
    GLint u_tfactor = -1, u_fog = -1, u_fogcolour = -1, u_alpharef = -1;
};

// Compiles and links the program of a key and finds its uniforms; false when
// it fails (the reason goes to stderr).
bool program_build(const ffp::Key& key, Program& out);

}  // namespace gldev
