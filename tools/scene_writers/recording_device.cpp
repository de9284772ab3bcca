#include "scene_writers/recording_device.h"

ULONG FakeTexture::Release()
{
    int left = --refs;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

ULONG FakeStateBlock::Release()
{
    int left = --refs;
    if (left == 0) {
        --device->live_blocks;
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT FakeStateBlock::Apply()
{
    // Only recorded entries are overwritten; other device state stays as it was.
    for (auto& [k, v] : recorded.render)
        device->state.render[k] = v;
    for (auto& [k, v] : recorded.stage)
        device->state.stage[k] = v;
    for (auto& [k, v] : recorded.textures)
        device->state.textures[k] = v;
    return D3D_OK;
}

HRESULT FakeDevice::BeginStateBlock()
{
    if (recording)
        return D3DERR_INVALIDCALL;
    recording = new FakeStateBlock;
    recording->device = this;
    // Lowered again by a block's last Release, so 0 means no block is left.
    ++live_blocks;
    return D3D_OK;
}

HRESULT FakeDevice::EndStateBlock(IDirect3DStateBlock9** block)
{
    if (!recording)
        return D3DERR_INVALIDCALL;
    FakeStateBlock* b = recording;
    // Cleared before the failure test, so later setters reach the device state again either way.
    recording = nullptr;
    if (fail_state_blocks) {
        b->Release();
        *block = nullptr;
        return D3DERR_INVALIDCALL;
    }
    *block = b;
    return D3D_OK;
}

HRESULT FakeDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                       HANDLE*)
{
    if (fail_buffers || length == 0)
        return D3DERR_INVALIDCALL;
    auto* b = new FakeVertexBuffer;
    b->bytes.resize(length);
    b->usage = usage;
    b->pool = pool;
    *buffer = b;
    return D3D_OK;
}

HRESULT FakeDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE*)
{
    if (fail_buffers || length == 0)
        return D3DERR_INVALIDCALL;
    auto* b = new FakeIndexBuffer;
    b->bytes.resize(length);
    b->usage = usage;
    b->pool = pool;
    *buffer = b;
    return D3D_OK;
}
