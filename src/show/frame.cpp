/*
 * Runs single frames of the show on the shared carried state. The order is show_frame_clock,
 * show_frame_draw, EndScene by the caller, then show_frame_done, which gives the next clock its
 * starting point. show_warm takes the same steps around each cue and then puts the carried state
 * back.
 */
#include "show/frame.h"

#include "device/device_ext.h"
#include "math/math.h"
#include "show/carried.h"
#include "show/content.h"
#include "show/script.h"
#include "show/show.h"
#include "video/video.h"

namespace {

// The carried state as it was before warming.
CarriedState before_warming;

}  // namespace

void render_defaults(IDirect3DDevice9* device)
{
    device->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    // Every stage starts disabled with its arguments already chosen, so a layer that needs a stage
    // has to set at least its operation.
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

FrameClock show_frame_clock(float music) { return frame_clock_next(show_carried.clock, music); }

void show_frame_draw(IDirect3DDevice9* device, const FrameClock& clock)
{
    device->SetRenderTarget(0, content.back_buffer);
    // Layers leave device state changed, such as the cull mode set by draw_metaball_surface, so
    // each frame starts by putting the captured defaults back.
    if (content.defaults)
        content.defaults->Apply();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    device->BeginScene();
    timeline_draw(device, show_carried, clock);
}

void show_frame_done(const FrameClock& clock) { frame_clock_done(show_carried.clock, clock); }

void show_warm(IDirect3DDevice9* device)
{
    // Drawing advances the clouds, the metaball field, the random sequence and the clock, so a
    // copy is kept for the last line to restore.
    before_warming = show_carried;
    device_warm(device, true);
    video_hold(true);
    show_carried.clock.previous_t = 0.0f;
    // Step 0 draws the very start and step k the first frame after cue_table[k - 1], hence one
    // step more than there are cues. It stops early once a frame would lie past kShowEnd.
    for (int k = 0; k <= kCueCount; ++k) {
        const std::int64_t cursor = k == 0 ? 0 : show_cursor_after(cue_table[k - 1]);
        const FrameClock clock = show_frame_clock(music_seconds(cursor));
        if (clock.t > kShowEnd)
            break;
        show_frame_draw(device, clock);
        device->EndScene();
        show_frame_done(clock);
    }
    video_hold(false);
    device_warm(device, false);
    show_carried = before_warming;
}
