// Scenes: KRS0 files placing mesh objects, cameras and point lights, animated
// by key tracks over a looped time range and drawn through one camera.
#pragma once

#include <cstdint>

#include "device/d3d9.h"
#include "scene/mesh.h"
#include "scene/track.h"

struct SceneCamera {
    float position[3];
    float rotation[4];  // directly after position
    float scale[3];
    float fov;  // vertical, degrees
    float near;
    float far;
    std::int32_t fog_enable;
    float fog_colour[3];
    float fog_start;
    float fog_end;
};
static_assert(sizeof(SceneCamera) == 76);

struct SceneLight {
    float position[3];
    float rotation[4];  // directly after position
    float scale[3];
};

enum SceneEntityKind : std::int32_t { SCENE_NONE = 0, SCENE_OBJECT = 1, SCENE_CAMERA = 2, SCENE_LIGHT = 3 };

struct SceneEntity {
    std::int32_t id;
    std::int32_t kind;  // SceneEntityKind; 0 for an entry never filled
    void* record;       // the MeshObject, SceneCamera or SceneLight
};

struct Scene {
    float ambient[3];
    float clear_colour[3];
    std::uint32_t object_count;
    MeshObject** objects;  // owned, file order
    std::uint32_t camera_count;
    SceneCamera* cameras;  // owned, file order
    std::uint32_t light_count;
    SceneLight* lights;  // owned, file order
    std::uint32_t entity_count;
    SceneEntity* entities;  // owned
    float start_time;
    float end_time;
    std::uint32_t track_count;
    KeyTrack** tracks;  // owned, file order
};

// Largest entity table a scene file may declare; entries it does not fill stay inert.
constexpr std::uint32_t kSceneMaxEntities = 1u << 20;

// Loads a KRS0 file and every object it names; null on any failure.
Scene* scene_load(IDirect3DDevice9* device, const char* path);
// Frees the objects, records and tracks; materials stay cached. Accepts null.
void scene_free(Scene* scene);

// Moves the scene to start + (time mod length): evaluates every track and
// rebuilds every object's world matrix.
void scene_animate(Scene* scene, float time);
// Draws the scene through camera number `camera` (any other number keeps the
// device's view, projection and fog); clear nonzero clears colour and depth first.
void scene_render(IDirect3DDevice9* device, Scene* scene, int camera, int clear);
// Sets projection, view and fog from a camera.
void camera_apply(IDirect3DDevice9* device, const SceneCamera* camera);
// Enables point light `index` at `position`, or disables it when position is null.
void light_set(IDirect3DDevice9* device, int index, const float* position);
// Clamps three components to [0, 1] and packs them, the first in the lowest byte.
D3DCOLOR pack_colour(float c0, float c1, float c2);
