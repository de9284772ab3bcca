// skjerm_rom: a dark screening room. A large square screen on the far wall
// shows the clip (its colour map "skjerm_tom.jpg" is the clip's texture in the
// show), rows of seats face it, light strips run up the walls and the screen
// throws a cold glow onto the floor. Two cameras: a slow dolly over the seats
// toward the screen and a low side view. Played at the raw show time (113 to
// 132 s), inside the range [0, 200).

#include <cmath>

#include "scenes/scenes_internal.h"

namespace {

constexpr float HALF_X = 420.0f, BACK_Y = -520.0f, FRONT_Y = 420.0f, ROOM_H = 340.0f;
constexpr float SCREEN_HALF = 190.0f, SCREEN_Z0 = 60.0f;

void textures(SceneFiles& f)
{
    Picture white = picture_new(8, 8);
    picture_fill(white, [](float, float, float* c) { c[0] = c[1] = c[2] = 1.0f; });
    f.png("screen_light.png", white);

    Picture wall = picture_new(256, 256);
    picture_fill(wall, [](float u, float v, float* c) {
        // acoustic panels: soft quilted squares
        float qu = std::fmod(u * 4, 1.0f), qv = std::fmod(v * 4, 1.0f);
        float pad = std::sin(qu * 3.14159f) * std::sin(qv * 3.14159f);
        float n = fbm2(u * 32, v * 32, 32, 3, 41);
        float s = (0.35f + 0.45f * std::sqrt(pad)) * (0.85f + 0.15f * n);
        c[0] = s * 0.55f, c[1] = s * 0.22f, c[2] = s * 0.25f;
    });
    f.jpeg("wall.jpg", wall);

    Picture floor = picture_new(256, 256);
    picture_fill(floor, [](float u, float v, float* c) {
        float n = fbm2(u * 16, v * 16, 16, 4, 43);
        float tile = (std::fmod(u * 4, 1.0f) < 0.03f || std::fmod(v * 4, 1.0f) < 0.03f) ? 0.5f : 1.0f;
        float s = (0.25f + 0.2f * n) * tile;
        c[0] = s * 0.8f, c[1] = s * 0.82f, c[2] = s * 0.9f;
    });
    f.jpeg("floor.jpg", floor);

    Picture strip = picture_new(32, 128);
    picture_fill(strip, [](float u, float v, float* c) {
        float a = std::pow(std::sin(u * 3.14159f), 4.0f) * (0.75f + 0.25f * std::sin(v * 6.2831853f * 8));
        c[0] = a * 1.0f, c[1] = a * 0.45f, c[2] = a * 0.2f;
    });
    f.png("strip.png", strip);

    Picture glow = picture_new(128, 128);
    picture_fill(glow, [](float u, float v, float* c) {
        float du = (u - 0.5f) * 2, dv = v;  // bright at v = 0 (the screen's foot), fading into the room
        float a = std::exp(-du * du * 2.5f) * std::exp(-dv * 3.0f) * 0.55f;
        c[0] = a * 0.45f, c[1] = a * 0.6f, c[2] = a;
    });
    f.png("glow.png", glow);

    Picture seat = picture_new(64, 64);
    picture_fill(seat, [](float u, float v, float* c) {
        float n = fbm2(u * 16, v * 16, 16, 3, 47);
        float s = 0.5f + 0.3f * n;
        c[0] = s * 0.7f, c[1] = s * 0.12f, c[2] = s * 0.14f;
    });
    f.jpeg("seat.jpg", seat);

    Picture ref = picture_new(128, 128);
    picture_fill(ref, [](float u, float v, float* c) {
        float s = 0.25f * std::exp(-std::pow((v - 0.45f) * 6, 2.0f)) * (0.5f + 0.5f * std::sin(u * 12.566f));
        c[0] = s * 0.6f, c[1] = s * 0.75f, c[2] = s;
    });
    f.jpeg("sheen.jpg", ref);
}

void materials(SceneFiles& f)
{
    KrmMaterial screen = material_plain(1, 1, 1);
    screen.add_map = "screen_light.png";   // lit to full white whatever the lights do
    screen.colour_map = "skjerm_tom.jpg";  // the clip's texture in the show
    f.material("screen.krm", screen);

    KrmMaterial wall = material_plain(0.22f, 0.2f, 0.2f);
    wall.colour_map = "wall.jpg";
    f.material("wall.krm", wall);

    KrmMaterial floor = material_plain(0.3f, 0.3f, 0.3f);
    floor.colour_map = "floor.jpg";
    floor.reflection_map = "sheen.jpg";
    f.material("floor.krm", floor);

    KrmMaterial frame = material_plain(0.05f, 0.05f, 0.06f);
    frame.specular_level = 200.0f;
    frame.glossiness = 30.0f;
    f.material("frame.krm", frame);

    KrmMaterial seat = material_plain(0.3f, 0.3f, 0.3f);
    seat.colour_map = "seat.jpg";
    seat.specular_level = 40.0f;
    f.material("seat.krm", seat);

    f.material("strip.krm", material_emissive("strip.png", true));
    f.material("glow.krm", material_emissive("glow.png", true));
}

Pose camera0(float t)
{
    // A slow dolly from the back rows toward the screen, period 40 s.
    float u = 0.5f - 0.5f * std::cos(t * 6.2831853f / 40.0f);
    V3 eye{80.0f * std::sin(t * 0.11f), mixf(-460.0f, -40.0f, u), mixf(230.0f, 150.0f, u)};
    V3 target{0, FRONT_Y, SCREEN_Z0 + SCREEN_HALF - 10.0f * std::sin(t * 0.2f)};
    return {eye, camera_look(eye, target, 0.04f * std::sin(t * 0.3f))};
}

Pose camera1(float t)
{
    // Low from the front corner: the screen at an angle, the seats below it.
    float a = 0.35f * std::sin(t * 0.13f);
    V3 eye{-330.0f + 40.0f * std::sin(a), 60.0f + 120.0f * a, 70.0f + 20.0f * std::sin(t * 0.21f)};
    V3 target{60.0f, FRONT_Y - 40.0f, SCREEN_Z0 + SCREEN_HALF * 0.9f};
    return {eye, camera_look(eye, target, -0.06f)};
}

}  // namespace

bool scene_skjerm_rom(const std::string& stage)
{
    SceneFiles f = scene_files(stage, "skjerm_rom");
    textures(f);
    materials(f);
    KrsScene& s = f.scene;
    s.clear_colour[0] = 0.0f, s.clear_colour[1] = 0.0f, s.clear_colour[2] = 0.0f;
    s.ambient[0] = 0.12f, s.ambient[1] = 0.1f, s.ambient[2] = 0.12f;

    KroObject room;
    const float W = 2 * HALF_X, L = FRONT_Y - BACK_Y;
    panel_facing(room, "floor.krm", {-HALF_X, BACK_Y, 0}, {W, 0, 0}, {0, L, 0}, {0, 0, 1}, 12, 12, 4, 4);
    panel_facing(room, "wall.krm", {-HALF_X, BACK_Y, ROOM_H}, {W, 0, 0}, {0, L, 0}, {0, 0, -1}, 8, 8, 3, 3);
    for (int sd = -1; sd <= 1; sd += 2) {
        float x = HALF_X * static_cast<float>(sd);
        panel_facing(room, "wall.krm", {x, BACK_Y, ROOM_H}, {0, L, 0}, {0, 0, -ROOM_H}, {-x, 0, 0}, 12, 6, 4, 1.5f);
        for (int k = 0; k < 5; ++k) {  // light strips up the side walls
            float y = BACK_Y + 120.0f + 180.0f * static_cast<float>(k);
            panel_facing(room, "strip.krm", {x - static_cast<float>(sd) * 2, y, 20}, {0, 16, 0}, {0, 0, ROOM_H - 40},
                         {-x, 0, 0}, 1, 1, 1, 1);
        }
    }
    panel_facing(room, "wall.krm", {-HALF_X, FRONT_Y, ROOM_H}, {W, 0, 0}, {0, 0, -ROOM_H}, {0, -1, 0}, 8, 6, 3, 1.5f);
    panel_facing(room, "wall.krm", {-HALF_X, BACK_Y, ROOM_H}, {W, 0, 0}, {0, 0, -ROOM_H}, {0, 1, 0}, 8, 6, 3, 1.5f);
    f.object("room.kro", room);

    KroObject screen;
    // The clip's texture holds the picture's bottom row first, so v runs up the
    // screen from its bottom-left corner as seen from the room (looking along +Y
    // the screen's right is -X); the winding is turned to face the room.
    V3 p0{SCREEN_HALF, FRONT_Y - 14, SCREEN_Z0};
    V3 du{-2 * SCREEN_HALF, 0, 0}, dv{0, 0, 2 * SCREEN_HALF};
    mesh_surface(
        screen, "screen.krm", 4, 4, [&](float u, float v) { return p0 + du * u + dv * v; }, 1, 1, true);
    mesh_obox(screen, "frame.krm", {0, FRONT_Y - 6, SCREEN_Z0 + SCREEN_HALF}, {SCREEN_HALF + 18, 0, 0}, {0, 7, 0},
              {0, 0, SCREEN_HALF + 18});
    mesh_obox(screen, "frame.krm", {0, FRONT_Y - 60, 15}, {SCREEN_HALF + 60, 0, 0}, {0, 60, 0}, {0, 0, 15});
    panel_facing(screen, "glow.krm", {-260, FRONT_Y - 130, 31}, {520, 0, 0}, {0, -560, 0}, {0, 0, 1}, 1, 1, 1, 1);
    f.object("screen.kro", screen);

    KroObject seats;
    for (int row = 0; row < 6; ++row)
        for (int k = 0; k < 9; ++k) {
            float x = -280.0f + 70.0f * static_cast<float>(k) + (row % 2 ? 18.0f : 0.0f);
            float y = -60.0f - 75.0f * static_cast<float>(row);
            float z0 = 8.0f * static_cast<float>(row);  // raked rows
            if (std::fabs(x) < 40)
                continue;  // aisle
            mesh_obox(seats, "seat.krm", {x, y, z0 + 22}, {28, 0, 0}, {0, 24, 0}, {0, 0, 6});
            mesh_obox(seats, "seat.krm", {x, y - 22, z0 + 48}, {28, 0, 0}, {0, 5, 0}, {0, 0, 28});
            mesh_obox(seats, "frame.krm", {x, y, z0 + 8}, {22, 0, 0}, {0, 18, 0}, {0, 0, 8});
        }
    f.object("seats.kro", seats);
    f.object("anchor.kro", bare_object({0, 0, 0}));

    std::int32_t c0 = f.camera(camera_at({0, -400, 200}, {0, FRONT_Y, 250}, 52.0f, 2400.0f));
    std::int32_t c1 = f.camera(camera_at({-330, 60, 70}, {60, FRONT_Y, 250}, 60.0f, 2400.0f));
    const V3 lights[8] = {{0, FRONT_Y - 200, 300}, {-300, 250, 260}, {300, 250, 260},   {-300, -150, 260},
                          {300, -150, 260},        {0, -350, 300},   {-200, -480, 120}, {200, -480, 120}};
    for (V3 l : lights)
        f.light(l);
    s.start_time = 0.0f;
    s.end_time = 200.0f;
    track_pose(s, c0, 0, 200, 0.5f, camera0);
    track_pose(s, c1, 0, 200, 0.5f, camera1);
    return f.finish("skjerm_rom.krs");
}
