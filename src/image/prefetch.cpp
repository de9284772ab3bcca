#include "image/prefetch.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "data/data.h"
#include "codec/image_decode.h"

namespace {

enum class PictureState {
    pending,  // not started
    working,  // the worker is on it
    ready,    // decoded, waiting to be taken
    failed,   // could not be loaded or decoded here
    done,     // taken, or given up by the main thread
};

struct Picture {
    std::string name;  // name and full_screen: fixed before the worker starts
    int full_screen;
    PictureState state;  // state and image: guarded by the prefetch's mutex
    DecodedImage image;
};

struct Prefetch {
    DataSources sources;
    std::vector<Picture> pictures;  // never resized while the worker runs
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex:
    bool stop = false;
    std::size_t waiting = 0;  // pictures in the ready state
    std::size_t waiting_bytes = 0;
    // Main thread only:
    std::size_t next = 0;  // where the next take looks first
    std::thread worker;
};

// The running prefetch, or null. Only the main thread changes it.
Prefetch* prefetch = nullptr;

std::size_t pixel_bytes(const DecodedImage& image) { return image.pixels.size() * sizeof(std::uint32_t); }

// texture_load's own steps before the device: unpack, decode and, for a
// full-screen picture that is not a large one, scale.
bool prefetch_decode(const DataSources& sources, const Picture& picture, DecodedImage& out)
{
    bool large = false;
    MemFile* file = data_load_picture_from(sources, picture.name.c_str(), &large);
    if (!file)
        return false;
    bool ok = file->size != 0 && image_decode(file->bytes, file->size, out);
    mem_close(file);
    if (!ok)
        return false;
    if (picture.full_screen && !large && (out.width != FULL_SCREEN_WIDTH || out.height != FULL_SCREEN_HEIGHT)) {
        std::vector<std::uint32_t> scaled;
        image_resample(out, FULL_SCREEN_WIDTH, FULL_SCREEN_HEIGHT, scaled);
        out.pixels = std::move(scaled);
        out.width = FULL_SCREEN_WIDTH;
        out.height = FULL_SCREEN_HEIGHT;
    }
    return true;
}

void prefetch_run(Prefetch* p)
{
    for (Picture& picture : p->pictures) {
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            p->changed.wait(lock, [&] {
                return p->stop || picture.state != PictureState::pending ||
                       (p->waiting < PREFETCH_MAX_WAITING && p->waiting_bytes < PREFETCH_MAX_BYTES);
            });
            if (p->stop)
                return;
            if (picture.state != PictureState::pending)
                continue;  // the main thread has it already
            picture.state = PictureState::working;
        }
        DecodedImage image;
        bool ok = prefetch_decode(p->sources, picture, image);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            if (picture.state == PictureState::working) {
                if (ok) {
                    picture.image = std::move(image);
                    picture.state = PictureState::ready;
                    ++p->waiting;
                    p->waiting_bytes += pixel_bytes(picture.image);
                } else {
                    picture.state = PictureState::failed;
                }
            }
        }
        p->changed.notify_all();
    }
}

// With the lock held: the picture will not be taken; frees its pixels.
void give_up(Prefetch* p, Picture& picture)
{
    if (picture.state == PictureState::ready) {
        --p->waiting;
        p->waiting_bytes -= pixel_bytes(picture.image);
        picture.image = DecodedImage{};
    }
    picture.state = PictureState::done;  // one the worker is on is freed when it finishes
}

void stop_at_exit() { texture_prefetch_stop(); }

// The page's web workers are counted out for the threads it has (the browser
// build): no prefetch there.
#ifdef __EMSCRIPTEN__
constexpr bool prefetch_threads = false;
#else
constexpr bool prefetch_threads = true;
#endif

}  // namespace

void texture_prefetch_start(const PrefetchPicture* pictures, std::size_t count)
{
    texture_prefetch_stop();
    if (!prefetch_threads || !pictures || count == 0)
        return;
    static bool exit_hook = false;
    if (!exit_hook) {
        // A run that ends through exit() must not leave the worker reading
        // while the program's statics are torn down.
        std::atexit(stop_at_exit);
        exit_hook = true;
    }
    auto* p = new Prefetch;
    p->sources = data_sources();
    p->pictures.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        p->pictures.push_back(Picture{pictures[i].name ? pictures[i].name : "", pictures[i].full_screen,
                                      PictureState::pending, DecodedImage{}});
    try {
        p->worker = std::thread(prefetch_run, p);
    } catch (const std::system_error&) {
        delete p;  // no thread to be had: every picture loads the normal way
        return;
    }
    prefetch = p;
}

bool texture_prefetch_take(const char* name, int full_screen, DecodedImage& image)
{
    Prefetch* p = prefetch;
    if (!p || !name)
        return false;
    std::unique_lock<std::mutex> lock(p->mutex);
    std::size_t at = p->next;
    while (at < p->pictures.size() && !(p->pictures[at].full_screen == full_screen && p->pictures[at].name == name))
        ++at;
    if (at == p->pictures.size())
        return false;
    for (std::size_t i = p->next; i < at; ++i)
        give_up(p, p->pictures[i]);
    p->next = at + 1;
    Picture& picture = p->pictures[at];
    bool ok = false;
    if (picture.state != PictureState::pending) {
        p->changed.wait(lock, [&] { return picture.state != PictureState::working; });
        if (picture.state == PictureState::ready) {
            --p->waiting;
            p->waiting_bytes -= pixel_bytes(picture.image);
            image = std::move(picture.image);
            picture.image = DecodedImage{};
            ok = true;
        }
    }
    picture.state = PictureState::done;
    const bool finished = p->next == p->pictures.size();
    lock.unlock();
    p->changed.notify_all();
    if (finished)
        texture_prefetch_stop();
    return ok;
}

void texture_prefetch_stop()
{
    Prefetch* p = prefetch;
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stop = true;
    }
    p->changed.notify_all();
    if (p->worker.joinable())
        p->worker.join();
    prefetch = nullptr;
    delete p;
}

PrefetchCounts texture_prefetch_counts()
{
    Prefetch* p = prefetch;
    if (!p)
        return PrefetchCounts{0, 0, false};
    std::lock_guard<std::mutex> lock(p->mutex);
    return PrefetchCounts{p->waiting, p->waiting_bytes, true};
}
