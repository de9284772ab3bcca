// inni_abstrakt: inside an abstract machine. The camera flies along a dark
// ribbed tube through a procession of turning rings (solid rings with glowing
// additive bands), past drifting mirror shards and beams of light. Scene time
// runs 0 to about 15 s (range [0, 16)).

#include <cmath>

#include "scenes/scenes_internal.h"

namespace {

constexpr float END_TIME = 16.0f;
constexpr float SPEED = 70.0f;
constexpr float TUBE_R = 330.0f;
constexpr int RINGS = 12;
constexpr float RING_GAP = 110.0f;

// The path strays at most about 72 units from the tube's axis, well inside the narrowest ring
// opening of 154. At 70 units per second the camera passes a ring about every 1.6 s.
V3 path(float t) { return {60.0f * std::sin(0.45f * t), -150.0f + SPEED * t, 40.0f * std::sin(0.7f * t + 0.5f)}; }

void textures(SceneFiles& f)
{
    Picture tube = picture_new(256, 256);
    picture_fill(tube, [](float u, float v, float* c) {
        // The noise period equals the lattice cells per picture, and ribs and lines come in whole
        // numbers, so the picture tiles without seams along the tube.
        float n = fbm2(u * 8, v * 8, 8, 5, 61);
        float rib = std::pow(0.5f + 0.5f * std::cos(v * 6.2831853f * 8), 6.0f);
        float lines = std::fmod(u * 16, 1.0f) < 0.04f ? 0.6f : 1.0f;
        float s = (0.25f + 0.5f * n) * (0.6f + 0.4f * rib) * lines;
        c[0] = s * 0.55f, c[1] = s * 0.35f, c[2] = s * 0.9f;
    });
    f.jpeg("tube.jpg", tube);

    Picture band = picture_new(128, 32);
    picture_fill(band, [](float u, float v, float* c) {
        float a = std::pow(std::sin(v * 3.14159f), 3.0f);
        float dash = std::fmod(u * 24, 1.0f) < 0.6f ? 1.0f : 0.15f;
        c[0] = a * dash * 1.0f, c[1] = a * dash * 0.35f, c[2] = a * dash * 0.85f;
    });
    f.png("band.png", band);

    Picture metal = picture_new(128, 128);
    picture_fill(metal, [](float u, float v, float* c) {
        float n = fbm2(u * 8, v * 8, 8, 4, 67);
        float s = 0.55f + 0.35f * n;
        c[0] = s * 0.9f, c[1] = s * 0.85f, c[2] = s * 0.8f;
    });
    f.jpeg("metal.jpg", metal);

    Picture env = picture_new(128, 128);
    picture_fill(env, [](float u, float v, float* c) {
        float s = 0.5f + 0.5f * std::sin(u * 18.85f + std::sin(v * 12.57f) * 2);
        // Clamping before squaring matters: at v = 0 the bracket is -0.25, which would square to a
        // false glow at the edge.
        float hot = std::pow(clamp_unit(1 - std::fabs(v - 0.5f) * 2.5f), 2.0f);
        c[0] = 0.1f * s + 0.35f * hot, c[1] = 0.05f * s + 0.15f * hot, c[2] = 0.2f * s + 0.3f * hot;
    });
    f.jpeg("env.jpg", env);

    Picture beam = picture_new(32, 64);
    picture_fill(beam, [](float u, float, float* c) {
        float a = std::pow(std::sin(u * 3.14159f), 8.0f) * 0.7f;
        c[0] = a * 0.3f, c[1] = a * 0.8f, c[2] = a;
    });
    f.png("beam.png", beam);
}

// Maps are named by the file names that textures() writes, and the meshes name these .krm files in
// turn, so a rename has to be made at every use.
void materials(SceneFiles& f)
{
    KrmMaterial tube = material_plain(0.25f, 0.25f, 0.28f);
    tube.colour_map = "tube.jpg";
    f.material("tube.krm", tube);

    KrmMaterial ring = material_plain(0.07f, 0.07f, 0.08f);
    ring.colour_map = "metal.jpg";
    ring.reflection_map = "env.jpg";
    // Small, tight highlights: the lights sit close to the rings, and a
    // strong specular level blows the metal out to white.
    ring.specular_level = 1.2f;
    ring.glossiness = 30.0f;
    f.material("ring.krm", ring);

    // The glowing bands: mostly their own dashes (add map); the lit part is
    // kept small so that bands near a light do not burn out.
    KrmMaterial band = material_plain(0.06f, 0.025f, 0.07f, 0.0f);
    band.add_map = "band.png";
    band.additive = 1;
    f.material("band.krm", band);

    KrmMaterial shard = material_plain(0.05f, 0.05f, 0.08f);
    shard.reflection_map = "env.jpg";
    // The shards turn as they drift, so either side may face the camera; with culling they would
    // vanish half the time.
    shard.two_sided = 1;
    shard.specular_level = 2.5f;
    shard.glossiness = 20.0f;
    f.material("shard.krm", shard);

    f.material("beam.krm", material_emissive("beam.png", true));
}

}  // namespace

// Objects and cameras must be added before their tracks, which need the ids handed out here.
// finish comes last because tracks go into the scene until then.
bool scene_inni_abstrakt(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "inni_abstrakt");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    s.clear_colour[0] = 0.01f, s.clear_colour[1] = 0.0f, s.clear_colour[2] = 0.03f;
    s.ambient[0] = 0.16f, s.ambient[1] = 0.12f, s.ambient[2] = 0.2f;
    s.start_time = 0.0f;
    s.end_time = END_TIME;

    // The tube, seen from inside.
    KroObject tube;
    const float y0 = -400.0f, y1 = 1800.0f;
    // The 40 lengthwise steps hit each of the 20 ripples exactly at crest and trough, radius about
    // 350 and 310. With 20 steps every sample would be a crest and the ripples would disappear.
    mesh_surface(
        tube, "tube.krm", 32, 40,
        [&](float u, float v) {
            float a = 6.2831853f * u;
            float r = TUBE_R * (1.0f + 0.06f * std::cos(v * 6.2831853f * 20));
            return V3{r * std::cos(a), mixf(y0, y1, v), r * std::sin(a)};
        },
        4, 10, false);  // dP/du × dP/dv points inward
    // Light beams running along the tube.
    for (int k = 0; k < 6; ++k) {
        float a = 6.2831853f * static_cast<float>(k) / 6 + 0.3f;
        // c has no y part, so its negative points straight at the axis and serves as the facing
        // direction. At radius 300 the beams clear the wall's narrowest 310.
        V3 c{(TUBE_R - 30) * std::cos(a), 0, (TUBE_R - 30) * std::sin(a)};
        V3 side = V3{-std::sin(a), 0, std::cos(a)} * 10.0f;
        panel_facing(tube, "beam.krm", c - side + V3{0, y0, 0}, side * 2, {0, y1 - y0, 0}, c * -1.0f, 1, 1, 1, 1);
    }
    f.object("tube.kro", tube);

    // Rings: each an object turning about the path's axis.
    std::vector<std::int32_t> ring_ids;
    for (int i = 0; i < RINGS; ++i) {
        KroObject ring;
        float major = 170.0f + 40.0f * static_cast<float>(i % 3);
        // a segmented ring: four arcs of a flattened torus with gaps
        for (int seg = 0; seg < 4; ++seg) {
            // Trimming 0.12 radians from both ends of each quarter leaves gaps of 0.24 between the
            // arcs.
            float a0 = seg * 1.5707963f + 0.12f, a1 = (seg + 1) * 1.5707963f - 0.12f;
            // Here dP/du × dP/dv points into the metal, so the surface is flipped to show its
            // outside.
            mesh_surface(
                ring, "ring.krm", 12, 8,
                [&](float u, float v) {
                    float a = mixf(a0, a1, u), b = 6.2831853f * v;
                    float rr = major + 14.0f * std::cos(b);
                    return V3{rr * std::cos(a), 26.0f * std::sin(b), rr * std::sin(a)};
                },
                2, 1, true);
            // The band sits 2 units inside the metal's innermost radius, major - 14, so the two
            // don't intersect. Unflipped, it faces the axis, where the camera flies.
            mesh_surface(
                ring, "band.krm", 12, 1,
                [&](float u, float v) {
                    float a = mixf(a0, a1, u);
                    float rr = major - 16.0f;
                    return V3{rr * std::cos(a), mixf(-18.0f, 18.0f, v), rr * std::sin(a)};
                },
                2, 1, false);
        }
        ring.position[1] = static_cast<float>(i) * RING_GAP;
        ring_ids.push_back(f.object("ring_" + std::to_string(i) + ".kro", ring));
    }

    // Shards: thin two-sided mirror triangles drifting between the rings.
    KroObject shards;
    for (int k = 0; k < 70; ++k) {
        // One hash supplies every random value, so the layout is the same on each run. Bits 0-9
        // give the angle, 10-17 the radius (90 to 290) and 18-27 the y position (-200 to 1400);
        // the size reuses bits 4-8 and so depends on the angle.
        std::uint32_t h = hash32(static_cast<std::uint32_t>(k) * 7919U + 5);
        float a = static_cast<float>(h & 1023) / 1023.0f * 6.2831853f;
        float r = 90.0f + static_cast<float>((h >> 10) & 255) / 255.0f * 200.0f;
        float y = -200.0f + static_cast<float>((h >> 18) & 1023) / 1023.0f * 1600.0f;
        V3 c{r * std::cos(a), y, r * std::sin(a)};
        float sz = 12.0f + static_cast<float>((h >> 4) & 31);
        V3 e1 = normalised(V3{std::sin(a * 3), std::cos(a * 5), std::sin(a * 7)}) * sz;
        V3 e2 = normalised(cross(e1, V3{0.3f, 1, 0.2f})) * (sz * 0.6f);
        // One tip at +e1 and two at -e1/2 put the triangle's centroid exactly at c.
        mesh_triangle(shards, "shard.krm", c + e1, c - e1 * 0.5f + e2, c - e1 * 0.5f - e2);
    }
    std::int32_t shards_id = f.object("shards.kro", shards);
    f.object("anchor.kro", bare_object({0, 0, 0}));

    KrsCamera cam = camera_at(path(0), path(1), 70.0f, 2500.0f);
    cam.fog_enable = 1;
    // Fog in the background colour lets the distant tube fade out; at the start its open end is
    // 1950 units away, beyond fog_end.
    for (int i = 0; i < 3; ++i)
        cam.fog_colour[i] = s.clear_colour[i];
    cam.fog_start = 300.0f;
    cam.fog_end = 1500.0f;
    std::int32_t c0 = f.camera(cam);
    std::int32_t c1 = f.camera(camera_at({0, -300, 0}, {0, 600, 0}, 60.0f, 2500.0f));
    for (int k = 0; k < 8; ++k) {
        float a = static_cast<float>(k) * 2.4f;
        f.light({50.0f * std::cos(a), -100.0f + 180.0f * static_cast<float>(k), 50.0f * std::sin(a)});
    }
    track_pose(s, c0, 0, END_TIME, 0.1f, [](float t) {
        V3 eye = path(t);
        // Looking 1.5 s ahead keeps the target 105 units further along y, so the view never nears
        // the vertical, where world up gives no roll reference.
        V3 ahead = path(t + 1.5f) + V3{0, 0, -20};
        return Pose{eye, camera_look(eye, ahead, 0.35f * std::sin(0.4f * t) + 0.08f * t)};
    });
    track_pose(s, c1, 0, END_TIME, 0.5f, [](float t) {
        V3 eye{0, -300.0f + 40.0f * t, 0};
        return Pose{eye, camera_look(eye, {0, 600, 0}, 0.2f * t)};
    });
    for (int i = 0; i < RINGS; ++i) {
        // Neighbours turn opposite ways. Radii repeat every 3 rings and speeds every 4, so no two
        // of the 12 share both.
        float dir = (i % 2) ? 1.0f : -1.0f, speed = 0.35f + 0.1f * static_cast<float>(i % 4);
        float y = static_cast<float>(i) * RING_GAP;
        track_pose(s, ring_ids[i], 0, END_TIME, 0.25f, [=](float t) {
            // Spin comes first, so the ring turns in its own plane while that plane rocks about
            // the fixed x axis. In the other order the tilt would be carried round with the spin.
            Quat spin = quat_axis({0, 1, 0}, dir * speed * t + static_cast<float>(i));
            Quat tilt = quat_axis({1, 0, 0}, 0.25f * std::sin(0.5f * t + static_cast<float>(i)));
            return Pose{{0, y, 0}, quat_mul(spin, tilt)};
        });
    }
    // The shards' positions are baked into the mesh around the origin, so this one rotation
    // carries the whole swarm around the tube's axis.
    track_pose(s, shards_id, 0, END_TIME, 0.25f, [](float t) {
        return Pose{{0, 0, 0}, quat_axis({0, 1, 0}, 0.12f * t)};
    });
    return f.finish("inni_abstrakt.krs");
}
