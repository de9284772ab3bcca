// The generated scenes load through the engine without unresolved track
// targets and draw something through the real device at the times the show
// plays them; the clip decodes and loops without a jump; generation repeats
// byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/d3d9.h"
#include "device/device_ext.h"
#include "image/texture_cache.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scenes/clip.h"
#include "scenes/scenes.h"
#include "support/headless_device.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir()
{
    const char* binary = std::getenv("SKUMRING_BINARY_DIR");
    // One folder per process: ctest runs the tests of this suite side by side.
    return fs::path(binary ? binary : fs::temp_directory_path().string()) /
           ("scenes_test_work_" + std::to_string(::getpid()));
}

class ScenesContent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fs::path work = work_dir();
        fs::remove_all(work);
        fs::create_directories(work / "data");
        generated = scenes_generate((work / "data").string()) && clip_generate((work / "data" / "test.kpg").string());
        ASSERT_EQ(0, chdir(work.c_str()));  // data_load finds "data/<name>"

        headless = new HeadlessDevice;
        device = headless->device;
    }
    static void TearDownTestSuite()
    {
        materials_free();
        texture_release_all();
        delete headless;
        headless = nullptr;
        device = nullptr;
    }
    static bool generated;
    static HeadlessDevice* headless;
    static IDirect3DDevice9* device;
};
bool ScenesContent::generated = false;
HeadlessDevice* ScenesContent::headless = nullptr;
IDirect3DDevice9* ScenesContent::device = nullptr;

struct ShowShot {
    const char* file;
    float scene_time;  // as the show computes it from its frame time
    int camera;
};

// One frame of each section that plays a scene.
const ShowShot shots[] = {
    {"fysikkfjall/fysikkfjall.krs", (186.0f - 183.4f) * 0.6f + 2.2f, 0},
    {"startblob/startblob.krs", (45.0f - 14.367f - 0.27f + 2.0f) * 0.74948f, 0},
    {"inni_abstrakt/inni_abstrakt.krs", 20.0f - 14.367f, 0},
    {"korridor/korridor.krs", (80.0f - 69.47f) * 0.65f, 1},
    {"korridor/korridor.krs", 180.0f - (175.0f - 170.8f) * 0.8f, 0},
    {"skjerm_rom/skjerm_rom.krs", 120.0f, 1},
    {"bare_paa_lissom/bare_paa_lissom.krs", 155.0f - 143.04f, 0},
};

TEST_F(ScenesContent, EveryNameIsWrittenAndLoadsWithoutMissingTargets)
{
    ASSERT_TRUE(generated);
    ASSERT_NE(nullptr, device);
    ASSERT_EQ(6u, scenes_names().size());
    for (const auto& name : scenes_names()) {
        ::testing::internal::CaptureStdout();
        Scene* scene = scene_load(device, name.c_str());
        std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(nullptr, scene) << name;
        EXPECT_EQ(std::string::npos, out.find("no target!")) << name << ": " << out;
        EXPECT_NE(std::string::npos, out.find("kom seg hit i hvertfall")) << name;
        // Every material that was named exists (a missing one prints its line and stays null).
        EXPECT_GE(scene->camera_count, 1u) << name;
        EXPECT_GE(scene->light_count, 1u) << name;
        EXPECT_LE(scene->light_count, 8u) << name;  // more than eight would leave the lights unset
        ASSERT_GE(scene->object_count, 2u) << name;
        MeshObject* anchor = scene->objects[scene->object_count - 1];
        EXPECT_EQ(0u, anchor->vertex_count) << name << ": the last object is a bare placement";
        EXPECT_LT(scene->start_time, scene->end_time) << name;
        for (std::uint32_t i = 0; i + 1 < scene->object_count; ++i)
            for (std::uint32_t g = 0; g < scene->objects[i]->group_count; ++g)
                EXPECT_NE(nullptr, scene->objects[i]->groups[g].material) << name << " object " << i;
        scene_free(scene);
    }
}

TEST_F(ScenesContent, EachSectionsFrameShowsTheScene)
{
    ASSERT_TRUE(generated);
    ASSERT_NE(nullptr, device);
    for (const ShowShot& shot : shots) {
        ::testing::internal::CaptureStdout();
        Scene* scene = scene_load(device, shot.file);
        ::testing::internal::GetCapturedStdout();
        ASSERT_NE(nullptr, scene) << shot.file;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        scene_animate(scene, shot.scene_time);
        scene_render(device, scene, shot.camera, 1);
        device->EndScene();
        std::vector<std::uint32_t> px(640 * 480);
        ASSERT_EQ(D3D_OK, device_read_back_buffer(device, px.data()));
        device->Present(nullptr, nullptr, nullptr, nullptr);
        // Lit geometry covers the picture: most pixels are clearly above black,
        // and the picture is not one flat colour.
        int bright = 0;
        double sum = 0, sum_sq = 0;
        for (std::uint32_t p : px) {
            int l = static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3;
            bright += l > 24;
            sum += l;
            sum_sq += static_cast<double>(l) * l;
        }
        double mean = sum / px.size(), sd = std::sqrt(sum_sq / px.size() - mean * mean);
        EXPECT_GT(bright, static_cast<int>(px.size() / 3)) << shot.file << " at " << shot.scene_time;
        EXPECT_GT(sd, 12.0) << shot.file << " at " << shot.scene_time;
        scene_free(scene);
    }
}

TEST_F(ScenesContent, ClipDecodesAndLoopsWithoutAJump)
{
    ASSERT_TRUE(generated);
    ASSERT_NE(nullptr, device);
    video_init();
    VideoClip* clip = video_open(device, "test.kpg");
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(256, clip->width);
    EXPECT_EQ(256, clip->height);
    EXPECT_FLOAT_EQ(25.0f, clip->fps);
    ASSERT_GE(clip->frame_count, 50);
    const std::size_t n = 256 * 256 * 4;
    std::vector<unsigned char> first(n), second(n), last(n);
    auto at = [&](int frame, std::vector<unsigned char>& out) {
        return video_seek(clip, out.data(), (static_cast<float>(frame) + 0.5f) / clip->fps);
    };
    ASSERT_EQ(1, at(0, first));
    ASSERT_EQ(1, at(1, second));
    ASSERT_EQ(1, at(clip->frame_count - 1, last));
    auto distance = [&](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        double d = 0;
        for (std::size_t i = 0; i < n; i += 4)
            for (int k = 0; k < 3; ++k)
                d += std::abs(static_cast<int>(a[i + k]) - static_cast<int>(b[i + k]));
        return d / (256.0 * 256.0 * 3.0);
    };
    double step = distance(first, second), seam = distance(last, first);
    double middle = distance(first, last);
    EXPECT_GT(step, 0.0);               // it moves
    EXPECT_LT(seam, 2.0 * step + 1.0);  // the wrap is one ordinary step
    std::vector<unsigned char> half(n);
    ASSERT_EQ(1, at(clip->frame_count / 2, half));
    EXPECT_GT(distance(first, half), 4.0 * step) << middle;  // and it does travel in between
    // In the show the texture belongs to the texture cache and the decoder lives to the end.
    clip->texture->Release();
    video_end_decoder(clip);
    video_close(clip);
}

std::vector<char> read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ScenesContent, GenerationRepeatsByteForByte)
{
    ASSERT_TRUE(generated);
    fs::path again = work_dir() / "again";
    fs::remove_all(again);
    ASSERT_TRUE(scenes_generate(again.string()));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(again)) {
        if (!e.is_regular_file())
            continue;
        fs::path rel = fs::relative(e.path(), again);
        EXPECT_EQ(read_all(e.path()), read_all(work_dir() / "data" / rel)) << rel;
        ++files;
    }
    EXPECT_GT(files, 60);
}

}  // namespace
