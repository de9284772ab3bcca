// The content generator: makes every file the show loads into a staging folder
// and packs them into the archive.
//
//   skumring_content --stage DIR [--archive FILE] [--hd-stage DIR --hd-archive FILE]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/command_line.h"

#include "content/music.h"
#include "content/pack.h"
#include "content/pictures.h"
#include "scenes/clip.h"
#include "scenes/scenes.h"

namespace fs = std::filesystem;

namespace {

// The steady clock cannot be set back, so a change of the system time does not distort the
// durations printed.
double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The stage is cleared before it is filled, so only a folder that is empty or
// was made by this program (holding the file it writes first, `marker`) may be
// one: never a folder of someone's own files.
bool stage_prepare(const fs::path& stage, const char* marker)
{
    // The calls that take ec report errors through their result, while those without it throw and
    // end up in main's handler. The marker must be a file the following step really writes, or the
    // next run would refuse its own stage.
    std::error_code ec;
    if (fs::exists(stage, ec)) {
        if (!fs::is_directory(stage, ec)) {
            std::fprintf(stderr, "skumring_content: %s: not a folder\n", stage.c_str());
            return false;
        }
        // An empty folder passes without the marker; a filled one needs it.
        if (!fs::is_empty(stage) && !fs::exists(stage / marker)) {
            std::fprintf(stderr,
                         "skumring_content: %s: a folder of other files; the stage is cleared before it is "
                         "filled, so give an empty or new folder\n",
                         stage.c_str());
            return false;
        }
        // This removes the folder itself as well as its contents, so it has to be created again
        // below.
        fs::remove_all(stage);
    }
    fs::create_directories(stage);
    return true;
}

// The pictures at twice their size, packed into the large archive.
int generate_hd(const std::string& stage, const std::string& archive)
{
    // Returns 0 on success and 1 on failure, like generate, which calls it last. The stage has its
    // own marker because no music is written here.
    auto t0 = std::chrono::steady_clock::now();
    if (!stage_prepare(stage, "white.png"))
        return 1;
    if (!pictures_generate(stage, 2))
        return 1;
    std::printf("pictures at twice their size: %zu in %.1f s\n", pictures_names().size(), since(t0));
    // The timer restarts before pack_list, so the time printed covers listing and packing.
    t0 = std::chrono::steady_clock::now();
    auto names = pack_list(stage, pictures_names());
    if (!pack_archive(stage, names, archive))
        return 1;
    std::printf("archive: %zu files into %s in %.1f s\n", names.size(), archive.c_str(), since(t0));
    return 0;
}

// Runs the steps in a fixed order and stops with 1 at the first failure, leaving whatever is
// already in the stage. An empty archive name skips only the main archive; the large one depends
// on hd_archive alone.
int generate(const std::string& stage, const std::string& archive, const std::string& hd_stage,
             const std::string& hd_archive)
{
    auto t_all = std::chrono::steady_clock::now();
    if (!stage_prepare(stage, "ziruzovararorod.ogg"))
        return 1;

    auto t0 = std::chrono::steady_clock::now();
    MusicStats ms;
    // The name must match the marker given to stage_prepare above. Making this file before the
    // others means a run that fails later still leaves a stage the next run will accept.
    if (!music_generate((fs::path(stage) / "ziruzovararorod.ogg").string(), &ms)) {
        std::fprintf(stderr, "content: music failed\n");
        return 1;
    }
    std::printf("music: %.0f s, peak %.2f dBFS, %.2f LUFS, limiter at most -%.1f dB (synth %.1f s, encode %.1f s)\n",
                ms.seconds, ms.peak_dbfs, ms.loudness_lufs, ms.limiter_max_reduction_db, ms.synth_seconds,
                ms.encode_seconds);

    t0 = std::chrono::steady_clock::now();
    if (!pictures_generate(stage))
        return 1;
    std::printf("pictures: %zu in %.1f s\n", pictures_names().size(), since(t0));

    // One timer spans both the scenes and the clip, which share a line of output.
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
        // This order differs from the order of generation: music, pictures, clip, then scenes. It
        // is handed to pack_list together with the stage.
        std::vector<std::string> first = {"ziruzovararorod.ogg"};
        for (const auto& n : pictures_names())
            first.push_back(n);
        first.push_back("test.kpg");
        for (const auto& n : scenes_names())
            first.push_back(n);
        auto names = pack_list(stage, first);
        // Restarted after the list is made, so this time covers packing only.
        t0 = std::chrono::steady_clock::now();
        if (!pack_archive(stage, names, archive))
            return 1;
        std::printf("archive: %zu files into %s in %.1f s\n", names.size(), archive.c_str(), since(t0));
    }
    // By now the main archive is finished, so a failure here changes the exit status but leaves
    // that archive in place. Without hd_archive the second stage is neither cleared nor filled.
    if (!hd_archive.empty() && generate_hd(hd_stage, hd_archive) != 0)
        return 1;
    std::printf("content: done in %.1f s\n", since(t_all));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "skumring_content");
    command_line_describe(app,
                          "usage: skumring_content --stage DIR [--archive FILE] [--hd-stage DIR --hd-archive FILE]",
                          "Makes every file the show loads (music, pictures, scenes, clip) into the stage folder\n"
                          "DIR and packs them into the archive FILE, and the pictures drawn at twice their size\n"
                          "into the second stage and archive (the default build runs it for build/bin/data.dat\n"
                          "and build/bin/data-hd.dat).");
    std::string stage, archive, hd_stage, hd_archive;
    app.add_option("--stage", stage, "folder for the files, cleared first: empty, new, or made by this program")
        ->type_name("DIR")
        ->required();
    app.add_option("--archive", archive, "the archive to write (none when not given)")->type_name("FILE");
    // The option is kept so that --hd-archive can name it in needs(), which makes parsing reject
    // an archive given without its stage.
    auto* hd_stage_option =
        app.add_option("--hd-stage", hd_stage, "folder for the pictures at twice their size, cleared first")
            ->type_name("DIR");
    app.add_option("--hd-archive", hd_archive, "the archive of the pictures at twice their size (needs --hd-stage)")
        ->type_name("FILE")
        ->needs(hd_stage_option);
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;
    // The filesystem calls that throw, such as a failed remove_all, become a message and exit
    // status 1 here instead of ending the program abruptly.
    try {
        // Both paths are made absolute and normalised first, so "out" and "./out" count as the
        // same folder. Sharing one would make generate_hd clear or refuse the stage that generate
        // has just filled. The check comes before any work, and its status 2 sets a wrong call
        // apart from a failed run.
        if (!hd_stage.empty() && fs::absolute(hd_stage).lexically_normal() == fs::absolute(stage).lexically_normal()) {
            std::fprintf(stderr, "skumring_content: --hd-stage must be another folder than --stage\n");
            return 2;
        }
        return generate(stage, archive, hd_stage, hd_archive);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skumring_content: %s\n", e.what());
        return 1;
    }
}
