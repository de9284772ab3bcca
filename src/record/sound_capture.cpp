#include "record/sound_capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/sound.h"
#include "platform/dsound.h"
#include "record/encoder.h"
#include "record/session.h"

namespace {

// Sound as the ring played it, from sound frame sound_base on: what is
// handed to the encoder leaves the buffer, so it holds about a second.
struct SoundCapture {
    std::mutex sound_mutex;
    std::vector<std::uint8_t> sound;
    std::int64_t sound_base = 0;            // absolute sound frame of sound[0]
    std::int64_t sound_fed = 0;             // sound frames handed to the encoder (absolute)
    std::vector<std::int16_t> sound_chunk;  // what one feed hands over; kept, so feeding allocates nothing
    std::int64_t first = 0;                 // the cursor of the first frame written
    Movie* movie = nullptr;
};

SoundCapture capture;

void capture_sound(const void* bytes, std::size_t count, void*)
{
    std::lock_guard<std::mutex> lock(capture.sound_mutex);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    capture.sound.insert(capture.sound.end(), p, p + count);
}

// The first sound frame that may still be handed to the encoder.
std::int64_t sound_still_needed() { return std::max(capture.sound_fed, capture.first); }

// Lets the held sound before `frame` go (with the sound lock held).
void sound_drop_before(std::int64_t frame)
{
    SoundCapture& s = capture;
    const std::int64_t held = static_cast<std::int64_t>(s.sound.size() / 4);
    const std::int64_t n = std::min(frame - s.sound_base, held);
    if (n <= 0)
        return;
    s.sound.erase(s.sound.begin(), s.sound.begin() + n * 4);
    s.sound_base += n;
}

}  // namespace

void capture_start(Movie* movie, std::int64_t first)
{
    capture.movie = movie;
    capture.first = first;
    capture.sound.reserve(static_cast<std::size_t>(4) * 4 * kSoundRate);  // four seconds
    platform_audio_set_capture(capture_sound, nullptr);
}

void capture_stop() { platform_audio_set_capture(nullptr, nullptr); }

bool capture_feed(std::int64_t limit, bool pad)
{
    const std::int64_t begin = capture.first;
    std::vector<std::int16_t>& chunk = capture.sound_chunk;
    chunk.clear();
    {
        std::lock_guard<std::mutex> lock(capture.sound_mutex);
        const std::int64_t base = capture.sound_base;
        const std::int64_t captured = base + static_cast<std::int64_t>(capture.sound.size() / 4);
        std::int64_t from = std::max(capture.sound_fed, begin);
        std::int64_t to = std::min(limit, captured);
        if (to > from) {
            chunk.resize(static_cast<std::size_t>(to - from) * 2);
            std::memcpy(chunk.data(), capture.sound.data() + (from - base) * 4, chunk.size() * 2);
            capture.sound_fed = to;
        }
        // Once a second the sound handed over leaves the buffer (a short move, nothing allocated).
        if (sound_still_needed() - base >= kSoundRate)
            sound_drop_before(sound_still_needed());
    }
    if (pad && capture.sound_fed < limit) {
        std::int64_t from = std::max(capture.sound_fed, begin);
        chunk.resize(chunk.size() + static_cast<std::size_t>(limit - from) * 2, 0);
        capture.sound_fed = limit;
    }
    if (chunk.empty())
        return true;
    if (record_session.pcm)
        std::fwrite(chunk.data(), 2, chunk.size(), record_session.pcm);
    return movie_add_sound(capture.movie, chunk.data(), chunk.size() / 2);
}

void capture_music_moved(std::int64_t cursor)
{
    std::lock_guard<std::mutex> lock(capture.sound_mutex);
    SoundCapture& s = capture;
    const std::int64_t keep = std::min(sound_still_needed(), cursor);
    sound_drop_before(keep);
    if (s.sound.empty())
        s.sound_base = std::max(s.sound_base, keep);
    s.sound.resize(static_cast<std::size_t>(std::max<std::int64_t>(cursor - s.sound_base, 0)) * 4, 0);
}
