/*
 * Turns a KRO0 file into a drawable mesh and draws it through Direct3D 9. Loading reads placement,
 * vertices, frames and groups into heap arrays, then copies vertices and indices into device
 * buffers; the arrays stay, because mesh_normals works on them and mesh_draw refills the vertex
 * buffer from them. An edit to the vertices must set `changed`, and an edit to the placement must
 * rebuild `world`, since drawing reads just that matrix. Records start zeroed, so mesh_free can
 * release a mesh whose loading stopped halfway.
 */
#include "scene/mesh.h"

#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "device/device_ext.h"
#include "math/math.h"
#include "scene/reader.h"

namespace {

// Fills a whole buffer (vertex or index) with `size` bytes.
template <typename Buffer> bool fill_buffer(Buffer* buffer, const void* data, std::size_t size)
{
    void* at = nullptr;
    // Offset 0 and size 0 lock the whole buffer, so `size` must not exceed the length it was
    // created with.
    if (FAILED(buffer->Lock(0, 0, &at, 0)) || !at)
        return false;
    std::memcpy(at, data, size);
    buffer->Unlock();
    return true;
}

// Reads the vertices, frames and groups of a mesh with V > 0. The file stays open.
bool load_geometry(IDirect3DDevice9* device, MemFile* file, const char* path, MeshObject* mesh)
{
    const std::uint32_t v = mesh->vertex_count;
    // Checked before allocating: a count beyond the remaining bytes is refused, which also bounds
    // the product below. With 320 bytes left, 10 vertices of 32 bytes pass and 11 fail.
    if (!reader_fits(file, v, sizeof(MeshVertex)))
        return false;
    mesh->vertices = static_cast<MeshVertex*>(std::malloc(sizeof(MeshVertex) * v));
    if (!mesh->vertices || !reader_bytes(file, mesh->vertices, sizeof(MeshVertex) * v))
        return false;

    std::uint32_t f;
    // The product is formed in 64 bits because two 32-bit counts can exceed 32 bits: 70000 frames
    // of 70000 vertices make 4.9 billion records of three floats.
    if (!reader_u32(file, &f) || !reader_fits(file, static_cast<std::uint64_t>(f) * v, 12))
        return false;
    mesh->frame_count = f;
    std::size_t frame_bytes = static_cast<std::size_t>(f) * v * 12;
    mesh->frames = static_cast<float*>(std::malloc(frame_bytes ? frame_bytes : 1));
    if (!mesh->frames || !reader_bytes(file, mesh->frames, frame_bytes))
        return false;

    // Each group takes at least a terminator and a triangle count.
    std::uint32_t g;
    if (!reader_u32(file, &g) || !reader_fits(file, g, 5))
        return false;
    // Zeroed, so a group whose loading fails early has null pointers that mesh_free can pass over.
    mesh->groups = static_cast<MeshGroup*>(std::calloc(g ? g : 1, sizeof(MeshGroup)));
    if (!mesh->groups)
        return false;

    char* dir = path_dir(path);
    if (!dir)
        return false;
    // From here failures leave the loop with ok false instead of returning, so that dir is freed
    // at the single exit.
    bool ok = true;
    for (std::uint32_t i = 0; ok && i < g; ++i) {
        MeshGroup* group = &mesh->groups[i];
        // Counted before it is filled, so that mesh_free also releases what a half-loaded group
        // already holds.
        ++mesh->group_count;
        char* name = reader_string(file);
        if (!name) {
            ok = false;
            break;
        }
        // string_join adds no separator, so dir has to end with its own.
        char* joined = string_join(dir, name);
        std::free(name);
        if (!joined) {
            ok = false;
            break;
        }
        group->material = material_get(device, joined);
        std::free(joined);

        std::uint32_t n;
        // A triangle takes 6 bytes, three 16-bit indices.
        if (!reader_u32(file, &n) || !reader_fits(file, n, 6)) {
            ok = false;
            break;
        }
        group->triangle_count = n;
        std::size_t index_bytes = static_cast<std::size_t>(n) * 6;
        group->indices = static_cast<std::uint16_t*>(std::malloc(index_bytes ? index_bytes : 1));
        if (!group->indices || !reader_bytes(file, group->indices, index_bytes)) {
            ok = false;
            break;
        }
        // An index at or past the vertex count would draw from outside the mesh.
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n); ++k)
            if (group->indices[k] >= v)
                ok = false;
        if (!ok)
            break;
        // The index buffer stays null here, and mesh_draw takes that as the sign to skip the
        // group.
        if (n == 0)
            continue;  // nothing to upload; drawn as zero triangles
        // The managed pool lets the runtime restore the buffer after a device reset. The heap copy
        // of the indices is still needed by mesh_normals.
        if (FAILED(device->CreateIndexBuffer(static_cast<UINT>(index_bytes), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                             &group->index_buffer, nullptr)) ||
            !group->index_buffer || !fill_buffer(group->index_buffer, group->indices, index_bytes))
            ok = false;
    }
    std::free(dir);
    return ok;
}

}  // namespace

MeshObject* mesh_load(IDirect3DDevice9* device, const char* path)
{
    if (!path)
        return nullptr;
    MemFile* file = reader_open(path, "KRO0");
    if (!file)
        return nullptr;
    // Zeroed counts and pointers let every later failure go through mesh_free.
    auto* mesh = static_cast<MeshObject*>(std::calloc(1, sizeof(MeshObject)));
    if (!mesh) {
        mem_close(file);
        return nullptr;
    }
    bool ok = reader_floats(file, mesh->position, 3) && reader_floats(file, mesh->rotation, 4) &&
              reader_floats(file, mesh->scale, 3) && reader_u32(file, &mesh->vertex_count);
    // A file with no vertices is valid: it yields a bare placement with no groups or buffers, and
    // does not need a device.
    if (ok && mesh->vertex_count > 0)
        ok = device && load_geometry(device, file, path, mesh);
    mem_close(file);

    if (ok && mesh->vertex_count > 0) {
        UINT bytes = static_cast<UINT>(sizeof(MeshVertex) * mesh->vertex_count);
        // Meshes with frames get a dynamic buffer, which Direct3D 9 does not allow in the managed
        // pool. A default-pool buffer must be released before the device can be reset.
        HRESULT hr = mesh->frame_count > 0 ? device->CreateVertexBuffer(bytes, D3DUSAGE_DYNAMIC, MESH_FVF,
                                                                        D3DPOOL_DEFAULT, &mesh->vertex_buffer, nullptr)
                                           : device->CreateVertexBuffer(bytes, 0, MESH_FVF, D3DPOOL_MANAGED,
                                                                        &mesh->vertex_buffer, nullptr);
        ok = SUCCEEDED(hr) && mesh->vertex_buffer && fill_buffer(mesh->vertex_buffer, mesh->vertices, bytes);
    }
    if (!ok) {
        mesh_free(mesh);
        return nullptr;
    }
    // The buffer now holds the normals from the file; they stand until an edit sets this flag and
    // the next draw recomputes them.
    mesh->changed = 0;
    mat_placement(mesh->world, mesh->position, mesh->rotation, mesh->scale);
    return mesh;
}

void mesh_normals(MeshObject* mesh)
{
    if (!mesh)
        return;
    // The loop below adds to the normals, so old values must be cleared first. A vertex used by no
    // triangle keeps a zero normal.
    for (std::uint32_t i = 0; i < mesh->vertex_count; ++i)
        mesh->vertices[i].normal[0] = mesh->vertices[i].normal[1] = mesh->vertices[i].normal[2] = 0.0f;
    for (std::uint32_t g = 0; g < mesh->group_count; ++g) {
        const MeshGroup& group = mesh->groups[g];
        for (std::uint32_t t = 0; t < group.triangle_count; ++t) {
            const std::uint16_t* tri = &group.indices[3 * t];
            if (tri[0] >= mesh->vertex_count || tri[1] >= mesh->vertex_count || tri[2] >= mesh->vertex_count)
                continue;
            const float* p0 = mesh->vertices[tri[0]].position;
            const float* p1 = mesh->vertices[tri[1]].position;
            const float* p2 = mesh->vertices[tri[2]].position;
            float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // The cross product is twice the triangle's area long, so larger faces weigh more.
            // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); reversing the winding flips the
            // sign.
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c)
                    mesh->vertices[tri[k]].normal[c] += n[c];
        }
    }
}

void mesh_draw(IDirect3DDevice9* device, MeshObject* mesh, int pass)
{
    if (!device || !mesh)
        return;
    // scene_render calls this once per pass; clearing the flag lets the first call do the update
    // and the second reuse it.
    if (mesh->changed) {
        mesh_normals(mesh);
        if (mesh->vertex_buffer)
            fill_buffer(mesh->vertex_buffer, mesh->vertices, sizeof(MeshVertex) * mesh->vertex_count);
        mesh->changed = 0;
    }
    device->SetTransform(D3DTS_WORLD, as_d3d(mesh->world));
    device->SetStreamSource(0, mesh->vertex_buffer, 0, sizeof(MeshVertex));
    device->SetFVF(MESH_FVF);
    for (std::uint32_t g = 0; g < mesh->group_count; ++g) {
        MeshGroup& group = mesh->groups[g];
        if (!group.index_buffer)
            continue;  // a group without triangles draws nothing
        if (group.material) {
            // The comparison is exact, so a material is drawn only when its value equals the pass
            // number.
            if (group.material->additive != pass)
                continue;
            material_apply(device, group.material);
        } else if (pass != 0) {
            // Groups without material are drawn in pass 0 with the device state as it stands.
            continue;
        }
        device->SetIndices(group.index_buffer);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh->vertex_count, 0, group.triangle_count);
    }
}

void mesh_free(MeshObject* mesh)
{
    if (!mesh)
        return;
    if (mesh->vertex_buffer)
        mesh->vertex_buffer->Release();
    std::free(mesh->vertices);
    std::free(mesh->frames);
    // group_count is still 0 if the group array was never allocated, so a null array is not read.
    for (std::uint32_t g = 0; g < mesh->group_count; ++g) {
        if (mesh->groups[g].index_buffer)
            mesh->groups[g].index_buffer->Release();
        std::free(mesh->groups[g].indices);
    }
    std::free(mesh->groups);
    std::free(mesh);
}
