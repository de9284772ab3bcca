// Everything the show loads at start-up and releases at the end, in one record.
#pragma once

#include "device/d3d9.h"
#include "image/overlay.h"

struct Scene;
struct VideoClip;
struct Particle;
struct Metaball;
struct MetaballField;
struct WarpPoint;

// Sizes of the working sets the content record points at (the swarms' two
// clouds are carried state: carried.h).
constexpr int kBlobParticles = 5000;  // the startblob's cloud (cloud3)
constexpr int kKorridorBalls = 5;     // five_balls
constexpr int kFinaleBalls = 640;     // many_balls
constexpr int kWarpGridPoints = GRID_POINTS;

struct Content {
    // Texture-cache indices of the pictures, by file name.
    int white, black;
    int jub_is_back_again[4];
    int at_the_moot[4];
    int back_once_again[3];
    int j_u_b_in_your_face[4];
    int ziruz_ovararorod[4];
    int were_back;
    int cred[4];
    int mad_props[4];
    int not_eph[4];
    int piss_the_fuck_off[11];
    int hardcore, eatyrcode, circle_particle, refmap_fysikkfjall, refmap2, code_0, code_1;
    int dilldall, dilldall2, metaballs;

    // The screen target ("rendertexture.jpg") and the mini target ("rendertexture2.jpg").
    IDirect3DTexture9* screen_target;
    IDirect3DSurface9* screen_surface;
    int rendertexture;
    IDirect3DTexture9* mini_target;
    IDirect3DSurface9* mini_surface;
    int rendertexture2;

    IDirect3DSurface9* back_buffer;
    IDirect3DStateBlock9* defaults;

    VideoClip* clip;
    Scene* fysikkfjall;
    Scene* startblob;
    Scene* inni_abstrakt;
    Scene* korridor;
    Scene* skjerm_rom;
    Scene* bare_paa_lissom;

    Particle* cloud3;             // kBlobParticles, seeded once
    Metaball* five_balls;         // kKorridorBalls
    Metaball* many_balls;         // kFinaleBalls
    MetaballField* finale_field;  // made anew on each finale frame (the korridor's is carried)
    WarpPoint* grid;              // kWarpGridPoints (81 × 61)
};

extern Content content;

// Starts unpacking and decoding content_load's pictures on a second thread
// (image/prefetch.h), for content_load to take; the data sources must be set.
void content_prefetch();
// What stopped content_load: the show's own message (null when everything
// loaded), and whether a file of the content did not load (the music, a
// picture, the clip, a scene; data_last_request names it) or the device
// refused what the content makes of its own (buffers, render targets).
struct ContentFailure {
    const char* message = nullptr;
    bool file = false;
};
// Loads everything in its fixed order; stops at the first failure and says
// what it was (the run ends with it). The clouds are seeded from the carried
// state's random sequence (the swarms' into the carried state, the
// startblob's into the content).
ContentFailure content_load(IDirect3DDevice9* device);
// Releases everything content_load made, in its fixed order.
void content_release();
