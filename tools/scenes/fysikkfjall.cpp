// fysikkfjall: the last scene. A valley between snowy mountains at dusk, a
// still lake in its floor and a mirror sphere floating over the water, its
// reflection map "refmap.jpg" (from the show's pictures). The camera glides low
// over the lake toward the sphere. The show plays scene times 2.2 to about
// 6.2 s while it darkens to black (range [0, 10)).

#include <cmath>

#include "scenes/scenes_internal.h"

namespace {

constexpr float END_TIME = 10.0f;
constexpr float SIZE = 4000.0f;  // terrain spans [-SIZE/2, SIZE/2] in x and y
constexpr int GRID = 96;
constexpr float WATER_Z = 0.0f;
const V3 SPHERE{0.0f, 100.0f, 130.0f};
constexpr float SKY_R = 3400.0f;  // the sky dome encloses the whole terrain

float height(float x, float y)
{
    float u = x / SIZE + 0.5f, v = y / SIZE + 0.5f;
    float ridge = 1.0f - std::fabs(fbm2(u * 4, v * 4, 4, 5, 201) - 0.5f) * 2.0f;
    float base = fbm2(u * 3, v * 3, 3, 4, 203);
    float h = 900.0f * std::pow(ridge, 2.2f) * (0.4f + 0.8f * base) - 120.0f;
    // the valley: low along the camera's line x ≈ 0, rising toward the sides
    float valley = smoothstep(250.0f, 1300.0f, std::fabs(x + 150.0f * std::sin(y * 0.001f)));
    float far = smoothstep(900.0f, 1900.0f, y);  // mountains closing the valley far ahead
    h = h * (0.15f + 0.85f * std::max(valley, far)) + 260.0f * std::max(valley, far) - 60.0f;
    return h;
}

void colour_at(float h, float slope, float n, float* c)
{
    // Height bands: sandy shore, bright meadow, dark forest, warm rock, snow
    // caps; steep slopes show rock, the noise breaks up the band edges.
    const float sand[3] = {0.78f, 0.66f, 0.42f}, meadow[3] = {0.3f, 0.52f, 0.17f}, forest[3] = {0.1f, 0.34f, 0.14f},
                rock[3] = {0.46f, 0.39f, 0.36f}, snow[3] = {1.0f, 0.98f, 1.0f};
    float j = 60.0f * (n - 0.5f);
    float forest_w = smoothstep(90.0f, 170.0f, h + j);
    float rock_w = clamp_unit(smoothstep(260.0f, 360.0f, h + j) + smoothstep(0.6f, 0.9f, slope + 0.2f * (n - 0.5f)));
    float snow_w = smoothstep(430.0f, 500.0f, h + 1.5f * j) * (1.0f - 0.8f * smoothstep(0.8f, 1.1f, slope));
    float sand_w = 1.0f - smoothstep(WATER_Z + 5.0f, WATER_Z + 30.0f, h);
    for (int k = 0; k < 3; ++k) {
        float v = mixf(meadow[k], forest[k], forest_w);
        v = mixf(v, rock[k], rock_w);
        v = mixf(v, snow[k], snow_w);
        v = mixf(v, sand[k], sand_w);
        c[k] = clamp_unit(v * (0.85f + 0.3f * n));
    }
}

// Dusk sky on the inside of the dome: v 0 (the picture's top row) a little
// below the horizon, v 1 the zenith, u once around. A warm glow and a low sun ahead of the camera (+y),
// violet and deep blue higher up, a few streaks of cloud.
void sky_colour(float u, float v, float* c)
{
    float e = clamp_unit((v - 0.09f) / 0.91f);  // 0 at the horizon
    const float horizon[3] = {1.0f, 0.62f, 0.36f}, low[3] = {0.85f, 0.36f, 0.42f}, mid[3] = {0.42f, 0.2f, 0.48f},
                top[3] = {0.08f, 0.07f, 0.26f};
    float a = 6.2831853f * u;
    float ahead = 0.5f + 0.5f * std::sin(a);  // 1 toward +y
    for (int k = 0; k < 3; ++k) {
        float x = e < 0.12f  ? mixf(horizon[k], low[k], e / 0.12f)
                  : e < 0.4f ? mixf(low[k], mid[k], (e - 0.12f) / 0.28f)
                             : mixf(mid[k], top[k], (e - 0.4f) / 0.6f);
        c[k] = x;
    }
    // the glow of the set sun, strongest ahead and low
    float glow = std::pow(ahead, 6.0f) * std::exp(-e * 5.0f);
    c[0] += 0.5f * glow, c[1] += 0.32f * glow, c[2] += 0.1f * glow;
    // the sun, a little left of straight ahead and low over the peaks
    float du = (u - 0.265f) * 6.2831853f, dv = (e - 0.2f) * 1.5707963f;
    float d = std::sqrt(du * du + dv * dv);
    float sun = smoothstep(0.05f, 0.035f, d) + 0.5f * std::exp(-d * d * 90.0f);
    c[0] += sun, c[1] += 0.85f * sun, c[2] += 0.55f * sun;
    // long thin clouds, lit from below near the horizon
    float cl = clamp_unit((fbm2(u * 16, v * 3, 16, 4, 219) - 0.52f) * 4.0f) * smoothstep(0.04f, 0.15f, e) *
               (1.0f - smoothstep(0.35f, 0.6f, e));
    const float cloud[3] = {1.0f, 0.55f, 0.5f};
    for (int k = 0; k < 3; ++k)
        c[k] = clamp_unit(mixf(c[k], cloud[k] * (0.6f + 0.6f * glow), 0.55f * cl));
    for (int k = 0; k < 3; ++k)
        c[k] = clamp_unit(c[k]);
}

void textures(SceneFiles& f)
{
    Picture map = picture_new(512, 512);
    picture_fill(map, [](float u, float v, float* c) {
        float x = (u - 0.5f) * SIZE, y = (0.5f - v) * SIZE;
        const float e = SIZE / 512.0f;
        float h = height(x, y);
        float dx = (height(x + e, y) - height(x - e, y)) / (2 * e),
              dy = (height(x, y + e) - height(x, y - e)) / (2 * e);
        float slope = std::sqrt(dx * dx + dy * dy);
        colour_at(h, slope, fbm2(u * 64, v * 64, 64, 3, 207), c);
    });
    f.jpeg("terrain.jpg", map, 88);

    Picture sky = picture_new(512, 256);
    picture_fill(sky, [](float u, float v, float* c) { sky_colour(u, v, c); });
    f.jpeg("sky.jpg", sky, 92);

    Picture water = picture_new(128, 128);
    picture_fill(water, [](float u, float v, float* c) {
        float n = fbm2(u * 8, v * 32, 8, 3, 211);
        c[0] = 0.08f + 0.05f * n, c[1] = 0.12f + 0.06f * n, c[2] = 0.2f + 0.08f * n;
    });
    f.jpeg("water.jpg", water);

    // What the lake mirrors: a dim violet dusk with a warm band low down.
    Picture dusk = picture_new(128, 128);
    picture_fill(dusk, [](float u, float v, float* c) {
        float band = std::exp(-std::pow((v - 0.55f) * 5.0f, 2.0f)) * (0.8f + 0.2f * std::sin(u * 12.566f));
        c[0] = 0.12f + 0.25f * band, c[1] = 0.08f + 0.12f * band, c[2] = 0.16f + 0.05f * band;
    });
    f.jpeg("dusk.jpg", dusk);
}

void materials(SceneFiles& f)
{
    KrmMaterial terrain = material_plain(0.95f, 0.92f, 0.9f);
    terrain.colour_map = "terrain.jpg";
    f.material("terrain.krm", terrain);

    KrmMaterial water = material_plain(0.2f, 0.22f, 0.3f);
    water.colour_map = "water.jpg";
    water.reflection_map = "dusk.jpg";
    water.specular_level = 120.0f;
    water.glossiness = 60.0f;
    f.material("water.krm", water);

    KrmMaterial mirror = material_plain(0.08f, 0.08f, 0.1f);
    mirror.reflection_map = "refmap.jpg";  // the show's picture "fysikkfjall/refmap.jpg"
    mirror.specular_level = 400.0f;
    mirror.glossiness = 60.0f;
    f.material("mirror.krm", mirror);

    // The sky dome is not lit: only its add map shows.
    f.material("sky.krm", material_emissive("sky.jpg", false));

    KrmMaterial halo = material_plain(0.5f, 0.3f, 0.15f, 0.0f);
    halo.additive = 1;
    f.material("halo.krm", halo);
}

Pose camera0(float t)
{
    float y = -1000.0f + 110.0f * t;
    V3 eye{-120.0f * std::sin(0.25f * t), y, 60.0f + 12.0f * t};
    V3 target = SPHERE + V3{0, 0, 30.0f - 4.0f * t};
    return {eye, camera_look(eye, target, 0.06f * std::sin(0.4f * t))};
}

}  // namespace

bool scene_fysikkfjall(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "fysikkfjall");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    // Dusk: the sky dome around everything; the camera's fog fades the far
    // peaks toward the warm haze of the horizon.
    s.clear_colour[0] = 0.85f, s.clear_colour[1] = 0.45f, s.clear_colour[2] = 0.42f;
    s.ambient[0] = 0.5f, s.ambient[1] = 0.44f, s.ambient[2] = 0.5f;
    s.start_time = 0.0f;
    s.end_time = END_TIME;

    KroObject terrain;
    mesh_surface(
        terrain, "terrain.krm", GRID, GRID,
        [](float u, float v) {
            float x = (u - 0.5f) * SIZE, y = (0.5f - v) * SIZE;
            return V3{x, y, height(x, y)};
        },
        1, 1, true);
    f.object("terrain.kro", terrain);

    KroObject sky;
    mesh_surface(
        sky, "sky.krm", 48, 16,
        [](float u, float v) {
            float a = 6.2831853f * u,
                  b = 1.7278760f * v - 0.1570796f;  // from 9 degrees below the horizon to the zenith
            return V3{SKY_R * std::cos(b) * std::cos(a), SKY_R * std::cos(b) * std::sin(a),
                      SKY_R * std::sin(b) - 150.0f};
        },
        1, 1, true);  // faces inward
    f.object("sky.kro", sky);

    KroObject water;
    panel_facing(water, "water.krm", {-SIZE / 2, -SIZE / 2, WATER_Z}, {SIZE, 0, 0}, {0, SIZE, 0}, {0, 0, 1}, 24, 24, 6,
                 6);
    f.object("water.kro", water);

    KroObject sphere;
    mesh_blob(sphere, "mirror.krm", {0, 0, 0}, 85.0f, 40, 24, [](V3) { return 1.0f; });
    mesh_torus(sphere, "halo.krm", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 110.0f, 2.0f, 64, 6);
    std::int32_t sphere_id = f.object("sphere.kro", sphere);
    f.object("anchor.kro", bare_object({0, 0, 0}));

    KrsCamera cam = camera_at({0, -1500, 70}, SPHERE, 58.0f, 6000.0f);
    cam.fog_enable = 1;
    for (int i = 0; i < 3; ++i)
        cam.fog_colour[i] = s.clear_colour[i];
    cam.fog_colour[0] = 0.8f, cam.fog_colour[1] = 0.5f, cam.fog_colour[2] = 0.5f;  // the haze of the horizon
    cam.fog_start = 1200.0f;
    cam.fog_end = 9000.0f;
    std::int32_t c0 = f.camera(cam);
    f.camera(camera_at({600, 200, 300}, SPHERE, 58.0f, 6000.0f));
    // Lights high over the valley, and one near the sphere for its highlight.
    const V3 lights[8] = {{-500, -900, 500}, {500, -600, 550},  {-600, 100, 600}, {600, 400, 650},
                          {0, 1300, 800},    {-900, 1000, 700}, {900, 1100, 750}, {-160, -80, 260}};
    for (V3 l : lights)
        f.light(l);
    track_pose(s, c0, 0, END_TIME, 0.1f, camera0);
    track_pose(s, sphere_id, 0, END_TIME, 0.1f, [](float t) {
        return Pose{SPHERE + V3{0, 0, 12.0f * std::sin(1.1f * t)},
                    quat_mul(quat_axis({0, 0, 1}, 0.5f * t), quat_axis({1, 0, 0}, 0.35f))};
    });
    return f.finish("fysikkfjall.krs");
}
