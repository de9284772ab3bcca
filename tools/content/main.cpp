// The content generator: makes every file the show loads into a staging folder
// and packs them into the archive.
//
//   skumring_content --stage DIR [--archive FILE]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "scenes/clip.h"
#include "content/music.h"
#include "content/pack.h"
#include "content/pictures.h"
#include "scenes/scenes.h"

namespace fs = std::filesystem;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string stage, archive;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--stage") && i + 1 < argc) stage = argv[++i];
        else if (!std::strcmp(argv[i], "--archive") && i + 1 < argc) archive = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s --stage DIR [--archive FILE]\n", argv[0]);
            return 2;
        }
    }
    if (stage.empty()) {
        std::fprintf(stderr, "usage: %s --stage DIR [--archive FILE]\n", argv[0]);
        return 2;
    }
    auto t_all = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::remove_all(stage, ec);
    fs::create_directories(stage);

    auto t0 = std::chrono::steady_clock::now();
    MusicStats ms;
    if (!music_generate((fs::path(stage) / "ziruzovararorod.ogg").string(), &ms)) {
        std::fprintf(stderr, "content: music failed\n");
        return 1;
    }
    std::printf("music: %.0f s, peak %.2f dBFS, %.2f LUFS, limiter at most -%.1f dB (synth %.1f s, encode %.1f s)\n",
                ms.seconds, ms.peak_dbfs, ms.loudness_lufs, ms.limiter_max_reduction_db, ms.synth_seconds,
                ms.encode_seconds);

    t0 = std::chrono::steady_clock::now();
    if (!pictures_generate(stage)) return 1;
    std::printf("pictures: %zu in %.1f s\n", pictures_names().size(), since(t0));

    t0 = std::chrono::steady_clock::now();
    if (!scenes_generate(stage)) {
        std::fprintf(stderr, "content: scenes failed\n");
        return 1;
    }
    if (!clip_generate((fs::path(stage) / "test.kpg").string())) {
        std::fprintf(stderr, "content: clip failed\n");
        return 1;
    }
    std::printf("scenes and clip: %.1f s\n", since(t0));

    if (!archive.empty()) {
        std::vector<std::string> first = {"ziruzovararorod.ogg"};
        for (const auto& n : pictures_names()) first.push_back(n);
        first.push_back("test.kpg");
        for (const auto& n : scenes_names()) first.push_back(n);
        auto names = pack_list(stage, first);
        t0 = std::chrono::steady_clock::now();
        if (!pack_archive(stage, names, archive)) return 1;
        std::printf("archive: %zu files into %s in %.1f s\n", names.size(), archive.c_str(), since(t0));
    }
    std::printf("content: done in %.1f s\n", since(t_all));
    return 0;
}
