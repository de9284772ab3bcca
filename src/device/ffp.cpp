// The fixed-function key and the GLSL generated from it.
#include "device/ffp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "device/state.h"
#include "device/values.h"
#include "device/vertex_format.h"

namespace gldev::ffp {

namespace {

// The version line (and, for a dialect that needs one, the default precision)
// of every generated program: the one place to switch the GLSL dialect.
std::string glsl_header(Dialect dialect)
{
    // A #version directive must come before everything else in a shader, so callers start their
    // string with this header. GLSL ES gives fragment shaders no default precision for float,
    // hence the second line; the desktop dialect needs none.
    if (dialect == Dialect::glsl_es_300)
        return "#version 300 es\nprecision highp float;\n";
    return "#version 330 core\n";
}

// A vertex colour attribute. GLSL ES reads the colour's bytes as R G B A;
// they are B G R A, so main() begins with the swap (colour_swaps).
std::string colour_attribute(int location, const char* name, Dialect dialect)
{
    // In the ES dialect the attribute gets the longer name so that main() can declare a swapped
    // local under the plain one. The rest of the generator then writes a_diffuse and a_specular in
    // both dialects.
    const char* suffix = dialect == Dialect::glsl_es_300 ? "_bgra" : "";
    return "layout(location = " + std::to_string(location) + ") in vec4 " + name + suffix + ";\n";
}

// The result must be the first thing inside main(), ahead of any use of the plain names. It is
// empty for the desktop dialect, where those names are the attributes themselves.
std::string colour_swaps(bool diffuse, bool specular, Dialect dialect)
{
    if (dialect != Dialect::glsl_es_300)
        return "";
    std::string swaps;
    if (diffuse)
        swaps += "  vec4 a_diffuse = a_diffuse_bgra.bgra;\n";
    if (specular)
        swaps += "  vec4 a_specular = a_specular_bgra.bgra;\n";
    return swaps;
}

// The mask drops the modifier bits, so a complemented or alpha-replicated texture argument still
// counts as a read.
bool reads_texture(DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }

// Whether an operation with these arguments uses the stage's texture.
bool op_reads_texture(DWORD op, DWORD arg1, DWORD arg2)
{
    // These two take their blend factor from the texture's alpha, so they read it even when
    // neither argument names it.
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM)
        return true;
    // A select ignores its other argument: SELECTARG1 with DIFFUSE and TEXTURE reads no texture.
    if (op == D3DTOP_SELECTARG1)
        return reads_texture(arg1);
    if (op == D3DTOP_SELECTARG2)
        return reads_texture(arg2);
    return reads_texture(arg1) || reads_texture(arg2);
}

// Falls back to the material when vertex colours are switched off or the layout lacks the
// requested one. vertex_source relies on this: a source of 1 or 2 always names an attribute it has
// declared.
ColourSource colour_source(const DWORD* rs, DWORD which, const FvfLayout& layout)
{
    if (!rs[D3DRS_COLORVERTEX])
        return FROM_MATERIAL;
    if (which == D3DMCS_COLOR1 && layout.diffuse >= 0)
        return FROM_DIFFUSE;
    if (which == D3DMCS_COLOR2 && layout.specular >= 0)
        return FROM_SPECULAR;
    return FROM_MATERIAL;
}

// An argument of stage s as a vec4 expression.
std::string arg_expr(DWORD arg, int s)
{
    std::string v;
    switch (arg & 15) {
    case D3DTA_DIFFUSE: v = "diffuse"; break;
    case D3DTA_CURRENT: v = "cur"; break;
    // fragment_source declares this variable only for a stage whose samples flag is set, so the
    // flag has to agree with op_reads_texture.
    case D3DTA_TEXTURE: v = "t" + std::to_string(s); break;
    case D3DTA_TFACTOR: v = "u_tfactor"; break;
    case D3DTA_SPECULAR: v = "specular"; break;
    case D3DTA_TEMP: v = "vec4(0.0)"; break;
    default: v = "u_tfactor"; break;
    }
    // The order matters when both modifiers are set: complement first, then replicate. For stage
    // 0, TEXTURE with both gives "((vec4(1.0) - t0)).aaaa", that is, one minus alpha in every
    // channel.
    if (arg & D3DTA_COMPLEMENT)
        v = "(vec4(1.0) - " + v + ")";
    if (arg & D3DTA_ALPHAREPLICATE)
        v = "(" + v + ").aaaa";
    return v;
}

// Builds one GLSL expression for either the colour or the alpha half of a stage; sw is ".rgb" or
// ".a" and is appended to both arguments. That works because arg_expr returns a bare name, a
// constructor call or a parenthesised expression, never an open sum.
std::string op_expr(DWORD op, const std::string& a1, const std::string& a2, int s, const char* sw)
{
    std::string A1 = a1 + sw, A2 = a2 + sw;
    std::string ts = "t" + std::to_string(s) + ".a";
    switch (op) {
    case D3DTOP_SELECTARG1: return A1;
    case D3DTOP_SELECTARG2: return A2;
    // The product of two values in [0, 1] stays in that range, so this needs no clamp, unlike the
    // scaled forms below.
    case D3DTOP_MODULATE: return A1 + " * " + A2;
    case D3DTOP_MODULATE2X: return "clamp(2.0 * " + A1 + " * " + A2 + ", 0.0, 1.0)";
    case D3DTOP_MODULATE4X: return "clamp(4.0 * " + A1 + " * " + A2 + ", 0.0, 1.0)";
    case D3DTOP_ADD: return "clamp(" + A1 + " + " + A2 + ", 0.0, 1.0)";
    case D3DTOP_ADDSIGNED: return "clamp(" + A1 + " + " + A2 + " - 0.5, 0.0, 1.0)";
    case D3DTOP_ADDSIGNED2X: return "clamp(2.0 * (" + A1 + " + " + A2 + " - 0.5), 0.0, 1.0)";
    case D3DTOP_SUBTRACT: return "clamp(" + A1 + " - " + A2 + ", 0.0, 1.0)";
    // Equals 1 - (1 - a)(1 - b), so two halves give 0.75 rather than saturating at 1.
    case D3DTOP_ADDSMOOTH: return "clamp(" + A1 + " + " + A2 + " - " + A1 + " * " + A2 + ", 0.0, 1.0)";
    // mix() returns its first operand at factor 0, so argument 2 goes first: a factor of 1 must
    // yield argument 1. The other mix() cases follow the same order.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + A2 + ", " + A1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + A2 + ", " + A1 + ", " + ts + ")";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + A2 + ", " + A1 + ", u_tfactor.a)";
    // Argument 1 is taken as already multiplied by the texture's alpha, so only argument 2 is
    // scaled.
    case D3DTOP_BLENDTEXTUREALPHAPM: return "clamp(" + A1 + " + " + A2 + " * (1.0 - " + ts + "), 0.0, 1.0)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + A2 + ", " + A1 + ", cur.a)";
    default: return A1;
    }
}

}  // namespace

// Hashes the key's raw memory as 32-bit words, so every byte of a Key counts, including any that
// no field names. The exclusive-or before each multiplication makes the result depend on word
// order.
std::size_t KeyHash::operator()(const Key& key) const
{
    std::uint32_t words[sizeof(Key) / 4];
    std::memcpy(words, &key, sizeof words);
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t v : words)
        h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

Key key_of(const StateSet& st)
{
    // Everything starts at zero, and settings that cannot affect the program are left that way.
    // States that differ only in, say, their light types while lighting is off therefore produce
    // the same key and can share a program.
    Key k{};
    const FvfLayout lay = fvf_layout(st.fvf);
    const DWORD* rs = st.rs;
    // Pre-transformed vertices count as having no normal, which also rules out lighting for them
    // below.
    k.has_normal = lay.normal >= 0 && !lay.rhw;
    k.has_diffuse = lay.diffuse >= 0;
    k.has_specular = lay.specular >= 0;
    k.rhw = lay.rhw;
    k.tex_count = static_cast<std::uint32_t>(lay.tex_count);
    // Without a normal, lighting stays off in the key and the vertex colours pass straight
    // through.
    if (rs[D3DRS_LIGHTING] && k.has_normal) {
        k.lighting = 1;
        k.local_viewer = rs[D3DRS_LOCALVIEWER] ? 1 : 0;
        k.diffuse_source = colour_source(rs, rs[D3DRS_DIFFUSEMATERIALSOURCE], lay);
        k.ambient_source = colour_source(rs, rs[D3DRS_AMBIENTMATERIALSOURCE], lay);
        k.specular_source = colour_source(rs, rs[D3DRS_SPECULARMATERIALSOURCE], lay);
        k.emissive_source = colour_source(rs, rs[D3DRS_EMISSIVEMATERIALSOURCE], lay);
        std::uint32_t count = 0, types = 0;
        for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
            if (!st.light_on[i])
                continue;
            // Enabled lights are packed without gaps, two type bits each. If only light 0
            // (directional, 3) and light 2 (point, 1) are on, types is 3 | 1 << 2 = 7 and count is
            // 2. The shader's light 1 is then device light 2, so the light uniforms have to be
            // filled in the same packed order.
            types |= (static_cast<std::uint32_t>(st.light[i].Type) & 3u) << (2 * count);
            ++count;
        }
        k.light_count = count;
        k.light_types = types;
    }
    k.specular = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
    k.normalize = rs[D3DRS_NORMALIZENORMALS] ? 1 : 0;
    k.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // ALWAYS rejects nothing, so it is keyed like a disabled test and the shader gets no discard.
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
        k.alpha_test = 1;
        k.alpha_func = rs[D3DRS_ALPHAFUNC] & 15u;
    }
    if (rs[D3DRS_FOGENABLE]) {
        // Table fog takes precedence; the vertex mode is consulted only when the table mode is
        // NONE. Both end up as the same per-pixel formula in fragment_source, and an unknown mode
        // leaves fog off.
        DWORD mode = rs[D3DRS_FOGTABLEMODE];
        const bool table = mode != D3DFOG_NONE;
        if (!table)
            mode = rs[D3DRS_FOGVERTEXMODE];
        if (mode >= D3DFOG_EXP && mode <= D3DFOG_LINEAR) {
            k.fog_mode = mode;
            // Table fog under an affine projection uses the device depth; every other fog the eye depth.
            k.fog_on_w = !table || !is_identity_affine(st.xf[XF_PROJ]);
        }
    }
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) {
        const DWORD* t = st.tss[s];
        DWORD cop = t[D3DTSS_COLOROP];
        // The first disabled or unsupported colour operation ends the chain. With MODULATE,
        // DISABLE, ADD in stages 0 to 2, stage_count is 1 and the ADD is never looked at.
        if (cop == D3DTOP_DISABLE || cop < 1 || cop > D3DTOP_BLENDCURRENTALPHA)
            break;
        DWORD aop = t[D3DTSS_ALPHAOP];
        // DISABLE in the alpha half does not end the chain; it makes the stage keep the current
        // alpha.
        if (aop < 1 || aop > D3DTOP_BLENDCURRENTALPHA)
            aop = D3DTOP_DISABLE;
        // Keeps the four selector bits and the two modifier bits.
        DWORD arg1 = t[D3DTSS_COLORARG1] & 63, arg2 = t[D3DTSS_COLORARG2] & 63;
        DWORD aarg1 = t[D3DTSS_ALPHAARG1] & 63, aarg2 = t[D3DTSS_ALPHAARG2] & 63;
        // Without a texture, an operation that reads it passes CURRENT on.
        if (!st.tex[s] && op_reads_texture(cop, arg1, arg2)) {
            // The rewrite has to precede the computation of samples, which then comes out 0 unless
            // the alpha half still reads a texture. In stage 0, MODULATE of TEXTURE and DIFFUSE
            // becomes a plain copy of CURRENT, which there is the diffuse colour.
            cop = D3DTOP_SELECTARG1;
            arg1 = arg2 = D3DTA_CURRENT;
        }
        // DISABLE is excluded explicitly because op_reads_texture would otherwise judge it by
        // arguments that are not in use. The same holds for samples below.
        if (!st.tex[s] && aop != D3DTOP_DISABLE && op_reads_texture(aop, aarg1, aarg2)) {
            aop = D3DTOP_SELECTARG1;
            aarg1 = aarg2 = D3DTA_CURRENT;
        }
        Stage& g = k.stages[s];
        g.colour_op = cop;
        g.colour_arg1 = arg1;
        g.colour_arg2 = arg2;
        g.alpha_op = aop;
        g.alpha_arg1 = aarg1;
        g.alpha_arg2 = aarg2;
        g.samples = op_reads_texture(cop, arg1, arg2) || (aop != D3DTOP_DISABLE && op_reads_texture(aop, aarg1, aarg2));
        // The low 16 bits choose the coordinate set and the bits above them the generator: 0x20001
        // gives set 1 and source 2.
        const DWORD index = t[D3DTSS_TEXCOORDINDEX];
        const DWORD ci = std::min<DWORD>(index & 0xFFFF, 7);
        const DWORD source = (index >> 16) & 7;
        g.coord_index = ci;
        g.coord_source = source <= COORD_SPHERE ? source : COORD_VERTEX;
        // A set the vertex does not carry gets size 2 as a filler; vertex_source replaces such
        // coordinates with a constant and ignores the size.
        g.coord_size = ci < static_cast<DWORD>(lay.tex_count) ? static_cast<DWORD>(lay.tex_size[ci]) : 2;
        const DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The low bits hold the component count and a separate flag asks for the divide: COUNT3
        // with PROJECTED gives a count of 3 and projected 1. Counts above 4 are treated as no
        // transform.
        g.transform_count = (flags & 7) <= 4 ? (flags & 7) : 0;
        g.projected = (flags & D3DTTFF_PROJECTED) ? 1 : 0;
        k.stage_count = s + 1;
    }
    return k;
}

// Assembles the program text top to bottom, with declarations first and then main(). Its outputs
// must match the inputs of fragment_source in name, type and interpolation, so both have to be
// called with the same key and dialect.
std::string vertex_source(const Key& k, Dialect dialect)
{
    const bool has_normal = k.has_normal, has_diffuse = k.has_diffuse, has_specular = k.has_specular, rhw = k.rhw,
               lighting = k.lighting, spec_on = k.specular, local_viewer = k.local_viewer, normalize = k.normalize,
               flat = k.flat;
    const int tex_count = static_cast<int>(k.tex_count), stage_count = static_cast<int>(k.stage_count),
              light_count = static_cast<int>(k.light_count);
    const int dif_src = static_cast<int>(k.diffuse_source), amb_src = static_cast<int>(k.ambient_source),
              spec_src = static_cast<int>(k.specular_source), emi_src = static_cast<int>(k.emissive_source);
    // Works out in advance whether main() needs the eye-space position P and normal N, from
    // lighting, fog and the generated coordinates of sampled stages.
    bool need_pos = lighting || k.fog_mode != D3DFOG_NONE, need_normal = lighting && has_normal;
    for (int s = 0; s < stage_count; ++s) {
        const Stage& st = k.stages[s];
        if (!st.samples)
            continue;
        if (st.coord_source == COORD_NORMAL || st.coord_source == COORD_REFLECTION || st.coord_source == COORD_SPHERE)
            need_normal = need_normal || has_normal;
        if (st.coord_source == COORD_POSITION || st.coord_source == COORD_REFLECTION || st.coord_source == COORD_SPHERE)
            need_pos = true;
    }

    const char* iq = flat ? "flat " : "";
    std::string vs = glsl_header(dialect);
    vs += rhw ? "layout(location = 0) in vec4 a_pos;\n" : "layout(location = 0) in vec3 a_pos;\n";
    if (has_normal)
        vs += "layout(location = 1) in vec3 a_normal;\n";
    if (has_diffuse)
        vs += colour_attribute(2, "a_diffuse", dialect);
    if (has_specular)
        vs += colour_attribute(3, "a_specular", dialect);
    // Texture sets start at location 5. The locations are fixed whatever else the vertex contains,
    // so the attribute setup must use the same numbers.
    for (int i = 0; i < tex_count; ++i)
        vs += "layout(location = " + std::to_string(5 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
    // These are declared in every variant, but a linker may drop those a variant does not use, so
    // looking one up can find no location.
    vs += "uniform mat4 u_wvp;\nuniform mat4 u_wv;\nuniform mat3 u_nmat;\nuniform mat4 u_texmat[8];\nuniform vec4 "
          "u_posfix;\nuniform vec4 u_vp;\n";
    if (lighting) {
        vs += "uniform vec3 u_lpos[8];\nuniform vec3 u_ldir[8];\nuniform vec4 u_ldif[8];\nuniform vec4 u_lamb[8];\n"
              "uniform vec4 u_lspec[8];\nuniform vec4 u_latt[8];\nuniform vec4 u_lspot[8];\n"
              "uniform vec4 u_mdif;\nuniform vec4 u_mamb;\nuniform vec4 u_mspec;\nuniform vec4 u_memis;\n"
              "uniform float u_mpower;\nuniform vec4 u_gamb;\n";
    }
    vs += std::string(iq) + "out vec4 v_diffuse;\n" + iq + "out vec4 v_specular;\n";
    for (int s = 0; s < stage_count; ++s)
        if (k.stages[s].samples)
            vs += "out vec4 v_tc" + std::to_string(s) + ";\n";
    vs += "void main() {\n";
    vs += colour_swaps(has_diffuse, has_specular, dialect);
    // Undoes the viewport mapping, then multiplies by w because the hardware will divide by it
    // again. The 0.5 moves whole-number pixel centres to half-pixel ones: with u_vp.x = 0 and a
    // width of 640, x = 319.5 gives 320 * 2 / 640 - 1 = 0. A stored w of zero is read as 1 to
    // avoid dividing by it.
    if (rhw) {
        // Pre-transformed: x, y in target pixels, z in [0,1], w = 1/rhw.
        vs += "  float w = (a_pos.w != 0.0) ? 1.0 / a_pos.w : 1.0;\n"
              "  vec4 pos = vec4(((a_pos.x + 0.5 - u_vp.x) * 2.0 / u_vp.z - 1.0) * w,\n"
              "                  ((a_pos.y + 0.5 - u_vp.y) * 2.0 / u_vp.w - 1.0) * w, (2.0 * a_pos.z - 1.0) * w, w);\n";
    } else {
        // This position is still in Direct3D clip space, with z from 0 to w; the end of main()
        // flips y and stretches z to run from -w to w.
        vs += "  vec4 pos = u_wvp * vec4(a_pos, 1.0);\n";
    }
    if (need_pos && !rhw)
        vs += "  vec3 P = (u_wv * vec4(a_pos, 1.0)).xyz;\n";
    else if (need_pos)
        vs += "  vec3 P = vec3(0.0, 0.0, 1.0);\n";
    if (need_normal && has_normal && !rhw) {
        vs += "  vec3 N = u_nmat * a_normal;\n";
        // Without this state the normal keeps whatever length u_nmat gives it, and the lighting
        // scales accordingly.
        if (normalize)
            vs += "  N = normalize(N);\n";
    } else {
        // N is declared even when there is no normal, so later expressions that name it still
        // compile; the reflection vector then equals the incident one.
        vs += "  vec3 N = vec3(0.0, 0.0, 0.0);\n";
    }
    // A vertex without colours counts as opaque white diffuse and black specular.
    const std::string vdif = has_diffuse ? "a_diffuse" : "vec4(1.0)";
    const std::string vspec = has_specular ? "a_specular" : "vec4(0.0)";
    if (lighting && !rhw) {
        auto src = [&](int which, const char* material) -> std::string {
            if (which == 1)
                return "a_diffuse";
            if (which == 2)
                return "a_specular";
            return material;
        };
        vs += "  vec4 Cd = " + src(dif_src, "u_mdif") + ";\n";
        vs += "  vec4 Ca = " + src(amb_src, "u_mamb") + ";\n";
        vs += "  vec4 Cs = " + src(spec_src, "u_mspec") + ";\n";
        vs += "  vec4 Ce = " + src(emi_src, "u_memis") + ";\n";
        vs += "  vec3 amb = vec3(0.0), dif = vec3(0.0), spc = vec3(0.0);\n";
        // The eye sits at the origin of eye space, so the direction to it is -P. The cheaper form
        // uses one fixed direction for every vertex, as if the viewer were infinitely far away.
        if (local_viewer)
            vs += "  vec3 V = -normalize(P);\n";
        else
            vs += "  vec3 V = vec3(0.0, 0.0, -1.0);\n";
        for (int i = 0; i < light_count; ++i) {
            const D3DLIGHTTYPE type = k.light_type(i);
            std::string I = std::to_string(i);
            // Each light gets its own GLSL block, so names such as L and att can be declared again
            // for the next one.
            vs += "  {\n    vec3 L; float att = 1.0;\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                // u_ldir points the way the light travels, while L must point from the surface
                // towards the light.
                vs += "    L = -u_ldir[" + I + "];\n";
            } else {
                // A holds the constant, linear and quadratic factors and, in w, the range. With A
                // = (1, 0, 0.25, 10), a distance of 2 gives den = 2 and att = 0.5, and a distance
                // of 11 gives 0. A vertex exactly at the light gets a fixed L instead of a
                // division by zero.
                vs += "    vec3 D = u_lpos[" + I +
                      "] - P; float d = length(D); L = d > 0.0 ? D / d : vec3(0.0, 0.0, 1.0);\n"
                      "    vec4 A = u_latt[" +
                      I +
                      "];\n"
                      "    float den = A.x + A.y * d + A.z * d * d;\n"
                      "    att = (d <= A.w) ? (den > 0.0 ? 1.0 / den : 1.0) : 0.0;\n";
                if (type == D3DLIGHT_SPOT) {
                    // S holds the cosines of the inner and outer cone and the falloff exponent, so
                    // a larger rho is nearer the axis. With S = (0.9, 0.7, 1), rho = 0.8 gives
                    // 0.5. The max() calls keep the divisor above zero when the cones coincide and
                    // the base of pow() from going negative.
                    vs += "    vec4 S = u_lspot[" + I +
                          "];\n"
                          "    float rho = dot(-L, u_ldir[" +
                          I +
                          "]);\n"
                          "    float sf = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 : pow(max((rho - S.y) / max(S.x - S.y, "
                          "1e-6), 0.0), S.z));\n"
                          "    att *= sf;\n";
                }
            }
            // Ambient light is attenuated but ignores the angle; diffuse light from behind the
            // surface is cut to zero.
            vs += "    float NL = dot(N, L);\n"
                  "    amb += u_lamb[" +
                  I +
                  "].rgb * att;\n"
                  "    dif += u_ldif[" +
                  I + "].rgb * max(NL, 0.0) * att;\n";
            if (spec_on) {
                // H is the half-way vector between light and viewer. Testing NL stops highlights
                // on surfaces facing away, and testing NH keeps the base of pow() positive.
                vs += "    vec3 H = normalize(L + V); float NH = dot(N, H);\n"
                      "    if (NL > 0.0 && NH > 0.0) spc += u_lspec[" +
                      I + "].rgb * pow(NH, u_mpower) * att;\n";
            }
            vs += "  }\n";
        }
        // Lights change only the colour; alpha comes from the diffuse source alone. The sum is
        // clamped per vertex, before interpolation.
        vs += "  v_diffuse = vec4(clamp(Ce.rgb + Ca.rgb * (u_gamb.rgb + amb) + Cd.rgb * dif, 0.0, 1.0), Cd.a);\n";
        vs += "  v_specular = vec4(clamp(Cs.rgb * spc, 0.0, 1.0), " + vspec + ".a);\n";
    } else {
        vs += "  v_diffuse = " + vdif + ";\n  v_specular = " + vspec + ";\n";
    }
    bool need_R = false;
    for (int s = 0; s < stage_count; ++s)
        if (k.stages[s].samples &&
            (k.stages[s].coord_source == COORD_REFLECTION || k.stages[s].coord_source == COORD_SPHERE))
            need_R = true;
    // Emitted once, however many stages use it, and after N and P, on which it depends.
    if (need_R)
        vs += "  vec3 I = normalize(P);\n  vec3 R = I - 2.0 * dot(N, I) * N;\n";
    for (int s = 0; s < stage_count; ++s) {
        const Stage& st = k.stages[s];
        if (!st.samples)
            continue;
        std::string S = std::to_string(s);
        std::string in;
        bool generated = true;
        switch (st.coord_source) {
        case COORD_NORMAL: in = "vec4(N, 1.0)"; break;
        case COORD_POSITION: in = "vec4(P, 1.0)"; break;
        case COORD_REFLECTION: in = "vec4(R, 1.0)"; break;
        case COORD_SPHERE:
            in = "vec4(R.x / (2.0 * length(R + vec3(0.0, 0.0, 1.0)) + 1e-6) + 0.5, "
                 "-R.y / (2.0 * length(R + vec3(0.0, 0.0, 1.0)) + 1e-6) + 0.5, 0.0, 1.0)";
            break;
        default: {
            generated = false;
            int ci = static_cast<int>(st.coord_index);
            if (ci >= tex_count) {
                in = "vec4(0.0, 0.0, 0.0, 1.0)";
            } else {
                std::string a = "a_tex" + std::to_string(ci);
                // Coordinates fed to a texture matrix: (u, 1, 0, 0), (u, v, 1, 0), (u, v, w, 1), (u, v, w, q).
                switch (st.coord_size) {
                // The 1 follows the last supplied component, so it selects the matrix column that
                // carries the translation. A two-component set (0.25, 0.5) becomes (0.25, 0.5, 1,
                // 0), which picks up the third column.
                case 1: in = "vec4(" + a + ".x, 1.0, 0.0, 0.0)"; break;
                case 3: in = "vec4(" + a + ".xyz, 1.0)"; break;
                case 4: in = a; break;
                default: in = "vec4(" + a + ".xy, 1.0, 0.0)"; break;
                }
            }
        }
        }
        (void)generated;
        // All four components are passed on, because the projective divide is done per pixel in
        // fragment_source.
        if (st.transform_count != 0)
            vs += "  v_tc" + S + " = u_texmat[" + S + "] * " + in + ";\n";
        else
            vs += "  v_tc" + S + " = " + in + ";\n";
    }
    // Direct3D pixel centres, D3D depth range, and targets drawn top row first.
    if (!rhw)
        vs += "  gl_Position = vec4(pos.x + pos.w * u_posfix.x, -pos.y + pos.w * u_posfix.y, 2.0 * pos.z - pos.w, "
              "pos.w);\n";
    else
        vs += "  gl_Position = pos;\n";
    vs += "}\n";
    return vs;
}

std::string fragment_source(const Key& k, Dialect dialect)
{
    const bool spec_on = k.specular, flat = k.flat, alpha_test = k.alpha_test, wfog = k.fog_on_w;
    const int stage_count = static_cast<int>(k.stage_count), fog_mode = static_cast<int>(k.fog_mode),
              alpha_func = static_cast<int>(k.alpha_func);
    const char* iq = flat ? "flat " : "";
    std::string fs = glsl_header(dialect);
    fs += std::string(iq) + "in vec4 v_diffuse;\n" + iq + "in vec4 v_specular;\n";
    for (int s = 0; s < stage_count; ++s)
        if (k.stages[s].samples)
            fs += "in vec4 v_tc" + std::to_string(s) + ";\nuniform sampler2D u_tex" + std::to_string(s) + ";\n";
    fs += "uniform vec4 u_tfactor;\nuniform vec4 u_fog;\nuniform vec3 u_fogcolour;\nuniform float u_alpharef;\n";
    // cur carries the running result from stage to stage and starts as the diffuse colour, so
    // CURRENT in stage 0 means diffuse, and so does the output when there are no stages.
    fs += "out vec4 o_colour;\nvoid main() {\n  vec4 diffuse = v_diffuse;\n  vec4 specular = v_specular;\n  vec4 cur = "
          "diffuse;\n";
    for (int s = 0; s < stage_count; ++s) {
        const Stage& st = k.stages[s];
        std::string S = std::to_string(s);
        if (st.samples) {
            std::string c = "v_tc" + S;
            std::string uv = c + ".xy";
            if (st.transform_count != 0 && st.projected) {
                // Indexed by the transform count, so the divisor is the last transformed
                // component: a count of 3 in stage 0 gives v_tc0.xy / v_tc0.z. Entry 0 is not
                // reached, since the condition above requires a transform.
                const char* comp[] = {"w", "x", "y", "z", "w"};
                uv = "(" + c + ".xy / " + c + "." + comp[st.transform_count > 4 ? 4 : st.transform_count] + ")";
            }
            fs += "  vec4 t" + S + " = texture(u_tex" + S + ", " + uv + ");\n";
        }
        // Colour and alpha go into locals first, so that the alpha half still sees the previous
        // stage's cur. The braces let each stage reuse the names rgb and a.
        fs += "  {\n    vec3 rgb = " +
              op_expr(st.colour_op, arg_expr(st.colour_arg1, s), arg_expr(st.colour_arg2, s), s, ".rgb") + ";\n";
        if (st.alpha_op != D3DTOP_DISABLE)
            fs += "    float a = " +
                  op_expr(st.alpha_op, arg_expr(st.alpha_arg1, s), arg_expr(st.alpha_arg2, s), s, ".a") + ";\n";
        else
            fs += "    float a = cur.a;\n";
        fs += "    cur = vec4(rgb, a);\n  }\n";
    }
    // The highlight is added after all texture stages but before fog, so that fog covers it too;
    // alpha is left alone.
    if (spec_on)
        fs += "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
    if (fog_mode != 0) {
        // gl_FragCoord.w holds 1 / w of the clip position, so its reciprocal is the eye depth
        // under a perspective projection.
        fs += wfog ? "  float fd = 1.0 / gl_FragCoord.w;\n" : "  float fd = gl_FragCoord.z;\n";
        // u_fog carries start, end and density in x, y and z. With start 10 and end 50, a depth of
        // 20 gives f = 30 / 40 = 0.75. An f of 1 means no fog, which is why the fog colour comes
        // first in the mix() below.
        if (fog_mode == D3DFOG_LINEAR)
            fs += "  float f = clamp((u_fog.y - fd) / (u_fog.y - u_fog.x), 0.0, 1.0);\n";
        else if (fog_mode == D3DFOG_EXP)
            fs += "  float f = clamp(exp(-u_fog.z * fd), 0.0, 1.0);\n";
        else
            fs += "  float f = clamp(exp(-(u_fog.z * fd) * (u_fog.z * fd)), 0.0, 1.0);\n";
        fs += "  cur.rgb = mix(u_fogcolour, cur.rgb, f);\n";
    }
    if (alpha_test) {
        // Alpha compared as the 8-bit value it is stored as.
        fs += "  float ta = floor(cur.a * 255.0 + 0.5);\n";
        // ta is a whole number from 0 to 255 for alpha in [0, 1], so u_alpharef must use that
        // scale as well; an alpha of 0.5 becomes 128. Being whole, it can be tested for exact
        // equality.
        const char* cmp = nullptr;
        switch (alpha_func) {
        case D3DCMP_NEVER: cmp = "false"; break;
        case D3DCMP_LESS: cmp = "ta < u_alpharef"; break;
        case D3DCMP_EQUAL: cmp = "ta == u_alpharef"; break;
        case D3DCMP_LESSEQUAL: cmp = "ta <= u_alpharef"; break;
        case D3DCMP_GREATER: cmp = "ta > u_alpharef"; break;
        case D3DCMP_NOTEQUAL: cmp = "ta != u_alpharef"; break;
        case D3DCMP_GREATEREQUAL: cmp = "ta >= u_alpharef"; break;
        default: cmp = "true"; break;
        }
        // The comparison states when a pixel passes, so it is negated to discard the rest.
        fs += std::string("  if (!(") + cmp + ")) discard;\n";
    }
    fs += "  o_colour = cur;\n}\n";
    return fs;
}

}  // namespace gldev::ffp
