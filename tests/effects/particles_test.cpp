/*
 * Checks the random generator, the particle cloud's seeding and motion, and the sprite drawing
 * built on them. The generator tests fix the number sequence, which the seeding tests then use to
 * predict positions exactly. The sprite tests run against fake::Device: the Sprites fixture
 * initialises the sprites, a test draws, and the logged states, locks and draws are compared.
 * Sprites and textures are kept outside the fixture, so sprites_release and texture_release_all
 * have to run before the device is destroyed.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/particles/particles.h"
#include "image/texture_cache.h"
#include "math/random.h"
#include "support/fake_device.h"

namespace {

// Generator state whose next draw returns `value` (with the low 16 bits of
// the following state zero), found by running the step backwards.
std::uint32_t state_before(std::uint32_t next_state)
{
    // 214013 is odd, so it has an inverse modulo 2³²; Newton's iteration finds it.
    std::uint32_t inv = 214013u;
    // An odd number is its own inverse in the low 3 bits, and each round doubles the correct bits:
    // 6, 12, 24, 48. Four rounds cover 32 bits, and a fifth changes nothing.
    for (int n = 0; n < 5; ++n)
        inv *= 2u - 214013u * inv;
    // Undoes next = state × 214013 + 2531011. Unsigned arithmetic wraps modulo 2³², which is just
    // what the inverse needs.
    return (next_state - 2531011u) * inv;
}

TEST(Random, FirstValuesOfTheSequence)
{
    RandomSequence random;  // starts at 1
    // The seeding tests below rely on these same numbers, so a change to the generator breaks them
    // as well.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int v : expected)
        EXPECT_EQ(random_next(random), v);
    // A draw is bits 16 to 30 of the new state: 0x7fff0000 gives 0x7fff = 32767, the largest
    // value.
    random.state = state_before(0x7fff0000u);
    EXPECT_EQ(random_next(random), 32767);
    EXPECT_EQ(random.state, 0x7fff0000u);
    random.state = state_before(0xffffffffu);
    EXPECT_EQ(random_next(random), 32767);  // the top bit is masked off
}

TEST(Random, SkipMovesOnAsManyDrawsWould)
{
    // The counts take in none, one, a single high bit (65536) and mixed bits.
    for (std::uint64_t count : {0ull, 1ull, 2ull, 3ull, 9882ull, 65536ull, 1000003ull}) {
        RandomSequence drawn{12345u}, skipped{12345u};
        for (std::uint64_t i = 0; i < count; ++i)
            random_next(drawn);
        random_skip(skipped, count);
        // Compares states, not draws, since a draw does not show the low 16 bits.
        EXPECT_EQ(skipped.state, drawn.state) << count;
    }
}

TEST(CloudSeed, OffsetsFromThreeDrawsPerParticle)
{
    RandomSequence random;
    Particle p[2];
    cloud_seed(p, 2, 0.0f, -180.0f, 0.0f, 500.0f, random);
    // Divided in double and then narrowed, because the positions below are compared exactly.
    const float c = static_cast<float>(1.0 / 32767.0);
    // Maps a draw to −16383..16383 and scales it by the spread. For 41: (41 − 16383) × 500 / 32767
    // = −249.3667.
    auto offset = [&](int r) { return static_cast<float>(r % 32767 - 16383) * 500.0f * c; };
    EXPECT_EQ(p[0].x, 0.0f + offset(41));
    EXPECT_EQ(p[0].y, -180.0f + offset(18467));
    EXPECT_EQ(p[0].z, 0.0f + offset(6334));
    EXPECT_EQ(p[1].x, 0.0f + offset(26500));
    EXPECT_EQ(p[1].y, -180.0f + offset(19169));
    EXPECT_EQ(p[1].z, 0.0f + offset(15724));
    EXPECT_NEAR(p[0].x, -249.3667f, 0.001f);
    for (const Particle& q : p) {
        EXPECT_EQ(q.size, 15.0f);
        EXPECT_EQ(q.alpha, 1.0f);
    }
    // The seventh number of the sequence comes next, so two particles took three draws each.
    EXPECT_EQ(random_next(random), 11478);  // exactly six draws used
}

TEST(CloudSeed, ExtremeDrawsAndSpreadZero)
{
    // r = 32767 gives the same offset as r = 0: −16383/32767 of the spread.
    Particle a, b;
    // Only the first draw of each state is chosen, so only x can be compared between the two.
    RandomSequence high{state_before(0x7fff0000u)}, low{state_before(0x00000000u)};
    cloud_seed(&a, 1, 10.0f, 20.0f, 30.0f, 800.0f, high);
    cloud_seed(&b, 1, 10.0f, 20.0f, 30.0f, 800.0f, low);
    EXPECT_EQ(a.x, b.x);
    EXPECT_NEAR(a.x, 10.0f - 800.0f * 16383.0f / 32767.0f, 1e-3f);
    // The offset stays just short of half the spread: 16383/32767 = 0.499985.
    EXPECT_GE(a.x, 10.0f - 0.49999f * 800.0f);

    // Spread 0: everything on the centre, three draws still used per particle.
    RandomSequence random;
    // Starts with other values in all fields, so one that seeding left unwritten would show.
    std::vector<Particle> cloud(5, Particle{1, 2, 3, 4, 5});
    cloud_seed(cloud.data(), 5, 7.0f, -8.0f, 9.0f, 0.0f, random);
    for (const Particle& q : cloud) {
        EXPECT_EQ(q.x, 7.0f);
        EXPECT_EQ(q.y, -8.0f);
        EXPECT_EQ(q.z, 9.0f);
        EXPECT_EQ(q.size, 15.0f);
        EXPECT_EQ(q.alpha, 1.0f);
    }
    RandomSequence fifteen;
    for (int n = 0; n < 15; ++n)
        random_next(fifteen);
    // Five particles at three draws make fifteen, even though a spread of 0 makes their values
    // irrelevant.
    EXPECT_EQ(random.state, fifteen.state);

    // Counts of 0 or less draw nothing.
    random = RandomSequence{};
    cloud_seed(cloud.data(), 0, 0, 0, 0, 1, random);
    // A negative count has to act like 0: neither the generator nor the cloud may change.
    cloud_seed(cloud.data(), -4, 0, 0, 0, 1, random);
    EXPECT_EQ(random.state, 1u);
    EXPECT_EQ(cloud[0].x, 7.0f);
}

TEST(CloudAttract, Cases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The attractor is at (0, −40, 500). Within distance 1, or with a NaN position, size and alpha
    // become 0 and the position stays. Otherwise alpha is (dist − 1) × 0.005 and the expected
    // moves fit 5000 × step / dist: 0.1 for distance 500 and step 0.01. A move longer than the
    // distance ends on the attractor, where alpha becomes (0 − 1) × 0.005.
    struct Case {
        const char* what;
        Particle in;
        float step;
        Particle out;
    } cases[] = {
        {"on the attractor", {0, -40, 500, 15, 1}, 0.5f, {0, -40, 500, 0, 0}},
        {"within 1", {0.5f, -40, 499.5f, 15, 1}, 0.5f, {0.5f, -40, 499.5f, 0, 0}},
        {"exactly 1 away", {0, -40, 499, 15, 1}, 0.5f, {0, -40, 499, 0, 0}},
        {"NaN position", {nan, 0, 0, 15, 1}, 0.5f, {nan, 0, 0, 0, 0}},
        // Step 0: no move, alpha from the distance.
        {"step 0", {0, -40, 0, 15, 1}, 0.0f, {0, -40, 0, 15, 499 * 0.005f}},
        {"step 0 near", {0, -40, 450, 15, 1}, 0.0f, {0, -40, 450, 15, 49 * 0.005f}},
        // Dist 500, step 0.01: k = 5 / 50 = 0.1 toward the attractor.
        {"straight", {0, -40, 0, 15, 1}, 0.01f, {0, -40, 0.1f, 15, 499 * 0.005f}},
        // Dist 10, step 0.1: k = 50, past z = 500: onto the attractor, alpha −0.005.
        {"overshoot", {0, -40, 490, 15, 1}, 0.1f, {0, -40, 500, 15, -0.005f}},
    };
    for (const Case& c : cases) {
        Particle p = c.in;
        cloud_attract(&p, 1, c.step);
        // NaN is not equal to itself, so a normal comparison would fail even when the result is
        // right.
        if (std::isnan(c.out.x))
            EXPECT_TRUE(std::isnan(p.x)) << c.what;
        else
            EXPECT_FLOAT_EQ(p.x, c.out.x) << c.what;
        EXPECT_FLOAT_EQ(p.y, c.out.y) << c.what;
        EXPECT_FLOAT_EQ(p.z, c.out.z) << c.what;
        EXPECT_FLOAT_EQ(p.size, c.out.size) << c.what;
        EXPECT_FLOAT_EQ(p.alpha, c.out.alpha) << c.what;
    }

    // A particle put on the attractor is gone at the next update.
    Particle p{0, -40, 490, 15, 1};
    cloud_attract(&p, 1, 0.1f);
    // The first call lands on the attractor and leaves size 15 and alpha −0.005; the second finds
    // distance 0 and clears both.
    cloud_attract(&p, 1, 0.1f);
    EXPECT_EQ(p.size, 0.0f);
    EXPECT_EQ(p.alpha, 0.0f);
    EXPECT_EQ(p.z, 500.0f);

    // Off-axis: the move follows the unit direction; the nearer, the longer.
    Particle q{300, -40, 100, 15, 1};  // dist 500
    cloud_attract(&q, 1, 0.02f);       // k = 10 / 50 = 0.2
    // The direction is (−300, 0, 400) / 500 = (−0.6, 0, 0.8).
    EXPECT_NEAR(q.x, 300 - 0.6f * 0.2f, 1e-4f);
    EXPECT_NEAR(q.z, 100 + 0.8f * 0.2f, 1e-4f);
    // Alpha uses the distance before the move, here 500.
    EXPECT_FLOAT_EQ(q.alpha, 499 * 0.005f);

    Particle untouched{1, 2, 3, 4, 5};
    // A step of 1 would change the particle if the count were ignored.
    cloud_attract(&untouched, 0, 1.0f);
    EXPECT_EQ(untouched.alpha, 5.0f);
}

TEST(SpriteAlpha, Bytes)
{
    // Alpha is held to 0..1, times 255, with the fraction cut off: 0.5 gives 127.5 and so 127,
    // 0.999 gives 254.7 and so 254. NaN and the infinities need an answer of their own, since
    // converting them to an integer is undefined in C++.
    struct {
        float alpha;
        std::uint32_t byte;
    } cases[] = {{1.5f, 255},
                 {1.0f, 255},
                 {0.5f, 127},
                 {-0.005f, 0},
                 {0.0f, 0},
                 {0.999f, 254},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {-INFINITY, 0},
                 {INFINITY, 255}};
    for (auto c : cases)
        EXPECT_EQ(sprite_alpha_byte(c.alpha), c.byte) << c.alpha;
}

class Sprites : public ::testing::Test {
protected:
    fake::Device device;
    // A failed assertion here keeps the test body from running on sprites that were not set up.
    void SetUp() override { ASSERT_EQ(sprites_init(&device), 1); }
    void TearDown() override
    {
        sprites_release();
        // The texture cache outlives a single test; emptying it lets the next registration get
        // index 0 again.
        texture_release_all();
    }
    fake::VertexBuffer* vb() { return device.vertex_buffers.at(0); }
    static const SpriteVertex* vertices(const fake::Draw& d)
    {
        return reinterpret_cast<const SpriteVertex*>(d.stream_bytes.data());
    }
};

TEST_F(Sprites, InitCreatesBuffersIndicesAndStates)
{
    ASSERT_EQ(device.vertex_buffers.size(), 1u);
    // 4096 squares × 4 vertices × 24 bytes.
    EXPECT_EQ(vb()->bytes.size(), 393216u);
    EXPECT_EQ(vb()->usage, D3DUSAGE_DYNAMIC);
    EXPECT_EQ(vb()->fvf, 322u);
    EXPECT_EQ(vb()->pool, D3DPOOL_DEFAULT);
    ASSERT_EQ(device.index_buffers.size(), 1u);
    fake::IndexBuffer* ib = device.index_buffers[0];
    // 4096 squares × 6 indices × 2 bytes.
    EXPECT_EQ(ib->bytes.size(), 49152u);
    EXPECT_EQ(ib->usage, 0u);
    EXPECT_EQ(ib->format, D3DFMT_INDEX16);
    EXPECT_EQ(ib->pool, D3DPOOL_MANAGED);
    const auto* index = reinterpret_cast<const std::uint16_t*>(ib->bytes.data());
    // Looks at the first two squares, one in the middle and the last. The highest index is 4 ×
    // 4095 + 3 = 16383, which fits 16 bits. Each square is split into triangles 0-1-3 and 1-2-3.
    for (int q : {0, 1, 2047, 4095}) {
        const std::uint16_t want[6] = {static_cast<std::uint16_t>(4 * q),     static_cast<std::uint16_t>(4 * q + 1),
                                       static_cast<std::uint16_t>(4 * q + 3), static_cast<std::uint16_t>(4 * q + 1),
                                       static_cast<std::uint16_t>(4 * q + 2), static_cast<std::uint16_t>(4 * q + 3)};
        EXPECT_EQ(std::memcmp(index + 6 * q, want, sizeof want), 0) << q;
    }

    ASSERT_EQ(device.state_blocks.size(), 1u);
    const auto& rec = device.state_blocks[0]->calls;
    // The strings are in the format of fake::Device::log. Order counts too, as the two lists are
    // compared whole.
    std::vector<std::string> want = {"rs 22=1", "rs 137=0", "rs 7=1", "rs 14=0"};
    for (int s = 1; s < 8; ++s) {
        std::string st = std::to_string(s);
        for (const char* c : {" 11=0", " 2=2", " 3=1"})
            want.push_back("tss " + st + c);
        want.push_back("tex " + st + "=null");
        want.push_back("tss " + st + " 1=1");
        want.push_back("tss " + st + " 4=1");
    }
    for (const char* c : {"tss 0 11=0", "tss 0 1=4", "tss 0 2=2", "tss 0 3=1", "tss 0 4=2", "tss 0 5=1"})
        want.push_back(c);
    EXPECT_EQ(rec, want);
    // All states set during init went into the block; none reached the device directly.
    EXPECT_TRUE(device.calls.empty());
}

TEST(SpritesInit, Failures)
{
    {
        // Uses devices of its own, since the fixture insists that init succeeds. sprites_release
        // follows each failed init, so no pointer into a destroyed device is carried to the next
        // case.
        fake::Device d;
        d.fail_vertex_buffer = true;
        EXPECT_EQ(sprites_init(&d), 0);
        sprites_release();
    }
    {
        fake::Device d;
        d.fail_index_buffer = true;
        EXPECT_EQ(sprites_init(&d), 0);
        sprites_release();
        // The count starts at 1, so 0 means released exactly once; a second release would give −1.
        EXPECT_EQ(d.vertex_buffers[0]->refs, 0) << "released what was created";
    }
    {
        fake::Device d;
        d.fail_index_lock = true;
        EXPECT_EQ(sprites_init(&d), 0);
        sprites_release();
        EXPECT_EQ(d.index_buffers[0]->refs, 0);
    }
    {
        fake::Device d;
        // Init therefore has to compare with D3D_OK; a check for error codes alone would let this
        // pass.
        d.end_state_block_result = 1;  // a success code, but not D3D_OK
        EXPECT_EQ(sprites_init(&d), 0);
        sprites_release();
    }
}

TEST_F(Sprites, FiveThousandInTwoBatches)
{
    D3DMATRIX identity{};
    for (int n = 0; n < 4; ++n)
        identity.m[n][n] = 1.0f;
    // The view gives the squares their axes. Left at the device's all-zero matrix, each square
    // would shrink to a point.
    device.SetTransform(D3DTS_VIEW, &identity);
    std::vector<Particle> cloud(5000);
    // x is the particle's number, so a vertex tells which particle it came from. Size 2 makes the
    // half side 1, and the first corner lies at x − 1.
    for (int n = 0; n < 5000; ++n)
        cloud[n] = Particle{static_cast<float>(n), 0, 0, 2, 1};
    sprites_draw(&device, cloud.data(), 5000, -1);
    ASSERT_EQ(device.draws.size(), 2u);
    // 4096 squares make 8192 triangles, and the remaining 904 make 1808.
    const unsigned primitives[2] = {8192, 1808};
    for (int b = 0; b < 2; ++b) {
        const fake::Draw& d = device.draws[b];
        EXPECT_TRUE(d.indexed);
        EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
        EXPECT_EQ(d.base_vertex, 0);
        EXPECT_EQ(d.min_index, 0u);
        // The vertex range names the whole buffer, even for the second batch, which fills only
        // 3616 vertices.
        EXPECT_EQ(d.num_vertices, 16384u);
        EXPECT_EQ(d.start, 0u);
        EXPECT_EQ(d.primitive_count, primitives[b]);
        EXPECT_EQ(d.fvf, 322u);
        EXPECT_EQ(d.stream, vb());
        EXPECT_EQ(d.stride, 24u);
        EXPECT_EQ(d.indices, device.index_buffers[0]);
    }
    // Each batch starts writing at vertex 0.
    EXPECT_FLOAT_EQ(vertices(device.draws[0])[4 * 4095].x + 1.0f, 4095.0f);  // P − (R+U)h with R = identity x
    EXPECT_FLOAT_EQ(vertices(device.draws[1])[0].x + 1.0f, 4096.0f);
    // Particle 4096 + 903 = 4999, the last of the cloud.
    EXPECT_FLOAT_EQ(vertices(device.draws[1])[4 * 903].x + 1.0f, 4999.0f);
    // Offset 0 and size 0 lock the whole buffer, once per batch.
    for (const auto& l : vb()->locks) {
        EXPECT_EQ(l.offset, 0u);
        EXPECT_EQ(l.size, 0u);
        EXPECT_EQ(l.flags, 0u);
    }
    EXPECT_EQ(vb()->locks.size(), 2u);

    device.draws.clear();
    sprites_draw(&device, cloud.data(), 500, -1);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].primitive_count, 1000u);
    device.draws.clear();
    // Exactly one full batch: no empty second draw may follow.
    sprites_draw(&device, cloud.data(), 4096, -1);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].primitive_count, 8192u);
}

TEST_F(Sprites, SquaresFaceTheCamera)
{
    // A view whose first column (R) is (2, 0, 0) and second (U) is (0, 0, 1):
    // used as they are, without normalising.
    D3DMATRIX view{};
    // The axes are columns, so R is (m[0][0], m[1][0], m[2][0]) and U is (m[0][1], m[1][1],
    // m[2][1]).
    view.m[0][0] = 2.0f;
    view.m[2][1] = 1.0f;
    view.m[1][2] = 1.0f;
    view.m[3][3] = 1.0f;
    view.m[3][0] = 99.0f;  // translation plays no part
    device.SetTransform(D3DTS_VIEW, &view);
    // The particles cover alpha above 1, size 0 and alpha below 0, which give the alpha bytes ff,
    // 7f and 00.
    Particle p[3] = {{10, 20, 30, 4, 1.5f}, {0, 0, 0, 0, 0.5f}, {1, 1, 1, 2, -0.005f}};
    sprites_draw(&device, p, 3, -1);
    ASSERT_EQ(device.draws.size(), 1u);
    const SpriteVertex* v = vertices(device.draws[0]);
    // h = 2: R·h = (4, 0, 0), U·h = (0, 0, 2).
    const float want[4][5] = {{6, 20, 28, 0, 1}, {14, 20, 28, 1, 1}, {14, 20, 32, 1, 0}, {6, 20, 32, 0, 0}};
    // The corners go P − R − U, P + R − U, P + R + U, P − R + U, with R and U already times h. For
    // the first, x = 10 − 4 = 6 and z = 30 − 2 = 28.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(v[n].x, want[n][0]) << n;
        EXPECT_EQ(v[n].y, want[n][1]) << n;
        EXPECT_EQ(v[n].z, want[n][2]) << n;
        EXPECT_EQ(v[n].u, want[n][3]) << n;
        EXPECT_EQ(v[n].v, want[n][4]) << n;
        EXPECT_EQ(v[n].diffuse, 0xffffffffu);
    }
    // Size 0: a square of no area at the particle.
    for (int n = 4; n < 8; ++n) {
        EXPECT_EQ(v[n].x, 0.0f);
        EXPECT_EQ(v[n].y, 0.0f);
        EXPECT_EQ(v[n].z, 0.0f);
        EXPECT_EQ(v[n].diffuse, 0x7fffffffu);
    }
    // A fully transparent particle is not skipped; it still takes up its four vertices.
    for (int n = 8; n < 12; ++n)
        EXPECT_EQ(v[n].diffuse, 0x00ffffffu);
}

TEST_F(Sprites, StatesSetEvenForNoParticles)
{
    int index = texture_register(&device, "circle_particle.jpg", device.make_texture());
    ASSERT_EQ(index, 0);
    D3DMATRIX odd{};
    // A world matrix that is not identity, so that the reset by sprites_draw can be seen.
    odd.m[0][1] = 5.0f;
    device.SetTransform(D3DTS_WORLD, &odd);
    // Drops what the setup logged, leaving only the calls made by sprites_draw.
    device.calls.clear();
    sprites_draw(&device, nullptr, 0, index);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(device.transform(D3DTS_WORLD).m[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(device.state_blocks[0]->applied, 1);
    // "transform 256" is the world matrix. Applying the state block adds no entry of its own, so
    // it is checked through its counter.
    const std::vector<std::string> want = {"transform 256", "tex 0=set", "tss 0 1=4", "tss 0 4=4",
                                           "rs 19=5",       "rs 20=2",   "rs 27=1"};
    EXPECT_EQ(device.calls, want);
    EXPECT_TRUE(device.draws.empty());
    EXPECT_TRUE(vb()->locks.empty());
}

TEST_F(Sprites, FailedLockStillDraws)
{
    Particle p[2] = {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 1}};
    sprites_draw(&device, p, 2, -1);
    std::vector<std::uint8_t> before = vb()->bytes;
    // Set after a normal draw, so the buffer already holds two sprites that must remain.
    vb()->fail_lock = true;
    Particle q{100, 100, 100, 1, 1};
    sprites_draw(&device, &q, 1, -1);
    ASSERT_EQ(device.draws.size(), 2u);
    // The draw still goes out, with two triangles for the one new sprite, and uses the vertices
    // left from the first draw.
    EXPECT_EQ(device.draws[1].primitive_count, 2u);
    EXPECT_EQ(vb()->bytes, before);
    // Only the first draw's lock succeeded, so one Unlock is right; a failed Lock must not be
    // paired with one.
    EXPECT_EQ(vb()->unlocks, 1);
}

}  // namespace
