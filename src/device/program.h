// The GL programs of the fixed-function pipeline: one per key, with the
// locations of its uniforms.
#pragma once

#include "device/gl_api.h"

#include <cstdint>

#include "device/ffp.h"
#include "device/flags.h"

namespace gldev {

struct GlCache;

// The groups of uniforms a program holds.
enum class Uniforms : unsigned {
    transforms,        // u_wvp, u_wv, u_nmat
    texture_matrices,  // u_texmat
    lights,            // u_l*
    material,          // u_m*, u_gamb
    pixel,             // u_tfactor, u_fog, u_fogcolour, u_alpharef
    viewport,          // u_posfix, u_vp
    count
};

struct Program {
    GLuint name = 0;
    Flags<Uniforms> stale = Flags<Uniforms>::all();  // changed since this program last drew
    GLint u_wvp = -1, u_wv = -1, u_nmat = -1, u_texmat = -1, u_posfix = -1, u_vp = -1;
    GLint u_lpos = -1, u_ldir = -1, u_ldif = -1, u_lamb = -1, u_lspec = -1, u_latt = -1, u_lspot = -1;
    GLint u_mdif = -1, u_mamb = -1, u_mspec = -1, u_memis = -1, u_mpower = -1, u_gamb = -1;
    GLint u_tfactor = -1, u_fog = -1, u_fogcolour = -1, u_alpharef = -1;
};

// Compiles and links the program of a key and finds its uniforms; false when
// it fails (the reason goes to stderr).
bool program_build(const ffp::Key& key, GlCache& gl, Program& out);

}  // namespace gldev
