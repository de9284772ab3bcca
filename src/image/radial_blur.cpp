/*
 * Blurs a texture along a zoom and twist by feeding each pass's result into the next, switching
 * between the layer's two blur targets. Each of the four passes lays down a plain copy and blends
 * a zoomed, turned pair of samples over it, with growing steps. The last result is then copied to
 * the render target that was current on entry. It needs the quad, state block and surfaces made by
 * overlay_init.
 */
#include "image/radial_blur.h"

#include "device/blend.h"
#include "image/overlay.h"
#include "image/texture_cache.h"
#include "device/device_ext.h"
#include "math/math.h"

// cx and cy are offsets from the image centre. The rotation sits between the 4/3 and 3/4 scales of
// v so that it turns in square units on a 4:3 screen. With l = 1 and h = 0 all factors cancel to
// the identity. mat_multiply must accept its output as an input.
float* radial_blur_matrix(float* m, float cx, float cy, float l, float h)
{
    const float cu = cx + 0.5f, cv = cy + 0.5f;
    float x[16];
    mat_tex_translate(m, cu, cv);
    mat_multiply(m, m, mat_tex_scale(x, l, l * 1.3333334f));
    mat_multiply(m, m, mat_rotate_z(x, h));
    mat_multiply(m, m, mat_tex_scale(x, 1.0f, 0.75f));
    mat_multiply(m, m, mat_tex_translate(x, -cu, -cv));
    mat_multiply(m, m, mat_tex_translate(x, 0.0f, 0.0f));
    return m;
}

void radial_blur(IDirect3DDevice9* device, float cx, float cy, float zoom, float twist, int index, int additive)
{
    const ImageLayer& layer = image_layer();
    if (!layer.quad_vb || !layer.overlay_state || !layer.blur_surface[0] || !layer.blur_surface[1] || !device)
        return;

    layer.overlay_state->Apply();

    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    texture_bind(device, 0, index);
    texture_bind(device, 1, index);
    device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    // Stage 1 weighs its two colour arguments by the alpha of its own texel.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);

    // Both stages take alpha from here, so the blend weight is constant: 127/255, about half, when
    // adding, and 102/255 = 0.4 otherwise.
    device->SetRenderState(D3DRS_TEXTUREFACTOR, additive ? 0x7FFFFFFFu : 0x66FFFFFFu);
    const BlendMode blur = additive ? BlendMode::alpha_add : BlendMode::alpha;

    device->SetStreamSource(0, layer.quad_vb, 0, sizeof(QuadVertex));
    device->SetFVF(QUAD_FVF);

    // GetRenderTarget adds a reference, balanced by the Release at the end.
    IDirect3DSurface9* saved = nullptr;
    if (FAILED(device->GetRenderTarget(0, &saved)))
        saved = nullptr;

    // For zoom 1, s runs 0.0625, 0.106, 0.181, 0.307, so the pair's scales go from 0.9375 and
    // 0.875 to about 0.69 and 0.39.
    float s = zoom * 0.0625f, r = twist * 0.0625f;
    float m[16];
    for (int j = 0; j < 4; ++j) {
        // Targets go 0, 1, 0, 1, so a pass never samples the target it draws into.
        int i = j % 2;
        device->SetRenderTarget(0, layer.blur_surface[i]);
        // The opaque copy covers the whole target, so no clear is needed.
        blend_set(device, BlendMode::opaque);

        device->SetTransform(D3DTS_TEXTURE1, as_d3d(radial_blur_matrix(m, cx, cy, 1.0f, 0.0f)));
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);

        blend_set(device, blur);
        device->SetTransform(D3DTS_TEXTURE0, as_d3d(radial_blur_matrix(m, cx, cy, 1.0f - s, r)));
        device->SetTransform(D3DTS_TEXTURE1, as_d3d(radial_blur_matrix(m, cx, cy, 1.0f - 2.0f * s, 2.0f * r)));
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);

        s *= 1.7f;
        r *= 1.7f;
        // Input for the next pass, which switches the render target before it draws; after the
        // loop, target 1 stays bound for the final copy.
        device->SetTexture(0, layer.blur_target[i]);
        device->SetTexture(1, layer.blur_target[i]);
    }

    // Otherwise the final copy would be zoomed and turned by the last pass's matrices.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);

    // Without the target we started on there is nothing to put the result
    // back onto; the blur target stays current.
    if (saved) {
        device->SetRenderTarget(0, saved);
        blend_set(device, BlendMode::opaque);
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        saved->Release();
    }
}
