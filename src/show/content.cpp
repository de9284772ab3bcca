/*
 * Loads and releases the show's pictures, scenes, clip, render targets and effect modules, reached
 * through the one global content. content_prefetch needs no device and hands the picture names to
 * the prefetch; content_load later walks the same table with the device and stores the cache
 * indices. The scenes load last, after the clip has entered the texture cache under the name one
 * of their materials asks for. content_release takes the device's objects apart again and must run
 * while the device still exists.
 */
#include "show/content.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "image/grid.h"
#include "image/overlay.h"
#include "image/prefetch.h"
#include "image/texture_cache.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "show/carried.h"
#include "show/frame.h"
#include "video/video.h"

Content content;

namespace {

// Static storage that content_load points content at, so these arrays last for the whole run and
// content_release has nothing to free for them.
Particle cloud3[kBlobParticles];
Metaball five_balls[kKorridorBalls];
Metaball many_balls[kFinaleBalls];
MetaballField finale_field;
WarpPoint warp_grid[kWarpGridPoints];

// One render-target texture of the given size: X8R8G8B8, else A8R8G8B8; its
// level-0 surface; its entry in the texture cache. Null, or what failed.
const char* make_target(IDirect3DDevice9* device, UINT width, UINT height, const char* create_failure,
                        const char* name, IDirect3DTexture9** texture, IDirect3DSurface9** surface, int* index)
{
    if (FAILED(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture,
                                     nullptr)) &&
        FAILED(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture,
                                     nullptr)))
        return create_failure;
    if (FAILED((*texture)->GetSurfaceLevel(0, surface)))
        return "could not get revuv-backbuffer-surface";
    *index = texture_register(device, name, *texture);
    // The cache answers -1 when it could not take the texture; otherwise the index is what the
    // caller keeps.
    if (*index == -1)
        return "fakk off!";
    return nullptr;
}

// The pictures, in load order: one file (count 0), or a family of count files
// "<name>_<i>.png"; the failure message; where the cache indices go (null:
// loaded and not kept). The prefetch and the loads both go by this table.
struct PictureLoad {
    const char* name;
    int count;
    int full_screen;
    const char* failure;
    // Points at one int for a single file, or at the first of count ints for a family. The load
    // writes indices[i] for each file, so a count may not exceed the array behind it.
    int* indices;
};

const char* const shjit = "shjit!";
const char* const failed = "failed to load image";
// A new picture needs one row here and a member in content to hold its index; prefetch and load
// both pick it up from the row.
const PictureLoad pictures[] = {
    {"white.png", 0, 0, shjit, &content.white},
    {"black.png", 0, 0, shjit, &content.black},
    {"jub_is_back_again", 4, 0, failed, content.jub_is_back_again},
    {"at_the_moot", 4, 0, failed, content.at_the_moot},
    {"back_once_again", 3, 1, failed, content.back_once_again},
    {"j_u_b_in_your_face", 4, 1, failed, content.j_u_b_in_your_face},
    {"ziruz_ovararorod", 4, 1, failed, content.ziruz_ovararorod},
    {"were_back.png", 0, 1, failed, &content.were_back},
    {"cred", 4, 1, failed, content.cred},
    {"mad_props", 4, 1, failed, content.mad_props},
    {"not_eph", 4, 1, failed, content.not_eph},
    {"piss_the_fuck_off", 11, 1, failed, content.piss_the_fuck_off},
    {"hardcore.png", 0, 1, failed, &content.hardcore},
    {"eatyrcode.png", 0, 1, shjit, &content.eatyrcode},
    {"circle_particle.jpg", 0, 0, shjit, &content.circle_particle},
    {"fysikkfjall/refmap.jpg", 0, 0, shjit, &content.refmap_fysikkfjall},
    {"refmap2.jpg", 0, 0, shjit, &content.refmap2},
    {"code-0.jpg", 0, 0, shjit, &content.code_0},
    {"code-1.jpg", 0, 0, shjit, &content.code_1},
    {"overlaytest.jpg", 0, 0, shjit, nullptr},
    {"dilldall.png", 0, 0, shjit, &content.dilldall},
    {"dilldall2.png", 0, 0, shjit, &content.dilldall2},
    {"metaballs.png", 0, 1, shjit, &content.metaballs},
};

// A count of 0 still means one file, so loops over an entry's files run once for it.
int picture_files(const PictureLoad& load) { return load.count ? load.count : 1; }

// The file name of picture i of an entry.
std::string picture_name(const PictureLoad& load, int i)
{
    // A single file's name carries its own extension and comes back unchanged: "white.png" stays
    // as it is, while "cred" with i = 2 becomes "cred_2.png".
    if (!load.count)
        return load.name;
    char name[64];
    std::snprintf(name, sizeof name, "%s_%d.png", load.name, i);
    return name;
}

// Takes the pointer by reference and clears it, so releasing the same member again does nothing.
template <typename T> void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

}  // namespace

void content_prefetch()
{
    // All names are gathered before any c_str is taken. A growing vector moves its strings, and a
    // short string keeps its characters inside the object, so pointers taken during the first loop
    // could dangle.
    std::vector<std::string> names;
    for (const PictureLoad& load : pictures)
        for (int i = 0; i < picture_files(load); ++i)
            names.push_back(picture_name(load, i));
    std::vector<PrefetchPicture> list;
    std::size_t at = 0;
    for (const PictureLoad& load : pictures)
        for (int i = 0; i < picture_files(load); ++i)
            list.push_back(PrefetchPicture{names[at++].c_str(), load.full_screen});
    texture_prefetch_start(list.data(), list.size());
}

// Stops at the first failure and returns its message, with true where content failed to load
// (music, picture, clip, scene) and false where a module or render target could not be made. An
// empty value means that all of it loaded. What was made before a failure stays in content.
ContentFailure content_load(IDirect3DDevice9* device)
{
    Content& c = content;
    c.cloud3 = cloud3;
    c.five_balls = five_balls;
    c.many_balls = many_balls;
    c.finale_field = &finale_field;
    c.grid = warp_grid;

    if (!music_open("ziruzovararorod.ogg", 0.0f))
        return {"failed to load music-file", true};

    grid_tunnel_init();
    video_init();

    if (!sprites_init(device))
        return {"failed to initialize", false};
    if (!overlay_init(device))
        return {"fuck a duck", false};
    if (!metaballs_init(device))
        return {"screw a kangaroo", false};

    if (const char* failure =
            make_target(device, 640, 480, "failed to create non-pow2-workaround-rendertarget-texture",
                        "rendertexture.jpg", &c.screen_target, &c.screen_surface, &c.rendertexture))
        return {failure, false};
    if (const char* failure = make_target(device, 16, 16, "failed to create rendertarget-texture",
                                          "rendertexture2.jpg", &c.mini_target, &c.mini_surface, &c.rendertexture2))
        return {failure, false};

    // The three clouds draw from one random sequence, so their order and particle counts matter:
    // changing either moves the later clouds and the position at which the show's own random draws
    // begin.
    CarriedState& carried = show_carried;
    cloud_seed(carried.cloud1, kSwarmParticles, 0.0f, -180.0f, 0.0f, 500.0f, carried.random);
    cloud_seed(carried.cloud2, kSwarmParticles, 0.0f, -180.0f, 0.0f, 500.0f, carried.random);
    cloud_seed(cloud3, kBlobParticles, 0.0f, 0.0f, 0.0f, 800.0f, carried.random);

    for (const PictureLoad& load : pictures)
        for (int i = 0; i < picture_files(load); ++i) {
            // The temporary name lives until the end of this statement, long enough for the call.
            int index = texture_load(device, picture_name(load, i).c_str(), load.full_screen);
            if (index == -1)
                return {load.failure, true};
            // An entry without indices is still loaded, and still fails the load when its file is
            // missing; only its index is dropped.
            if (load.indices)
                load.indices[i] = index;
        }

    c.clip = video_open(device, "test.kpg");
    // The message is split into two literals because a hex escape swallows every hex digit after
    // it, and the c that follows would be read as part of the number.
    if (!c.clip)
        return {"f\xE6"
                "ck!",
                true};
    // Under the name of the screen room's picture: its material, loaded below, shows the clip.
    texture_register(device, "skjerm_rom/skjerm_tom.jpg", c.clip->texture);

    // GetRenderTarget adds a reference to the surface, which content_release gives back.
    device->GetRenderTarget(0, &c.back_buffer);
    device->CreateStateBlock(D3DSBT_ALL, &c.defaults);
    // The new block recorded the device's state as it was when created; the Capture below records
    // it again, so that the block holds what render_defaults has set.
    render_defaults(device);
    if (c.defaults)
        c.defaults->Capture();

    struct SceneLoad {
        Scene** scene;
        const char* path;
    };
    // Each row holds the address of a member of content, so the loop can fill them all; a failed
    // load leaves null in its member and ends the loading there.
    const SceneLoad scenes[] = {
        {&c.fysikkfjall, "fysikkfjall/fysikkfjall.krs"}, {&c.startblob, "startblob/startblob.krs"},
        {&c.inni_abstrakt, "inni_abstrakt/inni_abstrakt.krs"}, {&c.korridor, "korridor/korridor.krs"},
        {&c.skjerm_rom, "skjerm_rom/skjerm_rom.krs"}, {&c.bare_paa_lissom, "bare_paa_lissom/bare_paa_lissom.krs"},
    };
    for (const SceneLoad& load : scenes)
        if (!(*load.scene = scene_load(device, load.path)))
            return {"failed to load 3d scene", true};
    return {};
}

void content_release()
{
    Content& c = content;
    metaballs_release();
    overlay_release();
    sprites_release();
    // Clearing each pointer leaves no member aimed at a freed scene.
    for (Scene** scene :
         {&c.fysikkfjall, &c.startblob, &c.inni_abstrakt, &c.korridor, &c.skjerm_rom, &c.bare_paa_lissom}) {
        scene_free(*scene);
        *scene = nullptr;
    }
    materials_free();
    // The cache also lists the clip's texture, registered in content_load, and is emptied while
    // the clip is still open.
    texture_release_all();
    video_close(c.clip);
    c.clip = nullptr;
    release(c.screen_surface);
    release(c.mini_surface);
    release(c.back_buffer);
    release(c.defaults);
    // The two target textures were registered with the texture cache, emptied above, so only the
    // pointers are cleared here; their surfaces were separate references and needed their own
    // release.
    c.screen_target = nullptr;
    c.mini_target = nullptr;
}
