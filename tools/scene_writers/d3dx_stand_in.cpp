// Stand-ins for the helper kit's functions, linked only while the device
// library is not part of the build: a general inverse and image loaders that
// decode nothing.
#include <cmath>

#include "shell/device_interface/d3dx9.h"

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m)
{
    // Gauss-Jordan elimination with partial pivoting on [m | I].
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            a[r][c] = c < 4 ? m->m[r][c] : (c - 4 == r ? 1.0 : 0.0);
    double det = 1.0;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (a[pivot][c] == 0.0)
            return nullptr;
        if (pivot != c) {
            for (int k = 0; k < 8; ++k)
                std::swap(a[c][k], a[pivot][k]);
            det = -det;
        }
        double p = a[c][c];
        det *= p;
        for (int k = 0; k < 8; ++k)
            a[c][k] /= p;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                double f = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = static_cast<float>(a[r][c + 4]);
    if (determinant)
        *determinant = static_cast<float>(det);
    return out;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9*, const void*, UINT, IDirect3DTexture9**)
{
    return D3DXERR_INVALIDDATA;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT, DWORD, D3DFORMAT,
                                            D3DPOOL, DWORD, DWORD, D3DCOLOR, D3DXIMAGE_INFO*, PALETTEENTRY*,
                                            IDirect3DTexture9**)
{
    return D3DXERR_INVALIDDATA;
}
