/*
 * Collects text and boxes as textured quads and draws them in a single call over the current
 * render target. text_init must succeed first: it paints the built-in font into a texture and
 * creates a vertex buffer sized for a full batch. In each frame text_begin empties the batch,
 * text_box and text_print append to it through add_quad, and text_flush uploads and draws it. The
 * font texture, vertex buffer, batch and quad count are shared globals without a lock.
 */
#include "image/text.h"

#include <cstring>

#include "device/blend.h"

namespace {

// Bit 4 of a row is its leftmost column: the 0x10 rows of 'L' light only the left edge, and its
// last row, 0x1F, lights all five columns.
struct Glyph {
    char c;
    unsigned char rows[7];
};

// The font, one 5-bit row pattern per line of a glyph.
const Glyph glyphs[] = {
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},  {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},  {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},  {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},  {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},  {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},  {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},  {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},  {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},  {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},  {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},  {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},  {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},  {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},  {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},  {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},  {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},  {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},  {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},  {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},  {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},  {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},  {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},  {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},  {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},  {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},  {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// Bounds both the batch array and the vertex buffer, which text_init creates with the size of that
// array, so a full batch of 6144 vertices fits exactly.
constexpr int kMaxQuads = 1024;
// The texture holds 16 × 8 cells of 8 × 8 texels for the codes 0 to 127;
// code 127 is a solid cell (the boxes).
constexpr int kTextureWidth = 128, kTextureHeight = 64;
// Code 127 falls in column 15, row 7, the last cell. text_print refuses that code, so only boxes
// draw it.
constexpr int kSolid = 127;

IDirect3DTexture9* font_texture;
IDirect3DVertexBuffer9* text_vb;
// The batch is built in ordinary memory and copied to the vertex buffer once, in text_flush. Only
// the first batch_quads × 6 vertices are meaningful.
TextVertex batch[kMaxQuads * 6];
int batch_quads;

void add_quad(float x, float y, float w, float h, int code, D3DCOLOR colour)
{
    // Quads beyond the limit are dropped silently. The caller isn't told, and text_print still
    // advances x past them.
    if (batch_quads >= kMaxQuads)
        return;
    // Pixel centres lie on whole coordinates: the edges half a pixel before them.
    const float x0 = x - 0.5f, y0 = y - 0.5f, x1 = x0 + w, y1 = y0 + h;
    // The remainder picks the column and the whole-number quotient the row. 'A' is code 65: column
    // 1 and row 4, so u runs from 0.0625 to 0.125 and v from 0.5 to 0.625.
    const float u0 = static_cast<float>(code % 16) * 8.0f / kTextureWidth;
    const float v0 = static_cast<float>(code / 16) * 8.0f / kTextureHeight;
    const float u1 = u0 + 8.0f / kTextureWidth, v1 = v0 + 8.0f / kTextureHeight;
    text_quad(&batch[batch_quads * 6], x0, y0, x1, y1, u0, v0, u1, v1, colour, colour);
    ++batch_quads;
}

}  // namespace

void text_quad(TextVertex* six, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
               D3DCOLOR top, D3DCOLOR bottom)
{
    // An rhw of 1 makes the device take x and y as they are, without perspective; a z of 0 suits
    // drawing with depth off.
    const TextVertex a{x0, y0, 0.0f, 1.0f, top, u0, v0}, b{x1, y0, 0.0f, 1.0f, top, u1, v0};
    const TextVertex c{x1, y1, 0.0f, 1.0f, bottom, u1, v1}, d{x0, y1, 0.0f, 1.0f, bottom, u0, v1};
    // The triangles a-b-c and a-c-d share the diagonal from top left to bottom right and wind the
    // same way, clockwise on screen.
    six[0] = a;
    six[1] = b;
    six[2] = c;
    six[3] = a;
    six[4] = c;
    six[5] = d;
}

const unsigned char* text_glyph(char c)
{
    // The table has no lower-case entries, so letters are folded here too. text_init and outside
    // callers reach this function directly, without text_print's folding.
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : glyphs)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

int text_init(IDirect3DDevice9* device)
{
    // Releasing first lets text_init be called again without leaking the earlier objects. A call
    // with a null device therefore also leaves everything released.
    text_release();
    if (!device ||
        FAILED(device->CreateTexture(kTextureWidth, kTextureHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     &font_texture, nullptr)) ||
        !font_texture) {
        font_texture = nullptr;
        return 0;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(font_texture->LockRect(0, &locked, nullptr, 0)) || !locked.pBits) {
        text_release();
        return 0;
    }
    // Cleared row by row because Pitch, the distance between rows in bytes, may be larger than the
    // 512 bytes of texels in a row.
    for (int y = 0; y < kTextureHeight; ++y)
        std::memset(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch, 0, kTextureWidth * 4);
    auto texel = [&](int x, int y) {
        // Pitch counts bytes, so the row offset is added to a byte pointer before the cast; x then
        // counts whole 32-bit texels.
        return reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch) + x;
    };
    // The cells of codes 0 to 31 keep the cleared, fully transparent texels.
    for (int code = 32; code < 128; ++code) {
        const int cx = (code % 16) * 8, cy = (code / 16) * 8;
        const unsigned char* rows = text_glyph(static_cast<char>(code));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // x = 0 tests bit 4 and x = 4 tests bit 0, so a row of 0x04 lights only x = 2.
                // Columns 5 to 7 and row 7 stay off, which leaves the gap between letters and
                // lines. Unlit texels are white with zero alpha, so only alpha carries the shape.
                bool on = code == kSolid || (rows && y < 7 && x < 5 && (rows[y] >> (4 - x)) & 1);
                *texel(cx + x, cy + y) = on ? 0xFFFFFFFFu : 0x00FFFFFFu;
            }
    }
    font_texture->UnlockRect(0);
    // The dynamic usage is what permits the discarding lock in text_flush. Being in the default
    // pool, this buffer must be released before a device reset, unlike the managed font texture.
    if (FAILED(device->CreateVertexBuffer(sizeof batch, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kTextFvf,
                                          D3DPOOL_DEFAULT, &text_vb, nullptr)) ||
        !text_vb) {
        // Cleared before text_release, which would otherwise call Release on whatever the failed
        // creation left in the pointer.
        text_vb = nullptr;
        text_release();
        return 0;
    }
    return 1;
}

void text_release()
{
    if (text_vb)
        text_vb->Release();
    // Nulling both pointers makes a repeated release do nothing and makes text_flush return early
    // until the next text_init.
    text_vb = nullptr;
    if (font_texture)
        font_texture->Release();
    font_texture = nullptr;
    batch_quads = 0;
}

void text_begin() { batch_quads = 0; }

void text_box(float x, float y, float width, float height, D3DCOLOR colour)
{
    // The cell is solid white, so the quad comes out in exactly the given colour and alpha,
    // whatever its size.
    add_quad(x, y, width, height, kSolid, colour);
}

float text_print(float x, float y, const char* text, D3DCOLOR colour, int scale)
{
    // A scale below 1 counts as 1. At scale 2 the cells are 16 pixels wide, so "AB" printed at x =
    // 10 returns 42.
    const float cell = 8.0f * static_cast<float>(scale < 1 ? 1 : scale);
    for (const char* p = text; p && *p; ++p, x += cell) {
        // Read as unsigned so that bytes above 127 don't become negative codes; they fail the
        // range test below and print as blanks.
        unsigned char code = static_cast<unsigned char>(*p);
        if (code >= 'a' && code <= 'z')
            code = static_cast<unsigned char>(code - 'a' + 'A');
        // Spaces and characters without a glyph add no quad and use up none of the batch, but the
        // loop still moves x on by a cell.
        if (code > 32 && code < 127 && text_glyph(static_cast<char>(code)))
            add_quad(x, y, cell, cell, code, colour);
    }
    return x;
}

void text_flush(IDirect3DDevice9* device)
{
    // Flushing doesn't empty the batch: until text_begin, a second flush draws the same quads
    // again, along with those added since.
    if (!device || !font_texture || !text_vb || batch_quads == 0)
        return;
    void* data = nullptr;
    const UINT bytes = static_cast<UINT>(batch_quads) * 6 * sizeof(TextVertex);
    // Discarding lets the driver hand out fresh memory while the device may still be reading the
    // previous contents, so the lock needn't wait. The old vertices are lost, which is fine as the
    // batch is copied whole.
    if (FAILED(text_vb->Lock(0, bytes, &data, D3DLOCK_DISCARD)) || !data)
        return;
    std::memcpy(data, batch, bytes);
    text_vb->Unlock();

    text_draw_state(device, font_texture);
    device->SetStreamSource(0, text_vb, 0, sizeof(TextVertex));
    // The last argument counts triangles, two for each quad, not vertices.
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(batch_quads) * 2);
}

void text_draw_state(IDirect3DDevice9* device, IDirect3DTexture9* texture)
{
    // A null vertex shader selects the fixed-function path, which the pre-transformed vertex
    // format relies on.
    device->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    blend_set(device, BlendMode::alpha);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetTexture(0, texture);
    // White texels times the vertex colour give the vertex colour. The alpha stage below
    // multiplies likewise, so a glyph's shape and a colour's transparency combine.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // Without this, a texture matrix left on stage 0 by earlier drawing would shift the glyph
    // cells.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // Disabling stage 1 ends the stage chain, so textures still bound to later stages have no
    // effect.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Point sampling keeps the scaled font blocky and stops neighbouring cells from bleeding in at
    // a quad's edges.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetFVF(kTextFvf);
}
