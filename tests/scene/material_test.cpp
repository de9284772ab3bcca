/*
 * Writes .krm files into a temporary data set, loads them by name through the material cache and
 * checks what the loaded material does to a fake device. A material is recorded once, at load, and
 * material_apply plays it back, so the tests load first, apply next and then read the device's
 * states. The cache is shared by the whole process and remembers failures as well as successes.
 * That is why the fixture empties it around each test, and why a test needs a new name whenever
 * the contents of a file change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/texture_cache.h"
#include "scene/material.h"
#include "support/fake_device.h"
#include "test_support.h"

namespace {

class SceneMaterial : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An entry left by an earlier test would answer for a file of the same name here: m.krm is
        // used by two tests, one of which needs its load to fail.
        reset_caches();
        device.refuse_textures = true;  // textures come from texture_register, never from files
    }
    // The device is a member and outlives TearDown, so cached materials are released while the
    // device that made their state blocks still exists.
    void TearDown() override { reset_caches(); }

    // A texture registered under a name, as the loaders will ask for it.
    int texture(const std::string& name) { return texture_register(&device, name.c_str(), device.make_texture()); }
    // Captures what the loader prints, whether or not the caller asks for it, so a test can tell a
    // load (one line) from a cache hit (nothing). The material belongs to the cache: callers must
    // not free it, and it is gone after materials_free.
    Material* get(const std::string& name, std::string* output = nullptr)
    {
        ::testing::internal::CaptureStdout();
        Material* m = material_get(&device, name.c_str());
        std::string out = ::testing::internal::GetCapturedStdout();
        if (output)
            *output = out;
        return m;
    }

    DataDir data;
    fake::Device device;
};

TEST_F(SceneMaterial, PathDir)
{
    // The directory is everything up to and including the last separator of either kind, so
    // "a/b\\c" gives "a/b\\". A path without a separator gives an empty string, not null, and one
    // that ends in a separator comes back whole.
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"a/b/c.krm", "a/b/"}, {"a\\b.krm", "a\\"}, {"a/b\\c", "a/b\\"}, {"c.krm", ""}, {"", ""}, {"dir/", "dir/"},
    };
    for (const auto& c : cases) {
        char* dir = path_dir(c.path);
        EXPECT_STREQ(c.dir, dir) << c.path;
        // Each result is the caller's own allocation, the empty ones included.
        std::free(dir);
    }
}

TEST_F(SceneMaterial, CacheLoadsEachNameOnce)
{
    // Both files hold the same bytes, so only the name can make them separate entries.
    data.put("m/a.krm", krm_bytes(KrmMaterial{}));
    data.put("m/A.krm", krm_bytes(KrmMaterial{}));
    std::string out;
    Material* first = get("m/a.krm", &out);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("*** LOADING MATERIAL: m/a.krm\n", out);
    EXPECT_EQ(first, get("m/a.krm", &out));
    EXPECT_EQ("", out);
    // Letter case matters: another entry.
    Material* other = get("m/A.krm", &out);
    EXPECT_NE(nullptr, other);
    EXPECT_NE(first, other);
    EXPECT_EQ(2, material_cache_count());

    // Empty name: nothing cached, nothing printed.
    EXPECT_EQ(nullptr, get("", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(2, material_cache_count());

    // A missing file prints once and stays null.
    EXPECT_EQ(nullptr, get("m/missing.krm", &out));
    EXPECT_EQ("*** LOADING MATERIAL: m/missing.krm\n", out);
    EXPECT_EQ(nullptr, get("m/missing.krm", &out));
    EXPECT_EQ("", out);
    // Two loaded materials and the missing one, which takes an entry of its own to hold its null.
    EXPECT_EQ(3, material_cache_count());
}

TEST_F(SceneMaterial, CacheGrowsByDoublingFromSixtyFour)
{
    data.put("m.krm", krm_bytes(KrmMaterial{}));
    Material* kept = get("m.krm");
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(64, material_cache_capacity());
    // Failed loads take entries too, so 63 missing names beside m.krm fill all 64 places without
    // more files.
    for (int i = 1; i < 64; ++i)
        get("missing" + std::to_string(i));
    EXPECT_EQ(64, material_cache_count());
    // A full table does not grow yet: 64 of 64 stays at 64, and the 65th name doubles it to 128.
    EXPECT_EQ(64, material_cache_capacity());
    get("missing64");
    EXPECT_EQ(65, material_cache_count());
    EXPECT_EQ(128, material_cache_capacity());
    std::string out;
    // Callers keep plain pointers to materials, so growing the table must not move them. The empty
    // output shows the entry was found again, not reloaded.
    EXPECT_EQ(kept, get("m.krm", &out));
    EXPECT_EQ("", out);
    materials_free();
    EXPECT_EQ(0, material_cache_count());
    EXPECT_EQ(0, material_cache_capacity());
    // One state block was live, that of m.krm; the missing names never got one.
    EXPECT_EQ(0, device.live_state_blocks());
}

TEST_F(SceneMaterial, RecordsStagesByMapCombination)
{
    // Registered with the "m/" in front, because the materials below lie in m/ and name their maps
    // relative to it.
    const int add = texture("m/add.png"), colour = texture("m/colour.png"), reflection = texture("m/reflection.png");
    const DWORD reflect = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
    struct Stage {
        int texture;
        DWORD coordinates;
        DWORD op;
    };
    const struct Case {
        const char* what;
        const char* colour_map;
        const char* reflection_map;
        const char* add_map;
        // Expected stages from 0 up. The order is add, colour, reflection, and an absent map
        // leaves no gap: with colour and reflection alone, colour is in stage 0 and reflection in
        // stage 1.
        std::vector<Stage> stages;
    } cases[] = {
        {"none", "", "", "", {}},
        {"colour only", "colour.png", "", "", {{colour, 0, D3DTOP_MODULATE}}},
        {"reflection only", "", "reflection.png", "", {{reflection, reflect, D3DTOP_ADD}}},
        {"add only", "", "", "add.png", {{add, 0, D3DTOP_ADD}}},
        {"colour and reflection",
         "colour.png",
         "reflection.png",
         "",
         {{colour, 0, D3DTOP_MODULATE}, {reflection, reflect, D3DTOP_ADD}}},
        {"all three",
         "colour.png",
         "reflection.png",
         "add.png",
         {{add, 0, D3DTOP_ADD}, {colour, 0, D3DTOP_MODULATE}, {reflection, reflect, D3DTOP_ADD}}},
        {"missing image is absent", "nothing.png", "", "add.png", {{add, 0, D3DTOP_ADD}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        KrmMaterial k;
        k.colour_map = c.colour_map;
        k.reflection_map = c.reflection_map;
        k.add_map = c.add_map;
        std::string name = "m/" + std::to_string(n++) + ".krm";
        data.put(name, krm_bytes(k));
        Material* m = get(name);
        ASSERT_NE(nullptr, m) << c.what;
        // Recording leaves the device itself untouched.
        EXPECT_TRUE(device.state.render.empty() && device.state.stage.empty() && device.state.textures.empty())
            << c.what;
        material_apply(&device, m);
        // Goes past the three stages a material can fill, to see that the rest are switched off as
        // well.
        for (DWORD s = 0; s < 8; ++s) {
            SCOPED_TRACE(std::string(c.what) + ", stage " + std::to_string(s));
            EXPECT_EQ(0xDEADBEEF, device.stage(s, D3DTSS_COLORARG0));  // nothing stray recorded
            if (s < c.stages.size()) {
                const Stage& e = c.stages[s];
                EXPECT_EQ(texture_get(e.texture), device.state.textures[s]);
                EXPECT_EQ(e.coordinates, device.stage(s, D3DTSS_TEXCOORDINDEX));
                EXPECT_EQ(e.op, device.stage(s, D3DTSS_COLOROP));
                EXPECT_EQ(D3DTA_TEXTURE, device.stage(s, D3DTSS_COLORARG1));
                EXPECT_EQ(D3DTA_CURRENT, device.stage(s, D3DTSS_COLORARG2));
                EXPECT_EQ(D3DTOP_SELECTARG1, device.stage(s, D3DTSS_ALPHAOP));
                EXPECT_EQ(D3DTA_CURRENT, device.stage(s, D3DTSS_ALPHAARG1));
            } else {
                // The device starts each case with no state set, so the disabled operations must
                // come from the material itself. This keeps the maps of a material applied earlier
                // from showing through one that has fewer.
                EXPECT_EQ(nullptr, device.state.textures[s]);
                EXPECT_EQ(0u, device.stage(s, D3DTSS_TEXCOORDINDEX));
                EXPECT_EQ(D3DTOP_DISABLE, device.stage(s, D3DTSS_COLOROP));
                EXPECT_EQ(D3DTOP_DISABLE, device.stage(s, D3DTSS_ALPHAOP));
            }
        }
        // The next case expects an untouched device after its load, and stages left from this one
        // would hide what its material fails to set.
        device.state = fake::State{};
    }
    // The name counts from 0, so 6 is the last case, whose colour image does not exist: the map's
    // index is -1, the same as for no map.
    EXPECT_EQ(-1, get("m/6.krm")->colour_map);
}

TEST_F(SceneMaterial, CullingDepthAndBlendingStates)
{
    const struct Case {
        const char* what;
        int two_sided, additive;
        DWORD cull, zwrite, blend;
        // The value in the loaded material, which can differ from the file's: any additive case
        // turns 0 into 1, and culling follows the changed value.
        int two_sided_after;
    } cases[] = {
        {"one-sided", 0, 0, D3DCULL_CCW, TRUE, FALSE, 0},
        {"two-sided", 1, 0, D3DCULL_NONE, TRUE, FALSE, 1},
        {"additive, file says one-sided", 0, 1, D3DCULL_NONE, FALSE, TRUE, 1},
        {"additive two", 0, 2, D3DCULL_NONE, FALSE, TRUE, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrmMaterial k;
        k.two_sided = c.two_sided;
        k.additive = c.additive;
        std::string name = "c" + std::to_string(n++) + ".krm";
        data.put(name, krm_bytes(k));
        Material* m = get(name);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.two_sided_after, m->two_sided);
        EXPECT_EQ(c.additive, m->additive);
        // Cleared between load and apply, so what is read below was set by this material alone.
        device.state = fake::State{};
        material_apply(&device, m);
        EXPECT_EQ(c.cull, device.render(D3DRS_CULLMODE));
        EXPECT_EQ(TRUE, device.render(D3DRS_LIGHTING));
        EXPECT_EQ(TRUE, device.render(D3DRS_ZENABLE));
        EXPECT_EQ(c.zwrite, device.render(D3DRS_ZWRITEENABLE));
        EXPECT_EQ(c.blend, device.render(D3DRS_ALPHABLENDENABLE));
        if (c.additive) {
            // One and one add the material's colour to what is already drawn. With blending off
            // the factors do not matter, and the material leaves them out.
            EXPECT_EQ(D3DBLEND_ONE, device.render(D3DRS_SRCBLEND));
            EXPECT_EQ(D3DBLEND_ONE, device.render(D3DRS_DESTBLEND));
        } else {
            EXPECT_EQ(0xDEADBEEF, device.render(D3DRS_SRCBLEND));  // not recorded
            EXPECT_EQ(0xDEADBEEF, device.render(D3DRS_DESTBLEND));
        }
    }
}

TEST_F(SceneMaterial, ApplySetsLightingColours)
{
    KrmMaterial k;
    k.ambient[0] = 0.1f, k.ambient[1] = 0.2f, k.ambient[2] = 0.3f;
    k.diffuse[0] = 0.4f, k.diffuse[1] = 0.5f, k.diffuse[2] = 0.6f;
    k.specular[0] = 0.25f, k.specular[1] = 0.5f, k.specular[2] = 1.0f;
    // Multiplies the specular colour: 0.25, 0.5 and 1.0 become 0.5, 1.0 and 2.0, with no clamp at
    // 1.
    k.specular_level = 2.0f;
    k.glossiness = 25.0f;
    data.put("lit.krm", krm_bytes(k));
    // The same material but for the level, so any difference between the two files' results comes
    // from it.
    k.specular_level = 0.0f;
    data.put("dull.krm", krm_bytes(k));

    material_apply(&device, get("lit.krm"));
    const D3DMATERIAL9& d = device.material;
    EXPECT_FLOAT_EQ(0.4f, d.Diffuse.r);
    EXPECT_FLOAT_EQ(0.6f, d.Diffuse.b);
    EXPECT_EQ(0.0f, d.Diffuse.a);
    EXPECT_FLOAT_EQ(0.1f, d.Ambient.r);
    EXPECT_FLOAT_EQ(0.3f, d.Ambient.b);
    EXPECT_EQ(0.0f, d.Ambient.a);
    EXPECT_FLOAT_EQ(0.5f, d.Specular.r);
    EXPECT_FLOAT_EQ(1.0f, d.Specular.g);
    EXPECT_FLOAT_EQ(2.0f, d.Specular.b);
    EXPECT_EQ(0.0f, d.Specular.a);
    EXPECT_EQ(0.0f, d.Emissive.r + d.Emissive.g + d.Emissive.b + d.Emissive.a);
    // Glossiness is passed on as the power unscaled.
    EXPECT_EQ(25.0f, d.Power);

    // Applied after the bright material on purpose: its zero specular has to replace the 2.0 still
    // on the device.
    material_apply(&device, get("dull.krm"));
    EXPECT_EQ(0.0f, device.material.Specular.r + device.material.Specular.g + device.material.Specular.b);
}

TEST_F(SceneMaterial, DamagedFilesAreRejectedAndRemembered)
{
    KrmMaterial k;
    // Two names with text in them, so that some cuts fall inside a string and not just between
    // fields.
    k.colour_map = "c.png";
    k.add_map = "a.png";
    const Bytes whole = krm_bytes(k);
    // Every cut short of the whole file, the magic and each field boundary included.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // Each cut needs its own name. A failed load is remembered, so a second cut under the same
        // name would get the cached null without its bytes being read.
        std::string name = "cut" + std::to_string(size) + ".krm";
        data.put(name, cut(whole, size));
        std::string out;
        EXPECT_EQ(nullptr, get(name, &out)) << size;
        EXPECT_EQ("*** LOADING MATERIAL: " + name + "\n", out);
    }
    Bytes wrong = whole;
    // The length is right here, so the refusal must come from the changed byte.
    wrong[3] = '1';
    data.put("wrong.krm", wrong);
    EXPECT_EQ(nullptr, get("wrong.krm"));
    data.put("whole.krm", whole);
    EXPECT_NE(nullptr, get("whole.krm"));
    // Only whole.krm may hold a state block; the rejected files leave none behind.
    EXPECT_EQ(1, device.live_state_blocks());
}

TEST_F(SceneMaterial, FailedStateBlockGivesNull)
{
    data.put("m.krm", krm_bytes(KrmMaterial{}));
    device.fail_state_blocks = true;
    EXPECT_EQ(nullptr, get("m.krm"));
    device.fail_state_blocks = false;
    // The device works again, yet the name stays null until the cache is emptied: there is no
    // second try.
    EXPECT_EQ(nullptr, get("m.krm"));  // remembered
    EXPECT_EQ(0, device.live_state_blocks());
}

TEST_F(SceneMaterial, MapNamesJoinTheMaterialsDirectory)
{
    // "rom/" from the material's name and "tex/wall.png" from the file join to this name. The
    // map's own subdirectory is kept.
    int deep = texture("rom/tex/wall.png");
    KrmMaterial k;
    k.colour_map = "tex/wall.png";
    data.put("rom/wall.krm", krm_bytes(k));
    Material* m = get("rom/wall.krm");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(deep, m->colour_map);
    EXPECT_EQ(-1, m->reflection_map);
    EXPECT_EQ(-1, m->add_map);
}

}  // namespace
