/*
 * Defines the per-frame drawing call with an empty body.
 */
#include "shell/timeline.h"

void timeline_draw(IDirect3DDevice9* device, const FrameClock& clock)
{
}
