// The helper kit beside the device: textures from image files in memory
// (PNG and JPEG) and two matrix functions.
#pragma once

#include "device/d3d9.h"

struct DecodedImage;

typedef D3DMATRIX D3DXMATRIX;

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
};
struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

// Plain form: the image's own size, a full mip chain, managed pool.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture);
// Sized form: the image scaled to width × height (D3DX_DEFAULT: the image's own
// size), the given level count (D3DX_DEFAULT or 0: a full chain), usage, format
// (D3DFMT_UNKNOWN: the file's own) and pool.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mip_filter, D3DCOLOR colour_key, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);

// The sized form's second half, for a picture decoded already (image_decode):
// creates the texture and uploads the pixels, scaling them to width × height
// when they are not at that size yet. Once the texture is made, the pixels are
// used up: moved into the upload when at that size already, else freed after
// scaling.
HRESULT d3dx_texture_from_image(IDirect3DDevice9* device, DecodedImage& image, UINT width, UINT height, UINT mip_levels,
                                DWORD usage, D3DFORMAT format, D3DPOOL pool, D3DCOLOR colour_key,
                                IDirect3DTexture9** texture);

// General 4×4 inverse; determinant written when asked for. Returns null when
// the matrix cannot be inverted.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
// Left-handed off-centre orthographic projection.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
