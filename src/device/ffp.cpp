// GLSL programs for the fixed-function pipeline, generated from a key that
// holds only the states that change the program's code.
#include <cstdio>
#include <string>

#include "device/device.h"
#include "device/values.h"
#include "device/vertex_format.h"

namespace gldev {

namespace {

struct Stage {
    DWORD colour_op, arg1, arg2, alpha_op, aarg1, aarg2;
    DWORD coord_index, tci, ttf_count, coord_size;
    bool projected, skip_colour, skip_alpha, active;
};

Stage stage_of(const FfpKey& k, int s) {
    std::uint32_t a = k.w[2 + 2 * s], b = k.w[3 + 2 * s];
    Stage st{};
    st.colour_op = a & 31;
    st.arg1 = (a >> 5) & 63;
    st.arg2 = (a >> 11) & 63;
    st.alpha_op = (a >> 17) & 31;
    st.aarg1 = (a >> 22) & 63;
    st.active = (a >> 29) & 1;
    st.skip_colour = (a >> 30) & 1;
    st.skip_alpha = (a >> 31) & 1;
    st.aarg2 = b & 63;
    st.coord_index = (b >> 6) & 7;
    st.tci = (b >> 9) & 7;
    st.ttf_count = (b >> 12) & 7;
    st.projected = (b >> 15) & 1;
    st.coord_size = (b >> 16) & 7;
    return st;
}

// Argument k of the stage as a vec4 expression.
std::string arg_expr(DWORD arg, int s, bool alpha) {
    std::string v;
    switch (arg & 15) {
        case D3DTA_DIFFUSE: v = "diffuse"; break;
        case D3DTA_CURRENT: v = "cur"; break;
        case D3DTA_TEXTURE: v = "t" + std::to_string(s); break;
        case D3DTA_TFACTOR: v = "u_tfactor"; break;
        case D3DTA_SPECULAR: v = "specular"; break;
        case D3DTA_TEMP: v = "vec4(0.0)"; break;
        default: v = "u_tfactor"; break;
    }
    if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
    if (arg & D3DTA_ALPHAREPLICATE) v = "(" + v + ").aaaa";
    (void)alpha;
    return v;
}

bool op_reads_texture_alpha(DWORD op) { return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM; }

std::string op_expr(DWORD op, const std::string& a1, const std::string& a2, int s, const char* sw) {
    std::string A1 = a1 + sw, A2 = a2 + sw;
    std::string ts = "t" + std::to_string(s) + ".a";
    switch (op) {
        case D3DTOP_SELECTARG1: return A1;
        case D3DTOP_SELECTARG2: return A2;
        case D3DTOP_MODULATE: return A1 + " * " + A2;
        case D3DTOP_MODULATE2X: return "clamp(2.0 * " + A1 + " * " + A2 + ", 0.0, 1.0)";
        case D3DTOP_MODULATE4X: return "clamp(4.0 * " + A1 + " * " + A2 + ", 0.0, 1.0)";
        case D3DTOP_ADD: return "clamp(" + A1 + " + " + A2 + ", 0.0, 1.0)";
        case D3DTOP_ADDSIGNED: return "clamp(" + A1 + " + " + A2 + " - 0.5, 0.0, 1.0)";
        case D3DTOP_ADDSIGNED2X: return "clamp(2.0 * (" + A1 + " + " + A2 + " - 0.5), 0.0, 1.0)";
        case D3DTOP_SUBTRACT: return "clamp(" + A1 + " - " + A2 + ", 0.0, 1.0)";
        case D3DTOP_ADDSMOOTH: return "clamp(" + A1 + " + " + A2 + " - " + A1 + " * " + A2 + ", 0.0, 1.0)";
        case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + A2 + ", " + A1 + ", diffuse.a)";
        case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + A2 + ", " + A1 + ", " + ts + ")";
        case D3DTOP_BLENDFACTORALPHA: return "mix(" + A2 + ", " + A1 + ", u_tfactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM: return "clamp(" + A1 + " + " + A2 + " * (1.0 - " + ts + "), 0.0, 1.0)";
        case D3DTOP_BLENDCURRENTALPHA: return "mix(" + A2 + ", " + A1 + ", cur.a)";
        default: return A1;
    }
}

GLuint compile(GLenum type, const std::string& src) {
    GLuint sh = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(sh, 1, &p, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::fprintf(stderr, "device: shader compile failed:\n%s\n%s\n", log, src.c_str());
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

}  // namespace

bool ffp_build(const FfpKey& k, FfpProgram& out) {
    const std::uint32_t g = k.w[0], g1 = k.w[1];
    const bool has_normal = g & key::HAS_NORMAL, has_diffuse = g & key::HAS_DIFFUSE,
               has_specular = g & key::HAS_SPECULAR, rhw = g & key::RHW, lighting = g & key::LIGHTING,
               spec_on = g & key::SPECULAR_ON, local_viewer = g & key::LOCALVIEWER,
               normalize = g & key::NORMALIZE, flat = g & key::FLAT, alpha_test = g & key::ALPHATEST,
               wfog = g & key::WFOG;
    const int tex_count = (g >> key::TEXCOUNT_SHIFT) & 15;
    const int fog_mode = (g >> key::FOGMODE_SHIFT) & 3;
    const int alpha_func = (g >> key::ALPHAFUNC_SHIFT) & 15;
    const int dif_src = (g >> key::DIFSRC_SHIFT) & 3, amb_src = (g >> key::AMBSRC_SHIFT) & 3,
              spec_src = (g >> key::SPECSRC_SHIFT) & 3, emi_src = (g >> key::EMISRC_SHIFT) & 3;
    const int light_count = (g1 >> key::LIGHTCOUNT_SHIFT) & 15;

    Stage stages[D3D_MAX_TEXTURE_STAGES];
    int stage_count = 0;
    for (int s = 0; s < static_cast<int>(D3D_MAX_TEXTURE_STAGES); ++s) {
        stages[s] = stage_of(k, s);
        if (!stages[s].active) break;
        stage_count = s + 1;
    }
    auto stage_samples = [&](int s) {
        const Stage& st = stages[s];
        auto reads = [](DWORD a) { return (a & 15) == D3DTA_TEXTURE; };
        bool r = !st.skip_colour && (op_reads_texture_alpha(st.colour_op) || reads(st.arg1) || reads(st.arg2));
        if (st.alpha_op != D3DTOP_DISABLE && !st.skip_alpha)
            r = r || op_reads_texture_alpha(st.alpha_op) || reads(st.aarg1) || reads(st.aarg2);
        return r;
    };
    bool need_pos = lighting || fog_mode != 0, need_normal = lighting && has_normal;
    for (int s = 0; s < stage_count; ++s) {
        if (!stage_samples(s)) continue;
        DWORD tci = stages[s].tci;
        if (tci == 1 || tci == 3 || tci == 4) need_normal = need_normal || has_normal;
        if (tci == 2 || tci == 3 || tci == 4) need_pos = true;
    }

    const char* iq = flat ? "flat " : "";
    std::string vs = "#version 330 core\n";
    vs += rhw ? "layout(location = 0) in vec4 a_pos;\n" : "layout(location = 0) in vec3 a_pos;\n";
    if (has_normal) vs += "layout(location = 1) in vec3 a_normal;\n";
    if (has_diffuse) vs += "layout(location = 2) in vec4 a_diffuse;\n";
    if (has_specular) vs += "layout(location = 3) in vec4 a_specular;\n";
    for (int i = 0; i < tex_count; ++i) vs += "layout(location = " + std::to_string(5 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
    vs += "uniform mat4 u_wvp;\nuniform mat4 u_wv;\nuniform mat3 u_nmat;\nuniform mat4 u_texmat[8];\nuniform vec4 u_posfix;\nuniform vec4 u_vp;\n";
    if (lighting) {
        vs += "uniform vec3 u_lpos[8];\nuniform vec3 u_ldir[8];\nuniform vec4 u_ldif[8];\nuniform vec4 u_lamb[8];\n"
              "uniform vec4 u_lspec[8];\nuniform vec4 u_latt[8];\nuniform vec4 u_lspot[8];\n"
              "uniform vec4 u_mdif;\nuniform vec4 u_mamb;\nuniform vec4 u_mspec;\nuniform vec4 u_memis;\n"
              "uniform float u_mpower;\nuniform vec4 u_gamb;\n";
    }
    vs += std::string(iq) + "out vec4 v_diffuse;\n" + iq + "out vec4 v_specular;\n";
    for (int s = 0; s < stage_count; ++s)
        if (stage_samples(s)) vs += "out vec4 v_tc" + std::to_string(s) + ";\n";
    vs += "void main() {\n";
    if (rhw) {
        // Pre-transformed: x, y in target pixels, z in [0,1], w = 1/rhw.
        vs += "  float w = (a_pos.w != 0.0) ? 1.0 / a_pos.w : 1.0;\n"
              "  vec4 pos = vec4(((a_pos.x + 0.5 - u_vp.x) * 2.0 / u_vp.z - 1.0) * w,\n"
              "                  ((a_pos.y + 0.5 - u_vp.y) * 2.0 / u_vp.w - 1.0) * w, (2.0 * a_pos.z - 1.0) * w, w);\n";
    } else {
        vs += "  vec4 pos = u_wvp * vec4(a_pos, 1.0);\n";
    }
    if (need_pos && !rhw) vs += "  vec3 P = (u_wv * vec4(a_pos, 1.0)).xyz;\n";
    else if (need_pos) vs += "  vec3 P = vec3(0.0, 0.0, 1.0);\n";
    if (need_normal && has_normal && !rhw) {
        vs += "  vec3 N = u_nmat * a_normal;\n";
        if (normalize) vs += "  N = normalize(N);\n";
    } else {
        vs += "  vec3 N = vec3(0.0, 0.0, 0.0);\n";
    }
    const std::string vdif = has_diffuse ? "a_diffuse" : "vec4(1.0)";
    const std::string vspec = has_specular ? "a_specular" : "vec4(0.0)";
    if (lighting && !rhw) {
        auto src = [&](int which, const char* material) -> std::string {
            if (which == 1) return "a_diffuse";
            if (which == 2) return "a_specular";
            return material;
        };
        vs += "  vec4 Cd = " + src(dif_src, "u_mdif") + ";\n";
        vs += "  vec4 Ca = " + src(amb_src, "u_mamb") + ";\n";
        vs += "  vec4 Cs = " + src(spec_src, "u_mspec") + ";\n";
        vs += "  vec4 Ce = " + src(emi_src, "u_memis") + ";\n";
        vs += "  vec3 amb = vec3(0.0), dif = vec3(0.0), spc = vec3(0.0);\n";
        if (local_viewer) vs += "  vec3 V = -normalize(P);\n";
        else vs += "  vec3 V = vec3(0.0, 0.0, -1.0);\n";
        for (int i = 0; i < light_count; ++i) {
            int type = (g1 >> (key::LIGHTTYPE_SHIFT + 2 * i)) & 3;
            std::string I = std::to_string(i);
            vs += "  {\n    vec3 L; float att = 1.0;\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                vs += "    L = -u_ldir[" + I + "];\n";
            } else {
                vs += "    vec3 D = u_lpos[" + I + "] - P; float d = length(D); L = d > 0.0 ? D / d : vec3(0.0, 0.0, 1.0);\n"
                      "    vec4 A = u_latt[" + I + "];\n"
                      "    float den = A.x + A.y * d + A.z * d * d;\n"
                      "    att = (d <= A.w) ? (den > 0.0 ? 1.0 / den : 1.0) : 0.0;\n";
                if (type == D3DLIGHT_SPOT) {
                    vs += "    vec4 S = u_lspot[" + I + "];\n"
                          "    float rho = dot(-L, u_ldir[" + I + "]);\n"
                          "    float sf = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 : pow(max((rho - S.y) / max(S.x - S.y, 1e-6), 0.0), S.z));\n"
                          "    att *= sf;\n";
                }
            }
            vs += "    float NL = dot(N, L);\n"
                  "    amb += u_lamb[" + I + "].rgb * att;\n"
                  "    dif += u_ldif[" + I + "].rgb * max(NL, 0.0) * att;\n";
            if (spec_on) {
                vs += "    vec3 H = normalize(L + V); float NH = dot(N, H);\n"
                      "    if (NL > 0.0 && NH > 0.0) spc += u_lspec[" + I + "].rgb * pow(NH, u_mpower) * att;\n";
            }
            vs += "  }\n";
        }
        vs += "  v_diffuse = vec4(clamp(Ce.rgb + Ca.rgb * (u_gamb.rgb + amb) + Cd.rgb * dif, 0.0, 1.0), Cd.a);\n";
        vs += "  v_specular = vec4(clamp(Cs.rgb * spc, 0.0, 1.0), " + vspec + ".a);\n";
    } else {
        vs += "  v_diffuse = " + vdif + ";\n  v_specular = " + vspec + ";\n";
    }
    bool need_R = false;
    for (int s = 0; s < stage_count; ++s)
        if (stage_samples(s) && (stages[s].tci == 3 || stages[s].tci == 4)) need_R = true;
    if (need_R) vs += "  vec3 I = normalize(P);\n  vec3 R = I - 2.0 * dot(N, I) * N;\n";
    for (int s = 0; s < stage_count; ++s) {
        if (!stage_samples(s)) continue;
        const Stage& st = stages[s];
        std::string S = std::to_string(s);
        std::string in;
        bool generated = true;
        switch (st.tci) {
            case 1: in = "vec4(N, 1.0)"; break;
            case 2: in = "vec4(P, 1.0)"; break;
            case 3: in = "vec4(R, 1.0)"; break;
            case 4:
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
                        case 1: in = "vec4(" + a + ".x, 1.0, 0.0, 0.0)"; break;
                        case 3: in = "vec4(" + a + ".xyz, 1.0)"; break;
                        case 4: in = a; break;
                        default: in = "vec4(" + a + ".xy, 1.0, 0.0)"; break;
                    }
                }
            }
        }
        (void)generated;
        if (st.ttf_count != 0) vs += "  v_tc" + S + " = u_texmat[" + S + "] * " + in + ";\n";
        else vs += "  v_tc" + S + " = " + in + ";\n";
    }
    // Direct3D pixel centres, D3D depth range, and targets drawn top row first.
    if (!rhw) vs += "  gl_Position = vec4(pos.x + pos.w * u_posfix.x, -pos.y + pos.w * u_posfix.y, 2.0 * pos.z - pos.w, pos.w);\n";
    else vs += "  gl_Position = pos;\n";
    vs += "}\n";

    // Fragment program.
    std::string fs = "#version 330 core\n";
    fs += std::string(iq) + "in vec4 v_diffuse;\n" + iq + "in vec4 v_specular;\n";
    for (int s = 0; s < stage_count; ++s)
        if (stage_samples(s)) fs += "in vec4 v_tc" + std::to_string(s) + ";\nuniform sampler2D u_tex" + std::to_string(s) + ";\n";
    fs += "uniform vec4 u_tfactor;\nuniform vec4 u_fog;\nuniform vec3 u_fogcolour;\nuniform float u_alpharef;\n";
    fs += "out vec4 o_colour;\nvoid main() {\n  vec4 diffuse = v_diffuse;\n  vec4 specular = v_specular;\n  vec4 cur = diffuse;\n";
    for (int s = 0; s < stage_count; ++s) {
        const Stage& st = stages[s];
        std::string S = std::to_string(s);
        if (stage_samples(s)) {
            std::string c = "v_tc" + S;
            std::string uv = c + ".xy";
            if (st.ttf_count != 0 && st.projected) {
                const char* comp[] = {"w", "x", "y", "z", "w"};
                uv = "(" + c + ".xy / " + c + "." + comp[st.ttf_count > 4 ? 4 : st.ttf_count] + ")";
            }
            fs += "  vec4 t" + S + " = texture(u_tex" + S + ", " + uv + ");\n";
        }
        if (st.skip_colour)
            fs += "  {\n    vec3 rgb = cur.rgb;\n";
        else
            fs += "  {\n    vec3 rgb = " + op_expr(st.colour_op, arg_expr(st.arg1, s, false), arg_expr(st.arg2, s, false), s, ".rgb") + ";\n";
        if (st.alpha_op != D3DTOP_DISABLE && !st.skip_alpha)
            fs += "    float a = " + op_expr(st.alpha_op, arg_expr(st.aarg1, s, true), arg_expr(st.aarg2, s, true), s, ".a") + ";\n";
        else
            fs += "    float a = cur.a;\n";
        fs += "    cur = vec4(rgb, a);\n  }\n";
    }
    if (spec_on) fs += "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
    if (fog_mode != 0) {
        fs += wfog ? "  float fd = 1.0 / gl_FragCoord.w;\n" : "  float fd = gl_FragCoord.z;\n";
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
        fs += std::string("  if (!(") + cmp + ")) discard;\n";
    }
    fs += "  o_colour = cur;\n}\n";

    GLuint v = compile(GL_VERTEX_SHADER, vs);
    if (!v) return false;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        glDeleteShader(v);
        return false;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glBindFragDataLocation(p, 0, "o_colour");
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        std::fprintf(stderr, "device: program link failed:\n%s\n", log);
        glDeleteProgram(p);
        return false;
    }
    out = FfpProgram{};
    out.program = p;
    glUseProgram(p);
    for (int s = 0; s < stage_count; ++s) {
        GLint loc = glGetUniformLocation(p, ("u_tex" + std::to_string(s)).c_str());
        if (loc >= 0) glUniform1i(loc, s);
    }
    auto L = [&](const char* n) { return glGetUniformLocation(p, n); };
    out.u_wvp = L("u_wvp");
    out.u_wv = L("u_wv");
    out.u_nmat = L("u_nmat");
    out.u_texmat = L("u_texmat");
    if (out.u_texmat < 0) out.u_texmat = L("u_texmat[0]");
    out.u_posfix = L("u_posfix");
    out.u_vp = L("u_vp");
    out.u_lpos = L("u_lpos");
    out.u_ldir = L("u_ldir");
    out.u_ldif = L("u_ldif");
    out.u_lamb = L("u_lamb");
    out.u_lspec = L("u_lspec");
    out.u_latt = L("u_latt");
    out.u_lspot = L("u_lspot");
    out.u_mdif = L("u_mdif");
    out.u_mamb = L("u_mamb");
    out.u_mspec = L("u_mspec");
    out.u_memis = L("u_memis");
    out.u_mpower = L("u_mpower");
    out.u_gamb = L("u_gamb");
    out.u_tfactor = L("u_tfactor");
    out.u_fog = L("u_fog");
    out.u_fogcolour = L("u_fogcolour");
    out.u_alpharef = L("u_alpharef");
    return true;
}

// --- the key of the current state ------------------------------------------------

void Device::update_program() {
    if (lights_dirty) update_lights();
    FfpKey k{};
    const DWORD fvf = st.fvf;
    const FvfLayout lay = fvf_layout(fvf);
    const DWORD* rs = st.rs;
    std::uint32_t g = 0;
    const bool has_normal = lay.normal >= 0 && !lay.rhw;
    if (has_normal) g |= key::HAS_NORMAL;
    if (lay.diffuse >= 0) g |= key::HAS_DIFFUSE;
    if (lay.specular >= 0) g |= key::HAS_SPECULAR;
    if (lay.rhw) g |= key::RHW;
    const bool lighting = rs[D3DRS_LIGHTING] && has_normal;
    if (lighting) {
        g |= key::LIGHTING;
        if (rs[D3DRS_LOCALVIEWER]) g |= key::LOCALVIEWER;
        auto src = [&](DWORD v) -> std::uint32_t {
            if (!rs[D3DRS_COLORVERTEX]) return 0;
            if (v == D3DMCS_COLOR1 && lay.diffuse >= 0) return 1;
            if (v == D3DMCS_COLOR2 && lay.specular >= 0) return 2;
            return 0;
        };
        g |= src(rs[D3DRS_DIFFUSEMATERIALSOURCE]) << key::DIFSRC_SHIFT;
        g |= src(rs[D3DRS_AMBIENTMATERIALSOURCE]) << key::AMBSRC_SHIFT;
        g |= src(rs[D3DRS_SPECULARMATERIALSOURCE]) << key::SPECSRC_SHIFT;
        g |= src(rs[D3DRS_EMISSIVEMATERIALSOURCE]) << key::EMISRC_SHIFT;
        k.w[1] = static_cast<std::uint32_t>(light_count) | (light_types << key::LIGHTTYPE_SHIFT);
    }
    if (rs[D3DRS_SPECULARENABLE]) g |= key::SPECULAR_ON;
    if (rs[D3DRS_NORMALIZENORMALS]) g |= key::NORMALIZE;
    if (rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT) g |= key::FLAT;
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
        g |= key::ALPHATEST;
        g |= (rs[D3DRS_ALPHAFUNC] & 15u) << key::ALPHAFUNC_SHIFT;
    }
    g |= static_cast<std::uint32_t>(lay.tex_count) << key::TEXCOUNT_SHIFT;
    if (rs[D3DRS_FOGENABLE]) {
        DWORD mode = rs[D3DRS_FOGTABLEMODE];
        bool table = mode != D3DFOG_NONE;
        if (!table) mode = rs[D3DRS_FOGVERTEXMODE];
        if (mode >= 1 && mode <= 3) {
            g |= mode << key::FOGMODE_SHIFT;
            if (!table || !is_identity_affine(st.xf[XF_PROJ])) g |= key::WFOG;
        }
    }
    k.w[0] = g;
    for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) {
        const DWORD* t = st.tss[s];
        DWORD cop = t[D3DTSS_COLOROP];
        if (cop == D3DTOP_DISABLE || cop < 1 || cop > D3DTOP_BLENDCURRENTALPHA) break;
        DWORD aop = t[D3DTSS_ALPHAOP];
        if (aop < 1 || aop > D3DTOP_BLENDCURRENTALPHA) aop = D3DTOP_DISABLE;
        auto reads = [](DWORD a) { return (a & 15) == D3DTA_TEXTURE; };
        auto op_reads = [&](DWORD op, DWORD a1, DWORD a2) {
            if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
            if (op == D3DTOP_SELECTARG1) return reads(a1);
            if (op == D3DTOP_SELECTARG2) return reads(a2);
            return reads(a1) || reads(a2);
        };
        // Without a texture, a colour or alpha operation that reads it passes CURRENT on.
        const bool skip_colour = !st.tex[s] && op_reads(cop, t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2]);
        const bool skip_alpha =
            !st.tex[s] && aop != D3DTOP_DISABLE && op_reads(aop, t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2]);
        DWORD tci = t[D3DTSS_TEXCOORDINDEX];
        DWORD ci = tci & 0xFFFF, gen = (tci >> 16) & 7;
        if (ci > 7) ci = 7;
        DWORD ttf = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        DWORD count = ttf & 7;
        if (count > 4) count = 0;
        DWORD size = (ci < static_cast<DWORD>(lay.tex_count)) ? static_cast<DWORD>(lay.tex_size[ci]) : 2;
        k.w[2 + 2 * s] = (cop & 31) | ((t[D3DTSS_COLORARG1] & 63) << 5) | ((t[D3DTSS_COLORARG2] & 63) << 11) |
                         ((aop & 31) << 17) | ((t[D3DTSS_ALPHAARG1] & 63) << 22) | (1u << 29) |
                         (skip_colour ? (1u << 30) : 0u) | (skip_alpha ? (1u << 31) : 0u);
        k.w[3 + 2 * s] = (t[D3DTSS_ALPHAARG2] & 63) | (ci << 6) | (gen << 9) | (count << 12) |
                         ((ttf & D3DTTFF_PROJECTED) ? (1u << 15) : 0u) | (size << 16);
    }
    ffp_dirty = false;
    if (key_valid && k == current_key) return;
    current_key = k;
    key_valid = true;
    auto it = programs.find(k);
    if (it == programs.end()) {
        FfpProgram p;
        if (!ffp_build(k, p)) p.program = 0;
        it = programs.emplace(k, p).first;
    }
    program = it->second.program ? &it->second : nullptr;
    if (program) glUseProgram(program->program);
}


}  // namespace gldev
