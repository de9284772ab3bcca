// Everything the show loads at start-up and releases at the end.
#pragma once

#include "shell/device_interface/d3d9.h"

struct Content {
    IDirect3DSurface9* back_buffer;
    IDirect3DStateBlock9* defaults;
};
extern Content content;

// Loads in the fixed order; any failure ends the run through fatal_error.
void content_load(IDirect3DDevice9* device);
// Releases in the fixed order, before the music stops.
void content_release();
