// Texture cache rules, through the real device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "image/prefetch.h"
#include "image/texture_cache.h"
#include "image_fixture.h"

namespace {

// Each test starts from an empty cache, because SetUp releases everything first. That is why the
// tests can name exact indexes: the first entry is 0, the next 1. The picture files are written
// once for the whole suite and outlive the single tests, so a test that deletes files writes its
// own.
class TextureCache : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test_device();
        enter_temp_data_dir();
        // Two names that differ only in case, with different colours. The tests use them as two
        // separate entries.
        write_png("a.png", solid_picture(8, 4, 0xFF112233u));
        write_png("A.png", solid_picture(8, 4, 0xFF445566u));
        // Seventeen pictures, one more than the 16 entries the cache has room for after its first
        // load, so that the growth test can cross the limit.
        for (int i = 0; i < 17; ++i)
            write_png("img" + std::to_string(i) + ".png", solid_picture(2, 2, 0xFF000000u + static_cast<unsigned>(i)));
        data_set_sources(nullptr, nullptr);
        // The file exists and begins like a PNG, but cannot be decoded. Loads of it therefore fail
        // after the file has been found, unlike those of missing.png.
        std::FILE* f = std::fopen("data/bad.png", "wb");
        std::fputs("\x89PNG not really", f);
        std::fclose(f);
    }
    void SetUp() override
    {
        texture_release_all();
        apply_default_states();
    }
    void TearDown() override { texture_release_all(); }

    // The texture comes back with one reference, which the caller owns. A registration that adds
    // an entry takes that reference over; after a refused one the caller still has to release it.
    static IDirect3DTexture9* make_texture()
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(test_device()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        return t;
    }

    // Every level of a cached texture: its size, format and pool, then its bytes.
    static std::vector<std::uint8_t> texture_bytes(int index)
    {
        std::vector<std::uint8_t> bytes;
        auto* t = static_cast<IDirect3DTexture9*>(texture_get(index));
        if (!t)
            return bytes;
        // Size, format, pool and usage go in before the pixels, so two textures with the same
        // picture but a different kind of storage compare as different.
        for (UINT level = 0; level < t->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc{};
            EXPECT_EQ(t->GetLevelDesc(level, &desc), D3D_OK);
            for (UINT v : {desc.Width, desc.Height, UINT(desc.Format), UINT(desc.Pool), UINT(desc.Usage)})
                bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&v),
                             reinterpret_cast<const std::uint8_t*>(&v) + sizeof v);
            D3DLOCKED_RECT locked{};
            EXPECT_EQ(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            // Rows are copied one at a time because Pitch may be larger than the row itself, and
            // the padding bytes would make equal pictures differ. The factor 4 relies on a format
            // of 32 bits per pixel.
            for (UINT y = 0; y < desc.Height; ++y) {
                const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch);
                bytes.insert(bytes.end(), row, row + desc.Width * 4);
            }
            t->UnlockRect(level);
        }
        return bytes;
    }
};

TEST_F(TextureCache, SameNameTwiceGivesOneEntryAndReadsTheFileOnce)
{
    write_png("once.png", solid_picture(4, 4, 0xFFFFFFFFu));
    int first = texture_load(test_device(), "once.png", 0);
    ASSERT_EQ(first, 0);
    std::filesystem::remove("data/once.png");  // a second read would now fail
    EXPECT_EQ(texture_load(test_device(), "once.png", 0), first);
    EXPECT_EQ(texture_load(test_device(), "once.png", 1), first) << "the flag does not matter once loaded";
    EXPECT_EQ(texture_count(), 1);
}

TEST_F(TextureCache, NamesDifferingInCaseAreTwoEntries)
{
    int lower = texture_load(test_device(), "a.png", 0);
    int upper = texture_load(test_device(), "A.png", 0);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1);
    EXPECT_NE(texture_get(lower), texture_get(upper));
    // Asking for the first name again shows that it still leads to its own entry after its near
    // twin was added.
    EXPECT_EQ(texture_load(test_device(), "a.png", 0), lower);
}

TEST_F(TextureCache, FailedLoadsGiveMinusOneAndAddNothing)
{
    for (const char* name : {"", "missing.png", "bad.png"})
        EXPECT_EQ(texture_load(test_device(), name, 0), -1) << name;
    // A null name is answered with -1 like an unknown one, so callers may pass it on unchecked.
    EXPECT_EQ(texture_load(test_device(), nullptr, 0), -1);
    EXPECT_EQ(texture_load(test_device(), "bad.png", 1), -1);
    EXPECT_EQ(texture_count(), 0);
    // The refused registrations must not take the reference. The Release at the end returns 0 only
    // if the test is still the sole owner.
    IDirect3DTexture9* texture = make_texture();
    EXPECT_EQ(texture_register(test_device(), "", texture), -1);
    EXPECT_EQ(texture_register(test_device(), nullptr, texture), -1);
    EXPECT_EQ(texture_count(), 0);
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(TextureCache, RegisteredNameAnswersLoadsWithoutAFile)
{
    IDirect3DTexture9* texture = make_texture();
    // A null device is enough here: registering only has to file an existing texture under a name.
    // Both textures in this test belong to the cache afterwards, so TearDown frees them.
    int index = texture_register(nullptr, "skjerm_rom/skjerm_tom.jpg", texture);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(texture_load(test_device(), "skjerm_rom/skjerm_tom.jpg", 0), index);
    // Also for a name whose file exists: the file is never looked at.
    IDirect3DTexture9* second = make_texture();
    EXPECT_EQ(texture_register(nullptr, "a.png", second), 1);
    EXPECT_EQ(texture_load(test_device(), "a.png", 1), 1);
    EXPECT_EQ(texture_get(1), second);
    EXPECT_EQ(texture_count(), 2);
}

TEST_F(TextureCache, RegisteringATakenNameKeepsTheEntry)
{
    int loaded = texture_load(test_device(), "a.png", 0);
    IDirect3DBaseTexture9* original = texture_get(loaded);
    IDirect3DTexture9* other = make_texture();
    // An index of 0 or more does not prove that the cache took the texture. When the name is
    // taken, the old entry's index comes back and the new texture stays with the caller.
    EXPECT_EQ(texture_register(nullptr, "a.png", other), loaded);
    EXPECT_EQ(texture_get(loaded), original);
    EXPECT_EQ(texture_count(), 1);
    EXPECT_EQ(other->Release(), 0u) << "the caller still holds its only reference";
}

TEST_F(TextureCache, SeventeenthEntryDoublesCapacityAndKeepsIndexes)
{
    EXPECT_EQ(texture_capacity(), 0);
    // The pointers are kept from before the growth, so that the loop at the end can show that
    // moving to the larger table changed neither an index nor the texture behind it.
    IDirect3DBaseTexture9* textures[17];
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(texture_load(test_device(), ("img" + std::to_string(i) + ".png").c_str(), 0), i);
        textures[i] = texture_get(i);
    }
    EXPECT_EQ(texture_capacity(), 16);
    ASSERT_EQ(texture_load(test_device(), "img16.png", 0), 16);
    textures[16] = texture_get(16);
    EXPECT_EQ(texture_capacity(), 32);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(texture_load(test_device(), ("img" + std::to_string(i) + ".png").c_str(), 0), i);
        EXPECT_EQ(texture_get(i), textures[i]);
    }
}

TEST_F(TextureCache, FullScreenAndPlainForms)
{
    // The same kind of 8 by 4 picture is loaded in both forms: flag 1 stretches it to the screen
    // size with a single level, flag 0 keeps its own size.
    int full = texture_load(test_device(), "a.png", 1);
    int plain = texture_load(test_device(), "A.png", 0);
    D3DSURFACE_DESC desc{};
    auto* t = static_cast<IDirect3DTexture9*>(texture_get(full));
    ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    t = static_cast<IDirect3DTexture9*>(texture_get(plain));
    ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    // The plain form has the full chain of levels: 8x4, 4x2, 2x1 and 1x1 make four.
    EXPECT_EQ(t->GetLevelCount(), 4u);
}

// The same pictures loaded the normal way and from the prefetch; the files are
// gone before the second loads, so only the prefetch can answer them.
TEST_F(TextureCache, PrefetchedPicturesMakeTheSameTexturesAndRecordTheirNames)
{
    Picture small = solid_picture(50, 30, 0);
    // The multiplication scatters the values so that neighbouring pixels differ strongly and
    // errors in scaling or filtering show. The OR keeps alpha at 0x20 or more, so no pixel is
    // fully transparent.
    for (std::size_t i = 0; i < small.pixels.size(); ++i)
        small.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) | 0x20000000u;
    const PrefetchPicture list[] = {
        {"pattern.png", 0}, {"pattern_full.png", 1}, {"small.png", 0}, {"small_full.png", 1}};
    std::vector<std::vector<std::uint8_t>> expected;
    for (const PrefetchPicture& p : list) {
        write_png(p.name, std::strstr(p.name, "pattern") ? pattern_picture() : small);
        int index = texture_load(test_device(), p.name, p.full_screen);
        ASSERT_GE(index, 0) << p.name;
        expected.push_back(texture_bytes(index));
    }
    // Without this the second loads would be answered by the entries already in the cache, and the
    // prefetch would not be tested.
    texture_release_all();

    texture_prefetch_start(list, std::size(list));
    // Waits at most 2000 times 5 ms, about ten seconds, until the whole list is ready. The files
    // may only be deleted after that, since the prefetch still has to read them; the assertion
    // below turns a timeout into a failure.
    for (int i = 0; i < 2000 && texture_prefetch_counts().waiting < std::size(list); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(texture_prefetch_counts().waiting, std::size(list));
    for (const PrefetchPicture& p : list)
        std::filesystem::remove(std::string("data/") + p.name);
    for (std::size_t i = 0; i < std::size(list); ++i) {
        // This makes a.png the last request. If a load answered by the prefetch did not record its
        // own name, the check below would find a.png instead.
        MemFile* other = data_load("a.png");  // the request before this one
        mem_close(other);
        int index = texture_load(test_device(), list[i].name, list[i].full_screen);
        ASSERT_GE(index, 0) << list[i].name;
        DataRequest request = data_last_request();
        EXPECT_STREQ(request.name, list[i].name);
        EXPECT_TRUE(request.found);
        EXPECT_TRUE(texture_bytes(index) == expected[i]) << list[i].name;
    }
}

// A picture the prefetch could not load is loaded (and fails) the normal
// way, and the request left for the failure report names it as before.
TEST_F(TextureCache, PrefetchFailuresAreReportedAsWithout)
{
    // The two results are separate: found tells whether the file exists, loads whether it became a
    // texture. For bad.png the first is true and the second false.
    struct Case {
        const char* name;
        int full_screen;
        bool loads;
        bool found;
    };
    const Case cases[] = {{"a.png", 0, true, true}, {"missing.png", 0, false, false}, {"bad.png", 1, false, true},
                          {"A.png", 1, true, true}, {"bad.png", 0, false, true},      {"missing.png", 1, false, false}};
    std::vector<PrefetchPicture> list;
    for (const Case& c : cases)
        list.push_back({c.name, c.full_screen});
    // The same table runs without and then with the prefetch, so both ways are held to the same
    // answers.
    for (bool prefetch : {false, true}) {
        texture_release_all();
        if (prefetch)
            texture_prefetch_start(list.data(), list.size());
        // There is no waiting after the start, so a load may come while its picture is still being
        // prepared. The answers must not depend on that timing.
        for (const Case& c : cases) {
            int index = texture_load(test_device(), c.name, c.full_screen);
            EXPECT_EQ(index >= 0, c.loads) << c.name << " " << prefetch;
            DataRequest request = data_last_request();
            EXPECT_STREQ(request.name, c.name) << prefetch;
            EXPECT_EQ(request.found, c.found) << c.name << " " << prefetch;
        }
        EXPECT_FALSE(texture_prefetch_counts().running);
    }
}

TEST_F(TextureCache, BindSetsDisablesOrIgnores)
{
    IDirect3DDevice9* device = test_device();
    int index = texture_load(device, "a.png", 0);
    IDirect3DBaseTexture9* bound = nullptr;
    DWORD colour_op = 0, alpha_op = 0;
    // GetTexture adds a reference to what it returns, so the one from the previous reading is
    // given back before the pointer is overwritten. The last reading finds no texture, which
    // leaves nothing to release at the end.
    auto read_stage = [&](DWORD stage) {
        if (bound)
            bound->Release();
        bound = nullptr;
        device->GetTexture(stage, &bound);
        device->GetTextureStageState(stage, D3DTSS_COLOROP, &colour_op);
        device->GetTextureStageState(stage, D3DTSS_ALPHAOP, &alpha_op);
    };

    texture_bind(device, 2, index);
    read_stage(2);
    EXPECT_EQ(bound, texture_get(index));
    EXPECT_EQ(colour_op, DWORD{D3DTOP_MODULATE});
    EXPECT_EQ(alpha_op, DWORD{D3DTOP_MODULATE});

    // Only index 0 exists, so these three are out of range. The operations are first set to values
    // that a bind would not choose, which makes any write to them visible.
    for (int ignored : {-2, 1, 100}) {
        device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
        device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        texture_bind(device, 2, ignored);
        read_stage(2);
        EXPECT_EQ(bound, texture_get(index)) << ignored;
        EXPECT_EQ(colour_op, DWORD{D3DTOP_ADD}) << ignored;
        EXPECT_EQ(alpha_op, DWORD{D3DTOP_SELECTARG1}) << ignored;
    }

    // -1 is the one negative index with a meaning: it switches the stage off. It is also what a
    // failed load returns, so binding a picture that did not load gives a disabled stage.
    texture_bind(device, 2, -1);
    read_stage(2);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(colour_op, DWORD{D3DTOP_DISABLE});
    EXPECT_EQ(alpha_op, DWORD{D3DTOP_DISABLE});
    DWORD arg = 0;
    device->GetTextureStageState(2, D3DTSS_COLORARG1, &arg);
    EXPECT_EQ(arg, D3DTA_TEXTURE) << "argument states are left alone";
}

TEST_F(TextureCache, ReleaseAllDropsTheCacheReferencesAndMayRunTwice)
{
    IDirect3DTexture9* texture = make_texture();
    // The extra reference keeps the texture alive after the cache lets go, so that the count can
    // be checked at the end. The second release in between would lower it once too often if the
    // cache still remembered the entry.
    texture->AddRef();
    ASSERT_EQ(texture_register(nullptr, "held.png", texture), 0);
    ASSERT_EQ(texture_load(test_device(), "a.png", 0), 1);
    texture_release_all();
    EXPECT_EQ(texture_count(), 0);
    EXPECT_EQ(texture_capacity(), 0);
    EXPECT_EQ(texture_get(0), nullptr);
    texture_release_all();
    EXPECT_EQ(texture_count(), 0);
    EXPECT_EQ(texture->Release(), 0u) << "the cache gave back its reference exactly once";
    EXPECT_EQ(texture_load(test_device(), "a.png", 0), 0);
    EXPECT_EQ(texture_capacity(), 16);
}

}  // namespace
