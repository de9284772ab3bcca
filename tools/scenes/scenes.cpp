/*
 * Lists the scene files, runs the scene generators and gives them shared helpers for flat panels,
 * tubes and glowing materials. The listed paths are relative to the stage folder that
 * scenes_generate receives, and scene_view takes the part before the slash as the scene's name.
 * Both mesh helpers describe their shape as a function of u and v and leave the building to
 * mesh_surface.
 */
#include "scenes/scenes.h"

#include <cmath>

#include "scenes/scenes_internal.h"

std::vector<std::string> scenes_names()
{
    return {"fysikkfjall/fysikkfjall.krs", "startblob/startblob.krs",   "inni_abstrakt/inni_abstrakt.krs",
            "korridor/korridor.krs",       "skjerm_rom/skjerm_rom.krs", "bare_paa_lissom/bare_paa_lissom.krs"};
}

bool scenes_generate(const std::string& dir)
{
    // The first scene that fails stops the chain, so later ones are not generated.
    return scene_fysikkfjall(dir) && scene_startblob(dir) && scene_inni_abstrakt(dir) && scene_korridor(dir) &&
           scene_skjerm_rom(dir) && scene_bare_paa_lissom(dir);
}

void panel_facing(KroObject& o, const std::string& material, V3 p0, V3 du, V3 dv, V3 facing, int nu, int nv,
                  float u_repeat, float v_repeat)
{
    // Lets callers give the edges in either order. korridor's floor and ceiling both have edges
    // whose cross product points up; the ceiling faces down, so its dot product is negative and it
    // takes the second branch.
    if (dot(cross(du, dv), facing) >= 0.0f) {
        mesh_surface(
            o, material, nu, nv, [&](float u, float v) { return p0 + du * u + dv * v; }, u_repeat, v_repeat);
    } else {
        mesh_surface(
            o, material, nu, nv, [&](float u, float v) { return p0 + du * u + dv * v; }, u_repeat, v_repeat, true);
    }
}

void mesh_tube(KroObject& o, const std::string& material, V3 a, V3 b, float r, int sides, int segments, float u_repeat,
               float v_repeat)
{
    V3 axis = normalised(b - a);
    // A nearly vertical axis would make the cross product with Z vanish, so X is used there.
    V3 helper = std::fabs(axis.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0};
    V3 e1 = normalised(cross(axis, helper));
    V3 e2 = cross(axis, e1);
    mesh_surface(
        o, material, sides, segments,
        [&](float u, float v) {
            float ang = 6.2831853f * u;
            return lerp(a, b, v) + (e1 * std::cos(ang) + e2 * std::sin(ang)) * r;
        },
        u_repeat, v_repeat, false);  // dP/du × dP/dv points outward
}

KrmMaterial material_emissive(const std::string& add_map, bool additive)
{
    KrmMaterial m;
    // With the lit colours at zero, only the added map gives light.
    for (int i = 0; i < 3; ++i)
        m.ambient[i] = m.diffuse[i] = m.specular[i] = 0.0f;
    m.specular_level = 0.0f;
    m.add_map = add_map;
    m.additive = additive ? 1 : 0;
    m.two_sided = 1;
    return m;
}
