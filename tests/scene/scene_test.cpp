/*
 * Checks how scene files are loaded, animated and drawn, using small scenes built in memory. A
 * test fills a KrsScene, writes it as bytes into the data directory and reads it back with
 * scene_load, so the test helpers and the loader must agree on the layout. Where tracks matter,
 * scene_animate then copies key values into the loaded records, and scene_render or camera_apply
 * turns those records into device calls. The fake device records state, clears and draws, and the
 * expectations are made against that record. Text printed while loading is compared too, because
 * it shows how far the loader got before it succeeded or gave up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "math/math.h"
#include "scene/scene.h"
#include "support/fake_device.h"
#include "test_support.h"

namespace {

// Lets a unique_ptr own a loaded scene. The pointer skips the deleter when it holds null, so a
// failed load can be stored in a ScenePtr like any other result.
struct SceneDeleter {
    void operator()(Scene* s) const { scene_free(s); }
};
using ScenePtr = std::unique_ptr<Scene, SceneDeleter>;

// Gives a test a fresh data directory, a fake device and a few object files. The quad is stored
// both in "s/" and at the top so that tests can tell which directory a name resolves against,
// while the empty anchor exists only in "s/".
class SceneFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Caches are emptied before and after a test, so that objects and materials loaded by one
        // test cannot satisfy a lookup in the next.
        reset_caches();
        device.refuse_textures = true;  // textures come from texture_register, never from files
        KroObject o;
        const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0}, p3[3] = {1, 0, 0};
        kro_quad(o, "", p0, p1, p2, p3);
        data.put("s/quad.kro", kro_bytes(o));
        data.put("quad.kro", kro_bytes(o));
        data.put("s/anchor.kro", kro_bytes(KroObject{}));
        // The quads' empty material name looks up the bare directory "s/" once;
        // do that here so that the tests see only the scene loader's own lines.
        ::testing::internal::CaptureStdout();
        material_get(&device, "s/");
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { reset_caches(); }

    // Serialises the scene, loads it and returns the result, null included. The output is handed
    // over even when the load fails, since the failure tests compare the text. A second call with
    // the same name overwrites the first file.
    ScenePtr load(const KrsScene& s, std::string* output = nullptr, const std::string& name = "s/s.krs")
    {
        data.put(name, krs_bytes(s));
        ::testing::internal::CaptureStdout();
        ScenePtr scene(scene_load(&device, name.c_str()));
        std::string out = ::testing::internal::GetCapturedStdout();
        if (output)
            *output = out;
        return scene;
    }

    // Members are destroyed in reverse order and only after TearDown, so the caches are emptied
    // while both the device and the directory still exist. A ScenePtr local to a test body is gone
    // before that.
    DataDir data;
    fake::Device device;
};

KrsCamera camera(int id)
{
    KrsCamera c;
    c.id = id;
    return c;
}

// A vector turned by a unit quaternion (x, y, z, w) as q v q*, worked out on its own.
void quat_turn(double* out, const double* q, const double* v)
{
    // With u as the x, y, z part, t is 2(u × v) and the result is v + w·t + u × t. This holds only
    // for a quaternion of unit length. Working in double keeps the reference's own rounding far
    // below the tolerances used with it.
    double t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]), 2 * (q[0] * v[1] - q[1] * v[0])};
    out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

// Row vector (x, y, z, 1) times m.
void transform(float* out, const D3DMATRIX& m, float x, float y, float z)
{
    // The translation sits in the fourth row, which is why tests read floats 12 to 14 of a world
    // matrix as its position. The w result is not computed, so this suits world and view matrices
    // but not a projection.
    for (int c = 0; c < 3; ++c)
        out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
}

void transform(float* out, const float* m, float x, float y, float z)
{
    // Takes sixteen floats in row order: element m[r][c] is float 4·r + c, so m[3][2] is float 14.
    transform(out, *reinterpret_cast<const D3DMATRIX*>(m), x, y, z);
}

// Entities are numbered objects first, then cameras, then lights, and within a kind in the order
// of the file. The values differ from field to field so that two swapped fields would show.
TEST_F(SceneFile, LoadsRecordsInFileOrder)
{
    KrsScene s;
    s.clear_colour[0] = 0.1f;
    s.ambient[0] = 0.2f;
    s.objects = {{1, "quad.kro"}, {2, "anchor.kro"}};
    KrsCamera c = camera(3);
    c.position[1] = 100;
    c.fov = 60, c.near_plane = 2, c.far_plane = 500, c.fog_enable = 1, c.fog_colour[2] = 0.5f, c.fog_start = 10,
    c.fog_end = 90;
    s.cameras = {c};
    s.lights = {{4, {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}}};
    s.start_time = 2, s.end_time = 6;
    std::string out;
    ScenePtr scene = load(s, &out);
    ASSERT_NE(nullptr, scene);
    EXPECT_EQ("kom seg hit i hvertfall\n", out);
    EXPECT_FLOAT_EQ(0.1f, scene->clear_colour[0]);
    EXPECT_FLOAT_EQ(0.2f, scene->ambient[0]);
    ASSERT_EQ(2u, scene->object_count);
    EXPECT_EQ(4u, scene->objects[0]->vertex_count);
    EXPECT_EQ(0u, scene->objects[1]->vertex_count);
    ASSERT_EQ(1u, scene->camera_count);
    const SceneCamera& sc = scene->cameras[0];
    EXPECT_EQ(100.0f, sc.position[1]);
    EXPECT_EQ(1.0f, sc.rotation[3]);
    EXPECT_EQ(60.0f, sc.fov);
    EXPECT_EQ(2.0f, sc.near);
    EXPECT_EQ(500.0f, sc.far);
    EXPECT_EQ(1, sc.fog_enable);
    EXPECT_EQ(0.5f, sc.fog_colour[2]);
    EXPECT_EQ(10.0f, sc.fog_start);
    EXPECT_EQ(90.0f, sc.fog_end);
    ASSERT_EQ(1u, scene->light_count);
    EXPECT_EQ(3.0f, scene->lights[0].position[2]);
    EXPECT_EQ(2.0f, scene->start_time);
    EXPECT_EQ(6.0f, scene->end_time);
    EXPECT_EQ(0u, scene->track_count);
    ASSERT_EQ(4u, scene->entity_count);
    const int kinds[4] = {SCENE_OBJECT, SCENE_OBJECT, SCENE_CAMERA, SCENE_LIGHT};
    const void* records[4] = {scene->objects[0], scene->objects[1], &scene->cameras[0], &scene->lights[0]};
    // The ids were handed out as 1 to 4 in table order, so id and index differ by one. Objects are
    // held through pointers, so their record is the pointer itself, while cameras and lights lie
    // in arrays and their record is the element's address.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i + 1, scene->entities[i].id);
        EXPECT_EQ(kinds[i], scene->entities[i].kind);
        EXPECT_EQ(records[i], scene->entities[i].record);
    }
    scene_animate(scene.get(), 1.0f);  // no tracks: only world matrices
}

// Loads two scenes with the same tracks. In the first, the two objects share id 5 and the second
// one is moved; in the second, a camera with id 5 follows them in the table and takes the track
// instead.
TEST_F(SceneFile, TracksBindToTheLaterOfEqualIds)
{
    KrsScene s;
    s.objects = {{5, "quad.kro"}, {5, "quad.kro"}};
    s.cameras = {camera(6), camera(5)};
    krs_key(krs_track(s, 5, KRS_POSITION), 0, {1, 2, 3});  // the camera, the last entity with id 5
    krs_key(krs_track(s, 6, KRS_FOV), 0, {30});
    s.cameras.pop_back();
    s.lights = {{7, {}, {0, 0, 0, 1}, {1, 1, 1}}};
    // Now two objects with id 5 and nothing later: the second object.
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 0);
    EXPECT_EQ(0.0f, scene->objects[0]->position[0]);
    EXPECT_EQ(1.0f, scene->objects[1]->position[0]);
    // Float 14 is the z translation, so it shows that animating also refreshed the matrix and not
    // just the position field.
    EXPECT_EQ(3.0f, scene->objects[1]->world[14]);  // world rebuilt from the new position
    EXPECT_EQ(30.0f, scene->cameras[0].fov);

    // The table now reads object 5, object 5, camera 6, camera 5, light 7. The camera at index 1
    // is the last match, so the object that moved before must stay at the origin.
    s.cameras.push_back(camera(5));
    scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 0);
    EXPECT_EQ(0.0f, scene->objects[1]->position[0]);
    EXPECT_EQ(1.0f, scene->cameras[1].position[0]);
    EXPECT_EQ(3.0f, scene->cameras[1].position[2]);
}

// Objects, cameras and lights turned by tracks between turns about X and about Y: the
// halfway rotation lands in each record's x, y, z, w and places the object.
TEST_F(SceneFile, TracksTurnObjectsCamerasAndLightsAboutXAndY)
{
    // Sine and cosine of 45 degrees, so (h, 0, 0, h) is a quarter turn about X and (0, h, 0, h)
    // one about Y.
    const float h = std::sqrt(0.5f);
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    s.cameras = {camera(2)};
    s.lights = {{3, {}, {0, 0, 0, 1}, {1, 1, 1}}};
    for (int id : {1, 3})
        krs_key(krs_key(krs_track(s, id, KRS_POSITION_ROTATION), 0, {0, 0, 0, h, 0, 0, h}), 2, {2, 4, 6, 0, h, 0, h});
    // The camera gets a rotation-only track while the object and the light get the combined kind,
    // so both ways of writing a rotation are compared with one expected value.
    krs_key(krs_key(krs_track(s, 2, KRS_ROTATION), 0, {h, 0, 0, h}), 2, {0, h, 0, h});
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 1.0f);

    // Halfway along the 60-degree arc: (w, w, 0, 2w) with w = sin 30 / sin 60 · sqrt(1/2).
    const double w = 0.5 / std::sin(M_PI / 3) * std::sqrt(0.5);
    // The two key rotations have a dot product of h·h = 0.5, which makes the arc between them 60
    // degrees. The midpoint is about (0.408, 0.408, 0, 0.816), again of unit length. Blending the
    // components without normalising would give (0.354, 0.354, 0, 0.707) and fail.
    const double q[4] = {w, w, 0, 2 * w};
    const float* rotations[3] = {scene->objects[0]->rotation, scene->cameras[0].rotation, scene->lights[0].rotation};
    for (const float* r : rotations)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r[i], q[i], 1e-6) << i;
    EXPECT_FLOAT_EQ(2.0f, scene->lights[0].position[1]);

    // The object's world matrix: its scale, then the turn, then the position (1, 2, 3).
    const MeshObject& object = *scene->objects[0];
    // The three unit points each pick out one row of the matrix, and the last one mixes all rows
    // with uneven and negative factors.
    const double points[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, -2, 1.5}};
    for (const auto& v : points) {
        double scaled[3] = {v[0] * object.scale[0], v[1] * object.scale[1], v[2] * object.scale[2]}, turned[3];
        quat_turn(turned, q, scaled);
        float p[3];
        transform(p, object.world, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        EXPECT_NEAR(p[0], turned[0] + 1, 1e-5);
        EXPECT_NEAR(p[1], turned[1] + 2, 1e-5);
        EXPECT_NEAR(p[2], turned[2] + 3, 1e-5);
    }

    // The light shines from its position; the camera looks along its turned -Y axis.
    scene_render(&device, scene.get(), 0, 1);
    EXPECT_FLOAT_EQ(1.0f, device.lights[0].Position.x);
    EXPECT_FLOAT_EQ(2.0f, device.lights[0].Position.y);
    EXPECT_FLOAT_EQ(3.0f, device.lights[0].Position.z);
    // The camera's track has no position, so it stays at the origin. A point 10 units along its
    // turned -Y axis must therefore land at depth 10 in the middle of the view.
    const double ahead[3] = {0, -10, 0};
    double seen[3];
    quat_turn(seen, q, ahead);
    float v[3];
    transform(v, device.transform(D3DTS_VIEW), static_cast<float>(seen[0]), static_cast<float>(seen[1]),
              static_cast<float>(seen[2]));
    EXPECT_NEAR(0.0f, v[0], 1e-4f);
    EXPECT_NEAR(0.0f, v[1], 1e-4f);
    EXPECT_NEAR(10.0f, v[2], 1e-4f);
}

// Tracks evaluate in file order: where two write the same field, the later one's value stays.
TEST_F(SceneFile, LaterTracksOnTheSameFieldWin)
{
    // A single key holds its value at any time, so only the order of the tracks decides what is
    // left at 0.5. The camera's last position track replaces (4, 5, 6) but has no rotation, so the
    // rotation of the combined track before it must survive.
    const float h = std::sqrt(0.5f);
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    s.cameras = {camera(2)};
    krs_key(krs_track(s, 2, KRS_POSITION), 0, {1, 2, 3});
    krs_key(krs_track(s, 2, KRS_POSITION_ROTATION), 0, {4, 5, 6, h, 0, 0, h});
    krs_key(krs_track(s, 2, KRS_FOV), 0, {30});
    krs_key(krs_track(s, 2, KRS_POSITION), 0, {7, 8, 9});
    krs_key(krs_track(s, 2, KRS_FOV), 0, {60});
    krs_key(krs_track(s, 1, KRS_ROTATION), 0, {0, h, 0, h});
    krs_key(krs_track(s, 1, KRS_POSITION_ROTATION), 0, {4, 5, 6, h, 0, 0, h});
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 0.5f);
    const SceneCamera& c = scene->cameras[0];
    EXPECT_EQ(7.0f, c.position[0]);
    EXPECT_EQ(9.0f, c.position[2]);
    EXPECT_NEAR(h, c.rotation[0], 1e-6f) << "the rotation from the track that wrote it last";
    EXPECT_EQ(0.0f, c.rotation[1]);
    EXPECT_EQ(60.0f, c.fov);
    const MeshObject& o = *scene->objects[0];
    EXPECT_EQ(4.0f, o.position[0]);
    EXPECT_NEAR(h, o.rotation[0], 1e-6f);
    EXPECT_EQ(0.0f, o.rotation[1]);
    EXPECT_EQ(4.0f, o.world[12]);  // the world matrix follows the last values
}

// The type a track gets depends on both the kind of its target and the property number. Property
// 1, for example, gives type 3 on an object or a camera but type 0 on a light. Type 0 marks an
// inert track, which has no target.
TEST_F(SceneFile, TrackTypesByKindAndProperty)
{
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    s.cameras = {camera(2)};
    s.lights = {{3, {9, 9, 9}, {0, 0, 0, 1}, {1, 1, 1}}};
    const struct {
        // The type is the one the loader should choose for this target and property. Indices into
        // this table are reused below as track numbers, so inserting a case means adjusting those
        // checks as well.
        int target, property, type;
    } cases[] = {
        {1, 0, 2}, {1, 1, 3}, {1, 2, 0}, {1, 3, 0}, {1, 4, 5}, {1, 5, 0}, {1, 8, 0}, {1, -1, 0}, {2, 0, 2}, {2, 1, 3},
        {2, 2, 0}, {2, 4, 5}, {2, 5, 1}, {2, 6, 1}, {2, 7, 1}, {3, 0, 2}, {3, 1, 0}, {3, 4, 5},  {3, 5, 0}, {3, 7, 0},
    };
    for (const auto& c : cases) {
        // Three keys each: inert tracks still consume their times, and the next track reads correctly.
        KrsTrack& t = krs_track(s, c.target, c.property);
        // The values 1 to 10 equal their position plus one, so a key read from the wrong offset
        // shows up as a wrong number.
        for (int k = 0; k < 3; ++k)
            krs_key(t, static_cast<float>(k), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    ASSERT_EQ(std::size(cases), scene->track_count);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const KeyTrack* t = scene->tracks[i];
        EXPECT_EQ(cases[i].type, t->type) << i;
        EXPECT_EQ(3, t->key_count);
        // A null target and type 0 must go together, in both directions.
        EXPECT_EQ(cases[i].type == 0, t->target == nullptr) << i;
        if (cases[i].type != 0) {
            EXPECT_EQ(2.0f, t->keys[2].time) << i;
            EXPECT_EQ(1.0f, t->keys[2].values[0]) << i;
        }
    }
    // Targets point at the right fields.
    EXPECT_EQ(scene->objects[0]->rotation, scene->tracks[1]->target);
    EXPECT_EQ(&scene->cameras[0].fov, scene->tracks[12]->target);
    EXPECT_EQ(&scene->cameras[0].fog_start, scene->tracks[13]->target);
    EXPECT_EQ(&scene->cameras[0].fog_end, scene->tracks[14]->target);
    EXPECT_EQ(scene->lights[0].position, scene->tracks[17]->target);
    // Keys of type 5 carry all ten values; type 2 keys only their three, the rest zero.
    EXPECT_EQ(10.0f, scene->tracks[4]->keys[0].values[9]);
    EXPECT_EQ(3.0f, scene->tracks[0]->keys[0].values[2]);
    EXPECT_EQ(0.0f, scene->tracks[0]->keys[0].values[3]);
}

// An inert track stores key times but no values, and the loader has to step over exactly that much
// to find the next track.
TEST_F(SceneFile, InertObjectTrackTakesTwentyFourBytes)
{
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    s.cameras = {camera(2)};
    KrsTrack inert{1, 2, -1, {}};
    for (int k = 0; k < 3; ++k)
        krs_key(inert, static_cast<float>(k), {});
    s.tracks.push_back(inert);
    krs_key(krs_key(krs_track(s, 2, KRS_FOV), 0, {30}), 2, {60});
    Bytes b = krs_bytes(s);
    Bytes without = b;
    s.tracks.erase(s.tracks.begin());
    // The first size is taken with the inert track still in the scene. Its share is a 12-byte
    // track header plus three 4-byte key times, 24 in all.
    EXPECT_EQ(24u, without.size() - krs_bytes(s).size());

    s.tracks.insert(s.tracks.begin(), inert);
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 1);
    // Halfway between 30 and 60 gives 45. This result needs the camera track behind the inert one
    // to be read from the right offset.
    EXPECT_FLOAT_EQ(45.0f, scene->cameras[0].fov);
}

// A light ignores a rotation-only track but follows a combined one. The rotation keys are a half
// turn apart about Z, so the midpoint is a quarter turn with z = sin 45° = 0.707. The keys list
// just position and rotation, and the scale must still read 1.
TEST_F(SceneFile, LightTracks)
{
    KrsScene s;
    s.lights = {{3, {9, 9, 9}, {0, 0, 0, 1}, {1, 1, 1}}};
    krs_key(krs_track(s, 3, KRS_ROTATION), 0, {});  // inert for lights
    krs_key(krs_key(krs_track(s, 3, KRS_POSITION_ROTATION), 0, {0, 0, 0, 0, 0, 0, 1}), 2, {2, 4, 6, 0, 0, 1, 0});
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_animate(scene.get(), 1);
    const SceneLight& l = scene->lights[0];
    EXPECT_FLOAT_EQ(1.0f, l.position[0]);
    EXPECT_FLOAT_EQ(3.0f, l.position[2]);
    EXPECT_NEAR(std::sin(0.78539816f), l.rotation[2], 1e-6f);
    EXPECT_EQ(1.0f, l.scale[0]);
}

TEST_F(SceneFile, SceneTimeWrapsIntoTheRange)
{
    // The expected time is start + time mod (end - start). In the range 2 to 6, time 5 leaves a
    // remainder of 1 and gives 3. Reaching the end starts over, so 10 in the range 0 to 10 gives
    // 0. An empty range has nothing to divide by and stays at its start.
    const struct {
        float start, end, time, scene_time;
    } cases[] = {
        {0, 10, 25, 5}, {0, 10, 10, 0}, {0, 10, 9.5f, 9.5f}, {2, 6, 0, 2}, {2, 6, 5, 3}, {3, 3, 7, 3},
    };
    for (const auto& c : cases) {
        KrsScene s;
        s.cameras = {camera(1)};
        s.start_time = c.start, s.end_time = c.end;
        // A straight line from 0 at time 0 to 100 at time 100 makes the field of view a readout of
        // the wrapped time, which is not otherwise looked at here.
        krs_key(krs_key(krs_track(s, 1, KRS_FOV), 0, {0}), 100, {100});  // fov = scene time
        ScenePtr scene = load(s);
        ASSERT_NE(nullptr, scene);
        scene_animate(scene.get(), c.time);
        EXPECT_FLOAT_EQ(c.scene_time, scene->cameras[0].fov) << c.start << ".." << c.end << " at " << c.time;
    }
}

// Object names are looked up beside the scene file, without falling back to another directory: a
// scene at the top does not find the anchor in "s/".
TEST_F(SceneFile, NamesResolveAgainstTheScenesDirectory)
{
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    EXPECT_NE(nullptr, load(s, nullptr, "s/a.krs"));  // s/quad.kro
    EXPECT_NE(nullptr, load(s, nullptr, "top.krs"));  // quad.kro
    s.objects = {{1, "anchor.kro"}};
    EXPECT_EQ(nullptr, load(s, nullptr, "top2.krs"));  // anchor.kro lies only in s/
}

// Covers loads that must give null, and uses the printed text to tell at which stage they stopped.
// The "kom seg" line comes after the lights, so an empty output means the objects, cameras or
// entity table already failed.
TEST_F(SceneFile, FailuresGiveNull)
{
    KrsScene missing;
    missing.objects = {{1, "quad.kro"}, {2, "nowhere.kro"}};
    std::string out;
    EXPECT_EQ(nullptr, load(missing, &out));
    EXPECT_EQ("", out);

    KrsScene empty;  // E = 0 and one track
    krs_key(krs_track(empty, 4, KRS_POSITION), 0, {1, 2, 3});
    EXPECT_EQ(nullptr, load(empty, &out));
    // The message names the id that was not found and the number of entities in the table, here 4
    // and 0.
    EXPECT_EQ("kom seg hit i hvertfall\nno target! (4)\n (only 0 targets)", out);

    KrsScene unknown;
    unknown.cameras = {camera(1), camera(2)};
    krs_key(krs_track(unknown, 3, KRS_POSITION), 0, {1, 2, 3});
    EXPECT_EQ(nullptr, load(unknown, &out));
    EXPECT_EQ("kom seg hit i hvertfall\nno target! (3)\n (only 2 targets)", out);

    // More entities than the header declares: the table is not overrun.
    KrsScene crowded;
    crowded.cameras = {camera(1), camera(2), camera(3)};
    crowded.entity_count = 2;
    EXPECT_EQ(nullptr, load(crowded, &out));
    EXPECT_EQ("", out);
    // Fewer is allowed: unfilled entries keep id 0 and kind 0; a track on id 0 binds to them, inert.
    crowded.entity_count = 5;
    // Three of the five entries are filled, so id 0 does match something, and the load succeeds
    // where an unknown id would fail it.
    krs_key(krs_track(crowded, 0, KRS_POSITION), 0, {});
    ScenePtr roomy = load(crowded);
    ASSERT_NE(nullptr, roomy);
    EXPECT_EQ(0, roomy->tracks[0]->type);
    // An entity count the file could not possibly hold.
    crowded.entity_count = 0xFFFFFFF0;
    EXPECT_EQ(nullptr, load(crowded));

    // Eight bytes that begin with KRS1 are refused, and so is a name for which no file was
    // written.
    data.put("s/wrong.krs", Bytes{'K', 'R', 'S', '1', 0, 0, 0, 0});
    EXPECT_EQ(nullptr, scene_load(&device, "s/wrong.krs"));
    EXPECT_EQ(nullptr, scene_load(&device, "s/none.krs"));
}

// The table may declare more entries than the file fills, however short the file; only a
// count beyond any sane scene is refused.
TEST_F(SceneFile, EntityTablesLargerThanTheFileLoadUpToAFixedCap)
{
    KrsScene s;
    s.lights = {{7, {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}}};
    krs_key(krs_track(s, 7, KRS_POSITION), 0, {4, 5, 6});
    krs_key(krs_track(s, 0, KRS_POSITION), 0, {});  // an entry never filled: inert
    struct Case {
        // Sixty-four bits wide so that 0xFFFFFFFF stays a large count and does not become -1. The
        // cap itself, 1 << 20 = 1048576, still loads, and one more is refused.
        std::int64_t entity_count;
        bool loads;
    } cases[] = {{2, true}, {24, true}, {1000, true}, {1 << 20, true}, {(1 << 20) + 1, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entity_count);
        s.entity_count = c.entity_count;
        // Guards the point of the test: with so few bytes, the larger counts clearly go beyond
        // what the file fills.
        ASSERT_LT(krs_bytes(s).size(), 150u);
        std::string out;
        ScenePtr scene = load(s, &out);
        ASSERT_EQ(c.loads, scene != nullptr);
        if (!scene)
            continue;
        EXPECT_EQ("kom seg hit i hvertfall\n", out);
        ASSERT_EQ(static_cast<std::uint32_t>(c.entity_count), scene->entity_count);
        EXPECT_EQ(SCENE_LIGHT, scene->entities[0].kind);
        // The light takes entry 0, so the last entry is an unfilled one as long as the count is at
        // least 2. The track on id 0 needs such an entry too, or it would find no target.
        EXPECT_EQ(SCENE_NONE, scene->entities[c.entity_count - 1].kind);
        EXPECT_EQ(0, scene->entities[c.entity_count - 1].id);
        ASSERT_EQ(2u, scene->track_count);
        EXPECT_NE(0, scene->tracks[0]->type);
        EXPECT_EQ(0, scene->tracks[1]->type);
    }
}

// Cuts a valid file at every length from zero to one byte short and expects null each time,
// whichever record the cut falls in.
TEST_F(SceneFile, FilesThatEndEarlyAreRejected)
{
    KrsScene s;
    s.objects = {{1, "quad.kro"}};
    s.cameras = {camera(2)};
    s.lights = {{3, {}, {0, 0, 0, 1}, {1, 1, 1}}};
    krs_key(krs_key(krs_track(s, 2, KRS_POSITION_ROTATION), 0, {}), 1, {});
    krs_key(krs_track(s, 1, 2), 0, {});
    const Bytes whole = krs_bytes(s);
    // The lights end this many bytes before the end: time range, track count, two tracks.
    const std::size_t lights_end = whole.size() - (8 + 4 + (12 + 2 * 44) + (12 + 4));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        data.put("s/cut.krs", cut(whole, size));
        ::testing::internal::CaptureStdout();
        ScenePtr scene(scene_load(&device, "s/cut.krs"));
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, scene) << size;
        // The line is printed once the lights are complete, even if the tracks after them are cut
        // off and the load fails in the end.
        EXPECT_EQ(size >= lights_end ? "kom seg hit i hvertfall\n" : "", out) << size;
    }
    data.put("s/whole.krs", whole);
    ::testing::internal::CaptureStdout();
    // The uncut bytes do load, so the failures above come from the cuts and not from the scene.
    ScenePtr scene(scene_load(&device, "s/whole.krs"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(nullptr, scene);
}

TEST(SceneColour, PackClampsAndTruncates)
{
    // The first component lands in the lowest byte and the top byte stays zero. 0.5 · 255 = 127.5
    // is cut to 0x7F, and 0.25 · 255 = 63.75 to 0x3F. Values outside 0 to 1 are clamped, and a NaN
    // of either sign becomes 0.
    EXPECT_EQ(0x00007FFFu, pack_colour(1, 0.5f, 0));
    EXPECT_EQ(0x003FFF00u, pack_colour(-1, 2, 0.25f));
    EXPECT_EQ(0x00FFFFFFu, pack_colour(1, 1, 1));
    EXPECT_EQ(0x0000FF00u, pack_colour(std::nanf(""), 1, -std::nanf("")));  // a damaged file
}

// ---- rendering through the recording device --------------------------------

class SceneRender : public SceneFile {
protected:
    // Builds a quad without a material at the origin, a fogged camera 100 units along +Y, a second
    // camera without fog, and the given number of lights at x = 0, 1, 2 and so on. It animates
    // once so that the world matrices are set before a test renders.
    ScenePtr with_lights(int count)
    {
        KrsScene s;
        s.ambient[0] = 1.0f;
        s.clear_colour[2] = 1.0f;
        s.objects = {{1, "quad.kro"}};
        KrsCamera c = camera(2);
        c.position[1] = 100;
        c.fog_enable = 1;
        c.fog_colour[0] = 1.0f;
        c.fog_start = 10;
        c.fog_end = 200;
        KrsCamera plain = camera(3);
        plain.fov = 90;
        s.cameras = {c, plain};
        for (int i = 0; i < count; ++i)
            s.lights.push_back({10 + i, {static_cast<float>(i), 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
        ScenePtr scene = load(s);
        scene_animate(scene.get(), 0);
        return scene;
    }
};

TEST_F(SceneRender, CameraLooksAlongMinusYWithZUp)
{
    ScenePtr scene = with_lights(1);
    scene_render(&device, scene.get(), 0, 1);
    const D3DMATRIX& view = device.state.transforms[D3DTS_VIEW];
    float v[3];
    transform(v, view, 0, 0, 0);  // 100 units straight ahead
    EXPECT_NEAR(0.0f, v[0], 1e-4f);
    EXPECT_NEAR(0.0f, v[1], 1e-4f);
    EXPECT_NEAR(100.0f, v[2], 1e-4f);
    // The point lies in the camera's own plane, so its depth is 0 and only the sideways and upward
    // offsets remain.
    transform(v, view, 5, 100, 7);  // right and up of the camera
    EXPECT_NEAR(5.0f, v[0], 1e-4f);
    EXPECT_NEAR(7.0f, v[1], 1e-4f);
    EXPECT_NEAR(0.0f, v[2], 1e-4f);
    float p[16];
    mat_perspective(p, 45, 1.3333334f, 1, 1000);
    // Compared bit for bit, which works because the expected matrix comes from the same function
    // with the same arguments.
    EXPECT_EQ(0, std::memcmp(p, &device.state.transforms[D3DTS_PROJECTION], sizeof p));

    float start = 10, end = 200;
    EXPECT_EQ(TRUE, device.render(D3DRS_FOGENABLE));
    EXPECT_EQ(D3DFOG_LINEAR, device.render(D3DRS_FOGTABLEMODE));
    // Component 0 of a scene colour ends up in the blue byte and component 2 in the red one, as
    // the clear colour below shows from the other end.
    EXPECT_EQ(0x000000FFu, device.render(D3DRS_FOGCOLOR));
    DWORD bits;
    // Direct3D takes the fog distances as floats passed through a DWORD, so the bit patterns are
    // compared and not converted numbers.
    std::memcpy(&bits, &start, 4);
    EXPECT_EQ(bits, device.render(D3DRS_FOGSTART));
    std::memcpy(&bits, &end, 4);
    EXPECT_EQ(bits, device.render(D3DRS_FOGEND));
    EXPECT_EQ(0x000000FFu, device.render(D3DRS_AMBIENT));
    ASSERT_EQ(1u, device.clears.size());
    EXPECT_EQ(0x00FF0000u, device.clears[0]);

    // The second camera turns fog off again.
    scene_render(&device, scene.get(), 1, 0);
    // The last argument was 0 this time, so the clear count stays at 1 from the first call.
    EXPECT_EQ(FALSE, device.render(D3DRS_FOGENABLE));
    EXPECT_EQ(1u, device.clears.size());
}

// A camera placed with a turn that has x and y parts and an uneven scale: its view matrix
// undoes the placement, so the camera's own axes, scaled and turned, land on the view axes.
TEST_F(SceneRender, RotatedScaledCameraGivesTheViewThatUndoesItsPlacement)
{
    const double third = 1.0 / 3.0, half_angle = 0.45;
    // The axis is (1, 2, 2) / 3, of unit length since 1 + 4 + 4 = 9, and half_angle makes the
    // whole turn 0.9 radians. With no zero component, a swapped axis or sign cannot cancel out.
    const double q[4] = {third * std::sin(half_angle), 2 * third * std::sin(half_angle),
                         2 * third * std::sin(half_angle), std::cos(half_angle)};
    SceneCamera c{};
    const float position[3] = {3, -4, 5}, scale[3] = {2, 0.5f, 1.5f};
    std::copy(position, position + 3, c.position);
    for (int i = 0; i < 4; ++i)
        c.rotation[i] = static_cast<float>(q[i]);
    std::copy(scale, scale + 3, c.scale);
    c.fov = 60, c.near = 1, c.far = 100;
    camera_apply(&device, &c);
    const D3DMATRIX& view = device.transform(D3DTS_VIEW);

    // The scale applies first, along the view axes; then view X lies along the camera's X,
    // view Y along its Z (up) and view Z along its -Y (ahead).
    const struct {
        // A point relative to the camera, already stretched by the scale, and beside it the view
        // coordinates it must reach. The second scale factor belongs to the camera's Z and the
        // third to its Y: 0.5 up gives view Y 1, and 1.5 ahead gives view Z 1.
        double local[3];
        float x, y, z;
    } axes[] = {{{scale[0], 0, 0}, 1, 0, 0},
                {{0, 0, scale[1]}, 0, 1, 0},
                {{0, -scale[2], 0}, 0, 0, 1},
                {{0, 0, 0}, 0, 0, 0},
                {{2 * scale[0], -3 * scale[2], -scale[1]}, 2, -1, 3}};
    for (const auto& a : axes) {
        double world[3];
        quat_turn(world, q, a.local);
        float v[3];
        transform(v, view, static_cast<float>(world[0] + position[0]), static_cast<float>(world[1] + position[1]),
                  static_cast<float>(world[2] + position[2]));
        EXPECT_NEAR(a.x, v[0], 1e-5f) << a.local[0] << " " << a.local[1] << " " << a.local[2];
        EXPECT_NEAR(a.y, v[1], 1e-5f) << a.local[0] << " " << a.local[1] << " " << a.local[2];
        EXPECT_NEAR(a.z, v[2], 1e-5f) << a.local[0] << " " << a.local[1] << " " << a.local[2];
    }
    float p[16];
    mat_perspective(p, 60, 1.3333334f, 1, 100);
    EXPECT_EQ(0, std::memcmp(p, &device.transform(D3DTS_PROJECTION), sizeof p));
}

// The scene has cameras 0 and 1, so -1 and 2 lie just outside on either side. Without a valid
// camera the view, projection and fog stay as they were, while ambient light, clearing, lights and
// drawing go on.
TEST_F(SceneRender, CameraOutOfRangeKeepsViewProjectionAndFog)
{
    ScenePtr scene = with_lights(1);
    for (int number : {-1, 2}) {
        device.reset_state();
        // The values 42 and 77 stand out from anything the scene would set, so finding them
        // afterwards shows that the states were not written.
        D3DMATRIX marker{};
        marker.m[0][0] = 42;
        device.SetTransform(D3DTS_VIEW, &marker);
        device.SetTransform(D3DTS_PROJECTION, &marker);
        device.SetRenderState(D3DRS_FOGENABLE, 77);
        scene_render(&device, scene.get(), number, 1);
        EXPECT_EQ(42.0f, device.state.transforms[D3DTS_VIEW].m[0][0]) << number;
        EXPECT_EQ(42.0f, device.state.transforms[D3DTS_PROJECTION].m[0][0]) << number;
        EXPECT_EQ(77u, device.render(D3DRS_FOGENABLE)) << number;
        EXPECT_EQ(0x000000FFu, device.render(D3DRS_AMBIENT)) << number;
        EXPECT_EQ(1u, device.clears.size()) << number;
        EXPECT_EQ(1, device.light_enabled[0]) << number;
        EXPECT_EQ(1u, device.draws.size()) << number;
    }
}

TEST_F(SceneRender, LightsZeroThreeNine)
{
    {
        ScenePtr scene = with_lights(0);
        scene_render(&device, scene.get(), 0, 1);
        // With no lights in the scene all eight slots are switched off explicitly, so lights from
        // an earlier scene cannot linger.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(0, device.light_enabled[i]) << i;
        ASSERT_EQ(1u, device.draws.size());
        EXPECT_EQ(FALSE, device.draws[0].state.render[D3DRS_LIGHTING]);  // material-less group unlit
        EXPECT_EQ(TRUE, device.render(D3DRS_LIGHTING));
    }
    {
        device.reset_state();
        ScenePtr scene = with_lights(3);
        scene_render(&device, scene.get(), 0, 1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(i < 3 ? 1 : 0, device.light_enabled[i]) << i;
        const D3DLIGHT9& l = device.lights[2];
        EXPECT_EQ(D3DLIGHT_POINT, l.Type);
        EXPECT_EQ(2.0f, l.Position.x);
        // Together with the linear attenuation of 1.7 this gives a strength of 400 / (1.7 · d),
        // which falls to 1 at a distance of about 235 units. The range is the largest Direct3D 9
        // accepts, so it does not cut the light off.
        EXPECT_EQ(400.0f, l.Diffuse.r);
        EXPECT_EQ(0.0f, l.Diffuse.a);
        EXPECT_EQ(1.0f, l.Specular.g);
        EXPECT_EQ(1.0f, l.Ambient.b);
        EXPECT_FLOAT_EQ(std::sqrt(FLT_MAX), l.Range);
        EXPECT_EQ(0.0f, l.Attenuation0);
        EXPECT_FLOAT_EQ(1.7f, l.Attenuation1);
        EXPECT_EQ(0.0f, l.Attenuation2);
        EXPECT_EQ(0.0f, l.Falloff + l.Theta + l.Phi + l.Direction.x + l.Direction.y + l.Direction.z);
        EXPECT_EQ(0xDEADBEEF, device.render(D3DRS_LIGHTING));  // untouched with lights
    }
    {
        device.reset_state();
        ScenePtr scene = with_lights(9);
        scene_render(&device, scene.get(), 0, 1);
        // Nine lights are more than the eight slots, and then no slot is switched either on or
        // off: the entries stay at -1. The object is still drawn.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(-1, device.light_enabled[i]) << i;
        EXPECT_EQ(1u, device.draws.size());
    }
}

// The additive object comes first in the file, so drawing in file order would fail. Object b has
// two triangles and object a one, which lets the primitive count tell the draws apart.
TEST_F(SceneRender, AdditiveGroupsDrawAfterEveryOpaqueGroup)
{
    KrmMaterial glow;
    glow.additive = 1;
    data.put("s/glow.krm", krm_bytes(glow));
    data.put("s/solid.krm", krm_bytes(KrmMaterial{}));
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0};
    KroObject a, b;
    kro_triangle(a, "glow.krm", kro_vertex(a, p0, p0, 0, 0), kro_vertex(a, p1, p0, 0, 0), kro_vertex(a, p2, p0, 0, 0));
    for (int t = 0; t < 2; ++t)
        kro_triangle(b, "solid.krm", kro_vertex(b, p0, p0, 0, 0), kro_vertex(b, p1, p0, 0, 0),
                     kro_vertex(b, p2, p0, 0, 0));
    data.put("s/a.kro", kro_bytes(a));
    data.put("s/b.kro", kro_bytes(b));
    KrsScene s;
    s.objects = {{1, "a.kro"}, {2, "b.kro"}};
    s.lights = {{3, {}, {0, 0, 0, 1}, {1, 1, 1}}};
    ScenePtr scene = load(s);
    ASSERT_NE(nullptr, scene);
    scene_render(&device, scene.get(), 0, 0);
    ASSERT_EQ(2u, device.draws.size());
    EXPECT_EQ(2u, device.draws[0].primitive_count);  // object b's opaque group first
    EXPECT_EQ(1u, device.draws[1].primitive_count);  // then object a's additive group
    // The state is the one recorded with the draw. Additive groups leave the depth buffer
    // unwritten, so they do not hide each other, while opaque groups do write it.
    EXPECT_EQ(FALSE, device.draws[1].state.render[D3DRS_ZWRITEENABLE]);
    EXPECT_EQ(TRUE, device.draws[0].state.render[D3DRS_ZWRITEENABLE]);
    scene_render(&device, nullptr, 0, 1);  // nothing happens
    EXPECT_EQ(2u, device.draws.size());
}

}  // namespace
