// The helper kit: textures from PNG and JPEG files in memory, and two matrix
// functions.
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/image_decode.h"
#include "device/d3dx9.h"
#include "device/device.h"
#include "math/math.h"

namespace {

// Turns an encoded picture in memory into a texture in two halves: decoding it to 32-bit pixels,
// then creating a texture, fitting the pixels to its size and uploading them. Both public creation
// forms go through texture_from_image, which hands the decoded picture to d3dx_texture_from_image;
// a caller with decoded pixels can enter there directly. The out pointer is nulled before the
// remaining checks, so a later failure leaves null in it. The matrix functions at the end stand
// apart and pass flat float pointers to the math routines.
HRESULT texture_from_image(IDirect3DDevice9* device, const void* data, UINT size, UINT width, UINT height,
                           UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, D3DCOLOR colour_key,
                           D3DXIMAGE_INFO* info, IDirect3DTexture9** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || !data || size == 0)
        return D3DERR_INVALIDCALL;
    DecodedImage img;
    if (!image_decode(data, size, img))
        return D3DXERR_INVALIDDATA;
    // Describes the file, not the texture: a 100 by 50 picture asked for at 256 by 256 still
    // reports 100 by 50. It is filled in before the texture is made, so it holds even when
    // creation then fails.
    if (info) {
        info->Width = img.width;
        info->Height = img.height;
        info->Depth = 1;
        info->MipLevels = 1;
        info->Format = img.has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    }
    return d3dx_texture_from_image(device, img, width, height, mip_levels, usage, format, pool, colour_key, texture);
}

}  // namespace

HRESULT d3dx_texture_from_image(IDirect3DDevice9* device, DecodedImage& img, UINT width, UINT height, UINT mip_levels,
                                DWORD usage, D3DFORMAT format, D3DPOOL pool, D3DCOLOR colour_key,
                                IDirect3DTexture9** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // The upload trusts this pixel count. The empty test is needed as well, since a 0 by 0 picture
    // would pass the comparison with 0 pixels.
    if (!device || img.pixels.size() != static_cast<std::size_t>(img.width) * img.height || img.pixels.empty())
        return D3DERR_INVALIDCALL;
    const D3DFORMAT file_format = img.has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    // Zero and both default markers mean the file's own side, without rounding to a power of two:
    // for a side of 300, 0 gives 300 and 128 gives 128.
    auto own = [](UINT v, UINT file) { return (v == 0 || v == D3DX_DEFAULT || v == D3DX_DEFAULT_NONPOW2) ? file : v; };
    const UINT w = own(width, img.width), h = own(height, img.height);
    if (format == D3DFMT_UNKNOWN)
        format = file_format;
    // The pixels are uploaded as 32-bit BGRA, so a request for another format falls back to the
    // file's own.
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)
        format = img.has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    const UINT levels = (mip_levels == D3DX_DEFAULT) ? 0 : mip_levels;
    IDirect3DTexture9* tex = nullptr;
    // The picture is untouched until this succeeds, so after a failure the caller still has its
    // pixels.
    HRESULT hr = device->CreateTexture(w, h, levels, usage, format, pool, &tex, nullptr);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint32_t> pixels;
    if (img.width == w && img.height == h) {
        pixels = std::move(img.pixels);  // already at the size asked for: nothing to filter or copy
    } else {
        image_resample(img, w, h, pixels);
        // Clearing alone keeps the capacity; shrinking asks for the memory back before the upload.
        img.pixels.clear();
        img.pixels.shrink_to_fit();
    }
    // A key of 0 turns keying off. The match covers all 32 bits, alpha included: key 0xFF000000
    // clears opaque black only.
    if (colour_key != 0)
        for (std::uint32_t& p : pixels)
            if (p == colour_key)
                p = 0;
    auto* t = static_cast<gldev::Texture*>(tex);
    t->device->bind_scratch(t->name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE,
                    pixels.data());
    // The smaller levels are made from level 0, so this must follow the upload.
    if (t->levels > 1)
        t->GenerateMipSubLevels();
    *texture = tex;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture)
{
    return texture_from_image(device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                              D3DPOOL_MANAGED, 0, nullptr, texture);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mip_filter, D3DCOLOR colour_key, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture)
{
    return texture_from_image(device, data, size, width, height, mip_levels, usage, format, pool, colour_key, info,
                              texture);
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m)
{
    if (!out || !m)
        return nullptr;
    // Null therefore means either a missing pointer or a matrix without an inverse.
    return mat_inverse(&out->m[0][0], &m->m[0][0], determinant) ? out : nullptr;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf)
{
    if (!out)
        return nullptr;
    mat_ortho_off_center(&out->m[0][0], l, r, b, t, zn, zf);
    return out;
}
