/*
 * A ring of slots takes frames from the drawing thread to one encoder thread. The mutex guards the
 * ring's indices and the error, not the pixels: a slot belongs to the drawing thread from
 * encoder_free_slot to encoder_hand_over, then to the encoder until its item is removed. For each
 * frame the caller takes a slot, fills encoder_slot_pixels and hands it over; encoder_finish comes
 * last.
 */
#include "record/encode_queue.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "record/encoder.h"
#include "record/session.h"
#include "record/sound_capture.h"

namespace {

struct EncodeItem {
    int slot = 0;
    std::int64_t sound_limit = 0;
};

struct EncodeQueue {
    static constexpr int kEncodeSlots = 3;
    Movie* movie = nullptr;
    std::vector<std::uint32_t> slot_pixels[kEncodeSlots];
    EncodeItem queue[kEncodeSlots];
    int queue_head = 0, queue_count = 0;
    bool encoder_stop = false;
    bool encoder_failed = false;  // set by the encoder thread, read under encode_mutex
    std::string encoder_error;
    std::mutex encode_mutex;
    std::condition_variable encode_signal;
    std::thread encoder;
};

EncodeQueue encoding;

// The encoder thread: each handed-over frame, then the sound played up to its
// limit, until told to stop with nothing left to do.
void encoder_run()
{
    EncodeQueue& s = encoding;
    for (;;) {
        EncodeItem item;
        {
            std::unique_lock<std::mutex> lock(s.encode_mutex);
            s.encode_signal.wait(lock, [&] { return s.queue_count > 0 || s.encoder_stop; });
            // The stop flag alone does not end the thread: it returns only when the queue is empty
            // too.
            if (s.queue_count == 0)
                return;
            // The item is copied but stays queued while it is encoded, so that encoder_free_slot
            // cannot give its slot away.
            item = s.queue[s.queue_head];
        }
        const char* why = nullptr;
        if (!movie_add_frame(s.movie, s.slot_pixels[item.slot].data()))
            why = "the picture could not be encoded";
        else if (!capture_feed(item.sound_limit, false))
            why = "the sound could not be encoded";
        std::lock_guard<std::mutex> lock(s.encode_mutex);
        if (why && !s.encoder_failed) {
            s.encoder_failed = true;
            s.encoder_error = why;
        }
        // Failed items are removed as well; otherwise a full ring would leave the drawing thread
        // waiting for ever.
        s.queue_head = (s.queue_head + 1) % EncodeQueue::kEncodeSlots;
        --s.queue_count;
        s.encode_signal.notify_all();
    }
}

}  // namespace

void encoder_start(Movie* movie, std::size_t pixels)
{
    encoding.movie = movie;
    encoder_resize(pixels);
    encoding.encoder = std::thread(encoder_run);
}

void encoder_resize(std::size_t pixels)
{
    for (auto& slot : encoding.slot_pixels)
        slot.resize(pixels);
}

void encoder_finish()
{
    // Not joinable means never started or already joined, so a repeated call does nothing.
    if (!encoding.encoder.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(encoding.encode_mutex);
        encoding.encoder_stop = true;
    }
    encoding.encode_signal.notify_all();
    encoding.encoder.join();
}

int encoder_free_slot()
{
    EncodeQueue& s = encoding;
    std::unique_lock<std::mutex> lock(s.encode_mutex);
    s.encode_signal.wait(lock, [&] { return s.queue_count < EncodeQueue::kEncodeSlots; });
    // The place behind the last queued item: head 2 with 2 queued gives (2 + 2) % 3 = 1. If the
    // encoder removes an item before the hand-over, head goes up and count down, so
    // encoder_hand_over still arrives at this index.
    return (s.queue_head + s.queue_count) % EncodeQueue::kEncodeSlots;
}

std::vector<std::uint32_t>& encoder_slot_pixels(int slot) { return encoding.slot_pixels[slot]; }

void encoder_hand_over(int slot, std::int64_t sound_limit)
{
    EncodeQueue& s = encoding;
    {
        std::lock_guard<std::mutex> lock(s.encode_mutex);
        s.queue[(s.queue_head + s.queue_count) % EncodeQueue::kEncodeSlots] = {slot, sound_limit};
        ++s.queue_count;
    }
    s.encode_signal.notify_all();
}

bool encoder_check()
{
    std::lock_guard<std::mutex> lock(encoding.encode_mutex);
    if (encoding.encoder_failed)
        record_fail(encoding.encoder_error);
    return !encoding.encoder_failed;
}
