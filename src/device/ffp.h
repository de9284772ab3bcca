// The fixed-function pipeline as GLSL programs: the key holding the states
// that change a program's code, and the programs built from it.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>

#include "device/d3d9.h"

namespace gldev {

constexpr int FFP_KEY_WORDS = 2 + 2 * D3D_MAX_TEXTURE_STAGES;
struct FfpKey {
    std::array<std::uint32_t, FFP_KEY_WORDS> w{};
    bool operator==(const FfpKey& o) const { return w == o.w; }
};
struct FfpKeyHash {
    size_t operator()(const FfpKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t v : k.w) h = (h ^ v) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

enum UniformGroup { UG_XFORM, UG_TEXMAT, UG_LIGHTS, UG_MATERIAL, UG_FRAG, UG_VIEWPORT, UG_COUNT };

struct FfpProgram {
    GLuint program = 0;
    std::uint32_t version[UG_COUNT] = {};
    GLint u_wvp = -1, u_wv = -1, u_nmat = -1, u_texmat = -1, u_posfix = -1, u_vp = -1;
    GLint u_lpos = -1, u_ldir = -1, u_ldif = -1, u_lamb = -1, u_lspec = -1, u_latt = -1, u_lspot = -1;
    GLint u_mdif = -1, u_mamb = -1, u_mspec = -1, u_memis = -1, u_mpower = -1, u_gamb = -1;
    GLint u_tfactor = -1, u_fog = -1, u_fogcolour = -1, u_alpharef = -1;
};

// Builds the GLSL pair for a key; returns false when it fails to compile.
bool ffp_build(const FfpKey& key, FfpProgram& out);

// Fields of the key (word 0 and 1 are global, then two words per stage).
namespace key {
// word 0
constexpr std::uint32_t HAS_NORMAL = 1u << 0, HAS_DIFFUSE = 1u << 1, HAS_SPECULAR = 1u << 2, RHW = 1u << 3,
                        LIGHTING = 1u << 4, SPECULAR_ON = 1u << 5, LOCALVIEWER = 1u << 6, NORMALIZE = 1u << 7,
                        FLAT = 1u << 8, ALPHATEST = 1u << 9;
constexpr int TEXCOUNT_SHIFT = 10;       // 4 bits
constexpr int FOGMODE_SHIFT = 14;        // 2 bits: 0 none, 1 exp, 2 exp2, 3 linear
constexpr std::uint32_t WFOG = 1u << 16;
constexpr int ALPHAFUNC_SHIFT = 17;      // 4 bits
constexpr int DIFSRC_SHIFT = 21, AMBSRC_SHIFT = 23, SPECSRC_SHIFT = 25, EMISRC_SHIFT = 27;  // 2 bits each
// word 1
constexpr int LIGHTCOUNT_SHIFT = 0;      // 4 bits
constexpr int LIGHTTYPE_SHIFT = 4;       // 2 bits per light
constexpr int TEXSIZE_SHIFT = 20;        // (word 1) not used
// stage word a: colorop 5, arg1 6, arg2 6, alphaop 5, aarg1 6 (=28) + tex present 1 + reads texture 1
// stage word b: aarg2 6, coord index 3, tci 3, ttf count 3, projected 1, texcoord size 3
}  // namespace key

}  // namespace gldev
