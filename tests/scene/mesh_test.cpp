/*
 * Builds .kro objects in memory, loads them into meshes and checks the world matrix, the buffers,
 * the groups and the draw calls on a fake device that records them. Loading a mesh also loads the
 * materials its groups name, through the shared material cache, so the .krm files must be in place
 * before the object is loaded. Drawing takes a pass number that picks the groups, and first brings
 * normals and vertex buffer up to date if the mesh is marked as changed. Meshes themselves are not
 * cached: each load reads the file again and its caller owns the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "scene/mesh.h"
#include "support/fake_device.h"
#include "test_support.h"

namespace {

// Lets a test drop a mesh at any failed ASSERT without leaking it. A unique_ptr skips its deleter
// for null, so a refused load needs no special care.
struct MeshDeleter {
    void operator()(MeshObject* m) const { mesh_free(m); }
};
using MeshPtr = std::unique_ptr<MeshObject, MeshDeleter>;

class SceneMesh : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_caches();
        device.refuse_textures = true;  // textures come from texture_register, never from files
    }
    // Meshes held by a test body are gone by now, so the materials their groups point to are
    // released after them.
    void TearDown() override { reset_caches(); }

    // Material lines printed during the load are captured as well, in the order in which the
    // groups ask for them.
    MeshPtr load(const std::string& name, std::string* output = nullptr)
    {
        ::testing::internal::CaptureStdout();
        MeshPtr m(mesh_load(&device, name.c_str()));
        std::string out = ::testing::internal::GetCapturedStdout();
        if (output)
            *output = out;
        return m;
    }
    // Draw calls of one pass, by triangle count.
    std::vector<UINT> drawn(MeshObject* m, int pass)
    {
        // Emptied first so the list holds this pass alone. It stays filled afterwards, and tests
        // look into device.draws for the details of the last pass drawn.
        device.draws.clear();
        mesh_draw(&device, m, pass);
        std::vector<UINT> counts;
        for (const fake::Draw& d : device.draws)
            counts.push_back(d.primitive_count);
        return counts;
    }

    DataDir data;
    fake::Device device;
};

// Corners of a unit square in the plane z = 0, in order around it. The origin p0 also serves as a
// zero normal where normals do not matter.
const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0}, p3[3] = {1, 0, 0};

TEST_F(SceneMesh, BarePlacementHasWorldAndNothingElse)
{
    KroObject o;
    o.position[0] = 1, o.position[1] = 2, o.position[2] = 3;
    o.scale[0] = o.scale[1] = o.scale[2] = 2;
    data.put("anchor.kro", kro_bytes(o));
    MeshPtr m = load("anchor.kro");
    ASSERT_NE(nullptr, m);
    // Scale on the diagonal and position in the last row, elements 12 to 14, as Direct3D's row
    // vectors need. The position is not scaled: it stays 1, 2, 3.
    const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], m->world[i]) << i;
    EXPECT_EQ(0, m->changed);
    EXPECT_EQ(nullptr, m->vertex_buffer);
    EXPECT_EQ(0u, m->group_count);
    EXPECT_EQ(0u, m->frame_count);
    EXPECT_TRUE(drawn(m.get(), 0).empty());
    // The draw just above issued no triangles but still had to set the world transform.
    EXPECT_EQ(0, std::memcmp(m->world, &device.state.transforms[D3DTS_WORLD], sizeof m->world));
}

TEST_F(SceneMesh, GroupsDrawInTheirPass)
{
    KrmMaterial opaque, additive;
    additive.additive = 1;
    KrmMaterial additive_two;
    additive_two.additive = 2;
    data.put("obj/opaque.krm", krm_bytes(opaque));
    data.put("obj/additive.krm", krm_bytes(additive));
    data.put("obj/two.krm", krm_bytes(additive_two));

    KroObject o;
    // Groups of 1, 2, 3, 4 and 5 triangles: opaque, additive, missing material, empty name, additive 2.
    const char* materials[] = {"opaque.krm", "additive.krm", "missing.krm", "", "two.krm"};
    // Group g gets g + 1 triangles, so the triangle count of a draw call tells which group it was.
    for (int g = 0; g < 5; ++g) {
        for (int t = 0; t <= g; ++t) {
            std::uint16_t a = kro_vertex(o, p0, p0, 0, 0), b = kro_vertex(o, p1, p0, 0, 0),
                          c = kro_vertex(o, p2, p0, 0, 0);
            kro_triangle(o, materials[g], a, b, c);
        }
    }
    data.put("obj/thing.kro", kro_bytes(o));
    std::string out;
    MeshPtr m = load("obj/thing.kro", &out);
    ASSERT_NE(nullptr, m);
    // Materials resolve against the object's directory; the empty name looks up the bare directory.
    EXPECT_EQ("*** LOADING MATERIAL: obj/opaque.krm\n*** LOADING MATERIAL: obj/additive.krm\n"
              "*** LOADING MATERIAL: obj/missing.krm\n*** LOADING MATERIAL: obj/\n"
              "*** LOADING MATERIAL: obj/two.krm\n",
              out);
    // Groups without a material, here those of 3 and 4 triangles, are drawn with the opaque ones.
    // Additive 1 goes to pass 1, and the group of 5 with additive 2 appears in neither pass.
    EXPECT_EQ((std::vector<UINT>{1, 3, 4}), drawn(m.get(), 0));
    EXPECT_EQ((std::vector<UINT>{2}), drawn(m.get(), 1));
    // The additive group's draw carries its blend states; the opaque one culls.
    EXPECT_EQ(D3DBLEND_ONE, device.draws[0].state.render[D3DRS_DESTBLEND]);
    EXPECT_EQ(FALSE, device.draws[0].state.render[D3DRS_ZWRITEENABLE]);
    // Every triangle brought three vertices of its own: 15 triangles make 45. The draw names the
    // whole buffer's count, not the 6 vertices its group uses.
    EXPECT_EQ(45u, device.draws[0].num_vertices);
    EXPECT_EQ(MESH_FVF, device.fvf);
    EXPECT_EQ(m->vertex_buffer, device.stream);

    // Without a directory the empty name stays empty: no material, no line.
    KroObject top;
    kro_triangle(top, "", kro_vertex(top, p0, p0, 0, 0), kro_vertex(top, p1, p0, 0, 0), kro_vertex(top, p2, p0, 0, 0));
    data.put("top.kro", kro_bytes(top));
    MeshPtr t = load("top.kro", &out);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ("", out);
    EXPECT_EQ(nullptr, t->groups[0].material);
}

TEST_F(SceneMesh, BuffersAndFrames)
{
    KroObject o;
    kro_quad(o, "", p0, p1, p2, p3);
    data.put("static.kro", kro_bytes(o));
    o.frame_count = 3;
    // Three frames of four vertices with three coordinates make 36 floats. Each holds its own
    // index, so the last one, 35, shows that all arrived in order.
    for (int i = 0; i < 3 * 4 * 3; ++i)
        o.frames.push_back(static_cast<float>(i));
    data.put("framed.kro", kro_bytes(o));

    MeshPtr s = load("static.kro");
    ASSERT_NE(nullptr, s);
    auto* vb = static_cast<fake::VertexBuffer*>(s->vertex_buffer);
    EXPECT_EQ(D3DPOOL_MANAGED, vb->pool);
    EXPECT_EQ(0u, vb->usage);
    // A vertex takes 32 bytes: three floats of position, three of normal and two texture
    // coordinates.
    ASSERT_EQ(4u * 32, vb->bytes.size());
    EXPECT_EQ(0, std::memcmp(vb->bytes.data(), s->vertices, 4 * 32));
    auto* ib = static_cast<fake::IndexBuffer*>(s->groups[0].index_buffer);
    EXPECT_EQ(D3DPOOL_MANAGED, ib->pool);
    // The quad is split along the diagonal from corner 0 to corner 2; six 16-bit indices make the
    // 12 bytes below.
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(12u, ib->bytes.size());
    EXPECT_EQ(0, std::memcmp(ib->bytes.data(), indices, 12));

    MeshPtr f = load("framed.kro");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(3u, f->frame_count);
    EXPECT_EQ(35.0f, f->frames[35]);
    vb = static_cast<fake::VertexBuffer*>(f->vertex_buffer);
    // Frames make the vertex buffer a dynamic one, which Direct3D 9 does not allow in the managed
    // pool.
    EXPECT_EQ(D3DPOOL_DEFAULT, vb->pool);
    EXPECT_EQ(D3DUSAGE_DYNAMIC, vb->usage);
}

TEST_F(SceneMesh, NormalsAreSumsOfFaceNormals)
{
    // Two triangles in the plane z = 0 sharing the edge (0,0)-(2,2): areas 2 and 4.
    KroObject o;
    const float a[3] = {0, 0, 0}, b[3] = {0, 2, 0}, c[3] = {2, 2, 0}, d[3] = {4, 0, 0}, lone[3] = {9, 9, 9};
    // Matches no correct result, so a normal left over from the file would show after the
    // recalculation.
    const float junk[3] = {5, 5, 5};
    std::uint16_t ia = kro_vertex(o, a, junk, 0, 0), ib = kro_vertex(o, b, junk, 0, 0);
    std::uint16_t ic = kro_vertex(o, c, junk, 0, 0), id = kro_vertex(o, d, junk, 0, 0);
    kro_vertex(o, lone, junk, 0, 0);
    kro_triangle(o, "", ia, ib, ic);  // area 2, (b - a) × (c - a) = -4 z
    kro_triangle(o, "", ia, ic, id);  // area 4, -8 z
    data.put("n.kro", kro_bytes(o));
    MeshPtr m = load("n.kro");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(5.0f, m->vertices[0].normal[0]);  // loading keeps the file's normals

    // Asks the next draw to recompute the normals and refill the vertex buffer. The draw clears
    // the mark, so the work is done once per change.
    m->changed = 1;
    mesh_draw(&device, m.get(), 0);
    EXPECT_EQ(0, m->changed);
    // Face normals are added at full length and the sum is not normalised, so larger faces weigh
    // more. Vertices a and c lie in both triangles: -4 - 8 = -12. The lone vertex is in none and
    // must drop to 0, not keep its old normal.
    const float expected_z[5] = {-12, -4, -12, -8, 0};  // shared vertices: 2 · (A1 + A2)
    for (int v = 0; v < 5; ++v) {
        EXPECT_EQ(0.0f, m->vertices[v].normal[0]) << v;
        EXPECT_EQ(0.0f, m->vertices[v].normal[1]) << v;
        EXPECT_EQ(expected_z[v], m->vertices[v].normal[2]) << v;
    }
    auto* vb = static_cast<fake::VertexBuffer*>(m->vertex_buffer);
    EXPECT_EQ(0, std::memcmp(vb->bytes.data(), m->vertices, 5 * 32));  // refilled
}

TEST_F(SceneMesh, DamagedFilesAreRejected)
{
    KroObject o;
    kro_quad(o, "", p0, p1, p2, p3);
    o.frame_count = 1;
    const Bytes whole = kro_bytes(o);
    // One name serves for all the cuts, since a failed mesh is not remembered. The full size is
    // left out because that file must load.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        data.put("cut.kro", cut(whole, size));
        EXPECT_EQ(nullptr, load("cut.kro")) << size;
    }
    data.put("whole.kro", whole);
    EXPECT_NE(nullptr, load("whole.kro"));

    // Indices at the vertex count are rejected; one below is fine.
    for (std::uint16_t index : {std::uint16_t(4), std::uint16_t(0xFFFF)}) {
        KroObject bad = o;
        // The quad has vertices 0 to 3, so 4 is the first index out of range and 0xFFFF the
        // largest a file can hold.
        bad.groups[0].indices[4] = index;
        data.put("bad.kro", kro_bytes(bad));
        EXPECT_EQ(nullptr, load("bad.kro")) << index;
    }
    KroObject edge = o;
    edge.groups[0].indices[4] = 3;
    data.put("edge.kro", kro_bytes(edge));
    EXPECT_NE(nullptr, load("edge.kro"));

    // Counts far beyond the data are refused before anything is allocated.
    Bytes huge = kro_bytes(KroObject{});
    // Four bytes of 0xFF read as 4294967295 in either byte order, while the file itself stays
    // small.
    std::memset(huge.data() + 44, 0xFF, 4);
    data.put("huge.kro", huge);
    EXPECT_EQ(nullptr, load("huge.kro"));

    Bytes wrong = whole;
    wrong[0] = 'k';
    data.put("wrong.kro", wrong);
    EXPECT_EQ(nullptr, load("wrong.kro"));
    EXPECT_EQ(nullptr, load("nothing.kro"));
    EXPECT_EQ(nullptr, mesh_load(&device, nullptr));

    // This file loaded above, so the null now comes from the refused buffers. The flags need no
    // reset: each test gets a new device.
    device.fail_vertex_buffer = device.fail_index_buffer = true;
    EXPECT_EQ(nullptr, load("whole.kro"));
}

}  // namespace
