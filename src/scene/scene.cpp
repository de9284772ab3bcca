/*
 * Loads a KRS0 scene, moves it in time and draws it. Objects, cameras and lights are entered in
 * one entity table as they load, and each track then finds its entity by id and keeps a pointer to
 * that record's floats. scene_animate writes through those pointers and rebuilds the object
 * matrices, which scene_render then draws, reading cameras and lights directly from their records.
 * The records must therefore stay at their addresses as long as the tracks are evaluated.
 */
#include "scene/scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "device/d3dx9.h"
#include "device/device_ext.h"
#include "math/math.h"
#include "scene/reader.h"

namespace {

// The track type and the animated fields for a property of an entity; type 0
// and no fields for a pair that animates nothing.
int track_binding(const SceneEntity& entity, std::int32_t property, float** target)
{
    *target = nullptr;
    // The returned type fixes how many floats track_eval writes at the target, so type and field
    // must match: 1 writes one, 2 three, 3 four and 5 seven.
    switch (entity.kind) {
    case SCENE_OBJECT: {
        auto* object = static_cast<MeshObject*>(entity.record);
        switch (property) {
        case 0: *target = object->position; return 2;
        case 1: *target = object->rotation; return 3;
        // Type 5 writes floats 0 to 2 into position and 3 to 6 into rotation, so it relies on the
        // two being adjacent.
        case 4: *target = object->position; return 5;
        default: return 0;
        }
    }
    case SCENE_CAMERA: {
        auto* camera = static_cast<SceneCamera*>(entity.record);
        switch (property) {
        case 0: *target = camera->position; return 2;
        case 1: *target = camera->rotation; return 3;
        case 4: *target = camera->position; return 5;
        case 5: *target = &camera->fov; return 1;
        case 6: *target = &camera->fog_start; return 1;
        case 7: *target = &camera->fog_end; return 1;
        default: return 0;
        }
    }
    case SCENE_LIGHT: {
        auto* light = static_cast<SceneLight*>(entity.record);
        switch (property) {
        // A light's rotation cannot be bound alone, just together with its position through
        // property 4. Rendering uses the position alone.
        case 0: *target = light->position; return 2;
        case 4: *target = light->position; return 5;
        default: return 0;
        }
    }
    default: return 0;
    }
}

// Bytes of values that follow each key's time in the file, by track type.
std::size_t key_value_bytes(int type)
{
    switch (type) {
    case 1: return 4;
    case 2: return 12;
    case 3: return 16;
    // Ten floats are stored although track_eval uses the first seven. This fills Key::values
    // exactly; a larger size would make load_tracks read past the array.
    case 5: return 40;
    default: return 0;
    }
}

// Takes the next entity entry; false when the file holds more entities than it declared.
SceneEntity* next_entity(Scene* scene, std::uint32_t* used)
{
    if (*used >= scene->entity_count)
        return nullptr;
    // The counter is shared by the three loaders, so objects, cameras and lights take consecutive
    // entries in that order.
    return &scene->entities[(*used)++];
}

bool load_objects(IDirect3DDevice9* device, MemFile* file, const char* dir, Scene* scene, std::uint32_t* used)
{
    std::uint32_t count;
    // An object entry takes at least 5 bytes: a 4-byte id and the terminator of an empty name.
    if (!reader_u32(file, &count) || !reader_fits(file, count, 5))
        return false;
    // At least one element is requested because calloc may return null for zero, which would look
    // like a failure.
    scene->objects = static_cast<MeshObject**>(std::calloc(count ? count : 1, sizeof(MeshObject*)));
    if (!scene->objects)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        SceneEntity* entity = next_entity(scene, used);
        std::int32_t id;
        if (!entity || !reader_i32(file, &id))
            return false;
        char* name = reader_string(file);
        if (!name)
            return false;
        char* joined = string_join(dir, name);
        std::free(name);
        if (!joined)
            return false;
        // One object that fails to load makes the whole scene fail.
        MeshObject* object = mesh_load(device, joined);
        std::free(joined);
        if (!object)
            return false;
        // Counted after the load succeeded, so scene_free sees just finished meshes.
        scene->objects[scene->object_count++] = object;
        *entity = SceneEntity{id, SCENE_OBJECT, object};
    }
    return true;
}

bool load_cameras(MemFile* file, Scene* scene, std::uint32_t* used)
{
    std::uint32_t count;
    // 80 bytes are a 4-byte id and the 76-byte camera record.
    if (!reader_u32(file, &count) || !reader_fits(file, count, 80))
        return false;
    scene->cameras = static_cast<SceneCamera*>(std::calloc(count ? count : 1, sizeof(SceneCamera)));
    if (!scene->cameras)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        SceneEntity* entity = next_entity(scene, used);
        SceneCamera* camera = &scene->cameras[i];
        std::int32_t id;
        // The record is read as a block, so the field order and size of SceneCamera are the file
        // format; changing the struct breaks existing files.
        if (!entity || !reader_i32(file, &id) || !reader_bytes(file, camera, sizeof(SceneCamera)))
            return false;
        scene->camera_count = i + 1;
        *entity = SceneEntity{id, SCENE_CAMERA, camera};
    }
    return true;
}

bool load_lights(MemFile* file, Scene* scene, std::uint32_t* used)
{
    std::uint32_t count;
    // 44 bytes are a 4-byte id and the ten floats of a SceneLight, which is also read as a block.
    if (!reader_u32(file, &count) || !reader_fits(file, count, 44))
        return false;
    scene->lights = static_cast<SceneLight*>(std::calloc(count ? count : 1, sizeof(SceneLight)));
    if (!scene->lights)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        SceneEntity* entity = next_entity(scene, used);
        SceneLight* light = &scene->lights[i];
        std::int32_t id;
        if (!entity || !reader_i32(file, &id) || !reader_bytes(file, light, sizeof(SceneLight)))
            return false;
        scene->light_count = i + 1;
        *entity = SceneEntity{id, SCENE_LIGHT, light};
    }
    return true;
}

bool load_tracks(MemFile* file, Scene* scene, std::uint32_t used)
{
    std::uint32_t count;
    // A track takes at least 12 bytes: id, property and key count.
    if (!reader_u32(file, &count) || !reader_fits(file, count, 12))
        return false;
    scene->tracks = static_cast<KeyTrack**>(std::calloc(count ? count : 1, sizeof(KeyTrack*)));
    if (!scene->tracks)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t id, property;
        std::uint32_t key_count;
        if (!reader_i32(file, &id) || !reader_i32(file, &property) || !reader_u32(file, &key_count))
            return false;

        // The last entry with the id: entries never filled (id 0) follow every filled one.
        const SceneEntity* entity = nullptr;
        // An unfilled entry has kind 0, so the track becomes type 0 without a target and does
        // nothing. With 5 entries of which 3 are filled, id 0 picks entry 4, even if a filled
        // entity also has id 0.
        if (id == 0 && used < scene->entity_count) {
            entity = &scene->entities[scene->entity_count - 1];
        } else {
            // The scan does not stop at a match, so with ids 7, 3, 7 a track for 7 binds to the
            // third entry.
            for (std::uint32_t e = 0; e < used; ++e)
                if (scene->entities[e].id == id)
                    entity = &scene->entities[e];
        }
        if (!entity) {
            std::printf("no target! (%i)\n (only %i targets)", id, static_cast<int>(scene->entity_count));
            return false;
        }

        float* target;
        int type = track_binding(*entity, property, &target);
        std::size_t value_bytes = key_value_bytes(type);
        // Each key is a 4-byte time plus its values, so a type 2 key takes 16 bytes. This bounds
        // key_count before track_new allocates.
        if (!reader_fits(file, key_count, 4 + value_bytes))
            return false;
        KeyTrack* track = track_new(type, static_cast<std::int32_t>(key_count), target);
        if (!track)
            return false;
        // Stored before its keys are read, so scene_free releases it if a read fails.
        scene->tracks[scene->track_count++] = track;
        for (std::uint32_t k = 0; k < key_count; ++k) {
            Key key{};
            if (!reader_floats(file, &key.time, 1) || !reader_bytes(file, key.values, value_bytes))
                return false;
            // Keys of a type 0 track are still read, to bring the file position to the next track.
            if (type != 0)
                track_set_key(track, static_cast<std::int32_t>(k), key);
        }
    }
    return true;
}

}  // namespace

Scene* scene_load(IDirect3DDevice9* device, const char* path)
{
    if (!path)
        return nullptr;
    MemFile* file = reader_open(path, "KRS0");
    if (!file)
        return nullptr;
    // Zeroed, so scene_free can release the scene at whatever step loading stops.
    auto* scene = static_cast<Scene*>(std::calloc(1, sizeof(Scene)));
    char* dir = path_dir(path);
    bool ok = scene && dir;

    // The table may hold more entries than the file fills (those stay inert), so the count is
    // bound by a sane size rather than by the bytes left.
    std::uint32_t entity_count = 0;
    ok = ok && reader_u32(file, &entity_count) && entity_count <= kSceneMaxEntities;
    if (ok) {
        scene->entities = static_cast<SceneEntity*>(std::calloc(entity_count ? entity_count : 1, sizeof(SceneEntity)));
        scene->entity_count = entity_count;
        // The file holds the clear colour before the ambient one, the reverse of their order in
        // Scene.
        ok = scene->entities && reader_floats(file, scene->clear_colour, 3) && reader_floats(file, scene->ambient, 3);
    }

    std::uint32_t used = 0;
    // The order follows the file, and the chain stops at the first failure because later sections
    // start where earlier ones end. Tracks come last since they look up entities filled here.
    ok = ok && load_objects(device, file, dir, scene, &used) && load_cameras(file, scene, &used) &&
         load_lights(file, scene, &used);
    if (ok)
        std::printf("kom seg hit i hvertfall\n");
    ok = ok && reader_floats(file, &scene->start_time, 1) && reader_floats(file, &scene->end_time, 1) &&
         load_tracks(file, scene, used);

    mem_close(file);
    std::free(dir);
    if (!ok) {
        scene_free(scene);
        return nullptr;
    }
    return scene;
}

void scene_free(Scene* scene)
{
    if (!scene)
        return;
    for (std::uint32_t i = 0; i < scene->object_count; ++i)
        mesh_free(scene->objects[i]);
    std::free(scene->objects);
    std::free(scene->cameras);
    std::free(scene->lights);
    std::free(scene->entities);
    // Tracks may go after the records they point into, because track_free does not touch the
    // target.
    for (std::uint32_t i = 0; i < scene->track_count; ++i)
        track_free(scene->tracks[i]);
    std::free(scene->tracks);
    std::free(scene);
}

void scene_animate(Scene* scene, float time)
{
    if (!scene)
        return;
    // `time` counts from the start of the range, not in scene time. With a range of 10 to 30 the
    // length is 20, and a time of 45 leaves 5, which gives scene time 15.
    float length = scene->end_time - scene->start_time;
    // An empty range has no remainder; the scene then stands at its start.
    float t = length != 0.0f ? scene->start_time + std::fmod(time, length) : scene->start_time;
    // Tracks must run before the matrices are rebuilt, or objects would lag one call behind. If
    // two tracks write the same field, the later in the file wins.
    for (std::uint32_t i = 0; i < scene->track_count; ++i)
        track_eval(scene->tracks[i], t);
    for (std::uint32_t i = 0; i < scene->object_count; ++i) {
        MeshObject* object = scene->objects[i];
        mat_placement(object->world, object->position, object->rotation, object->scale);
    }
}

// D3DCOLOR keeps blue in its lowest byte, so c0 is blue, c1 green and c2 red, with alpha left 0.
// Fractions are cut off: (1, 0.5, 0) gives 255, 127 and 0, packed as 0x00007FFF.
D3DCOLOR pack_colour(float c0, float c1, float c2)
{
    auto byte = [](float c) -> D3DCOLOR {
        if (!(c >= 0.0f))  // below 0, or not a number (a damaged file)
            c = 0.0f;
        if (c > 1.0f)
            c = 1.0f;
        return static_cast<D3DCOLOR>(c * 255.0f);
    };
    return byte(c0) | byte(c1) << 8 | byte(c2) << 16;
}

namespace {
DWORD float_bits(float f)
{
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
}  // namespace

void camera_apply(IDirect3DDevice9* device, const SceneCamera* camera)
{
    float t[16], r[16], s[16], m[16];
    mat_translate(t, camera->position[0], camera->position[1], camera->position[2]);
    mat_rotate_quat(r, camera->rotation[0], camera->rotation[1], camera->rotation[2], camera->rotation[3]);
    mat_scale(s, camera->scale[0], camera->scale[1], camera->scale[2]);

    // A quarter turn about the camera's own X axis: it looks along the stored
    // -Y axis with the stored +Z axis up.
    float a[3], b[3];
    // Both rows are copied before either is overwritten. For an unrotated camera, row 1 becomes
    // (0, 0, 1) and row 2 becomes (0, -1, 0).
    mat_get_row(a, r, 2);
    mat_get_row(b, r, 1);
    mat_set_row(r, 1, a[0], a[1], a[2]);
    mat_set_row(r, 2, -b[0], -b[1], -b[2]);

    mat_identity(m);
    // Matrix products depend on their order, so translation, rotation and scale must stay in this
    // sequence.
    mat_multiply(m, m, t);
    mat_multiply(m, m, r);
    mat_multiply(m, m, s);

    D3DXMATRIX view;
    mat_identity(&view.m[0][0]);  // kept when the placement cannot be inverted
    // The view matrix takes world space into camera space, so it is the inverse of the camera's
    // placement.
    D3DXMatrixInverse(&view, nullptr, as_d3d(m));
    float projection[16];
    // The aspect ratio is fixed at 4:3, whatever the size of the render target.
    mat_perspective(projection, camera->fov, 1.3333334f, camera->near, camera->far);
    device->SetTransform(D3DTS_PROJECTION, as_d3d(projection));
    device->SetTransform(D3DTS_VIEW, &view);

    // Fog is device state that outlives the call, so a camera without fog has to switch it off or
    // it would inherit the previous camera's.
    if (camera->fog_enable) {
        device->SetRenderState(D3DRS_FOGCOLOR,
                               pack_colour(camera->fog_colour[0], camera->fog_colour[1], camera->fog_colour[2]));
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_FOGSTART, float_bits(camera->fog_start));
        device->SetRenderState(D3DRS_FOGEND, float_bits(camera->fog_end));
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    } else {
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    }
}

void light_set(IDirect3DDevice9* device, int index, const float* position)
{
    auto i = static_cast<DWORD>(index);
    if (!position) {
        device->LightEnable(i, FALSE);
        return;
    }
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{400.0f, 400.0f, 400.0f, 0.0f};
    light.Specular = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Position = D3DVECTOR{position[0], position[1], position[2]};
    light.Range = static_cast<float>(D3DLIGHT_RANGE_MAX);
    // Brightness is divided by 1.7 times the distance. The diffuse value of 400 thus gives about
    // 2.35 at distance 100 and falls to 1 at about 235, before angle and material count.
    light.Attenuation0 = 0.0f;
    light.Attenuation1 = 1.7f;
    light.Attenuation2 = 0.0f;
    device->SetLight(i, &light);
    device->LightEnable(i, TRUE);
}

void scene_render(IDirect3DDevice9* device, Scene* scene, int camera, int clear)
{
    if (!scene || !device)
        return;
    if (camera >= 0 && static_cast<std::uint32_t>(camera) < scene->camera_count)
        camera_apply(device, &scene->cameras[camera]);
    device->SetRenderState(D3DRS_AMBIENT, pack_colour(scene->ambient[0], scene->ambient[1], scene->ambient[2]));
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                      pack_colour(scene->clear_colour[0], scene->clear_colour[1], scene->clear_colour[2]), 1.0f, 0);
    // With lighting on and no lights, surfaces would show little more than ambient light, so it is
    // switched off for this draw and back on at the end.
    if (scene->light_count == 0)
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Three lights fill slots 0 to 2, and slots 3 to 7 are disabled so that none stays on from an
    // earlier scene. With more than eight lights the slots are left as they are.
    if (scene->light_count <= 8) {
        for (std::uint32_t i = 0; i < scene->light_count; ++i)
            light_set(device, static_cast<int>(i), scene->lights[i].position);
        for (std::uint32_t i = scene->light_count; i < 8; ++i)
            light_set(device, static_cast<int>(i), nullptr);
    }
    // The pass is the outer loop, so the additive groups of all objects come after every other
    // group; swapping the loops would mix the two between objects.
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t i = 0; i < scene->object_count; ++i)
            mesh_draw(device, scene->objects[i], pass);
    if (scene->light_count == 0)
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
}
