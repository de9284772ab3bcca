// The GL programs of the fixed-function pipeline: building them from a key,
// choosing the current one, and their uniforms (the derived transforms, the
// lights in camera space).
#include "device/program.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "device/device.h"
#include "device/gl_cache.h"
#include "device/values.h"
#include "math/math.h"

namespace gldev {

namespace {

// Returns a shader the caller must delete, or 0 after printing the log and the whole generated
// source, since the source exists nowhere else to look it up.
GLuint compile(GLenum type, const std::string& src)
{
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

// Writes `out` only after a successful link, so a failure leaves it as it was and frees the GL
// objects made so far. On success the new program is left in use.
bool program_build(const ffp::Key& key, GlCache& gl, Program& out)
{
    const std::string vs = ffp::vertex_source(key), fs = ffp::fragment_source(key);
    GLuint v = compile(GL_VERTEX_SHADER, vs);
    if (!v)
        return false;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        glDeleteShader(v);
        return false;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    // An output location takes effect at the next link, so this has to come before glLinkProgram.
    glBindFragDataLocation(p, 0, "o_colour");
    glLinkProgram(p);
    // GL only flags attached shaders for deletion; they go when the program does.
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
    out = Program{};
    out.name = p;
    // glUniform1i writes to the program in use, so p must be current before the samplers are set.
    gl_use_program(gl, p);
    // Sampler u_tex<s> reads texture unit s. The value stays with the program, so setting it once
    // here is enough. A sampler the linker dropped has location -1 and is skipped.
    for (int s = 0; s < static_cast<int>(key.stage_count); ++s) {
        GLint loc = glGetUniformLocation(p, ("u_tex" + std::to_string(s)).c_str());
        if (loc >= 0)
            glUniform1i(loc, s);
    }
    auto L = [&](const char* n) { return glGetUniformLocation(p, n); };
    out.u_wvp = L("u_wvp");
    out.u_wv = L("u_wv");
    out.u_nmat = L("u_nmat");
    out.u_texmat = L("u_texmat");
    // Asks again by the first element's name if the plain array name is not found.
    if (out.u_texmat < 0)
        out.u_texmat = L("u_texmat[0]");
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

// Finds the program for the current state's key, building it on first use. A failed build is
// stored too, with name 0, so the same key is not compiled again at each change of state;
// `program` is then null and there is nothing to draw with.
void Device::update_program()
{
    const ffp::Key key = ffp::key_of(st);
    dirty.clear(Dirty::program);
    auto it = programs.find(key);
    if (it == programs.end()) {
        Program p;
        const auto start = std::chrono::steady_clock::now();
        if (!program_build(key, gl, p))
            p.name = 0;
        // Failed builds count here as well, and their time is added to build_ms.
        ++measures.counters.programs_built;
        measures.counters.build_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        it = programs.emplace(key, p).first;
    }
    program = it->second.name ? &it->second : nullptr;
}

// Multiplies out world-view first, because both world-view-projection and the normal matrix are
// made from it. Nothing is sent to GL here; update_uniforms does that once the group is marked as
// changed.
void Device::update_derived_xforms()
{
    mat_multiply(derived.wv, &st.xf[XF_VIEW].m[0][0], &st.xf[XF_WORLD].m[0][0]);
    mat_multiply(derived.wvp, &st.xf[XF_PROJ].m[0][0], derived.wv);
    // Normal matrix: inverse transpose of the upper 3x3 of world-view.
    const float a = derived.wv[0], b = derived.wv[1], c = derived.wv[2], d = derived.wv[4], e = derived.wv[5],
                f = derived.wv[6], g = derived.wv[8], h = derived.wv[9], i = derived.wv[10];
    // Worked through for a scale of (2, 1, 1): the cofactors are diag(1, 2, 2) and det is 2, which
    // gives diag(0.5, 1, 1). Normals shrink along the axis that was stretched and so stay
    // perpendicular to the surface.
    float co[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,    -(b * i - c * h), a * i - c * g,
                   -(a * h - b * g), b * f - c * e,    -(a * f - c * d), a * e - b * d};
    float det = a * co[0] + b * co[1] + c * co[2];
    // A world-view that flattens space has no inverse; the normal matrix becomes all zeros instead
    // of filling with infinities.
    float inv_det = (std::fabs(det) > 1e-30f) ? 1.f / det : 0.f;
    // co is the cofactor matrix = det * inverse^T (row-major); uploaded as is it
    // becomes its transpose in GLSL, which is the inverse: N = inverse * n works
    // out to n * inverse^T for row vectors.
    for (int k = 0; k < 9; ++k)
        derived.nmat[k] = co[k] * inv_det;
    dirty.clear(Dirty::transforms);
    uniforms_changed.set(Uniforms::transforms);
}

// Packs the lights that are on into the front of the derived arrays: with lights 0 and 3 on, they
// take slots 0 and 1 and light_count is 2. The results depend on the view matrix as well as on the
// lights, so a new view calls for another run.
void Device::update_lights()
{
    const float* v = &st.xf[XF_VIEW].m[0][0];
    int n = 0;
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (!st.light_on[i])
            continue;
        const D3DLIGHT9& l = st.light[i];
        const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
        // A row vector times the view matrix, whose translation sits in elements 12 to 14.
        derived.l_pos[n * 3 + 0] = px * v[0] + py * v[4] + pz * v[8] + v[12];
        derived.l_pos[n * 3 + 1] = px * v[1] + py * v[5] + pz * v[9] + v[13];
        derived.l_pos[n * 3 + 2] = px * v[2] + py * v[6] + pz * v[10] + v[14];
        const float dx = l.Direction.x, dy = l.Direction.y, dz = l.Direction.z;
        // A direction takes only the upper 3x3, since moving the camera must not turn it. It is
        // normalised afterwards because the view may scale; a zero direction stays zero, avoiding
        // a division by zero.
        float ex = dx * v[0] + dy * v[4] + dz * v[8], ey = dx * v[1] + dy * v[5] + dz * v[9],
              ez = dx * v[2] + dy * v[6] + dz * v[10];
        float len = std::sqrt(ex * ex + ey * ey + ez * ez);
        if (len > 0)
            ex /= len, ey /= len, ez /= len;
        derived.l_dir[n * 3 + 0] = ex;
        derived.l_dir[n * 3 + 1] = ey;
        derived.l_dir[n * 3 + 2] = ez;
        // Colours take four floats per light, positions and directions three, hence the different
        // strides for the same slot n.
        auto put = [&](float* dst, const D3DCOLORVALUE& c) {
            dst[n * 4 + 0] = c.r;
            dst[n * 4 + 1] = c.g;
            dst[n * 4 + 2] = c.b;
            dst[n * 4 + 3] = c.a;
        };
        put(derived.l_dif, l.Diffuse);
        put(derived.l_amb, l.Ambient);
        put(derived.l_spec, l.Specular);
        derived.l_att[n * 4 + 0] = l.Attenuation0;
        derived.l_att[n * 4 + 1] = l.Attenuation1;
        derived.l_att[n * 4 + 2] = l.Attenuation2;
        derived.l_att[n * 4 + 3] = l.Range;
        // Theta and Phi are full cone angles in radians, so they are halved before the cosine: a
        // Phi of 1.5708 (90 degrees) gives cos(0.7854) = 0.7071.
        derived.l_spot[n * 4 + 0] = std::cos(l.Theta * 0.5f);
        derived.l_spot[n * 4 + 1] = std::cos(l.Phi * 0.5f);
        derived.l_spot[n * 4 + 2] = l.Falloff;
        derived.l_spot[n * 4 + 3] = 0.f;
        ++n;
    }
    derived.light_count = n;
    dirty.clear(Dirty::lights);
    uniforms_changed.set(Uniforms::lights);
}

// Uniform values belong to a program, so a change is first noted in each built program and then
// uploaded only to the current one. The others keep their stale bits until they are current here.
// Needs a non-null `program` that is also the one in use in GL, because the glUniform calls write
// to that one.
void Device::update_uniforms()
{
    if (uniforms_changed.any()) {
        for (auto& entry : programs)
            entry.second.stale |= uniforms_changed;
        uniforms_changed = {};
    }
    Program& p = *program;
    if (!p.stale.any())
        return;
    // A new Program starts with all groups stale, so its first pass uploads everything it uses. GL
    // ignores location -1; the checks merely save calls.
    if (p.stale.has(Uniforms::transforms)) {
        glUniformMatrix4fv(p.u_wvp, 1, GL_FALSE, derived.wvp);
        if (p.u_wv >= 0)
            glUniformMatrix4fv(p.u_wv, 1, GL_FALSE, derived.wv);
        if (p.u_nmat >= 0)
            glUniformMatrix3fv(p.u_nmat, 1, GL_FALSE, derived.nmat);
    }
    if (p.stale.has(Uniforms::texture_matrices)) {
        // Uploads eight matrices in one call, which relies on the texture transforms lying one
        // after another in st.xf from XF_TEX0.
        if (p.u_texmat >= 0)
            glUniformMatrix4fv(p.u_texmat, 8, GL_FALSE, &st.xf[XF_TEX0].m[0][0]);
    }
    if (p.stale.has(Uniforms::lights)) {
        if (p.u_lpos >= 0 && derived.light_count > 0) {
            glUniform3fv(p.u_lpos, derived.light_count, derived.l_pos);
            glUniform3fv(p.u_ldir, derived.light_count, derived.l_dir);
            glUniform4fv(p.u_ldif, derived.light_count, derived.l_dif);
            glUniform4fv(p.u_lamb, derived.light_count, derived.l_amb);
            glUniform4fv(p.u_lspec, derived.light_count, derived.l_spec);
            glUniform4fv(p.u_latt, derived.light_count, derived.l_att);
            glUniform4fv(p.u_lspot, derived.light_count, derived.l_spot);
        } else if (derived.light_count > 0) {
            // Some arrays may be unused by this program; set those that are.
            if (p.u_ldir >= 0)
                glUniform3fv(p.u_ldir, derived.light_count, derived.l_dir);
            if (p.u_ldif >= 0)
                glUniform4fv(p.u_ldif, derived.light_count, derived.l_dif);
            if (p.u_lamb >= 0)
                glUniform4fv(p.u_lamb, derived.light_count, derived.l_amb);
            if (p.u_lspec >= 0)
                glUniform4fv(p.u_lspec, derived.light_count, derived.l_spec);
        }
    }
    if (p.stale.has(Uniforms::material)) {
        // Passing the address of r hands over four floats: r, g, b and a follow each other in
        // D3DCOLORVALUE.
        if (p.u_mdif >= 0)
            glUniform4fv(p.u_mdif, 1, &st.material.Diffuse.r);
        if (p.u_mamb >= 0)
            glUniform4fv(p.u_mamb, 1, &st.material.Ambient.r);
        if (p.u_mspec >= 0)
            glUniform4fv(p.u_mspec, 1, &st.material.Specular.r);
        if (p.u_memis >= 0)
            glUniform4fv(p.u_memis, 1, &st.material.Emissive.r);
        if (p.u_mpower >= 0)
            glUniform1f(p.u_mpower, st.material.Power);
        if (p.u_gamb >= 0) {
            float c[4];
            colour4(st.rs[D3DRS_AMBIENT], c);
            glUniform4fv(p.u_gamb, 1, c);
        }
    }
    if (p.stale.has(Uniforms::pixel)) {
        float c[4];
        colour4(st.rs[D3DRS_TEXTUREFACTOR], c);
        glUniform4fv(p.u_tfactor, 1, c);
        // Direct3D keeps these fog settings as the bits of a float in a DWORD render state, so
        // they go through f_of and not through a numeric cast.
        if (p.u_fog >= 0)
            glUniform4f(p.u_fog, f_of(st.rs[D3DRS_FOGSTART]), f_of(st.rs[D3DRS_FOGEND]), f_of(st.rs[D3DRS_FOGDENSITY]),
                        0.f);
        if (p.u_fogcolour >= 0) {
            // Reuses c, which is free once the texture factor is uploaded; the vec3 uniform leaves
            // out alpha.
            colour4(st.rs[D3DRS_FOGCOLOR], c);
            glUniform3fv(p.u_fogcolour, 1, c);
        }
        // Only the low 8 bits count, and the value is sent as 0 to 255, not scaled to 0 to 1:
        // 0x180 becomes 128.
        if (p.u_alpharef >= 0)
            glUniform1f(p.u_alpharef, static_cast<float>(st.rs[D3DRS_ALPHAREF] & 255));
    }
    if (p.stale.has(Uniforms::viewport)) {
        const D3DVIEWPORT9& v = st.viewport;
        // A zero size counts as 1, which keeps the divisions below finite.
        float w = v.Width ? static_cast<float>(v.Width) : 1.f, h = v.Height ? static_cast<float>(v.Height) : 1.f;
        // Clip space is 2 units across, so 1 / w is half a pixel: at a width of 800 a pixel is
        // 0.0025 and this is 0.00125.
        glUniform4f(p.u_posfix, 1.f / w, 1.f / h, 0.f, 0.f);
        if (p.u_vp >= 0)
            glUniform4f(p.u_vp, static_cast<float>(v.X), static_cast<float>(v.Y), w, h);
    }
    p.stale = {};
}

}  // namespace gldev
