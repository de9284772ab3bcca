/*
 * Turns a BlendMode into device render states. The factors start as ONE, ONE, which add keeps, so
 * alpha_add replaces only the source, and opaque returns before the factors are written.
 */
#include "device/blend.h"

void blend_set(IDirect3DDevice9* device, BlendMode mode)
{
    DWORD source = D3DBLEND_ONE, destination = D3DBLEND_ONE;
    switch (mode) {
    case BlendMode::opaque: device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE); return;
    case BlendMode::alpha:
        source = D3DBLEND_SRCALPHA;
        destination = D3DBLEND_INVSRCALPHA;
        break;
    case BlendMode::add: break;
    case BlendMode::alpha_add: source = D3DBLEND_SRCALPHA; break;
    }
    device->SetRenderState(D3DRS_SRCBLEND, source);
    device->SetRenderState(D3DRS_DESTBLEND, destination);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}
