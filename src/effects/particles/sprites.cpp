// Sprite rendering: every particle becomes a square facing the camera, built
// on the processor from the view's right and up axes, drawn in batches through
// one dynamic vertex buffer and one fixed index buffer.
#include <cstring>

#include "device/blend.h"
#include "effects/particles/particles.h"
#include "image/texture_cache.h"

namespace {

// Created by sprites_init and null before it; sprites_draw tests each of the three before using
// it.
IDirect3DVertexBuffer9* sprite_vb;
IDirect3DIndexBuffer9* sprite_ib;
IDirect3DStateBlock9* sprite_state;

// Two triangles per square, (0, 1, 3) and (1, 2, 3), share the diagonal 1–3; square 1 gets 4, 5,
// 7, 5, 6, 7. The highest index is 4 · 4095 + 3 = 16383, which fits 16 bits.
void fill_indices(std::uint16_t* index)
{
    for (int q = 0; q < SPRITE_BATCH; ++q) {
        auto base = static_cast<std::uint16_t>(4 * q);
        index[0] = base;
        index[1] = static_cast<std::uint16_t>(base + 1);
        index[2] = static_cast<std::uint16_t>(base + 3);
        index[3] = static_cast<std::uint16_t>(base + 1);
        index[4] = static_cast<std::uint16_t>(base + 2);
        index[5] = static_cast<std::uint16_t>(base + 3);
        index += 6;
    }
}

// Four corners of each particle's square around P, half-width h:
// 0: P − (R + U)h, 1: P + (R − U)h, 2: P + (R + U)h, 3: P + (U − R)h.
void write_squares(SpriteVertex* v, const Particle* particles, int n, const float* r, const float* u)
{
    // The corner directions are the same for the whole batch, so they are computed once and only
    // scaled by h per particle.
    const float rpu[3] = {r[0] + u[0], r[1] + u[1], r[2] + u[2]};
    const float rmu[3] = {r[0] - u[0], r[1] - u[1], r[2] - u[2]};
    const float umr[3] = {u[0] - r[0], u[1] - r[1], u[2] - r[2]};
    for (int q = 0; q < n; ++q, v += 4) {
        const Particle& p = particles[q];
        // A size of zero puts all four corners on the centre, so the square covers nothing.
        const float h = p.size * 0.5f;
        const D3DCOLOR colour = (sprite_alpha_byte(p.alpha) << 24) | 0x00ffffffu;
        v[0] = SpriteVertex{p.x - rpu[0] * h, p.y - rpu[1] * h, p.z - rpu[2] * h, colour, 0.0f, 1.0f};
        v[1] = SpriteVertex{p.x + rmu[0] * h, p.y + rmu[1] * h, p.z + rmu[2] * h, colour, 1.0f, 1.0f};
        v[2] = SpriteVertex{p.x + rpu[0] * h, p.y + rpu[1] * h, p.z + rpu[2] * h, colour, 1.0f, 0.0f};
        v[3] = SpriteVertex{p.x + umr[0] * h, p.y + umr[1] * h, p.z + umr[2] * h, colour, 0.0f, 0.0f};
    }
}

}  // namespace

std::uint32_t sprite_alpha_byte(float alpha)
{
    // The negated comparison also catches NaN, which must not reach the integer conversion below.
    // In range the result truncates: 0.5 gives 127.
    if (!(alpha > 0.0f))
        return 0;
    if (alpha > 1.0f)
        alpha = 1.0f;
    return static_cast<std::uint32_t>(alpha * 255.0f);
}

// Returns 1 only when both buffers and the state block exist. After a failure, whatever was
// already created stays in the statics until sprites_release frees it.
int sprites_init(IDirect3DDevice9* device)
{
    if (FAILED(device->CreateVertexBuffer(SPRITE_VB_BYTES, D3DUSAGE_DYNAMIC, SPRITE_FVF, D3DPOOL_DEFAULT, &sprite_vb,
                                          nullptr))) {
        sprite_vb = nullptr;
        return 0;
    }
    if (FAILED(device->CreateIndexBuffer(SPRITE_IB_BYTES, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &sprite_ib, nullptr))) {
        sprite_ib = nullptr;
        return 0;
    }
    if (!sprite_vb || !sprite_ib)
        return 0;

    void* data = nullptr;
    // Offset and size 0 lock the whole buffer. The indices are written once here, since every
    // batch starts again at vertex 0.
    if (FAILED(sprite_ib->Lock(0, 0, &data, 0)))
        return 0;
    if (data)
        fill_indices(static_cast<std::uint16_t*>(data));
    sprite_ib->Unlock();
    // Tested after the unlock, so a successful lock is always paired with one.
    if (!data)
        return 0;

    // Until EndStateBlock the device records these settings instead of applying them; sprites_draw
    // replays them with Apply.
    device->BeginStateBlock();
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    // Sprites are hidden by nearer geometry but leave no depth behind, so they don't cut each
    // other out and, as additive blending is independent of order, need no sorting.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    texture_stages_single(device);
    HRESULT hr = device->EndStateBlock(&sprite_state);
    if (FAILED(hr))
        sprite_state = nullptr;
    return hr == D3D_OK && sprite_state ? 1 : 0;
}

// Clearing each pointer makes a repeated call harmless and lets sprites_draw see that there is
// nothing to draw with.
void sprites_release()
{
    if (sprite_state) {
        sprite_state->Release();
        sprite_state = nullptr;
    }
    if (sprite_ib) {
        sprite_ib->Release();
        sprite_ib = nullptr;
    }
    if (sprite_vb) {
        sprite_vb->Release();
        sprite_vb = nullptr;
    }
}

void sprites_draw(IDirect3DDevice9* device, const Particle* particles, int count, int texture)
{
    D3DMATRIX m{};
    for (int n = 0; n < 4; ++n)
        m.m[n][n] = 1.0f;
    // Particle positions are already in world space, so the world transform must be the identity.
    device->SetTransform(D3DTS_WORLD, &m);

    // The view's first column is the camera's right axis, its second the up
    // axis, both in world space; they are used as they are.
    D3DMATRIX view{};
    device->GetTransform(D3DTS_VIEW, &view);
    // Any scale in the view matrix also scales the axes and with them the squares.
    const float right[3] = {view.m[0][0], view.m[1][0], view.m[2][0]};
    const float up[3] = {view.m[0][1], view.m[1][1], view.m[2][1]};

    if (sprite_state)
        sprite_state->Apply();
    texture_bind(device, 0, texture);
    blend_set(device, BlendMode::alpha_add);

    // Checked only now, so the transform, states, texture and blend mode are set even when nothing
    // is drawn.
    if (count <= 0 || !particles || !sprite_vb || !sprite_ib)
        return;
    // Each pass refills the same vertex buffer from its start: 10,000 particles go out as 4096,
    // 4096 and 1808.
    for (int done = 0; done < count;) {
        const int n = count - done < SPRITE_BATCH ? count - done : SPRITE_BATCH;
        void* data = nullptr;
        if (SUCCEEDED(sprite_vb->Lock(0, 0, &data, 0))) {
            if (data)
                write_squares(static_cast<SpriteVertex*>(data), particles + done, n, right, up);
            sprite_vb->Unlock();
        }
        device->SetFVF(SPRITE_FVF);
        device->SetStreamSource(0, sprite_vb, 0, sizeof(SpriteVertex));
        device->SetIndices(sprite_ib);
        // The vertex range covers the full buffer in each batch; the 2 · n triangles limit what is
        // drawn to the squares of this batch.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, SPRITE_BATCH * 4, 0, static_cast<UINT>(2 * n));
        done += n;
    }
}
