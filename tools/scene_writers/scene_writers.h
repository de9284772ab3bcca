// Writers for the scene engine's files: KRM0 materials, KRO0 mesh objects and
// KRS0 scenes. Plain records in, the files' exact byte layouts out. Made for
// building scenes in code: the tests, the content generator.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// --- KRM0 material -----------------------------------------------------------

struct KrmMaterial {
    float ambient[3] = {0.2f, 0.2f, 0.2f};
    float diffuse[3] = {0.8f, 0.8f, 0.8f};
    float specular[3] = {1.0f, 1.0f, 1.0f};
    float specular_level = 0.0f;
    float glossiness = 10.0f;
    std::int32_t two_sided = 0;
    std::int32_t reserved = 0;
    std::int32_t additive = 0;
    // Texture file names relative to the material file's directory; empty for none.
    std::string colour_map;
    std::string reflection_map;
    std::string add_map;
};

Bytes krm_bytes(const KrmMaterial& material);

// --- KRO0 mesh object -----------------------------------------------------------

struct KroVertex {
    float position[3];
    float normal[3];
    float uv[2];
};

struct KroGroup {
    std::string material;                // KRM0 file name relative to the object file's directory; empty for none
    std::vector<std::uint16_t> indices;  // three per triangle
};

struct KroObject {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
    float scale[3] = {1.0f, 1.0f, 1.0f};
    std::vector<KroVertex> vertices;  // none: the file ends after the vertex count
    std::uint32_t frame_count = 0;
    std::vector<float> frames;    // frame_count × vertices × 3 floats; zeros when shorter
    std::deque<KroGroup> groups;  // a deque: references to groups stay valid as groups are added
};

Bytes kro_bytes(const KroObject& object);

// The group for a material name, appended when the object has none yet.
KroGroup& kro_group(KroObject& object, const std::string& material);
// Adds a vertex and returns its index.
std::uint16_t kro_vertex(KroObject& object, const float position[3], const float normal[3], float u, float v);
// Adds a triangle of existing vertices to the material's group.
void kro_triangle(KroObject& object, const std::string& material, std::uint16_t a, std::uint16_t b, std::uint16_t c);
// Adds a flat quad p0 p1 p2 p3, clockwise as seen from its front (the side
// the device draws with back-face culling). Its normal is (p1 - p0) × (p2 - p0)
// normalised; texture coordinates run (0,0), (u,0), (u,v), (0,v) times the repeats.
void kro_quad(KroObject& object, const std::string& material, const float p0[3], const float p1[3], const float p2[3],
              const float p3[3], float u_repeat = 1.0f, float v_repeat = 1.0f);
// Adds an axis-aligned box from `low` to `high`; faces outward, or inward (a room) when `inside`.
void kro_box(KroObject& object, const std::string& material, const float low[3], const float high[3],
             bool inside = false, float uv_repeat = 1.0f);
// Adds a UV sphere around `centre` with outward faces.
void kro_sphere(KroObject& object, const std::string& material, const float centre[3], float radius, int slices = 16,
                int stacks = 8);

// --- KRS0 scene --------------------------------------------------------------------

struct KrsObject {
    std::int32_t id = 0;
    std::string file;  // KRO0 file name relative to the scene file's directory
};

struct KrsCamera {
    std::int32_t id = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // identity looks along -Y with +Z up
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float fov = 45.0f;
    float near_plane = 1.0f;
    float far_plane = 1000.0f;
    std::int32_t fog_enable = 0;
    float fog_colour[3] = {0.0f, 0.0f, 0.0f};
    float fog_start = 0.0f;
    float fog_end = 1000.0f;
};

struct KrsLight {
    std::int32_t id = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
};

// Properties a track can animate.
enum KrsProperty : std::int32_t {
    KRS_POSITION = 0,           // objects, cameras, lights: three floats
    KRS_ROTATION = 1,           // objects, cameras: quaternion
    KRS_POSITION_ROTATION = 4,  // objects, cameras, lights: three floats then a quaternion
    KRS_FOV = 5,                // cameras: one float
    KRS_FOG_START = 6,          // cameras: one float
    KRS_FOG_END = 7,            // cameras: one float
};

struct KrsKey {
    float time = 0.0f;
    std::vector<float> values;  // written up to the track's value count, zero-padded
};

struct KrsTrack {
    std::int32_t target = 0;
    std::int32_t property = 0;
    // Floats written per key after its time: -1 derives it from the target's
    // kind and the property as the reader does (1, 3, 4, 10 or 0).
    int value_count = -1;
    std::vector<KrsKey> keys;
};

struct KrsScene {
    // Entity count written to the header; -1 writes objects + cameras + lights.
    std::int64_t entity_count = -1;
    float clear_colour[3] = {0.0f, 0.0f, 0.0f};
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    std::vector<KrsObject> objects;
    std::vector<KrsCamera> cameras;
    std::vector<KrsLight> lights;
    float start_time = 0.0f;
    float end_time = 10.0f;
    std::deque<KrsTrack> tracks;  // a deque: references from krs_track stay valid as tracks are added
};

Bytes krs_bytes(const KrsScene& scene);

// Floats per key the reader expects for a target id and property in this
// scene (the last entity with the id wins; objects, then cameras, then lights);
// -1 when no entity has the id.
int krs_value_count(const KrsScene& scene, std::int32_t target, std::int32_t property);
// Appends a track and returns it for adding keys.
KrsTrack& krs_track(KrsScene& scene, std::int32_t target, std::int32_t property);
// Appends a key to a track and returns the track, for chaining.
KrsTrack& krs_key(KrsTrack& track, float time, std::initializer_list<float> values);

// --- files -----------------------------------------------------------------------

// Writes bytes to a file, creating its parent directories. True on success.
bool write_file(const std::string& path, const Bytes& bytes);
inline bool krm_write(const std::string& path, const KrmMaterial& m) { return write_file(path, krm_bytes(m)); }
inline bool kro_write(const std::string& path, const KroObject& o) { return write_file(path, kro_bytes(o)); }
inline bool krs_write(const std::string& path, const KrsScene& s) { return write_file(path, krs_bytes(s)); }
