// korridor: a long service corridor of panelled walls, ribs, ceiling lamps and
// pipes, travelled by two cameras that keep a drifting anchor in view; the
// show's five metaballs are drawn at the anchor (the scene's last object).
//
// Played forward from scene time 0 (about 0 to 25 s) and backward from 180 (to
// about 170): the cameras move at a constant speed along the whole range, so
// every scene time shows the same kind of picture.

#include <cmath>
#include <string>

#include "scenes/scenes_internal.h"

namespace {

constexpr float MODULE = 160.0f;    // rib spacing along +Y
constexpr float SPEED = 45.0f;      // units per scene second
constexpr float END_TIME = 190.0f;  // scene time range [0, END_TIME)
constexpr float Y_FIRST = -480.0f;
constexpr int MODULES = 66;
constexpr int MODULES_PER_OBJECT = 17;
constexpr float HALF_W = 110.0f, WALL_H = 120.0f, CEIL_H = 180.0f, CEIL_HALF = 70.0f;
constexpr float LAMP_Z = 168.0f;

float cam_y(float t) { return SPEED * t; }

V3 anchor_at(float t)
{
    return {32.0f * std::sin(0.71f * t) + 10.0f * std::sin(1.9f * t), cam_y(t) + 270.0f,
            92.0f + 22.0f * std::sin(1.13f * t + 0.4f)};
}

Pose camera0(float t)
{
    V3 eye{28.0f * std::sin(0.31f * t), cam_y(t), 70.0f + 14.0f * std::sin(0.53f * t + 1.0f)};
    V3 target = anchor_at(t) + V3{0, 0, 10};
    Quat q = camera_look(eye, target, 0.10f * std::sin(0.37f * t));
    return {eye, q};
}

Pose camera1(float t)
{
    // Ahead of the anchor, low and to the side, looking back at it: the corridor
    // recedes behind the blob.
    V3 a = anchor_at(t);
    V3 eye{-62.0f * std::sin(0.23f * t + 0.8f), a.y + 190.0f + 40.0f * std::sin(0.29f * t),
           36.0f + 30.0f * (1.0f + std::sin(0.41f * t))};
    Quat q = camera_look(eye, a, -0.18f + 0.12f * std::sin(0.19f * t));
    return {eye, q};
}

// Light i sits at the lamp of the nearest module k ≡ i (mod 8) in a window
// around the first camera.
V3 light_at(int i, float t)
{
    int kc = static_cast<int>(std::floor((cam_y(t) - Y_FIRST) / MODULE));
    for (int k = kc - 2; k <= kc + 5; ++k)
        if (((k % 8) + 8) % 8 == i)
            return {0.0f, Y_FIRST + (static_cast<float>(k) + 0.5f) * MODULE, LAMP_Z - 20.0f};
    return {0, 0, LAMP_Z};
}

void textures(SceneFiles& f)
{
    // Wall panels: brushed blue-grey steel in a 2×2 plate layout, seams, rivets, a stencil bar.
    for (int variant = 0; variant < 2; ++variant) {
        Picture p = picture_new(256, 256);
        picture_fill(p, [&](float u, float v, float* c) {
            float n = fbm2(u * 8, v * 8, 8, 4, 11 + variant);
            float brushed = noise2(u * 4, v * 128, 4, 19 + variant);
            float base = 0.42f + 0.16f * n + 0.06f * brushed;
            float pu = std::fmod(u * 2, 1.0f), pv = std::fmod(v * (variant ? 3.0f : 2.0f), 1.0f);
            float seam = std::min(std::min(pu, 1 - pu), std::min(pv, 1 - pv));
            float edge = smoothstep(0.0f, 0.02f, seam);
            float bevel = smoothstep(0.02f, 0.05f, seam);
            float shade = base * (0.25f + 0.75f * edge) * (0.9f + 0.1f * bevel);
            // rivets near the plate corners
            float ru = std::fmod(u * 2 + 0.07f, 1.0f) - 0.035f, rv = pv - 0.07f;
            if (ru * ru + rv * rv < 0.0002f)
                shade *= 1.5f;
            float r = shade * 0.9f, g = shade * 0.97f, b = shade * 1.08f;
            // stencil bar on the lower plates
            if (v > 0.80f && v < 0.86f && u > 0.1f && u < 0.42f) {
                bool stripe = std::fmod((u + v) * 30.0f, 1.0f) < 0.5f;
                r = stripe ? 0.85f : 0.08f;
                g = stripe ? 0.62f : 0.07f;
                b = stripe ? 0.08f : 0.05f;
            }
            c[0] = r, c[1] = g, c[2] = b;
        });
        f.jpeg(variant ? "panel_b.jpg" : "panel_a.jpg", p);
    }
    // Status lights on the panels (added before the colour map multiplies).
    Picture glow = picture_new(128, 128);
    picture_fill(glow, [&](float u, float v, float* c) {
        c[0] = c[1] = c[2] = 0.0f;
        for (int k = 0; k < 5; ++k) {
            float cu = 0.62f + 0.05f * k, cv = 0.3f;
            float d = std::fabs(u - cu) + std::fabs(v - cv) * 2;
            float a = clamp_unit(1.0f - d / 0.018f);
            bool cyan = (hash32(k + 3) & 1) != 0;
            c[0] += a * (cyan ? 0.1f : 1.0f);
            c[1] += a * (cyan ? 0.9f : 0.55f);
            c[2] += a * (cyan ? 1.0f : 0.1f);
        }
        float bar = (v > 0.55f && v < 0.57f && u > 0.58f && u < 0.9f) ? 0.6f : 0.0f;
        c[0] += bar * 0.1f, c[1] += bar * 0.6f, c[2] += bar;
    });
    f.png("panel_glow.png", glow);
    // Floor grating.
    Picture floor = picture_new(256, 256);
    picture_fill(floor, [&](float u, float v, float* c) {
        float gu = std::fmod(u * 16, 1.0f), gv = std::fmod(v * 4, 1.0f);
        float bar = std::max(smoothstep(0.75f, 0.85f, gu), smoothstep(0.85f, 0.95f, gv));
        float n = fbm2(u * 16, v * 16, 16, 3, 5);
        float s = 0.10f + 0.35f * bar * (0.7f + 0.3f * n);
        float edge = (u < 0.08f || u > 0.92f) ? 1.0f : 0.0f;  // yellow edge lines
        c[0] = s + edge * 0.5f, c[1] = s * 1.02f + edge * 0.38f, c[2] = s * 1.05f;
    });
    f.jpeg("floor.jpg", floor);
    // Ceiling lamp: a warm white tube with soft ends.
    Picture lamp = picture_new(64, 64);
    picture_fill(lamp, [&](float u, float v, float* c) {
        float across = std::fabs(v - 0.5f) * 2, along = std::fabs(u - 0.5f) * 2;
        float a = (1.0f - smoothstep(0.3f, 1.0f, across)) * (1.0f - smoothstep(0.85f, 1.0f, along));
        c[0] = a * 1.0f, c[1] = a * 0.93f, c[2] = a * 0.8f;
    });
    f.png("lamp.png", lamp);
    // Hazard stripes on the gate frames.
    Picture hazard = picture_new(128, 128);
    picture_fill(hazard, [&](float u, float v, float* c) {
        bool s = std::fmod((u + v) * 4.0f, 1.0f) < 0.5f;
        float n = 0.8f + 0.2f * fbm2(u * 8, v * 8, 8, 3, 9);
        c[0] = (s ? 0.95f : 0.1f) * n, c[1] = (s ? 0.7f : 0.09f) * n, c[2] = (s ? 0.05f : 0.08f) * n;
    });
    f.jpeg("hazard.jpg", hazard);
    // Reflection map: a dim corridor of light bands.
    Picture ref = picture_new(128, 128);
    picture_fill(ref, [&](float u, float v, float* c) {
        float bands = std::pow(0.5f + 0.5f * std::cos(v * 6.2831853f * 3), 8.0f);
        float s = 0.05f + 0.35f * bands * (0.6f + 0.4f * std::sin(u * 6.2831853f));
        c[0] = s * 0.8f, c[1] = s * 0.9f, c[2] = s;
    });
    f.jpeg("korridor_ref.jpg", ref);
    // The anchor's halo: a thin ring of cyan light.
    Picture halo = picture_new(64, 64);
    picture_fill(halo, [&](float u, float v, float* c) {
        float a = std::pow(std::sin(v * 3.14159265f), 6.0f) * (0.6f + 0.4f * std::sin(u * 6.2831853f * 6));
        c[0] = a * 0.3f, c[1] = a * 0.8f, c[2] = a;
    });
    f.png("halo.png", halo);
}

void materials(SceneFiles& f)
{
    KrmMaterial wall_a = material_plain(0.2f, 0.2f, 0.22f);
    wall_a.colour_map = "panel_a.jpg";
    wall_a.add_map = "panel_glow.png";
    wall_a.specular_level = 60.0f;
    wall_a.glossiness = 20.0f;
    f.material("wall_a.krm", wall_a);
    KrmMaterial wall_b = wall_a;
    wall_b.colour_map = "panel_b.jpg";
    wall_b.add_map = "";
    f.material("wall_b.krm", wall_b);

    KrmMaterial floor = material_plain(0.3f, 0.3f, 0.3f);
    floor.colour_map = "floor.jpg";
    floor.reflection_map = "korridor_ref.jpg";
    f.material("floor.krm", floor);

    KrmMaterial ceiling = material_plain(0.16f, 0.16f, 0.18f);
    ceiling.colour_map = "panel_b.jpg";
    f.material("ceiling.krm", ceiling);

    KrmMaterial rib = material_plain(0.07f, 0.075f, 0.085f);
    rib.specular_level = 180.0f;
    rib.glossiness = 30.0f;
    f.material("rib.krm", rib);

    KrmMaterial gate = material_plain(0.3f, 0.3f, 0.3f);
    gate.colour_map = "hazard.jpg";
    gate.specular_level = 80.0f;
    gate.glossiness = 25.0f;
    f.material("gate.krm", gate);

    KrmMaterial pipe = material_plain(0.12f, 0.07f, 0.04f);
    pipe.reflection_map = "korridor_ref.jpg";
    pipe.specular_level = 220.0f;
    pipe.glossiness = 40.0f;
    f.material("pipe.krm", pipe);

    f.material("lamp.krm", material_emissive("lamp.png", true));

    // The halo, drawn last in the additive pass: the five metaballs are drawn
    // right after with this material's colour and states.
    KrmMaterial halo = material_plain(0.05f, 0.14f, 0.3f, 0.0f);
    halo.colour_map = "halo.png";
    halo.additive = 1;
    f.material("halo.krm", halo);
}

void module(KroObject& o, int k)
{
    float y0 = Y_FIRST + MODULE * static_cast<float>(k), y1 = y0 + MODULE;
    V3 dy{0, MODULE, 0};
    const std::string wall = (k % 3 == 1) ? "wall_b.krm" : "wall_a.krm";
    // floor
    panel_facing(o, "floor.krm", {-HALF_W, y0, 0}, {2 * HALF_W, 0, 0}, dy, {0, 0, 1}, 4, 3, 1, 1);
    // walls: vertical part and bevel, both sides
    for (int s = -1; s <= 1; s += 2) {
        float x = HALF_W * static_cast<float>(s);
        V3 inward{-static_cast<float>(s), 0, 0};
        panel_facing(o, wall, {x, y0, WALL_H}, dy, {0, 0, -WALL_H}, inward, 4, 3, 1, 1);
        V3 b0{x, y0, WALL_H}, b1{CEIL_HALF * static_cast<float>(s), y0, CEIL_H};
        panel_facing(o, "ceiling.krm", b0, dy, b1 - b0, inward + V3{0, 0, -1}, 4, 1, 1, 0.4f);
    }
    // ceiling with the lamp strip
    panel_facing(o, "ceiling.krm", {-CEIL_HALF, y0, CEIL_H}, {2 * CEIL_HALF, 0, 0}, dy, {0, 0, -1}, 2, 3, 1, 1);
    panel_facing(o, "lamp.krm", {-14, y0 + 30, CEIL_H - 2}, {0, MODULE - 60, 0}, {28, 0, 0}, {0, 0, -1}, 1, 1, 1, 1);
    // rib frame at the module start (a gate with hazard stripes every sixth module)
    bool gate = k % 6 == 0;
    const std::string rib = gate ? "gate.krm" : "rib.krm";
    float t = gate ? 22.0f : 12.0f, d = gate ? 16.0f : 8.0f;
    V3 c0{0, y0, 0};
    for (int s = -1; s <= 1; s += 2) {
        float fs = static_cast<float>(s);
        mesh_obox(o, rib, c0 + V3{fs * (HALF_W - t * 0.5f), 0, WALL_H * 0.5f}, {t * 0.5f, 0, 0}, {0, d, 0},
                  {0, 0, WALL_H * 0.5f}, 1);
        V3 b0{fs * (HALF_W - t * 0.5f), y0, WALL_H}, b1{fs * (CEIL_HALF - t * 0.35f), y0, CEIL_H - t * 0.5f};
        V3 mid = (b0 + b1) * 0.5f, along = (b1 - b0) * 0.5f;
        V3 across = normalised(cross(along, {0, 1, 0})) * (t * 0.5f);
        mesh_obox(o, rib, mid, along + normalised(along) * (t * 0.3f), {0, d, 0}, across, 1);
    }
    mesh_obox(o, rib, c0 + V3{0, 0, CEIL_H - t * 0.5f}, {CEIL_HALF, 0, 0}, {0, d, 0}, {0, 0, t * 0.5f}, 1);
    if (gate)
        mesh_obox(o, rib, c0 + V3{0, 0, 2}, {HALF_W, 0, 0}, {0, d, 0}, {0, 0, 3}, 1);
    // pipes along the upper walls
    for (int s = -1; s <= 1; s += 2) {
        float fs = static_cast<float>(s);
        mesh_tube(o, "pipe.krm", {fs * (HALF_W - 9), y0, 104}, {fs * (HALF_W - 9), y1, 104}, 6, 8, 1, 1, 1);
        mesh_tube(o, "pipe.krm", {fs * (HALF_W - 22), y0, 112}, {fs * (HALF_W - 22), y1, 112}, 4, 6, 1, 1, 1);
    }
}

}  // namespace

bool scene_korridor(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "korridor");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    s.clear_colour[0] = 0.02f, s.clear_colour[1] = 0.025f, s.clear_colour[2] = 0.045f;
    s.ambient[0] = 0.10f, s.ambient[1] = 0.10f, s.ambient[2] = 0.13f;

    for (int part = 0; part * MODULES_PER_OBJECT < MODULES; ++part) {
        KroObject o;
        for (int k = part * MODULES_PER_OBJECT; k < MODULES && k < (part + 1) * MODULES_PER_OBJECT; ++k)
            module(o, k);
        f.object("korridor_" + std::to_string(part) + ".kro", o);
    }
    // The halo ring follows the anchor; the anchor comes last.
    KroObject halo;
    mesh_torus(halo, "halo.krm", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 70.0f, 5.0f, 32, 6, 1, 1);
    std::int32_t halo_id = f.object("halo.kro", halo);
    // The show scales the anchor's whole placement by 120 when it draws the
    // metaballs, so the anchor sits at the blob's centre divided by 120.
    std::int32_t anchor_id = f.object("anchor.kro", bare_object(anchor_at(0) * (1.0f / 120.0f)));

    KrsCamera cam = camera_at({0, 0, 70}, {0, 200, 90}, 62.0f, 1600.0f);
    cam.fog_enable = 1;
    for (int i = 0; i < 3; ++i)
        cam.fog_colour[i] = s.clear_colour[i];
    cam.fog_start = 250.0f;
    cam.fog_end = 1100.0f;
    std::int32_t cam0 = f.camera(cam);
    cam.fov = 55.0f;
    std::int32_t cam1 = f.camera(cam);
    std::int32_t lights[8];
    for (int i = 0; i < 8; ++i)
        lights[i] = f.light(light_at(i, 0));

    s.start_time = 0.0f;
    s.end_time = END_TIME;
    const float step = 0.25f;
    track_pose(s, cam0, 0, END_TIME, step, camera0);
    track_pose(s, cam1, 0, END_TIME, step, camera1);
    auto anchor_pose = [](float t) {
        Quat q = quat_mul(quat_axis({0, 0, 1}, 0.9f * t), quat_axis({0, 1, 0}, 0.3f * std::sin(0.5f * t)));
        return Pose{anchor_at(t) * (1.0f / 120.0f), q};
    };
    track_pose(s, anchor_id, 0, END_TIME, step, anchor_pose);
    track_pose(s, halo_id, 0, END_TIME, step, [&](float t) {
        Pose p{anchor_at(t), {}};
        p.rotation = quat_mul(quat_axis({1, 0, 0}, 1.3f * t), quat_axis({0, 0, 1}, 0.4f * t));
        return p;
    });
    for (int i = 0; i < 8; ++i)
        track_position_steps(s, lights[i], 0, END_TIME, 0.05f, [i](float t) { return light_at(i, t); });
    return f.finish("korridor.krs");
}
