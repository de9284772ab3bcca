// The script of the show: which layers each frame draws, chosen by the cue index.
#pragma once

#include "shell/cue.h"
#include "shell/device_interface/d3d9.h"

void timeline_draw(IDirect3DDevice9* device, const FrameClock& clock);
