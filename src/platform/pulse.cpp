/*
 * Plays sound through libpulse, whose own thread asks for bytes that a fill function supplies.
 * Opening connects a context, then a stream, and waits for each with the loop's lock held; the
 * callbacks run on libpulse's thread under the same lock and either wake the waiter or write
 * sound. The stream starts corked, and nothing is written until it is uncorked. Corking, flushing,
 * muting and reading the latency take no lock themselves, so callers hold it through
 * pulse_stream_lock and pulse_stream_unlock. Closing is done without the lock.
 */
#include "platform/pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <new>

struct PulseStream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Tells pulse_stream_close whether there is a thread to stop.
    bool running = false;  // the connection's thread
    // Our own note of the state, true at first to match PA_STREAM_START_CORKED below.
    bool corked = true;
    std::size_t frame_bytes = 4;
    PulseFill fill = nullptr;
    void* user = nullptr;
    std::string server;
};

namespace {

// The 0 means that the signalling thread does not wait for the woken one to take notice.
void signal_loop(PulseStream* p) { pa_threaded_mainloop_signal(p->loop, 0); }

// Hands the server up to `bytes` of sound, in the server's own memory where it offers it.
void write_locked(PulseStream* p, std::size_t bytes)
{
    // The largest size_t is how pa_stream_writable_size reports an error, so it must not be taken
    // for a request.
    if (p->corked || !p->stream || bytes == static_cast<std::size_t>(-1))
        return;
    // Only whole frames are written: with 4-byte frames, a request for 1003 bytes becomes 1000.
    bytes -= bytes % p->frame_bytes;
    while (bytes > 0) {
        void* data = nullptr;
        std::size_t n = bytes;
        // The server's block may be smaller or larger than asked for, so n is cut to what is still
        // wanted and the loop goes round for the rest.
        if (pa_stream_begin_write(p->stream, &data, &n) < 0 || !data)
            return;
        n = std::min(n, bytes);
        n -= n % p->frame_bytes;
        if (n == 0) {
            // A block that was begun has to be written or cancelled before leaving.
            pa_stream_cancel_write(p->stream);
            return;
        }
        // The fill function runs with the lock held, on libpulse's thread or on the thread that
        // uncorks. It has to set all n bytes, as the whole block is played.
        p->fill(static_cast<unsigned char*>(data), n, p->user);
        if (pa_stream_write(p->stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= n;
    }
}

// Giving up the reference does not cancel the operation; it still runs, but nobody waits for its
// result.
void forget(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

// Waits (the lock held) until the operation has run.
void wait_for(PulseStream* p, pa_operation* operation)
{
    if (!operation)
        return;
    // Waiting gives up the lock so that libpulse's thread can work, and takes it again before
    // returning. Any callback's signal ends the wait, so the state is tested again each time.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(p->loop);
    pa_operation_unref(operation);
}

std::string context_error(const PulseStream* p, const char* what)
{
    return std::string(what) + ": " + pa_strerror(pa_context_errno(p->context));
}

// Waits (the lock held) until the context or the stream is ready (true) or has
// failed (false, with `failure` and the server's reason in *why).
template <typename State>
bool wait_ready_locked(PulseStream* p, State (*state_of)(const void*), const void* object, State ready,
                       bool (*good)(State), const char* failure, std::string* why)
{
    // The state is read before the first wait, so an object that is already ready or has failed is
    // not waited for. With the lock held, it cannot change between the test and the wait.
    for (;;) {
        const State state = state_of(object);
        if (state == ready)
            return true;
        if (!good(state)) {
            *why = context_error(p, failure);
            return false;
        }
        pa_threaded_mainloop_wait(p->loop);
    }
}

// Connects the context; false with the reason. Called with the lock held.
bool connect_locked(PulseStream* p, std::string* why)
{
    // The connection itself was begun in pulse_stream_open; this only waits for it.
    return wait_ready_locked<pa_context_state_t>(
        p, [](const void* c) { return pa_context_get_state(static_cast<const pa_context*>(c)); }, p->context,
        PA_CONTEXT_READY, [](pa_context_state_t s) -> bool { return PA_CONTEXT_IS_GOOD(s); }, "no sound server", why);
}

// Needs a connected context and the lock. On failure the half-made stream stays in p, for
// pulse_stream_close to release.
bool make_stream_locked(PulseStream* p, const PulseNames& names, const PulseFormat& format, bool muted,
                        std::size_t latency_bytes, std::string* why)
{
    pa_operation* info = pa_context_get_server_info(
        p->context,
        [](pa_context*, const pa_server_info* i, void* user) {
            auto* s = static_cast<PulseStream*>(user);
            // Without an answer the name stays empty, and opening goes on all the same.
            if (i)
                s->server = std::string(i->server_name ? i->server_name : "") + " " +
                            (i->server_version ? i->server_version : "");
            signal_loop(s);
        },
        p);
    wait_for(p, info);

    const pa_sample_spec sample{PA_SAMPLE_S16LE, format.rate, format.channels};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, names.stream);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, names.role);
    p->stream = pa_stream_new_with_proplist(p->context, names.stream, &sample, nullptr, properties);
    pa_proplist_free(properties);
    if (!p->stream) {
        *why = context_error(p, "the sound server refused the stream");
        return false;
    }
    // Both callbacks are set before connecting, so no change of state and no request for sound is
    // missed.
    pa_stream_set_state_callback(
        p->stream, [](pa_stream*, void* user) { signal_loop(static_cast<PulseStream*>(user)); }, p);
    pa_stream_set_write_callback(
        p->stream,
        [](pa_stream*, std::size_t bytes, void* user) { write_locked(static_cast<PulseStream*>(user), bytes); }, p);
    // The latency asked for: what the server holds ahead of the sound heard. The server
    // chooses the rest.
    pa_buffer_attr attributes;
    // The value -1 leaves a choice to the server; only tlength is ours. At 44100 Hz in 16-bit
    // stereo, 8820 bytes ask for 50 ms.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(latency_bytes);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // The two timing flags keep the latency known between the server's reports, which
    // pulse_stream_held_bytes relies on.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      (muted ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
    if (pa_stream_connect_playback(p->stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        *why = context_error(p, "the sound server refused the stream");
        return false;
    }
    return wait_ready_locked<pa_stream_state_t>(
        p, [](const void* s) { return pa_stream_get_state(static_cast<const pa_stream*>(s)); }, p->stream,
        PA_STREAM_READY, [](pa_stream_state_t s) -> bool { return PA_STREAM_IS_GOOD(s); },
        "the sound server refused the stream", why);
}

}  // namespace

// Gives a stream that the caller must close, or null with the reason in *why. Every failure after
// the allocation goes through pulse_stream_close, which copes with parts that were never made.
PulseStream* pulse_stream_open(const PulseNames& names, const PulseFormat& format, bool muted,
                               std::size_t latency_bytes, PulseFill fill, void* user, std::string* why)
{
    auto* p = new (std::nothrow) PulseStream;
    if (!p) {
        *why = "out of memory";
        return nullptr;
    }
    // Samples are 16 bits, so stereo has 4 bytes to a frame.
    p->frame_bytes = 2u * format.channels;
    p->fill = fill;
    p->user = user;
    p->loop = pa_threaded_mainloop_new();
    if (p->loop) {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, names.application);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, names.application);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, names.icon);
        p->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(p->loop), names.application, properties);
        pa_proplist_free(properties);
    }
    // Catches a failed loop as well, since the context is made only when there is one.
    if (!p->context) {
        *why = "no sound server: libpulse cannot start";
        pulse_stream_close(p);
        return nullptr;
    }
    pa_context_set_state_callback(
        p->context, [](pa_context*, void* self) { signal_loop(static_cast<PulseStream*>(self)); }, p);
    // With this flag libpulse does not start a server of its own when none is running.
    if (pa_context_connect(p->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *why = context_error(p, "no sound server");
        pulse_stream_close(p);
        return nullptr;
    }
    // Locked before the thread starts, so that no callback runs until the waits below give up the
    // lock.
    pa_threaded_mainloop_lock(p->loop);
    p->running = pa_threaded_mainloop_start(p->loop) == 0;
    const bool made =
        p->running && connect_locked(p, why) && make_stream_locked(p, names, format, muted, latency_bytes, why);
    // The lock has to be given back before pulse_stream_close, which waits for the thread to end;
    // that thread may need the lock to get there.
    pa_threaded_mainloop_unlock(p->loop);
    if (!made) {
        if (!p->running)
            *why = "no sound server: libpulse cannot start its thread";
        pulse_stream_close(p);
        return nullptr;
    }
    return p;
}

void pulse_stream_close(PulseStream* p)
{
    if (!p)
        return;
    // Once the thread has ended, nothing else touches the stream or the context, so the rest needs
    // no lock.
    if (p->running)
        pa_threaded_mainloop_stop(p->loop);
    if (p->stream) {
        // The callbacks come off first, because disconnecting changes the state and would call
        // them. Parts are released in the reverse order of their making: stream, context, loop.
        pa_stream_set_write_callback(p->stream, nullptr, nullptr);
        pa_stream_set_state_callback(p->stream, nullptr, nullptr);
        pa_stream_disconnect(p->stream);
        pa_stream_unref(p->stream);
    }
    if (p->context) {
        pa_context_set_state_callback(p->context, nullptr, nullptr);
        pa_context_disconnect(p->context);
        pa_context_unref(p->context);
    }
    if (p->loop)
        pa_threaded_mainloop_free(p->loop);
    delete p;
}

std::string pulse_stream_server(const PulseStream* p) { return p->server; }

void pulse_stream_lock(PulseStream* p) { pa_threaded_mainloop_lock(p->loop); }

void pulse_stream_unlock(PulseStream* p) { pa_threaded_mainloop_unlock(p->loop); }

void pulse_stream_set_corked(PulseStream* p, bool corked)
{
    if (p->corked == corked)
        return;
    // Set before the write below, as write_locked does nothing while this is true. The server's
    // buffer is then filled before the cork is lifted, so playing starts with sound at hand.
    p->corked = corked;
    if (!corked)
        write_locked(p, pa_stream_writable_size(p->stream));
    forget(pa_stream_cork(p->stream, corked ? 1 : 0, nullptr, nullptr));
}

void pulse_stream_flush(PulseStream* p) { forget(pa_stream_flush(p->stream, nullptr, nullptr)); }

// Turns the server's latency into bytes: 50 000 microseconds at 44100 Hz in 16-bit stereo are
// 8820. False means that no timing is known, and *bytes is left alone; a negative latency counts
// as nothing held.
bool pulse_stream_held_bytes(PulseStream* p, std::uint64_t* bytes)
{
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(p->stream, &usec, &negative) < 0)
        return false;
    *bytes = negative ? 0 : pa_usec_to_bytes(usec, pa_stream_get_sample_spec(p->stream));
    return true;
}

void pulse_stream_set_muted(PulseStream* p, bool muted)
{
    // The mute is set on the stream's entry at the server, found by its index; without a valid
    // index nothing is sent.
    const std::uint32_t index = pa_stream_get_index(p->stream);
    if (index != PA_INVALID_INDEX)
        forget(pa_context_set_sink_input_mute(p->context, index, muted ? 1 : 0, nullptr, nullptr));
}
