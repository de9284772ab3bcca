// startblob: an organic world of fleshy blobs around the origin, seen in the
// show through red fog (100 to 700 units) with a cloud of 5,000 sprites spread
// 800 units around it. A big knotted core turns; satellite blobs swing around
// it on wide orbits; the camera circles fast and bobs, so that the show's
// ±1.5 s jumps of scene time read as hard cuts of movement. Scene times 10 to
// 43 s are used (range [0, 48)).

#include <cmath>

#include "scenes/scenes_internal.h"

namespace {

constexpr float END_TIME = 48.0f;
constexpr int SATELLITES = 11;

// Factor that scales a blob's radius in direction d. Noise of 0.5 gives exactly 1; with amount
// 0.45, noise of 0 gives 0.55 and noise of 1 gives 1.45.
float bumpy(V3 d, std::uint32_t seed, float amount) { return 1.0f + amount * (fbm3(d * 2.2f, 4, seed) - 0.5f) * 2.0f; }

// Centre of satellite i at time t, on one of four orbit radii from 190 to 295. Odd satellites turn
// one way, even ones the other. For i = 5 the radius is 225 and w is 0.55 * (1 + 0.5 / 11), about
// 0.575 rad/s, so one turn takes roughly 10.9 s.
V3 satellite_at(int i, float t)
{
    float fi = static_cast<float>(i);
    float r = 190.0f + 35.0f * static_cast<float>(i % 4);
    float w = (i % 2 ? 0.55f : -0.42f) * (1.0f + 0.1f * fi / SATELLITES);
    // Steps of 2.399 rad, about 137.5 degrees, spread the start angles so that the satellites do
    // not set out in a line.
    float a = w * t + fi * 2.399f;
    float tilt = 0.5f * std::sin(fi * 1.7f);
    // The orbit is tipped about the X axis: cosine and sine of `tilt` share out the second
    // coordinate, which keeps the distance at r before the bob of up to 30 units in z is added.
    return {r * std::cos(a), r * std::sin(a) * std::cos(tilt),
            r * std::sin(a) * std::sin(tilt) + 30.0f * std::sin(1.3f * t + fi)};
}

void textures(SceneFiles& f)
{
    Picture flesh = picture_new(256, 256);
    picture_fill(flesh, [](float u, float v, float* c) {
        float n = fbm2(u * 8, v * 8, 8, 5, 71);
        // Thin lines where the noise crosses 0.5: there the power term is 0 and veins is 1. The
        // small exponent makes it drop fast, so noise of 0.55 already gives about 0.5.
        float veins = 1.0f - std::pow(std::fabs(fbm2(u * 6, v * 6, 6, 4, 73) - 0.5f) * 2.0f, 0.3f);
        float s = 0.55f + 0.45f * n;
        c[0] = s * 1.0f - 0.3f * veins;
        c[1] = s * 0.42f - 0.2f * veins;
        c[2] = s * 0.5f + 0.15f * veins;
    });
    f.jpeg("flesh.jpg", flesh);

    Picture wet = picture_new(128, 128);
    picture_fill(wet, [](float u, float v, float* c) {
        // A round highlight that reaches zero a third of the picture away from its centre. The
        // clamp has to come before the square, or the negative values farther out would turn
        // bright again.
        float spot = std::pow(clamp_unit(1.0f - std::hypot(u - 0.35f, v - 0.3f) * 3.0f), 2.0f);
        float n = 0.15f * fbm2(u * 4, v * 4, 4, 3, 79);
        c[0] = spot * 0.9f + n, c[1] = spot * 0.8f + n * 0.6f, c[2] = spot * 0.8f + n * 0.7f;
    });
    f.jpeg("wet.jpg", wet);

    Picture pores = picture_new(128, 128);
    picture_fill(pores, [](float u, float v, float* c) {
        float n = fbm2(u * 16, v * 16, 16, 2, 83);
        float a = smoothstep(0.68f, 0.8f, n);
        c[0] = a * 1.0f, c[1] = a * 0.5f, c[2] = a * 0.15f;
    });
    f.png("pores.png", pores);
}

void materials(SceneFiles& f)
{
    KrmMaterial core = material_plain(0.45f, 0.3f, 0.32f);
    core.colour_map = "flesh.jpg";
    core.reflection_map = "wet.jpg";
    core.add_map = "pores.png";
    core.specular_level = 150.0f;
    core.glossiness = 25.0f;
    f.material("core.krm", core);

    KrmMaterial sat = material_plain(0.5f, 0.35f, 0.3f);
    sat.colour_map = "flesh.jpg";
    sat.reflection_map = "wet.jpg";
    sat.specular_level = 150.0f;
    sat.glossiness = 25.0f;
    f.material("satellite.krm", sat);

    KrmMaterial membrane = material_plain(0.35f, 0.12f, 0.2f, 0.0f);
    membrane.colour_map = "flesh.jpg";
    membrane.additive = 1;
    f.material("membrane.krm", membrane);
}

}  // namespace

bool scene_startblob(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "startblob");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    s.clear_colour[0] = 0.16f, s.clear_colour[1] = 0.03f, s.clear_colour[2] = 0.08f;
    s.ambient[0] = 0.25f, s.ambient[1] = 0.12f, s.ambient[2] = 0.15f;
    s.start_time = 0.0f;
    s.end_time = END_TIME;

    KroObject core;
    mesh_blob(
        core, "core.krm", {0, 0, 0}, 120.0f, 48, 28, [](V3 d) { return bumpy(d, 91, 0.45f); }, 3, 2);
    std::int32_t core_id = f.object("core.kro", core);

    KroObject membrane;  // a translucent shell that breathes around the core
    mesh_blob(
        membrane, "membrane.krm", {0, 0, 0}, 175.0f, 32, 16, [](V3 d) { return bumpy(d, 97, 0.25f); }, 2, 1);
    std::int32_t membrane_id = f.object("membrane.kro", membrane);

    std::vector<std::int32_t> sats;
    // Each blob is built around the origin, since its track supplies the position. Ids are stored
    // in loop order, so sats[i] is the object that satellite_at(i, t) moves. Radii run from 28 to
    // 68 before the bumps.
    for (int i = 0; i < SATELLITES; ++i) {
        KroObject o;
        float r = 28.0f + 10.0f * static_cast<float>(i % 5);
        mesh_blob(
            o, "satellite.krm", {0, 0, 0}, r, 20, 12,
            [i](V3 d) { return bumpy(d, 100 + static_cast<std::uint32_t>(i), 0.5f); }, 1, 1);
        sats.push_back(f.object("satellite_" + std::to_string(i) + ".kro", o));
    }
    f.object("anchor.kro", bare_object({0, 0, 0}));

    KrsCamera cam = camera_at({0, -450, 80}, {0, 0, 0}, 62.0f, 2000.0f);
    // The fog takes the background's colour, so that distant blobs fade into it instead of
    // standing out as silhouettes. Change the two together.
    for (int i = 0; i < 3; ++i)
        cam.fog_colour[i] = s.clear_colour[i];
    cam.fog_enable = 1;
    cam.fog_start = 100.0f;
    cam.fog_end = 700.0f;
    std::int32_t c0 = f.camera(cam);
    f.camera(camera_at({300, -300, 200}, {0, 0, 0}, 60.0f, 2000.0f));
    for (int k = 0; k < 8; ++k) {
        float a = static_cast<float>(k) * 0.785398f;
        f.light({260.0f * std::cos(a), 260.0f * std::sin(a), (k % 2 ? 150.0f : -120.0f)});
    }

    // The angle's rate stays between about 0.19 and 0.45 rad/s, so the camera speeds up and slows
    // down but never turns back. Its horizontal distance swings between 270 and 450 units.
    track_pose(s, c0, 0, END_TIME, 0.1f, [](float t) {
        float a = 0.32f * t + 0.6f * std::sin(0.21f * t);
        float r = 360.0f + 90.0f * std::sin(0.37f * t);
        V3 eye{r * std::cos(a), r * std::sin(a), 160.0f * std::sin(0.29f * t)};
        V3 target{40.0f * std::sin(0.7f * t), 40.0f * std::cos(0.5f * t), 0};
        return Pose{eye, camera_look(eye, target, 0.3f * std::sin(0.45f * t))};
    });
    track_pose(s, core_id, 0, END_TIME, 0.2f, [](float t) {
        return Pose{{0, 0, 0}, quat_mul(quat_axis({0, 0, 1}, 0.5f * t), quat_axis({1, 0, 0}, 0.3f * t))};
    });
    // Only the rotation changes with time, about other axes than the core's, so the shell slides
    // over the core; its shape is fixed when the mesh is built.
    track_pose(s, membrane_id, 0, END_TIME, 0.2f, [](float t) {
        return Pose{{0, 0, 0}, quat_mul(quat_axis({0, 1, 0}, -0.4f * t), quat_axis({0, 0, 1}, 0.2f * t))};
    });
    for (int i = 0; i < SATELLITES; ++i)
        track_pose(s, sats[i], 0, END_TIME, 0.1f, [i](float t) {
            return Pose{satellite_at(i, t), quat_axis({1, 0.3f, 0.2f}, (1.0f + 0.2f * static_cast<float>(i)) * t)};
        });
    return f.finish("startblob.krs");
}
