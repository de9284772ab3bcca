#include "show/frame.h"

#include "math/math.h"
#include "show/content.h"
#include "show/script.h"

ClockState show_clock;

void render_defaults(IDirect3DDevice9* device)
{
    device->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    for (DWORD stage = 0; stage < 8; ++stage) {
        device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
    D3DMATRIX projection;
    mat_perspective(&projection.m[0][0], 45.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DMATRIX view;
    mat_identity(&view.m[0][0]);
    device->SetTransform(D3DTS_VIEW, &view);
}

FrameClock show_frame_clock(float music) { return frame_clock_next(show_clock, music); }

void show_frame_draw(IDirect3DDevice9* device, const FrameClock& clock)
{
    device->SetRenderTarget(0, content.back_buffer);
    if (content.defaults)
        content.defaults->Apply();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    device->BeginScene();
    timeline_draw(device, clock);
}

void show_frame_done(const FrameClock& clock) { frame_clock_done(show_clock, clock); }
