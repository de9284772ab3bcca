// libFuzzer target: any bytes as the music file. It is opened the way the show opens it (a data
// file read through the memory stream by libvorbisfile), from the start or, for inputs of odd
// length, from half a second in, and a few refills' worth is decoded; then the stream is closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "audio/sound.h"

namespace {

std::filesystem::path private_dir;
int home_dir = -1;
unsigned char pcm[2 * 17640];

void remove_private_dir()
{
    std::error_code error;
    std::filesystem::remove_all(private_dir, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In TMPDIR when set (a memory file system makes the runs faster).
    std::string pattern = (std::filesystem::temp_directory_path() / "sk_fuzz_music_XXXXXX").string();
    home_dir = open(".", O_RDONLY | O_DIRECTORY);
    if (home_dir < 0 || !mkdtemp(pattern.data()))
        std::abort();
    private_dir = pattern;
    std::atexit(remove_private_dir);
    std::filesystem::create_directory(private_dir / "data");
    // "error in bitstream" lines would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (chdir(private_dir.c_str()) != 0)
        std::abort();
    std::FILE* f = std::fopen("data/fuzz.ogg", "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    if (music_open("fuzz.ogg", size % 2 ? 0.5f : 0.0f)) {
        for (int i = 0; i < 2; ++i) {
            int got = music_decode(pcm, sizeof pcm);
            if (got < 0 || got > static_cast<int>(sizeof pcm) || (got < static_cast<int>(sizeof pcm) - 4096))
                std::abort();
        }
    }
    music_stop();
    if (fchdir(home_dir) != 0)
        std::abort();
    return 0;
}
