// bare_paa_lissom: a round stage for the 640 metaballs. The blob floats over a
// dark polished disc ringed by glowing pillars; two gold rings turn around it
// and the camera circles slowly, rising and sinking. The anchor, the last
// object, stays at the origin: the show scales the anchor's placement by 120
// when it draws the balls, so the blob is centred on the origin, 120 across.
// Scene time runs 0 to about 28 s (range [0, 30)).

#include <cmath>

#include "scenes/scenes_internal.h"

namespace {

constexpr float END_TIME = 30.0f;

void textures(SceneFiles& f)
{
    Picture disc = picture_new(256, 256);
    picture_fill(disc, [](float u, float v, float* c) {
        float x = u - 0.5f, y = v - 0.5f, r = std::sqrt(x * x + y * y) * 2;
        float rings = 0.5f + 0.5f * std::cos(r * 6.2831853f * 7);
        float n = fbm2(u * 16, v * 16, 16, 3, 111);
        float s = 0.18f + 0.12f * n + 0.1f * std::pow(rings, 12.0f);
        c[0] = s * 0.8f, c[1] = s * 0.85f, c[2] = s * 1.1f;
    });
    f.jpeg("disc.jpg", disc);

    Picture glow = picture_new(32, 128);
    picture_fill(glow, [](float u, float v, float* c) {
        float a = std::pow(std::sin(u * 3.14159f), 2.0f) * (0.3f + 0.7f * v * v);
        c[0] = a * 1.0f, c[1] = a * 0.55f, c[2] = a * 0.25f;
    });
    f.png("pillar_glow.png", glow);

    Picture sky = picture_new(128, 128);
    picture_fill(sky, [](float u, float v, float* c) {
        float stars = hash32(static_cast<std::uint32_t>(u * 128) * 131U + static_cast<std::uint32_t>(v * 128)) % 97 == 0
                          ? 0.8f
                          : 0.0f;
        float haze = 0.05f * (1 - v);
        c[0] = haze * 0.6f + stars, c[1] = haze * 0.4f + stars, c[2] = haze + stars;
    });
    f.png("dome.png", sky);

    Picture ref = picture_new(128, 128);
    picture_fill(ref, [](float u, float v, float* c) {
        float s = 0.35f * std::pow(clamp_unit(1 - std::fabs(v - 0.4f) * 3), 2.0f) * (0.6f + 0.4f * std::sin(u * 25.1f));
        c[0] = s, c[1] = s * 0.75f, c[2] = s * 0.5f;
    });
    f.jpeg("gold_ref.jpg", ref);
}

void materials(SceneFiles& f)
{
    KrmMaterial disc = material_plain(0.35f, 0.35f, 0.4f);
    disc.colour_map = "disc.jpg";
    disc.reflection_map = "gold_ref.jpg";
    disc.specular_level = 200.0f;
    disc.glossiness = 50.0f;
    f.material("disc.krm", disc);

    KrmMaterial pillar = material_plain(0.12f, 0.12f, 0.14f);
    pillar.specular_level = 150.0f;
    pillar.glossiness = 30.0f;
    f.material("pillar.krm", pillar);

    KrmMaterial glow = material_emissive("pillar_glow.png", false);
    f.material("pillar_glow.krm", glow);

    KrmMaterial dome = material_emissive("dome.png", false);
    f.material("dome.krm", dome);

    // The rings around the blob are drawn last, so the balls take this
    // material's colour (warm gold) when the show draws them right after.
    KrmMaterial gold = material_plain(0.55f, 0.32f, 0.1f);
    gold.reflection_map = "gold_ref.jpg";
    gold.specular_level = 250.0f;
    gold.glossiness = 35.0f;
    f.material("gold.krm", gold);
}

}  // namespace

bool scene_bare_paa_lissom(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "bare_paa_lissom");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    s.clear_colour[0] = 0.0f, s.clear_colour[1] = 0.0f, s.clear_colour[2] = 0.0f;
    s.ambient[0] = 0.12f, s.ambient[1] = 0.1f, s.ambient[2] = 0.1f;
    s.start_time = 0.0f;
    s.end_time = END_TIME;

    KroObject stage_obj;
    mesh_surface(
        stage_obj, "disc.krm", 48, 8,
        [](float u, float v) {
            float a = -6.2831853f * u, r = 360.0f * v;
            return V3{r * std::cos(a), r * std::sin(a), -95.0f};
        },
        1, 1, false);
    for (int k = 0; k < 10; ++k) {
        float a = 6.2831853f * static_cast<float>(k) / 10;
        V3 base{300.0f * std::cos(a), 300.0f * std::sin(a), -95.0f};
        mesh_tube(stage_obj, "pillar.krm", base, base + V3{0, 0, 150}, 14, 10, 1, 1, 1);
        mesh_tube(stage_obj, "pillar_glow.krm", base + V3{0, 0, 150}, base + V3{0, 0, 230}, 9, 10, 1, 1, 1);
    }
    // A dark dome with faint stars, seen from inside.
    mesh_surface(
        stage_obj, "dome.krm", 32, 12,
        [](float u, float v) {
            float a = 6.2831853f * u, b = 1.5707963f * v - 0.2f;
            return V3{1400.0f * std::cos(b) * std::cos(a), 1400.0f * std::cos(b) * std::sin(a),
                      1400.0f * std::sin(b) - 95.0f};
        },
        4, 2, true);  // faces inward
    f.object("stage.kro", stage_obj);

    KroObject rings;
    mesh_torus(rings, "gold.krm", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 118.0f, 3.5f, 64, 8);
    mesh_torus(rings, "gold.krm", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 132.0f, 2.5f, 64, 8);
    std::int32_t rings_id = f.object("rings.kro", rings);
    f.object("anchor.kro", bare_object({0, 0, 0}));

    std::int32_t c0 = f.camera(camera_at({0, -340, 60}, {0, 0, 0}, 55.0f, 3000.0f));
    f.camera(camera_at({250, -250, 10}, {0, 0, 0}, 55.0f, 3000.0f));
    for (int k = 0; k < 6; ++k) {
        float a = 6.2831853f * static_cast<float>(k) / 6 + 0.3f;
        f.light({230.0f * std::cos(a), 230.0f * std::sin(a), k % 2 ? 160.0f : 30.0f});
    }
    f.light({0, 0, 260});
    track_pose(s, c0, 0, END_TIME, 0.1f, [](float t) {
        float a = -1.5707963f + 0.16f * t;
        float r = 300.0f - 60.0f * std::sin(0.21f * t);
        V3 eye{r * std::cos(a), r * std::sin(a), 40.0f + 70.0f * std::sin(0.17f * t + 0.5f)};
        return Pose{eye, camera_look(eye, {0, 0, 5.0f * std::sin(t)}, 0.05f * std::sin(0.3f * t))};
    });
    track_pose(s, rings_id, 0, END_TIME, 0.1f, [](float t) {
        return Pose{{0, 0, 0}, quat_mul(quat_axis({1, 0, 0}, 0.6f * t), quat_axis({0, 0, 1}, 0.35f * t))};
    });
    return f.finish("bare_paa_lissom.krs");
}
