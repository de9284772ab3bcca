/*
 * Creates and holds the Direct3D objects of the image layer in one module-wide ImageLayer, and
 * draws textures over the screen with them. overlay_init has to succeed before anything is drawn;
 * the other image code reads the same objects through image_layer. A draw applies the recorded
 * state block first and then changes only the states that differ, so the order of those calls
 * matters. The blur textures belong to the texture cache, while their surfaces and the other
 * objects are released here.
 */
#include "image/overlay.h"

#include <cstdio>
#include <cstring>

#include "device/blend.h"
#include "device/d3dx9.h"
#include "image/texture_cache.h"
#include "device/device_ext.h"
#include "math/math.h"

namespace {

ImageLayer layer;

// Takes the pointer by reference so the field itself becomes null; that lets overlay_release run
// twice, or after a partial overlay_init.
template <typename T> void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// Runs between BeginStateBlock and EndStateBlock, so these calls are recorded for later Apply
// calls. A state a drawing function changes is restored by the next Apply only if it is recorded
// here.
void record_overlay_state(IDirect3DDevice9* device)
{
    float identity[16];
    mat_identity(identity);
    D3DXMATRIX projection;
    // Bottom is 480 and top is 0, so y grows downwards and one unit is one pixel.
    D3DXMatrixOrthoOffCenterLH(&projection, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f);

    device->SetTransform(D3DTS_WORLD, as_d3d(identity));
    device->SetTransform(D3DTS_VIEW, as_d3d(identity));
    device->SetTransform(D3DTS_TEXTURE0, as_d3d(identity));
    device->SetTransform(D3DTS_PROJECTION, &projection);

    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);

    texture_stages_single(device);
}

// Creates blur target i and enters it in the texture cache. A name already in
// the cache (a second start of the layer without emptying the cache) keeps the
// texture it has; ours is then given back.
bool create_blur_target(IDirect3DDevice9* device, int i)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                     nullptr)) ||
        !texture) {
        texture = nullptr;
        // Second attempt with an alpha channel, for devices that refuse the format without one.
        if (FAILED(device->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                         nullptr)) ||
            !texture)
            return false;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &surface)) || !surface) {
        texture->Release();
        return false;
    }

    char name[64];
    std::snprintf(name, sizeof name, "radialblur_rtt_dill%i.jpg", i);
    int index = texture_register(device, name, texture);
    // Reading the entry back shows whose texture the cache holds. If it is ours, the cache now
    // owns the reference and it must not be released here.
    IDirect3DBaseTexture9* held = texture_get(index);
    if (index < 0 || held != texture) {
        // Not stored: the cache either failed or already holds a texture of that name.
        surface->Release();
        texture->Release();
        texture = held ? dynamic_cast<IDirect3DTexture9*>(held) : nullptr;
        surface = nullptr;
        // The surface has to come from the cached texture, or the blur would draw into one texture
        // and read from another. GetSurfaceLevel adds a reference, which overlay_release gives
        // back.
        if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)) || !surface)
            return false;
    }
    layer.blur_target[i] = texture;
    layer.blur_surface[i] = surface;
    return true;
}

}  // namespace

const ImageLayer& image_layer() { return layer; }

// Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up with
// pixels: at x = 0, u is 0.5/640, the centre of the first of 640 texels. The corners run around
// the edge, as a triangle fan needs.
void overlay_fill_quad(QuadVertex* v)
{
    v[0] = QuadVertex{-0.5f, -0.5f, 0.0f, 0.0f, 0.0f};
    v[1] = QuadVertex{639.5f, -0.5f, 0.0f, 1.0f, 0.0f};
    v[2] = QuadVertex{639.5f, 479.5f, 0.0f, 1.0f, 1.0f};
    v[3] = QuadVertex{-0.5f, 479.5f, 0.0f, 0.0f, 1.0f};
}

void overlay_fill_grid_vertices(GridVertex* vertices)
{
    for (int row = 0; row < GRID_ROWS; ++row)
        for (int column = 0; column < GRID_COLUMNS; ++column) {
            float x = static_cast<float>(8 * column);
            float y = static_cast<float>(8 * row);
            // The same half-pixel shift as the quad. grid_draw later replaces colour and
            // coordinates but relies on these positions and on this row-by-row order.
            vertices[GRID_COLUMNS * row + column] =
                GridVertex{x - 0.5f, y - 0.5f, 0.0f, 0xFFFFFFFFu, x * 0.0015625f, y * 0.0020833334f};
        }
}

void overlay_fill_grid_indices(std::uint16_t* indices)
{
    std::uint16_t* out = indices;
    // The loops stop one row and one column early because each cell uses its right and lower
    // neighbours.
    for (int r = 0; r < GRID_ROWS - 1; ++r)
        for (int c = 0; c < GRID_COLUMNS - 1; ++c) {
            // Upper left corner of the cell. Row 1, column 2 gives b = 83 and the triangles 83,
            // 84, 164 and 84, 165, 164. The highest index is 4940, which fits in 16 bits.
            auto b = static_cast<std::uint16_t>(GRID_COLUMNS * r + c);
            *out++ = b;
            *out++ = static_cast<std::uint16_t>(b + 1);
            *out++ = static_cast<std::uint16_t>(b + GRID_COLUMNS);
            *out++ = static_cast<std::uint16_t>(b + 1);
            *out++ = static_cast<std::uint16_t>(b + GRID_COLUMNS + 1);
            *out++ = static_cast<std::uint16_t>(b + GRID_COLUMNS);
        }
}

// Stops at the first failure and leaves what exists in the layer. The drawing functions test the
// pointers they need, not this result.
int overlay_init(IDirect3DDevice9* device)
{
    overlay_release();  // a second start does not leak the first one's resources
    if (!device)
        return 0;

    constexpr UINT quad_bytes = 4 * sizeof(QuadVertex);
    constexpr UINT grid_bytes = GRID_POINTS * sizeof(GridVertex);
    constexpr UINT index_bytes = GRID_INDICES * sizeof(std::uint16_t);
    static_assert(grid_bytes == 118584 && index_bytes == 57600);

    if (FAILED(device->CreateVertexBuffer(quad_bytes, 0, QUAD_FVF, D3DPOOL_MANAGED, &layer.quad_vb, nullptr)) ||
        !layer.quad_vb) {
        layer.quad_vb = nullptr;
        return 0;
    }
    // Dynamic because grid_draw rewrites it for every draw, and dynamic buffers cannot live in the
    // managed pool. Like the blur targets, it must be released before a device reset.
    if (FAILED(device->CreateVertexBuffer(grid_bytes, D3DUSAGE_DYNAMIC, GRID_FVF, D3DPOOL_DEFAULT, &layer.grid_vb,
                                          nullptr)) ||
        !layer.grid_vb) {
        layer.grid_vb = nullptr;
        return 0;
    }
    if (FAILED(device->CreateIndexBuffer(index_bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &layer.grid_ib, nullptr)) ||
        !layer.grid_ib) {
        layer.grid_ib = nullptr;
        return 0;
    }

    void* data = nullptr;
    if (FAILED(layer.quad_vb->Lock(0, 0, &data, 0)) || !data)
        return 0;
    overlay_fill_quad(static_cast<QuadVertex*>(data));
    layer.quad_vb->Unlock();

    if (FAILED(device->BeginStateBlock()))
        return 0;
    record_overlay_state(device);
    if (FAILED(device->EndStateBlock(&layer.overlay_state)) || !layer.overlay_state) {
        layer.overlay_state = nullptr;
        return 0;
    }

    for (int i = 0; i < 2; ++i)
        if (!create_blur_target(device, i))
            return 0;

    // Cleared so that the null test below checks this lock and not the pointer left by the
    // previous one.
    data = nullptr;
    if (FAILED(layer.grid_vb->Lock(0, 0, &data, 0)) || !data)
        return 0;
    overlay_fill_grid_vertices(static_cast<GridVertex*>(data));
    layer.grid_vb->Unlock();

    data = nullptr;
    if (FAILED(layer.grid_ib->Lock(0, 0, &data, 0)) || !data)
        return 0;
    overlay_fill_grid_indices(static_cast<std::uint16_t*>(data));
    layer.grid_ib->Unlock();
    return 1;
}

void overlay_release()
{
    release(layer.overlay_state);
    release(layer.quad_vb);
    release(layer.grid_vb);
    release(layer.grid_ib);
    release(layer.blur_surface[0]);
    release(layer.blur_surface[1]);
    // Only forgotten, not released: the cache owns these references.
    layer.blur_target[0] = layer.blur_target[1] = nullptr;
}

void draw_image(IDirect3DDevice9* device, int index, float du, float dv, float opacity, int additive)
{
    // Exactly 0 leaves the device untouched. A negative value is clamped further down and still
    // goes through the state changes and the draw.
    if (opacity == 0.0f)
        return;
    if (opacity > 1.0f)
        opacity = 1.0f;
    if (!(opacity >= 0.0f))  // below 0, or not a number
        opacity = 0.0f;
    if (!layer.quad_vb || !layer.overlay_state || !device)
        return;

    layer.overlay_state->Apply();
    texture_bind(device, 0, index);

    // Truncates: opacity 0.5 gives 127, and 1 gives 255.
    auto a = static_cast<DWORD>(static_cast<int>(opacity * 255.0f));
    if (additive) {
        // Below full opacity the texture factor's alpha scales what is added; at 1 plain adding
        // needs no factor.
        if (opacity < 1.0f) {
            device->SetRenderState(D3DRS_TEXTUREFACTOR, a << 24);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
            blend_set(device, BlendMode::alpha_add);
        } else {
            blend_set(device, BlendMode::add);
        }
    } else {
        // Texture alpha times the factor's alpha: a texel alpha of 200 at opacity 0.5 becomes
        // about 100.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, (a << 24) | 0x00FFFFFFu);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        blend_set(device, BlendMode::alpha);
    }

    float shift[16];
    mat_tex_translate(shift, du, dv);
    // Without this flag the shift matrix would be ignored. The matrix stays set after the draw
    // until the next Apply brings the identity back.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetTransform(D3DTS_TEXTURE0, as_d3d(shift));

    device->SetFVF(QUAD_FVF);
    device->SetStreamSource(0, layer.quad_vb, 0, sizeof(QuadVertex));
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
}

void draw_image_window(IDirect3DDevice9* device, int index, float now, float start, float duration)
{
    // Written as a negation so that it rejects NaN as well as zero and negative durations, before
    // the division.
    if (!(duration > 0.0f))
        return;
    // The fraction of time left: start 10, duration 4 and now 11 give 0.75. Before the start it
    // exceeds 1, and at the end it is 0; both draw nothing.
    float x = (duration - (now - start)) / duration;
    if (x > 1.0f || !(x > 0.0f))
        return;
    draw_image(device, index, 0.0f, 0.0f, x, 0);
}
