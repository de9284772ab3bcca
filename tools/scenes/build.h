// Building blocks for the show's scenes: vectors, look-at rotations, sampled
// key tracks, parametric meshes and procedural textures written as PNG/JPEG.
// Everything is deterministic: the same code gives the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scene_writers/scene_writers.h"

// --- vectors -------------------------------------------------------------------------

struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return a * s; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a);
V3 normalised(V3 a);
V3 lerp(V3 a, V3 b, float u);

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};
// Rotation whose rows (the local axes in world space, row-vector convention of
// the engine's placement matrix) are `x_axis`, `y_axis`, `z_axis`.
Quat quat_from_axes(V3 x_axis, V3 y_axis, V3 z_axis);
// Camera rotation that looks from `eye` at `target` with world +Z up, tilted
// by `roll` radians about the viewing direction. The engine turns a camera a
// quarter turn so that it looks along the stored -Y axis with +Z up.
Quat camera_look(V3 eye, V3 target, float roll = 0.0f);
// Rotation of `angle` radians about a unit axis.
Quat quat_axis(V3 axis, float angle);
Quat quat_mul(Quat a, Quat b);  // rotation a, then b

// --- tracks ---------------------------------------------------------------------------

struct Pose {
    V3 position;
    Quat rotation;
};
// Position-and-rotation track sampled from `pose` every `step` seconds over [t0, t1].
void track_pose(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                const std::function<Pose(float)>& pose);
// Position track (lights) sampled the same way.
void track_position(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                    const std::function<V3(float)>& position);
// Position track that jumps: keys only where the value changes, as a pair
// (old value at the previous sample, new value at this one).
void track_position_steps(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                          const std::function<V3(float)>& position);

// --- meshes ---------------------------------------------------------------------------

// A parametric surface P(u, v), u and v in [0, 1], as an (nu + 1) × (nv + 1)
// vertex grid. The front face (the side drawn with culling) is the side of
// dP/du × dP/dv, or the other side when `flip`. Normals are the normalised sums
// of the face normals around each vertex (seams are not welded). Texture
// coordinates are (u × u_repeat, v × v_repeat).
void mesh_surface(KroObject& object, const std::string& material, int nu, int nv,
                  const std::function<V3(float, float)>& p, float u_repeat, float v_repeat, bool flip = false);
// Flat quad as kro_quad, tessellated n × m so that vertex lighting shows the lights.
void mesh_panel(KroObject& object, const std::string& material, V3 p0, V3 p1, V3 p3, int n, int m, float u_repeat,
                float v_repeat);
// Box from low to high with outward faces, each face tessellated n × n.
void mesh_box(KroObject& object, const std::string& material, V3 low, V3 high, int n = 1, float uv = 1.0f);
// Oriented box: centre, three half-axis vectors.
void mesh_obox(KroObject& object, const std::string& material, V3 centre, V3 ax, V3 ay, V3 az, float uv = 1.0f);
// Torus around `centre` in the plane spanned by unit vectors e1, e2.
void mesh_torus(KroObject& object, const std::string& material, V3 centre, V3 e1, V3 e2, float major, float minor,
                int nu, int nv, float u_repeat = 1.0f, float v_repeat = 1.0f);
// Sphere with radius modulated by `bump` (direction → factor, 1 for a plain sphere).
void mesh_blob(KroObject& object, const std::string& material, V3 centre, float radius, int nu, int nv,
               const std::function<float(V3)>& bump, float u_repeat = 1.0f, float v_repeat = 1.0f);
// A single triangle with its face normal; front side by (b - a) × (c - a).
void mesh_triangle(KroObject& object, const std::string& material, V3 a, V3 b, V3 c);

// Bare placement: no vertices, only a position.
KroObject bare_object(V3 position);

// --- textures -------------------------------------------------------------------------

// RGB image with float components 0..1, rows top to bottom.
struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgb;
    float* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
    const float* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
};
Picture picture_new(int w, int h);
// Calls f(u, v, rgb) for every pixel, u and v in [0, 1).
void picture_fill(Picture& p, const std::function<void(float, float, float*)>& f);
bool picture_write_png(const std::string& path, const Picture& p);
bool picture_write_jpeg(const std::string& path, const Picture& p, int quality = 92);

// Tileable value noise (period in lattice cells) and fractal sums of it, about 0..1.
float noise2(float x, float y, int period, std::uint32_t seed);
float fbm2(float x, float y, int period, int octaves, std::uint32_t seed);
// Plain 3D value noise, about 0..1.
float noise3(V3 p, std::uint32_t seed);
float fbm3(V3 p, int octaves, std::uint32_t seed);
float smoothstep(float e0, float e1, float x);
float clamp_unit(float x);
float mixf(float a, float b, float u);
std::uint32_t hash32(std::uint32_t x);

// --- materials ------------------------------------------------------------------------

// Diffuse colour, ambient colour the same times `ambient`, no maps, no highlights.
KrmMaterial material_plain(float r, float g, float b, float ambient = 1.0f);

// One scene's files under its own directory: objects, materials and pictures
// are written as they are added; entity ids are handed out in order.
struct SceneFiles {
    std::string dir;  // the scene's directory, ending in "/"
    KrsScene scene;
    bool ok = true;
    std::int32_t next_id = 1;

    std::int32_t object(const std::string& file, const KroObject& object);
    std::int32_t camera(const KrsCamera& camera);
    std::int32_t light(V3 position);
    void material(const std::string& file, const KrmMaterial& material);
    void png(const std::string& file, const Picture& picture);
    void jpeg(const std::string& file, const Picture& picture, int quality = 90);
    bool finish(const std::string& scene_file);
};
SceneFiles scene_files(const std::string& stage, const std::string& name);
// A camera record with the scenes' common settings.
KrsCamera camera_at(V3 eye, V3 target, float fov, float far_plane);
