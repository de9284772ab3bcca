// libFuzzer entry for the scene engine's three loaders. The input becomes a
// data file in a private directory and goes through the ordinary loader,
// exactly as a file from the data directory would; a recording device stands
// in for the graphics device. The working directory is the private one only
// while an input runs, so the fuzzer's own relative paths keep working.
// Build with one of FUZZ_KRM, FUZZ_KRO, FUZZ_KRS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "image/texture_cache.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene_writers/scene_writers.h"
#include "support/fake_device.h"

namespace {

fake::Device* device;
std::filesystem::path private_dir;
int home_dir = -1;  // the working directory the fuzzer was started in

void remove_private_dir()
{
    std::error_code error;
    std::filesystem::remove_all(private_dir, error);
}

#if defined(FUZZ_KRM)
const char* const input_name = "f/fuzz.krm";
#elif defined(FUZZ_KRO)
const char* const input_name = "f/fuzz.kro";
#else
const char* const input_name = "f/fuzz.krs";
#endif

// Files the input may name: objects, materials and a texture name.
void write_neighbours()
{
    KrmMaterial solid, glow;
    glow.additive = 1;
    glow.colour_map = "t.png";
    write_file("data/f/m.krm", krm_bytes(solid));
    write_file("data/f/g.krm", krm_bytes(glow));
    KroObject quad;
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0}, p3[3] = {1, 0, 0};
    kro_quad(quad, "m.krm", p0, p1, p2, p3);
    kro_quad(quad, "g.krm", p0, p1, p2, p3);
    write_file("data/f/q.kro", kro_bytes(quad));
    write_file("data/f/a.kro", kro_bytes(KroObject{}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In TMPDIR when set (a memory file system makes the runs faster).
    std::string pattern = (std::filesystem::temp_directory_path() / "sk_scene_fuzz_XXXXXX").string();
    home_dir = open(".", O_RDONLY | O_DIRECTORY);
    if (home_dir < 0 || !mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0)
        std::abort();
    private_dir = pattern;
    std::atexit(remove_private_dir);
    std::filesystem::create_directories("data/f");
    write_neighbours();
    if (fchdir(home_dir) != 0)
        std::abort();
    device = new fake::Device;
    device->refuse_textures = true;
    device->log_calls = false;
    device->keep_stream_bytes = false;
    // The loaders' diagnostics would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (chdir(private_dir.c_str()) != 0)
        std::abort();
    if (!write_file(std::string("data/") + input_name, Bytes(data, data + size)))
        std::abort();
#if defined(FUZZ_KRM)
    material_free(material_load(device, input_name));
#elif defined(FUZZ_KRO)
    MeshObject* mesh = mesh_load(device, input_name);
    if (mesh) {
        mesh->changed = 1;
        mesh_draw(device, mesh, 0);
        mesh_draw(device, mesh, 1);
    }
    mesh_free(mesh);
#else
    Scene* scene = scene_load(device, input_name);
    if (scene) {
        scene_animate(scene, 1.5f);
        scene_render(device, scene, 0, 1);
    }
    scene_free(scene);
#endif
    device->draws.clear();
    device->state = fake::State{};
    materials_free();
    texture_release_all();
    device->collect();
    if (fchdir(home_dir) != 0)
        std::abort();
    return 0;
}
