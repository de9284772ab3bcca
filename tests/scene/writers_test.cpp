// The writers produce exactly the byte layouts the loaders read.
#include <gtest/gtest.h>

#include <cstring>

#include "scene_writers/scene_writers.h"

namespace {

float f32_at(const Bytes& b, std::size_t offset)
{
    // The copy goes through memcpy because names of odd length push later fields off 4-byte
    // boundaries, where reading through a cast pointer would not be allowed. The caller keeps
    // offset + 4 within the buffer.
    float f;
    std::memcpy(&f, b.data() + offset, 4);
    return f;
}
std::uint32_t u32_at(const Bytes& b, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

TEST(SceneWriters, MaterialLayout)
{
    KrmMaterial m;
    m.ambient[2] = 0.125f;
    m.diffuse[0] = 0.5f;
    m.specular[1] = 0.75f;
    m.specular_level = 2.0f;
    m.glossiness = 30.0f;
    m.two_sided = 1;
    m.reserved = 77;
    m.additive = 1;
    m.colour_map = "c.png";
    m.add_map = "a.jpg";
    Bytes b = krm_bytes(m);
    // Sixty fixed bytes are followed by three names with their terminators. The unset reflection
    // map still takes one byte, which puts the last name at 60 + 6 + 1 = 67.
    ASSERT_EQ(60u + 6 + 1 + 6, b.size());
    EXPECT_EQ(0, std::memcmp(b.data(), "KRM0", 4));
    // Floats are packed straight after the 4-byte tag: ambient starts at 4, so its third component
    // is at 12, and diffuse follows at 16.
    EXPECT_EQ(0.125f, f32_at(b, 12));
    EXPECT_EQ(0.5f, f32_at(b, 16));
    EXPECT_EQ(0.75f, f32_at(b, 32));
    EXPECT_EQ(2.0f, f32_at(b, 40));
    EXPECT_EQ(30.0f, f32_at(b, 44));
    EXPECT_EQ(1u, u32_at(b, 48));
    EXPECT_EQ(77u, u32_at(b, 52));
    EXPECT_EQ(1u, u32_at(b, 56));
    EXPECT_STREQ("c.png", reinterpret_cast<const char*>(b.data() + 60));
    EXPECT_EQ(0, b[66]);  // empty reflection map
    EXPECT_STREQ("a.jpg", reinterpret_cast<const char*>(b.data() + 67));
}

TEST(SceneWriters, ObjectLayout)
{
    KroObject bare;
    bare.position[1] = 5.0f;
    bare.scale[2] = 3.0f;
    Bytes b = kro_bytes(bare);
    // The tag, position, rotation and scale take 4 + 12 + 16 + 12 = 44 bytes, and the vertex count
    // ends the file at 48.
    ASSERT_EQ(48u, b.size());  // nothing after V = 0
    EXPECT_EQ(5.0f, f32_at(b, 8));
    EXPECT_EQ(1.0f, f32_at(b, 28));  // rotation w
    EXPECT_EQ(3.0f, f32_at(b, 40));
    EXPECT_EQ(0u, u32_at(b, 44));

    KroObject o;
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0}, p3[3] = {1, 0, 0};
    kro_quad(o, "m.krm", p0, p1, p2, p3);
    o.frame_count = 2;
    b = kro_bytes(o);
    // A vertex takes 32 bytes: position, normal, then u and v. The frame count follows the
    // vertices, so with four of them the frame data starts at 52 + 128 = 180.
    const std::size_t v = 4, frames = 52 + 32 * v;
    // Two frames of four 12-byte positions add 96 bytes. The group then adds its count, the 6-byte
    // name, the triangle count and six 16-bit indices, for 302 in all.
    ASSERT_EQ(frames + 12 * 2 * v + 4 + 6 + 4 + 12, b.size());
    EXPECT_EQ(4u, u32_at(b, 44));
    EXPECT_EQ(-1.0f, f32_at(b, 48 + 32 + 20));  // second vertex normal z: (p1 - p0) × (p2 - p0) = -z
    EXPECT_EQ(1.0f, f32_at(b, 48 + 32 + 24));   // its u
    EXPECT_EQ(2u, u32_at(b, 48 + 32 * v));
    std::size_t groups = frames + 12 * 2 * v;
    EXPECT_EQ(1u, u32_at(b, groups));
    EXPECT_STREQ("m.krm", reinterpret_cast<const char*>(b.data() + groups + 4));
    EXPECT_EQ(2u, u32_at(b, groups + 10));
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(0, std::memcmp(b.data() + groups + 14, indices, 12));
}

TEST(SceneWriters, SceneLayoutAndKeySizesByTarget)
{
    KrsScene s;
    s.clear_colour[0] = 0.25f;
    s.ambient[2] = 0.5f;
    s.objects.push_back({7, "o.kro"});
    KrsCamera c;
    c.id = 8;
    c.fov = 60.0f;
    c.fog_end = 321.0f;
    s.cameras.push_back(c);
    s.lights.push_back({9, {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}});
    s.start_time = 1.0f;
    s.end_time = 4.0f;
    // krs_key hands the track back, so calls can be nested to append keys. The size of a key
    // depends on the entity behind the id as well as on the channel: 4 bytes of time plus 4 for
    // each float, so rotation on light 9 leaves the time alone.
    krs_key(krs_key(krs_track(s, 7, KRS_POSITION), 0, {1, 2, 3}), 1, {4, 5, 6});  // 2 keys × 16
    krs_key(krs_track(s, 8, KRS_FOV), 0, {30});                                   // 1 key × 8
    krs_key(krs_track(s, 9, KRS_POSITION_ROTATION), 0, {1});                      // 1 key × 44
    krs_key(krs_track(s, 9, KRS_ROTATION), 0, {1});                               // inert: 1 key × 4
    Bytes b = krs_bytes(s);

    EXPECT_EQ(0, std::memcmp(b.data(), "KRS0", 4));
    EXPECT_EQ(3u, u32_at(b, 4));
    EXPECT_EQ(0.25f, f32_at(b, 8));
    EXPECT_EQ(0.5f, f32_at(b, 28));
    EXPECT_EQ(1u, u32_at(b, 32));
    EXPECT_EQ(7u, u32_at(b, 36));
    // The one object record is an id at 36 and a 6-byte name at 40, so the cameras start at 46 and
    // everything after them is unaligned.
    const std::size_t cameras = 40 + 6;
    EXPECT_EQ(1u, u32_at(b, cameras));
    EXPECT_EQ(8u, u32_at(b, cameras + 4));
    EXPECT_EQ(60.0f, f32_at(b, cameras + 4 + 44));
    EXPECT_EQ(321.0f, f32_at(b, cameras + 4 + 76));
    const std::size_t lights = cameras + 4 + 80;
    EXPECT_EQ(1u, u32_at(b, lights));
    EXPECT_EQ(9u, u32_at(b, lights + 4));
    EXPECT_EQ(3.0f, f32_at(b, lights + 4 + 12));
    const std::size_t times = lights + 4 + 44;
    EXPECT_EQ(1.0f, f32_at(b, times));
    EXPECT_EQ(4.0f, f32_at(b, times + 4));
    EXPECT_EQ(4u, u32_at(b, times + 8));
    // Each track has a 12-byte header before its keys, so the four take 44 + 20 + 56 + 16 = 136
    // bytes after the track count.
    EXPECT_EQ(times + 12 + (12 + 2 * 16) + (12 + 8) + (12 + 44) + (12 + 4), b.size());

    EXPECT_EQ(-1, krs_value_count(s, 99, KRS_POSITION));
    // Left alone, the field yields the real count of 3 seen above; once set, its value is written
    // as it is, although the scene still holds three entities.
    s.entity_count = 0;
    EXPECT_EQ(0u, u32_at(krs_bytes(s), 4));
}

}  // namespace
