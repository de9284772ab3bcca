// Uniforms of the fixed-function programs: the derived transforms, the lights
// in camera space, and their upload to the current program.
#include <cmath>

#include "device/device.h"
#include "device/values.h"

namespace gldev {

void Device::update_derived_xforms() {
    mat_mul(&st.xf[XF_WORLD].m[0][0], &st.xf[XF_VIEW].m[0][0], wv);
    mat_mul(wv, &st.xf[XF_PROJ].m[0][0], wvp);
    // Normal matrix: inverse transpose of the upper 3x3 of world-view.
    const float a = wv[0], b = wv[1], c = wv[2], d = wv[4], e = wv[5], f = wv[6], g = wv[8], h = wv[9], i = wv[10];
    float co[9] = {e * i - f * h, -(d * i - f * g), d * h - e * g, -(b * i - c * h), a * i - c * g,
                   -(a * h - b * g), b * f - c * e, -(a * f - c * d), a * e - b * d};
    float det = a * co[0] + b * co[1] + c * co[2];
    float inv_det = (std::fabs(det) > 1e-30f) ? 1.f / det : 0.f;
    // co is the cofactor matrix = det * inverse^T (row-major); uploaded as is it
    // becomes its transpose in GLSL, which is the inverse: N = inverse * n works
    // out to n * inverse^T for row vectors.
    for (int k = 0; k < 9; ++k) nmat[k] = co[k] * inv_det;
    derived_xform_dirty = false;
    ++version[UG_XFORM];
}

void Device::update_lights() {
    const float* v = &st.xf[XF_VIEW].m[0][0];
    int n = 0;
    light_types = 0;
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        if (!st.light_on[i]) continue;
        const D3DLIGHT9& l = st.light[i];
        const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
        l_pos[n * 3 + 0] = px * v[0] + py * v[4] + pz * v[8] + v[12];
        l_pos[n * 3 + 1] = px * v[1] + py * v[5] + pz * v[9] + v[13];
        l_pos[n * 3 + 2] = px * v[2] + py * v[6] + pz * v[10] + v[14];
        const float dx = l.Direction.x, dy = l.Direction.y, dz = l.Direction.z;
        float ex = dx * v[0] + dy * v[4] + dz * v[8], ey = dx * v[1] + dy * v[5] + dz * v[9],
              ez = dx * v[2] + dy * v[6] + dz * v[10];
        float len = std::sqrt(ex * ex + ey * ey + ez * ez);
        if (len > 0) ex /= len, ey /= len, ez /= len;
        l_dir[n * 3 + 0] = ex;
        l_dir[n * 3 + 1] = ey;
        l_dir[n * 3 + 2] = ez;
        auto put = [&](float* dst, const D3DCOLORVALUE& c) {
            dst[n * 4 + 0] = c.r;
            dst[n * 4 + 1] = c.g;
            dst[n * 4 + 2] = c.b;
            dst[n * 4 + 3] = c.a;
        };
        put(l_dif, l.Diffuse);
        put(l_amb, l.Ambient);
        put(l_spec, l.Specular);
        l_att[n * 4 + 0] = l.Attenuation0;
        l_att[n * 4 + 1] = l.Attenuation1;
        l_att[n * 4 + 2] = l.Attenuation2;
        l_att[n * 4 + 3] = l.Range;
        l_spot[n * 4 + 0] = std::cos(l.Theta * 0.5f);
        l_spot[n * 4 + 1] = std::cos(l.Phi * 0.5f);
        l_spot[n * 4 + 2] = l.Falloff;
        l_spot[n * 4 + 3] = 0.f;
        light_types |= (static_cast<std::uint32_t>(l.Type) & 3u) << (2 * n);
        ++n;
    }
    light_count = n;
    lights_dirty = false;
    ++version[UG_LIGHTS];
}


void Device::update_uniforms() {
    FfpProgram& p = *program;
    if (p.version[UG_XFORM] != version[UG_XFORM]) {
        glUniformMatrix4fv(p.u_wvp, 1, GL_FALSE, wvp);
        if (p.u_wv >= 0) glUniformMatrix4fv(p.u_wv, 1, GL_FALSE, wv);
        if (p.u_nmat >= 0) glUniformMatrix3fv(p.u_nmat, 1, GL_FALSE, nmat);
        p.version[UG_XFORM] = version[UG_XFORM];
    }
    if (p.version[UG_TEXMAT] != version[UG_TEXMAT]) {
        if (p.u_texmat >= 0) glUniformMatrix4fv(p.u_texmat, 8, GL_FALSE, &st.xf[XF_TEX0].m[0][0]);
        p.version[UG_TEXMAT] = version[UG_TEXMAT];
    }
    if (p.version[UG_LIGHTS] != version[UG_LIGHTS]) {
        if (p.u_lpos >= 0 && light_count > 0) {
            glUniform3fv(p.u_lpos, light_count, l_pos);
            glUniform3fv(p.u_ldir, light_count, l_dir);
            glUniform4fv(p.u_ldif, light_count, l_dif);
            glUniform4fv(p.u_lamb, light_count, l_amb);
            glUniform4fv(p.u_lspec, light_count, l_spec);
            glUniform4fv(p.u_latt, light_count, l_att);
            glUniform4fv(p.u_lspot, light_count, l_spot);
        } else if (light_count > 0) {
            // Some arrays may be unused by this program; set those that are.
            if (p.u_ldir >= 0) glUniform3fv(p.u_ldir, light_count, l_dir);
            if (p.u_ldif >= 0) glUniform4fv(p.u_ldif, light_count, l_dif);
            if (p.u_lamb >= 0) glUniform4fv(p.u_lamb, light_count, l_amb);
            if (p.u_lspec >= 0) glUniform4fv(p.u_lspec, light_count, l_spec);
        }
        p.version[UG_LIGHTS] = version[UG_LIGHTS];
    }
    if (p.version[UG_MATERIAL] != version[UG_MATERIAL]) {
        if (p.u_mdif >= 0) glUniform4fv(p.u_mdif, 1, &st.material.Diffuse.r);
        if (p.u_mamb >= 0) glUniform4fv(p.u_mamb, 1, &st.material.Ambient.r);
        if (p.u_mspec >= 0) glUniform4fv(p.u_mspec, 1, &st.material.Specular.r);
        if (p.u_memis >= 0) glUniform4fv(p.u_memis, 1, &st.material.Emissive.r);
        if (p.u_mpower >= 0) glUniform1f(p.u_mpower, st.material.Power);
        if (p.u_gamb >= 0) {
            float c[4];
            colour4(st.rs[D3DRS_AMBIENT], c);
            glUniform4fv(p.u_gamb, 1, c);
        }
        p.version[UG_MATERIAL] = version[UG_MATERIAL];
    }
    if (p.version[UG_FRAG] != version[UG_FRAG]) {
        float c[4];
        colour4(st.rs[D3DRS_TEXTUREFACTOR], c);
        glUniform4fv(p.u_tfactor, 1, c);
        if (p.u_fog >= 0)
            glUniform4f(p.u_fog, f_of(st.rs[D3DRS_FOGSTART]), f_of(st.rs[D3DRS_FOGEND]), f_of(st.rs[D3DRS_FOGDENSITY]), 0.f);
        if (p.u_fogcolour >= 0) {
            colour4(st.rs[D3DRS_FOGCOLOR], c);
            glUniform3fv(p.u_fogcolour, 1, c);
        }
        if (p.u_alpharef >= 0) glUniform1f(p.u_alpharef, static_cast<float>(st.rs[D3DRS_ALPHAREF] & 255));
        p.version[UG_FRAG] = version[UG_FRAG];
    }
    if (p.version[UG_VIEWPORT] != version[UG_VIEWPORT]) {
        const D3DVIEWPORT9& v = st.viewport;
        float w = v.Width ? static_cast<float>(v.Width) : 1.f, h = v.Height ? static_cast<float>(v.Height) : 1.f;
        glUniform4f(p.u_posfix, 1.f / w, 1.f / h, 0.f, 0.f);
        if (p.u_vp >= 0) glUniform4f(p.u_vp, static_cast<float>(v.X), static_cast<float>(v.Y), w, h);
        p.version[UG_VIEWPORT] = version[UG_VIEWPORT];
    }
}


}  // namespace gldev
