// The seek bar's previews (show/previews.h), read and decoded on a thread of
// their own once the show plays, so that nothing waits for them.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "codec/image_decode.h"
#include "player/player_state.h"
#include "show/previews.h"

namespace {

// The state is the hand-over between the loader thread and the player: `atlas` is read only under
// ready, and a load starts only from none, so a failed one is not tried again before a release.
enum class AtlasState { none, loading, ready, failed };

std::atomic<AtlasState> atlas_state{AtlasState::none};
DecodedImage atlas;
std::thread loader;

void load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DecodedImage image;
    std::string why;
    if (bytes.empty())
        why = "it cannot be read";
    else if (!image_decode(bytes.data(), bytes.size(), image))
        why = "it is not a picture";
    else if (image.width != kPreviewAtlasWidth || image.height != kPreviewAtlasHeight)
        why = "it is " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", not " +
              std::to_string(kPreviewAtlasWidth) + "x" + std::to_string(kPreviewAtlasHeight);
    if (!why.empty()) {
        std::fprintf(stderr, "skumring: no previews on the seek bar: %s: %s\n", path.c_str(), why.c_str());
        std::fflush(stderr);
        atlas_state = AtlasState::failed;
        return;
    }
    // The picture goes in before the state turns ready; the other way round the player could read
    // `atlas` while it is still being moved into.
    atlas = std::move(image);
    atlas_state = AtlasState::ready;
}

}  // namespace

void player_previews_load(const std::string& path)
{
    if (path.empty() || atlas_state != AtlasState::none)
        return;
    // Set before the thread starts: set after, it could overwrite a ready or failed that the
    // loader had already stored.
    atlas_state = AtlasState::loading;
    try {
        loader = std::thread(load, path);
    } catch (...) {
        atlas_state = AtlasState::failed;
    }
}

const std::uint32_t* player_preview_cell(int k, int* pitch)
{
    if (atlas_state != AtlasState::ready || k < 0 || k >= kPreviewCount)
        return nullptr;
    *pitch = kPreviewAtlasWidth;
    // k counts along a row, then down: k = kPreviewColumns is the first cell of the second row,
    // kPreviewHeight lines down at column 0.
    const std::size_t row = static_cast<std::size_t>(k / kPreviewColumns) * kPreviewHeight;
    const std::size_t column = static_cast<std::size_t>(k % kPreviewColumns) * kPreviewWidth;
    return atlas.pixels.data() + row * kPreviewAtlasWidth + column;
}

void player_previews_release()
{
    // The loader writes `atlas`, so it has to end before the picture is dropped. Pointers from
    // player_preview_cell end here too.
    if (loader.joinable())
        loader.join();
    atlas = DecodedImage{};
    atlas_state = AtlasState::none;
}
