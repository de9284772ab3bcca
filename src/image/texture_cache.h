// Every texture of the show is known by a name and handed around as an index.
//
// The cache is also the registry of the textures that are not pictures: the
// two render targets are entered under picture-like names ("rendertexture.jpg",
// "rendertexture2.jpg") and the clip's texture under the name of the screen
// picture a scene material uses ("skjerm_rom/skjerm_tom.jpg"), so a material
// that names that file shows the clip (texture_register). A name is looked up
// before a file is, so the registered texture wins.
#pragma once

#include "device/d3d9.h"

// Loads a picture as a texture: at its own size with a full mip chain, or
// (full_screen) scaled to 640 × 480 with one level in the default pool. The
// picture comes from data_load_picture: a large one (from the archive of
// pictures at twice their size) is full-screen at its own size. Takes the
// picture from the prefetch (image/prefetch.h) when it has it decoded.
int texture_load(IDirect3DDevice9* device, const char* name, int full_screen);
int texture_register(IDirect3DDevice9* device, const char* name, IDirect3DBaseTexture9* texture);
void texture_bind(IDirect3DDevice9* device, int stage, int index);
// Releases every texture and forgets every name; stops a running prefetch.
void texture_release_all();
// The stage set-up of a single textured stage: stages 1 to 7 unbound and
// disabled (coordinate set 0, arguments TEXTURE and CURRENT), stage 0 with
// coordinate set 0, colour = texture × current, alpha = current.
void texture_stages_single(IDirect3DDevice9* device);

// Inspection, for effects that need the texture itself and for tests.
int texture_count();
int texture_capacity();
IDirect3DBaseTexture9* texture_get(int index);
