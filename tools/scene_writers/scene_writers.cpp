/*
 * Turns materials, objects and scenes held in memory into the bytes of their files, and writes
 * bytes to disk. The kro_ helpers build up vertices and index groups, and krs_track and krs_key
 * add animation; the _bytes functions then append the fields in file order through the small put_
 * functions. Record counts precede their records, and missing frame or key values are filled with
 * zeros so that the data matches the counts. Key lengths depend on the target entity, so a scene's
 * entities must be complete before krs_bytes runs.
 */
#include "scene_writers/scene_writers.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

void put_bytes(Bytes& out, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Little-endian, as the files are; the machines this runs on are little-endian too.
void put_u32(Bytes& out, std::uint32_t v)
{
    // Lowest byte first: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_i32(Bytes& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
void put_f32(Bytes& out, float f)
{
    std::uint32_t bits;
    // Copies the bit pattern, since reading a float through an integer pointer is undefined in
    // C++. 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}
void put_floats(Bytes& out, const float* f, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        put_f32(out, f[i]);
}
// The terminating zero is written too and marks the end, as no length is stored. An empty string
// is one zero byte.
void put_string(Bytes& out, const std::string& s) { put_bytes(out, s.c_str(), s.size() + 1); }
// Four characters, without the terminator.
void put_magic(Bytes& out, const char* magic) { put_bytes(out, magic, 4); }

// A zero vector is left as it is, which avoids a division by zero.
void normalise(float* v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

}  // namespace

Bytes krm_bytes(const KrmMaterial& m)
{
    Bytes out;
    put_magic(out, "KRM0");
    put_floats(out, m.ambient, 3);
    put_floats(out, m.diffuse, 3);
    put_floats(out, m.specular, 3);
    put_f32(out, m.specular_level);
    put_f32(out, m.glossiness);
    put_i32(out, m.two_sided);
    put_i32(out, m.reserved);
    put_i32(out, m.additive);
    put_string(out, m.colour_map);
    put_string(out, m.reflection_map);
    put_string(out, m.add_map);
    return out;
}

Bytes kro_bytes(const KroObject& o)
{
    Bytes out;
    put_magic(out, "KRO0");
    put_floats(out, o.position, 3);
    put_floats(out, o.rotation, 4);
    put_floats(out, o.scale, 3);
    put_u32(out, static_cast<std::uint32_t>(o.vertices.size()));
    // An object without vertices ends here: neither the frame count nor any groups follow, even if
    // groups were filled in.
    if (o.vertices.empty())
        return out;
    for (const KroVertex& v : o.vertices) {
        put_floats(out, v.position, 3);
        put_floats(out, v.normal, 3);
        put_floats(out, v.uv, 2);
    }
    put_u32(out, o.frame_count);
    // Three floats per vertex and frame, so 2 frames of 24 vertices take 144. The cast comes first
    // so that the product is not computed in 32 bits.
    std::size_t frame_floats = static_cast<std::size_t>(o.frame_count) * o.vertices.size() * 3;
    for (std::size_t i = 0; i < frame_floats; ++i)
        put_f32(out, i < o.frames.size() ? o.frames[i] : 0.0f);
    put_u32(out, static_cast<std::uint32_t>(o.groups.size()));
    for (const KroGroup& g : o.groups) {
        put_string(out, g.material);
        put_u32(out, static_cast<std::uint32_t>(g.indices.size() / 3));
        // Dividing and multiplying by 3 drops an incomplete last triangle, in step with the count
        // above: 7 indices give 2 triangles and 6 written indices.
        for (std::size_t i = 0; i < g.indices.size() / 3 * 3; ++i) {
            out.push_back(static_cast<std::uint8_t>(g.indices[i]));
            out.push_back(static_cast<std::uint8_t>(g.indices[i] >> 8));
        }
    }
    return out;
}

// Finds the group of a material or adds it, so triangles added through it share one group per
// material name. The reference holds only until another group is added, which may move the vector.
KroGroup& kro_group(KroObject& object, const std::string& material)
{
    for (KroGroup& g : object.groups)
        if (g.material == material)
            return g;
    object.groups.push_back(KroGroup{material, {}});
    return object.groups.back();
}

std::uint16_t kro_vertex(KroObject& object, const float position[3], const float normal[3], float u, float v)
{
    KroVertex vertex{{position[0], position[1], position[2]}, {normal[0], normal[1], normal[2]}, {u, v}};
    object.vertices.push_back(vertex);
    // Indices have 16 bits, which covers 65536 vertices; the next one would get index 0 again.
    return static_cast<std::uint16_t>(object.vertices.size() - 1);
}

void kro_triangle(KroObject& object, const std::string& material, std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    KroGroup& g = kro_group(object, material);
    g.indices.insert(g.indices.end(), {a, b, c});
}

void kro_quad(KroObject& object, const std::string& material, const float p0[3], const float p1[3], const float p2[3],
              const float p3[3], float u_repeat, float v_repeat)
{
    // The normal is the cross product of p1 - p0 and p2 - p0, so the corner order decides which
    // way the quad faces: (0,0,0), (0,1,0), (1,1,0) gives (0,0,-1). p3 does not enter into it and
    // should lie in the same plane.
    float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    normalise(n);
    // Each quad gets four vertices of its own, so neighbouring faces keep separate normals and
    // texture coordinates.
    std::uint16_t a = kro_vertex(object, p0, n, 0.0f, 0.0f);
    std::uint16_t b = kro_vertex(object, p1, n, u_repeat, 0.0f);
    std::uint16_t c = kro_vertex(object, p2, n, u_repeat, v_repeat);
    std::uint16_t d = kro_vertex(object, p3, n, 0.0f, v_repeat);
    // Both triangles share the diagonal from p0 to p2 and turn the same way.
    kro_triangle(object, material, a, b, c);
    kro_triangle(object, material, a, c, d);
}

void kro_box(KroObject& object, const std::string& material, const float low[3], const float high[3], bool inside,
             float uv_repeat)
{
    // Corner k has x from bit 0, y from bit 1, z from bit 2 (0 low, 1 high).
    float p[8][3];
    // Corner 5, for example, is binary 101: x high, y low, z high.
    for (int k = 0; k < 8; ++k) {
        p[k][0] = (k & 1) ? high[0] : low[0];
        p[k][1] = (k & 2) ? high[1] : low[1];
        p[k][2] = (k & 4) ? high[2] : low[2];
    }
    // Each face's corners in the order that makes (p1 - p0) × (p2 - p0) point outward.
    static const int faces[6][4] = {
        {0, 2, 3, 1},  // z low, normal -z
        {4, 5, 7, 6},  // z high, normal +z
        {0, 1, 5, 4},  // y low, normal -y
        {2, 6, 7, 3},  // y high, normal +y
        {0, 4, 6, 2},  // x low, normal -x
        {1, 3, 7, 5},  // x high, normal +x
    };
    for (const auto& f : faces) {
        // Swapping the second and fourth corners reverses the turn, so the normals point into the
        // box: the first face becomes 0, 1, 3, 2.
        if (inside)
            kro_quad(object, material, p[f[0]], p[f[3]], p[f[2]], p[f[1]], uv_repeat, uv_repeat);
        else
            kro_quad(object, material, p[f[0]], p[f[1]], p[f[2]], p[f[3]], uv_repeat, uv_repeat);
    }
}

// Lays out a grid of stacks + 1 rings with slices + 1 vertices each, then joins it with two
// triangles per cell. 8 slices and 4 stacks make 45 vertices and 64 triangles. Both counts must be
// at least 1, as they are divisors.
void kro_sphere(KroObject& object, const std::string& material, const float centre[3], float radius, int slices,
                int stacks)
{
    const float pi = 3.14159265f;
    // Offsets the indices, so a sphere can be added to an object that already has vertices.
    auto base = static_cast<std::uint16_t>(object.vertices.size());
    for (int j = 0; j <= stacks; ++j) {
        float phi = pi * static_cast<float>(j) / static_cast<float>(stacks);  // from +z down to -z
        // The last column repeats the position of the first but has u = 1, so the texture runs on
        // to the seam instead of jumping back to 0.
        for (int i = 0; i <= slices; ++i) {
            float theta = 2.0f * pi * static_cast<float>(i) / static_cast<float>(slices);
            // Already of unit length, so it serves both as the normal and as the direction from
            // the centre.
            float n[3] = {std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta), std::cos(phi)};
            float p[3] = {centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]};
            kro_vertex(object, p, n, static_cast<float>(i) / static_cast<float>(slices),
                       static_cast<float>(j) / static_cast<float>(stacks));
        }
    }
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // Index of a grid point: with 8 slices a ring has 9 vertices, so ring 1, column 2 is
            // base + 11.
            auto at = [&](int jj, int ii) { return static_cast<std::uint16_t>(base + jj * (slices + 1) + ii); };
            // Seen from outside, going round in +theta is counter-clockwise about +z;
            // these orders give outward (p1 - p0) × (p2 - p0).
            kro_triangle(object, material, at(j, i), at(j + 1, i), at(j + 1, i + 1));
            // In the ring at each pole, one triangle of every cell shrinks to practically no area,
            // because a whole row of points meets there.
            kro_triangle(object, material, at(j, i), at(j + 1, i + 1), at(j, i + 1));
        }
}

// Number of floats a key carries for this target and property. -1 means no entity has the id; 0
// means the entity exists but the property has no values for it.
int krs_value_count(const KrsScene& scene, std::int32_t target, std::int32_t property)
{
    // Entries of the entity table beyond the entities (a declared count larger
    // than the records) keep id 0 and come last: id 0 then binds to nothing.
    const std::size_t records = scene.objects.size() + scene.cameras.size() + scene.lights.size();
    if (target == 0 && scene.entity_count > static_cast<std::int64_t>(records))
        return 0;
    // 1 is an object, 2 a camera, 3 a light. With a duplicate id the later loop wins, so a light
    // takes precedence over a camera and a camera over an object.
    int kind = 0;
    for (const KrsObject& o : scene.objects)
        if (o.id == target)
            kind = 1;
    for (const KrsCamera& c : scene.cameras)
        if (c.id == target)
            kind = 2;
    for (const KrsLight& l : scene.lights)
        if (l.id == target)
            kind = 3;
    if (kind == 0)
        return -1;
    switch (property) {
    case KRS_POSITION: return 3;
    case KRS_ROTATION: return kind == 3 ? 0 : 4;
    case KRS_POSITION_ROTATION: return 10;
    case KRS_FOV:
    case KRS_FOG_START:
    case KRS_FOG_END: return kind == 2 ? 1 : 0;
    default: return 0;
    }
}

Bytes krs_bytes(const KrsScene& s)
{
    Bytes out;
    put_magic(out, "KRS0");
    // A negative entity_count asks for the real number of records; any other value is written as
    // given, even if it disagrees with them.
    std::int64_t entities = s.entity_count >= 0
                                ? s.entity_count
                                : static_cast<std::int64_t>(s.objects.size() + s.cameras.size() + s.lights.size());
    put_u32(out, static_cast<std::uint32_t>(entities));
    put_floats(out, s.clear_colour, 3);
    put_floats(out, s.ambient, 3);

    put_u32(out, static_cast<std::uint32_t>(s.objects.size()));
    for (const KrsObject& o : s.objects) {
        put_i32(out, o.id);
        put_string(out, o.file);
    }
    put_u32(out, static_cast<std::uint32_t>(s.cameras.size()));
    for (const KrsCamera& c : s.cameras) {
        put_i32(out, c.id);
        put_floats(out, c.position, 3);
        put_floats(out, c.rotation, 4);
        put_floats(out, c.scale, 3);
        put_f32(out, c.fov);
        put_f32(out, c.near_plane);
        put_f32(out, c.far_plane);
        put_i32(out, c.fog_enable);
        put_floats(out, c.fog_colour, 3);
        put_f32(out, c.fog_start);
        put_f32(out, c.fog_end);
    }
    put_u32(out, static_cast<std::uint32_t>(s.lights.size()));
    for (const KrsLight& l : s.lights) {
        put_i32(out, l.id);
        put_floats(out, l.position, 3);
        put_floats(out, l.rotation, 4);
        put_floats(out, l.scale, 3);
    }
    put_f32(out, s.start_time);
    put_f32(out, s.end_time);

    put_u32(out, static_cast<std::uint32_t>(s.tracks.size()));
    for (const KrsTrack& t : s.tracks) {
        // A value_count of 0 or more overrides the count worked out from the entity, as
        // entity_count does above.
        int count = t.value_count >= 0 ? t.value_count : krs_value_count(s, t.target, t.property);
        if (count < 0)
            count = 0;  // a target that no entity has: the reader rejects the scene at this track anyway
        put_i32(out, t.target);
        put_i32(out, t.property);
        put_u32(out, static_cast<std::uint32_t>(t.keys.size()));
        for (const KrsKey& k : t.keys) {
            put_f32(out, k.time);
            // Pads or cuts each key to count floats: the values {30} with a count of 3 are written
            // as 30, 0, 0.
            for (int i = 0; i < count; ++i)
                put_f32(out,
                        static_cast<std::size_t>(i) < k.values.size() ? k.values[static_cast<std::size_t>(i)] : 0.0f);
        }
    }
    return out;
}

KrsTrack& krs_track(KrsScene& scene, std::int32_t target, std::int32_t property)
{
    // The -1 leaves the number of values per key to krs_bytes. The returned reference holds only
    // until the next track is added.
    scene.tracks.push_back(KrsTrack{target, property, -1, {}});
    return scene.tracks.back();
}

KrsTrack& krs_key(KrsTrack& track, float time, std::initializer_list<float> values)
{
    // Keys stay in the order of the calls; nothing sorts them by time.
    track.keys.push_back(KrsKey{time, std::vector<float>(values)});
    return track;
}

bool write_file(const std::string& path, const Bytes& bytes)
{
    std::error_code error;
    std::filesystem::path p(path);
    // A bare file name has no folder to make. A folder that could not be made shows up as a failed
    // open below.
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}
