// libFuzzer target: any bytes as a clip file, opened and played at a few times (forward, the
// same frame, back through the wrap, far into later loops).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/fake_device.h"
#include "video/video.h"

namespace {
fake::Device fuzz_device;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In TMPDIR when set (a memory file system makes the runs faster).
    std::string pattern = (std::filesystem::temp_directory_path() / "sk_fuzz_video_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    std::filesystem::create_directory(pattern + "/data");
    std::filesystem::current_path(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen("data/fuzz.kpg", "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    video_init();
    VideoClip* clip = video_open(&fuzz_device, "fuzz.kpg");
    if (!clip) {
        fuzz_device.collect();
        return 0;
    }
    const float times[] = {0.0f, 0.07f, 0.07f, 0.5f, 0.03f, 13.7f, -0.2f, 1e9f};
    for (float t : times)
        video_seek(clip, clip->pixels, t);
    clip->texture->Release();
    video_end_decoder(clip);
    video_close(clip);
    fuzz_device.collect();
    return 0;
}
