/*
 * Gives the show's DirectSound calls one of three outputs: the sound server, SDL audio or a
 * virtual output that follows the platform clock. DirectSoundCreate picks the output, and
 * CreateSoundBuffer makes rings that the caller fills through Lock. On the two real outputs a
 * callback runs mix, which sums the playing rings and moves their counts on. On the virtual output
 * nothing is mixed: GetCurrentPosition and Stop work out from the clock what has been played and
 * hand it to the capture hook. The device's lock guards the list of rings and their cursors.
 */
#include "platform/dsound.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#if defined(SKUMRING_PULSE)
#include "platform/pulse.h"
#endif

namespace {

constexpr DWORD kRate = 44100;
constexpr WORD kChannels = 2;
constexpr WORD kBits = 16;
// Bytes in a frame: 2 channels of 16 bits make 4. It has to change together with kChannels and
// kBits; kBytesPerSecond then follows, 44100 * 4 = 176400.
constexpr DWORD kBlock = 4;
constexpr DWORD kBytesPerSecond = kRate * kBlock;
// Frames asked for in one callback: 1024 frames are 4096 bytes, about 23 ms.
constexpr int kPeriodFrames = 1024;

// How the desktop's sound server and its mixers name the show's sound.
constexpr char kApplicationName[] = "skumring";
constexpr char kStreamName[] = "the show's music";
constexpr char kStreamRole[] = "music";
#if defined(SKUMRING_PULSE)
constexpr char kIconName[] = "skumring";  // the installed icon (packaging/skumring.desktop)
#endif

// These are atomic because the audio callback and other threads read them without a lock.
std::atomic<bool> last_output_virtual{false};
std::atomic<bool> output_muted{false};
std::atomic<int> output_volume{100};

// The volume's gain: its share of full loudness cubed, as mpv's volume and
// the sound server's percentages are, so that steps of 10 % sound even.
float volume_gain(int percent)
{
    // 50 % gives 0.5 cubed = 0.125. 0 and 100 give exactly 0 and 1, the two values for which
    // apply_gain has a short cut.
    const float share = static_cast<float>(percent) / 100.0f;
    return share * share * share;
}
// A change of gain ramps at most this much a frame: from silence to full in
// 10 ms, quick and without a click.
constexpr float kGainStep = 1.0f / 441.0f;

struct SoundDevice;
// The sound objects that play on the sound server, which mutes them there.
std::mutex server_devices_mutex;
// Plain pointers that hold no reference: SoundDevice::Release takes a device off the list before
// its stream is closed.
std::vector<SoundDevice*> server_devices;

// Why the most recently made sound object plays on the virtual output.
// What the most recently made sound object plays on, when it is the sound
// server, and why it is not.
std::mutex reason_mutex;
std::string virtual_reason;
std::string server_name, server_reason;
std::string sdl_driver;

void set_virtual_reason(const std::string& reason)
{
    std::lock_guard<std::mutex> guard(reason_mutex);
    virtual_reason = reason;
}

// The function is called with the mutex held, so it must not call platform_audio_set_capture
// itself.
struct CaptureHook {
    std::mutex mutex;
    PlatformAudioCapture function = nullptr;
    void* user = nullptr;
};

CaptureHook& capture_hook()
{
    // Never deleted, so it outlives the static objects and stays valid for a thread still playing
    // while the program exits.
    static CaptureHook* hook = new CaptureHook;
    return *hook;
}

bool format_supported(const WAVEFORMATEX* f)
{
    // Every field must match exactly, since mix adds the rings' samples without converting them.
    return f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == kChannels && f->nSamplesPerSec == kRate &&
           f->wBitsPerSample == kBits && f->nBlockAlign == kBlock && f->nAvgBytesPerSec == kBytesPerSecond;
}

struct SoundBuffer;

// Starts with one reference for the caller of DirectSoundCreate. Each buffer holds another, so the
// device outlives its buffers in whatever order the caller releases them.
struct SoundDevice final : IDirectSound {
    std::atomic<ULONG> references{1};
    // Starts true, so a device for which no real output opens is a working virtual one without
    // further steps.
    bool is_virtual = true;
    // Kept apart from `audio`, because the subsystem must be shut down again even when it started
    // but no device opened.
    bool sdl_audio = false;       // SDL's audio started for it
    SDL_AudioDeviceID audio = 0;  // SDL audio, or
#if defined(SKUMRING_PULSE)
    PulseStream* server = nullptr;  // the sound server
#endif
    std::vector<SoundBuffer*> buffers;  // changed under the audio lock
    std::mutex lock_virtual;            // the same role for the virtual output

    ULONG AddRef() override { return ++references; }
    ULONG Release() override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override
    {
        return level >= DSSCL_NORMAL && level <= DSSCL_EXCLUSIVE ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override;

    void lock()
    {
        // For SDL audio this is the lock that keeps the callback out, so mix never sees a
        // half-changed ring state. The virtual output's mutex is not recursive: methods ending in
        // _locked expect the lock to be held and must not take it again.
        if (is_virtual)
            lock_virtual.lock();
#if defined(SKUMRING_PULSE)
        else if (server)
            pulse_stream_lock(server);
#endif
        else
            SDL_LockAudioDevice(audio);
    }
    void unlock()
    {
        if (is_virtual)
            lock_virtual.unlock();
#if defined(SKUMRING_PULSE)
        else if (server)
            pulse_stream_unlock(server);
#endif
        else
            SDL_UnlockAudioDevice(audio);
    }
    void mix(Uint8* stream, int length);
    // The output's gain (changed only by mix) moves towards `target` a step a frame.
    float gain = 1.0f;
    void apply_gain(std::int16_t* samples, std::size_t count, float target);
    // The sound server: corked (stopped there at once) while no ring plays,
    // and what it holds of a ring dropped when the ring's cursor is set.
    void playing_changed_locked();
    void cursor_set_locked();
};

// A ring of samples and its cursor. Counts are 64-bit and do not wrap with the ring; the place in
// the ring is (origin + count) % size. With a ring of 8000 bytes and origin 2000, a count of 7000
// is at byte 1000.
struct SoundBuffer final : IDirectSoundBuffer {
    std::atomic<ULONG> references{1};
    SoundDevice* device;
    bool primary;
    std::vector<unsigned char> ring;
    // Stays true when a ring that does not loop reaches its end; only Stop clears it.
    bool playing = false;
    bool looping = false;
    // Positions count bytes played since the cursor was last set, starting
    // at `origin` in the ring.
    DWORD origin = 0;
    std::uint64_t played = 0;  // SDL: bytes handed to the device
    // The span of counts that mix handed over last, and below it when it did so; between callbacks
    // the position is estimated from them.
    std::uint64_t period_start = 0, period_end = 0;
    Uint64 period_time = 0;
    std::uint64_t reported = 0;      // never report less than this
    std::int64_t play_start_ns = 0;  // virtual: clock time of `played_at_start`
    std::uint64_t played_at_start = 0;
    std::uint64_t captured = 0;  // virtual: bytes handed to the capture hook

    SoundBuffer(SoundDevice* d, bool is_primary, DWORD size) : device(d), primary(is_primary), ring(size)
    {
        device->AddRef();
    }

    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        ULONG left = --references;
        if (left == 0) {
            // Taken off the list under the lock, so that mix cannot meet a deleted buffer. The
            // lock is given back before device->Release, which may delete the device and the lock
            // with it.
            device->lock();
            auto& list = device->buffers;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            device->unlock();
            device->Release();
            delete this;
        }
        return left;
    }

    std::uint64_t virtual_played_locked() const
    {
        // While stopped the count stands where Stop, or a newly set cursor, left it.
        if (!playing)
            return played_at_start;
        // 10 ms are 10000000 ns, which give 441 frames or 1764 bytes. The product below is taken
        // in 128 bits because nanoseconds times 44100 would overflow 64 bits after some 58 hours.
        std::int64_t elapsed = platform_clock_nanoseconds() - play_start_ns;
        if (elapsed < 0)
            elapsed = 0;
        // Whole frames at 44100 per second of clock time.
        auto frames = static_cast<std::uint64_t>((static_cast<__int128>(elapsed) * kRate) / 1000000000);
        return played_at_start + frames * kBlock;
    }

    // Bytes played since the cursor was set, by the measure of the device's output. It also moves
    // `reported` on, so it needs the device's lock even though it looks like a plain query.
    std::uint64_t current_played_locked()
    {
        std::uint64_t position;
        if (device->is_virtual) {
            position = virtual_played_locked();
#if defined(SKUMRING_PULSE)
        } else if (device->server) {
            // What the server has played of it: what it was handed less what it still holds.
            // Stopped, it stands where it stopped.
            std::uint64_t held = 0;
            // Kept when the stream is stopped or the server cannot tell what it holds.
            position = reported;
            if (playing && pulse_stream_held_bytes(device->server, &held))
                position = played > held ? played - held : 0;
#endif
        } else {
            // SDL does not tell how far it has played, so the time since the last mix is turned
            // into bytes: 10 ms after it, about 1764 of the period's 4096. The cap at the period's
            // end keeps a late callback from running the position into bytes not yet handed over.
            position = period_start;
            if (playing && period_end > period_start) {
                Uint64 elapsed = SDL_GetPerformanceCounter() - period_time;
                double seconds = static_cast<double>(elapsed) / static_cast<double>(SDL_GetPerformanceFrequency());
                double period = static_cast<double>(period_end - period_start) / kBytesPerSecond;
                seconds = std::min(seconds, period);
                position = period_start + static_cast<std::uint64_t>(seconds * kBytesPerSecond);
                position = std::min(position, period_end);
            }
        }
        // Estimates may fall back between two calls; the caller never sees that, as the highest
        // position so far wins. Rounding down keeps the cursor on a whole frame.
        position = std::max(position, reported);
        position -= position % kBlock;
        reported = std::max(reported, position);
        // Without looping the position stops at the ring's end: size 8000 and origin 2000 cap it
        // at 6000, which GetCurrentPosition then shows as cursor 0.
        if (!looping && position >= ring.size() - origin)
            position = ring.size() - origin;
        return position;
    }

    // Hands the bytes played since the last delivery to the capture hook.
    void capture_locked(std::uint64_t up_to)
    {
        CaptureHook& hook = capture_hook();
        std::lock_guard<std::mutex> guard(hook.mutex);
        // Without a hook the bytes count as delivered, so a hook set later starts from the present
        // and gets no backlog.
        if (!hook.function || ring.empty()) {
            captured = up_to;
            return;
        }
        // Delivers in pieces that end at the ring's end: 2000 bytes from byte 7000 of 8000 go out
        // as 1000 and 1000. The ring is read now, not when the bytes were due, so a feeder must
        // ask for the position before it overwrites played bytes.
        while (captured < up_to) {
            std::size_t at = static_cast<std::size_t>((origin + captured) % ring.size());
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(up_to - captured, ring.size() - at));
            hook.function(ring.data() + at, n, hook.user);
            captured += n;
        }
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        // A primary buffer has no ring, and the modulo below needs a size above zero.
        if (primary || ring.empty()) {
            if (play)
                *play = 0;
            if (write)
                *write = 0;
            return DS_OK;
        }
        device->lock();
        std::uint64_t position = current_played_locked();
        // On the virtual output, asking for the position is what drives the capture, as no
        // callback runs there.
        if (device->is_virtual)
            capture_locked(position);
        device->unlock();
        auto cursor = static_cast<DWORD>((origin + position) % ring.size());
        if (play)
            *play = cursor;
        // While playing, the write cursor leads the play cursor by 10 ms, 1764 bytes; stopped, the
        // two are the same.
        if (write)
            *write = static_cast<DWORD>((cursor + (playing ? kBytesPerSecond / 100 : 0)) % ring.size()) & ~(kBlock - 1);
        return DS_OK;
    }

    HRESULT SetFormat(const WAVEFORMATEX* format) override
    {
        if (!primary)
            return DSERR_INVALIDCALL;
        // The format is only checked, not stored: the output's format is fixed.
        return format_supported(format) ? DS_OK : DSERR_BADFORMAT;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override
    {
        if (primary || !part1 || !bytes1)
            return DSERR_INVALIDCALL;
        const auto size = static_cast<DWORD>(ring.size());
        // The write cursor replaces the caller's offset. It is asked for here, before the checks,
        // so that they see the offset really used.
        if (flags & DSBLOCK_FROMWRITECURSOR) {
            DWORD write = 0;
            GetCurrentPosition(nullptr, &write);
            offset = write;
        }
        if (flags & DSBLOCK_ENTIREBUFFER)
            bytes = size;
        if (offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        // The span may wrap: 3000 bytes from offset 6000 of 8000 are 2000 there and 1000 at the
        // ring's start. The pointers lead into the ring itself and no lock is held until Unlock,
        // so the caller must keep to a part that is not being played.
        DWORD first = std::min(bytes, size - offset);
        *part1 = ring.data() + offset;
        *bytes1 = first;
        if (part2)
            *part2 = bytes > first ? ring.data() : nullptr;
        if (bytes2)
            *bytes2 = bytes - first;
        // A span that wraps is refused when the caller has no place for the second part, rather
        // than silently cut short.
        if (bytes > first && (!part2 || !bytes2))
            return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override
    {
        // Nothing to copy back: the caller wrote straight into the ring.
        return primary ? DSERR_INVALIDCALL : DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override
    {
        if (primary)
            return DS_OK;
        device->lock();
        looping = (flags & DSBPLAY_LOOPING) != 0;
        // Play on a ring already playing changes only the looping flag. Setting the start time
        // again would throw away the clock time run since the first Play.
        if (!playing) {
            playing = true;
            play_start_ns = platform_clock_nanoseconds();
            // An empty period: until the next mix the SDL position stands at `played` and is not
            // estimated.
            period_start = period_end = played;
            device->playing_changed_locked();
        }
        device->unlock();
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (primary || position >= ring.size())
            return DSERR_INVALIDPARAM;
        device->lock();
        // Rounded down to a whole frame: 1003 becomes 1000.
        origin = position - position % kBlock;
        played = period_start = period_end = 0;
        // `reported` must go back with the others, or the new position would be held up at the old
        // one.
        reported = captured = played_at_start = 0;
        play_start_ns = platform_clock_nanoseconds();
        // What the server still holds belongs to the old cursor and would be taken off the new
        // count.
        device->cursor_set_locked();
        device->unlock();
        return DS_OK;
    }

    HRESULT Stop() override
    {
        device->lock();
#if defined(SKUMRING_PULSE)
        // Called for its effect on `reported`, which is the position a stopped ring on the server
        // gives. It must run while `playing` is still true.
        if (playing && device->server)
            current_played_locked();  // it stands there
#endif
        if (playing && device->is_virtual) {
            // Also before `playing` is cleared, as virtual_played_locked would otherwise return
            // the old start count and lose this stretch of play.
            played_at_start = virtual_played_locked();
            capture_locked(played_at_start);
        }
        // On SDL audio the period already handed over counts as played in full, so stopping can
        // move the position on by up to 4096 bytes.
        played = period_start = period_end = std::max(played, period_end);
        if (playing) {
            playing = false;
            device->playing_changed_locked();
        }
        device->unlock();
        return DS_OK;
    }

    HRESULT Restore() override { return DS_OK; }
};

ULONG SoundDevice::Release()
{
    ULONG left = --references;
    if (left == 0) {
        // Closing ends the callbacks, which use this object, so it comes before the subsystem's
        // shutdown and the delete.
        if (audio)
            SDL_CloseAudioDevice(audio);
        if (sdl_audio)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
#if defined(SKUMRING_PULSE)
        if (server) {
            // Once off the list, the stream can no longer be reached by platform_audio_set_muted,
            // so it can be closed.
            std::lock_guard<std::mutex> guard(server_devices_mutex);
            server_devices.erase(std::remove(server_devices.begin(), server_devices.end(), this), server_devices.end());
        }
        pulse_stream_close(server);
#endif
        delete this;
    }
    return left;
}

void SoundDevice::playing_changed_locked()
{
#if defined(SKUMRING_PULSE)
    // Looks at the rings' flags, so `playing` has to be changed before the call. The other outputs
    // need nothing here: SDL's callback runs on and mix gives it silence.
    if (server)
        pulse_stream_set_corked(
            server, std::none_of(buffers.begin(), buffers.end(), [](const SoundBuffer* b) { return b->playing; }));
#endif
}

void SoundDevice::cursor_set_locked()
{
#if defined(SKUMRING_PULSE)
    if (server)
        pulse_stream_flush(server);
#endif
}

HRESULT SoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer)
{
    if (!buffer)
        return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    // Two sizes of the structure are accepted, the show's own and the full one.
    if (!desc || (desc->dwSize != DSBUFFERDESC_SHOW_SIZE && desc->dwSize != sizeof(DSBUFFERDESC)))
        return DSERR_INVALIDPARAM;
    bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
    if (primary) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat)
            return DSERR_INVALIDPARAM;
    } else {
        if (!format_supported(desc->lpwfxFormat))
            return DSERR_BADFORMAT;
        // Whole frames only, at least one, so that no sample or frame is split where the ring
        // wraps.
        if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > 0x0FFFFFFF || desc->dwBufferBytes % kBlock)
            return DSERR_INVALIDPARAM;
    }
    auto* made = new (std::nothrow) SoundBuffer(this, primary, primary ? 0 : desc->dwBufferBytes);
    if (!made)
        return DSERR_OUTOFMEMORY;
    // A primary buffer never enters the list, so mix does not meet it. The lock is needed because
    // push_back may move the list while mix walks it.
    if (!primary) {
        lock();
        buffers.push_back(made);
        unlock();
    }
    *buffer = made;
    return DS_OK;
}

// Audio callback work: the next period of every playing buffer, summed.
void SoundDevice::mix(Uint8* stream, int length)
{
    // Silence is the base of the sum, and what remains when no ring plays.
    std::memset(stream, 0, static_cast<std::size_t>(length));
    const std::size_t samples = static_cast<std::size_t>(length) / 2;
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    Uint64 now = SDL_GetPerformanceCounter();
    for (SoundBuffer* b : buffers) {
        if (!b->playing || b->ring.empty())
            continue;
        const std::size_t size = b->ring.size();
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint64_t byte = b->played + i * 2;
            // A ring that does not loop ends here; the rest of the period keeps what the other
            // rings put there.
            if (!b->looping && byte + 2 > size - b->origin)
                break;
            std::size_t at = static_cast<std::size_t>((b->origin + byte) % size);
            std::int16_t sample;
            std::memcpy(&sample, b->ring.data() + at, 2);
            // Summed as int, then clamped: 30000 + 10000 gives 32767 instead of wrapping to a
            // negative sample.
            int sum = out[i] + sample;
            out[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
        }
        b->period_start = b->played;
        // Counts the whole period even past the end of a ring that does not loop;
        // current_played_locked caps the position.
        b->played += static_cast<std::uint64_t>(length);
        b->period_end = b->played;
        b->period_time = now;
    }
    // Muted: the rings play on (the clock goes on), the speakers get silence
    // (from the sound server, which mutes the stream itself).
#if defined(SKUMRING_PULSE)
    const bool muted_here = output_muted && !server;
#else
    const bool muted_here = output_muted;
#endif
    apply_gain(out, samples, muted_here ? 0.0f : volume_gain(output_volume));
}

void SoundDevice::apply_gain(std::int16_t* samples, std::size_t count, float target)
{
    // The comparisons are exact on purpose: the ramp below ends with min or max on the target
    // itself, so `gain` does become equal to it.
    if (gain == target && target == 1.0f)
        return;  // the rings' own samples
    if (gain == target && target == 0.0f) {
        std::fill(samples, samples + count, std::int16_t{0});
        return;
    }
    // One step a frame, the same gain for both channels. From 100 % to 50 % the gain goes from 1
    // to 0.125 in about 386 frames, just under 9 ms.
    for (std::size_t i = 0; i + 1 < count; i += kChannels) {
        if (gain != target)
            gain = gain < target ? std::min(gain + kGainStep, target) : std::max(gain - kGainStep, target);
        for (std::size_t c = i; c < i + kChannels; ++c)
            samples[c] = static_cast<std::int16_t>(
                std::clamp(std::lrint(static_cast<float>(samples[c]) * gain), -32768L, 32767L));
    }
}

// SDL holds the device's lock during the callback, so mix takes none.
void audio_callback(void* user, Uint8* stream, int length) { static_cast<SoundDevice*>(user)->mix(stream, length); }

#if defined(SKUMRING_PULSE)
void server_fill(unsigned char* out, std::size_t bytes, void* user)
{
    static_cast<SoundDevice*>(user)->mix(out, static_cast<int>(bytes));
}

// The sound server, where there is one: true when the device plays there.
bool open_server(SoundDevice* device)
{
    const PulseNames names{kApplicationName, kIconName, kStreamName, kStreamRole};
    std::string why;
    // Made muted or not under the list's lock, so that no change of mute is missed.
    std::lock_guard<std::mutex> devices_guard(server_devices_mutex);
    device->server = pulse_stream_open(names, PulseFormat{kRate, kChannels}, output_muted, kPeriodFrames * kBlock,
                                       server_fill, device, &why);
    // Taken while the list's lock is held; no code here takes the two in the opposite order, and
    // none may.
    std::lock_guard<std::mutex> guard(reason_mutex);
    server_name = device->server ? pulse_stream_server(device->server) : std::string();
    server_reason = why;
    if (!device->server)
        return false;
    // Only devices with an open stream enter the list, so the loop in platform_audio_set_muted can
    // use `server` unchecked.
    server_devices.push_back(device);
    device->is_virtual = false;
    return true;
}
#endif

// Read when a device is made; a later choice does not move devices that already play.
PlatformAudioOutput chosen_output = PlatformAudioOutput::automatic;

bool want_virtual_output()
{
    if (chosen_output == PlatformAudioOutput::virtual_output) {
        set_virtual_reason("asked for");
        return true;
    }
    // An explicit choice of a real output passes over the rules below, even when headless or with
    // a driven clock.
    if (chosen_output == PlatformAudioOutput::sdl || chosen_output == PlatformAudioOutput::server)
        return false;
    if (platform_headless()) {
        set_virtual_reason("no window");
        return true;
    }
    // A real device plays at its own pace and could not follow a clock that stands still or, as
    // below, runs at another speed.
    if (platform_clock_manual()) {
        set_virtual_reason("the clock is driven frame by frame");
        return true;
    }
    if (platform_clock_speed() != 1.0) {
        set_virtual_reason("the show runs at another speed");
        return true;
    }
    return false;
}

}  // namespace

void platform_audio_choose(PlatformAudioOutput output) { chosen_output = output; }

HRESULT DirectSoundCreate(const GUID* device_guid, IDirectSound** sound, void* outer)
{
    if (!sound)
        return DSERR_INVALIDPARAM;
    *sound = nullptr;
    auto* device = new (std::nothrow) SoundDevice;
    if (!device)
        return DSERR_OUTOFMEMORY;
    // The reasons describe the most recent device only, so those of an earlier one are cleared
    // first.
    set_virtual_reason("");
    {
        std::lock_guard<std::mutex> guard(reason_mutex);
        server_name.clear();
        server_reason.clear();
        sdl_driver.clear();
    }
    bool opened_sdl = false;
    const bool real = !want_virtual_output();
#if defined(SKUMRING_PULSE)
    // The outputs are tried in order: sound server, SDL audio, virtual. Even with the server asked
    // for, SDL audio is tried when it does not open, and when nothing opens the call still
    // succeeds with the virtual output.
    const bool on_server = real && chosen_output != PlatformAudioOutput::sdl && open_server(device);
#else
    const bool on_server = false;
#endif
    // The hints must be set before the device opens, as SDL reads them then.
    if (real && !on_server) {
        // How the sound server names the stream SDL audio plays on it.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kApplicationName);
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, kStreamRole);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            set_virtual_reason(std::string("no sound device: ") + SDL_GetError());
        } else {
            opened_sdl = device->sdl_audio = true;
            const char* driver = SDL_GetCurrentAudioDriver();
            std::lock_guard<std::mutex> guard(reason_mutex);
            sdl_driver = driver ? driver : "";
        }
    }
    if (opened_sdl) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(kRate);
        want.format = AUDIO_S16LSB;
        want.channels = kChannels;
        want.samples = kPeriodFrames;
        want.callback = audio_callback;
        want.userdata = device;
        SDL_AudioSpec have{};
        // The 0 at the end allows no change of format: SDL converts where the hardware differs, so
        // mix can count on 16-bit stereo at 44100.
        device->audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device->audio) {
            device->is_virtual = false;
            // SDL opens a device paused; callbacks start from here, with silence until a ring
            // plays.
            SDL_PauseAudioDevice(device->audio, 0);
        } else {
            set_virtual_reason(std::string("no sound device opens: ") + SDL_GetError());
        }
    }
    last_output_virtual = device->is_virtual;
    *sound = device;
    return DS_OK;
}

bool platform_audio_virtual() { return last_output_virtual; }

std::string platform_audio_description()
{
    std::lock_guard<std::mutex> guard(reason_mutex);
    if (!last_output_virtual && !server_name.empty())
        return "the sound server (" + server_name + ")";
    // With driver alsa and no word from the server the text is "SDL audio (alsa)"; a server's
    // reason follows the driver after a semicolon.
    const std::string no_server = server_reason.empty() ? std::string() : "; " + server_reason;
    if (!last_output_virtual)
        return "SDL audio (" + sdl_driver + no_server + ")";
    const std::string why = virtual_reason + no_server;
    return why.empty() ? std::string("the virtual output") : "the virtual output (" + why + ")";
}

void platform_audio_set_muted(bool muted)
{
    std::lock_guard<std::mutex> guard(server_devices_mutex);
    // Set under the list's lock: a device being opened meanwhile either reads the new value or is
    // already on the list for the loop below. SDL devices pick it up at their next mix.
    output_muted = muted;
#if defined(SKUMRING_PULSE)
    for (SoundDevice* device : server_devices) {
        pulse_stream_lock(device->server);
        pulse_stream_set_muted(device->server, muted);
        pulse_stream_unlock(device->server);
    }
#endif
}

bool platform_audio_muted() { return output_muted; }

// Out-of-range values are pulled in: 150 becomes 100. The change is heard from the next mix on, as
// a ramp.
void platform_audio_set_volume(int percent) { output_volume = std::clamp(percent, 0, 100); }

int platform_audio_volume() { return output_volume; }

void platform_audio_set_capture(PlatformAudioCapture capture, void* user)
{
    CaptureHook& hook = capture_hook();
    // Waits for a delivery in progress, so once this returns the former function is not running
    // and its user data may be freed.
    std::lock_guard<std::mutex> guard(hook.mutex);
    hook.function = capture;
    hook.user = user;
}
