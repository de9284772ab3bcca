/*
 * Checks the music clock, the feeder that refills the sound ring, and the Ogg decoding behind it.
 * One group of tests registers a scripted DirectSound device, so that the test decides which play
 * cursor the feeder reads and sees which bytes it locks. The other group encodes real Ogg streams
 * into a scratch directory and decodes them, or plays them through the virtual output or a sound
 * server. Most playing tests hold the clock in manual mode, where the feeder gets on only when the
 * test advances the time. Clock mode, registered entry, capture and working directory are shared
 * by the whole process, so tests put back what they change.
 */
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "ogg_encode.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/win32.h"
#include "support/sound_server.h"

namespace {

// GoogleTest runs SetUp once before the first test and deletes the object itself, which is why
// nothing here frees it.
struct Headless : ::testing::Environment {
    void SetUp() override { platform_set_headless(true); }
};
// Initialising this variable does the registration, before main runs the tests. The pointer itself
// is not needed afterwards.
const auto* const headless_env = ::testing::AddGlobalTestEnvironment(new Headless);

// One second of 16-bit stereo sound at 44100 Hz: 44100 frames of 4 bytes. Bytes divided by kRing
// are therefore seconds in the expectations below.
constexpr DWORD kRing = 176400;

// A sound ring that reports the play cursors a test scripts and records what
// the feeder asks of it.
struct ScriptedRing final : IDirectSoundBuffer {
    // Filled with a value that is not silence, so that bytes the feeder wrote as zero can be told
    // from bytes it left alone.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kRing, 0xAA);
    std::deque<DWORD> cursors;  // the next play cursors; the last one stays
    // The position reported last. It stays in force while `cursors` is empty.
    DWORD cursor = 0;
    int failing_locks = 0;  // this many Lock calls fail first
    // Offset and length of the Lock calls in order, the failing ones included.
    std::vector<std::pair<DWORD, DWORD>> locks;
    int restores = 0, plays = 0;
    bool released = false;
    bool used_after_release = false;

    // Latches once a call arrives after Release. Release calls it before setting `released`, so
    // the first release does not count as a late use but a second one does.
    void use() { used_after_release |= released; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override
    {
        use();
        released = true;
        return 0;
    }
    // With cursors {a, b} the calls report a, b, b and so on, because the last entry is not
    // popped. The feeder and music_time both read through here, so a script of several cursors is
    // used up by whichever asks first.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        use();
        if (!cursors.empty()) {
            cursor = cursors.front();
            if (cursors.size() > 1)
                cursors.pop_front();
        }
        if (play)
            *play = cursor;
        if (write)
            *write = cursor;
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }
    HRESULT Lock(DWORD offset, DWORD n, void** p1, DWORD* n1, void** p2, DWORD* n2, DWORD flags) override
    {
        use();
        // With this flag the length passed in is ignored, as in DirectSound, and the log shows the
        // full ring size.
        if (flags & DSBLOCK_ENTIREBUFFER)
            n = kRing;
        // Logged before the failure check, so tests can count the attempts as well as the locks
        // that were granted.
        locks.emplace_back(offset, n);
        if (failing_locks > 0) {
            --failing_locks;
            return DSERR_BUFFERLOST;
        }
        // A range past the end of the ring comes back in two parts: offset 170000 with 16400 bytes
        // gives 6400 bytes at the end and 10000 at the start. Without a wrap the second part is
        // null with length 0.
        DWORD first = std::min(n, kRing - offset);
        *p1 = bytes.data() + offset;
        *n1 = first;
        *p2 = n > first ? bytes.data() : nullptr;
        *n2 = n - first;
        return DS_OK;
    }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override
    {
        use();
        return DS_OK;
    }
    // The call is counted even when it is refused. Only looping play is accepted, since a ring
    // that is refilled while it plays must not stop at its end.
    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        use();
        ++plays;
        return flags == DSBPLAY_LOOPING ? DS_OK : DSERR_INVALIDPARAM;
    }
    // Holds only until the next position read if `cursors` has entries, because a scripted cursor
    // replaces it.
    HRESULT SetCurrentPosition(DWORD p) override
    {
        use();
        cursor = p;
        return DS_OK;
    }
    HRESULT Stop() override { return DS_OK; }
    HRESULT Restore() override
    {
        use();
        ++restores;
        return DS_OK;
    }
};

// The primary buffer. It accepts a 44100 Hz format and nothing else, and its Lock fails, so no
// sound data can be written to it.
struct NullBuffer final : IDirectSoundBuffer {
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DS_OK; }
    HRESULT SetFormat(const WAVEFORMATEX* f) override { return f && f->nSamplesPerSec == 44100 ? DS_OK : E_FAIL; }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return E_FAIL; }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DS_OK; }
    HRESULT Play(DWORD, DWORD, DWORD) override { return DS_OK; }
    HRESULT SetCurrentPosition(DWORD) override { return DS_OK; }
    HRESULT Stop() override { return DS_OK; }
    HRESULT Restore() override { return DS_OK; }
};

// Hands out the test's ring and its own primary buffer without passing on ownership. Release frees
// nothing, so both must outlive the sound module's use of them.
struct ScriptedSound final : IDirectSound {
    ScriptedRing* ring = nullptr;
    NullBuffer primary;
    DWORD level = 0;
    // With -1 no step fails.
    int fail_at = -1;  // 0 cooperative level, 1 primary, 2 ring
    std::vector<DWORD> flags;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT SetCooperativeLevel(HWND, DWORD l) override
    {
        level = l;
        return fail_at == 0 ? E_FAIL : DS_OK;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void*) override
    {
        EXPECT_EQ(desc->dwSize, 36u);
        // Recorded before the scripted failure, so refused requests appear here too.
        flags.push_back(desc->dwFlags);
        bool primary_wanted = desc->dwFlags & DSBCAPS_PRIMARYBUFFER;
        // Picks the failure code that belongs to the requested buffer, so a value of 2 lets the
        // primary buffer through and fails only the ring.
        if (fail_at == (primary_wanted ? 1 : 2))
            return E_FAIL;
        if (primary_wanted) {
            *out = &primary;
        } else {
            EXPECT_EQ(desc->dwBufferBytes, kRing);
            *out = ring;
        }
        return DS_OK;
    }
};

// The creation function has no parameter for a test's own data, so the device reaches it through
// this pointer. It must be set before sound_init.
ScriptedSound* scripted = nullptr;

// Has the signature of DirectSoundCreate, because it is registered under that name and called in
// its place.
HRESULT scripted_create(const GUID*, IDirectSound** out, void*)
{
    *out = scripted;
    return DS_OK;
}

// Each test gets a fresh scripted sound, a manual clock and a clean module.
class SoundTest : public ::testing::Test {
protected:
    ScriptedSound device;
    ScriptedRing ring;

    // The entry is replaced before a test calls sound_init, so that the module gets the scripted
    // device.
    void SetUp() override
    {
        device.ring = &ring;
        scripted = &device;
        platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&scripted_create));
        platform_clock_set_manual(true);
    }
    // music_stop comes first, while the ring still exists and the clock is still manual. The
    // late-use check comes last, so that calls made during the stop are covered as well.
    void TearDown() override
    {
        music_stop();
        platform_clock_set_manual(false);
        platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate));
        EXPECT_FALSE(ring.used_after_release);
    }
    // One feeder pass: the cursor it will read, then 100 ms of clock.
    void pass(DWORD cursor)
    {
        // A single entry is never popped, so music_time calls after the pass still see the same
        // cursor.
        ring.cursors = {cursor};
        platform_clock_advance(0.1);
    }
};

// The flags are checked in the order of the requests: first the primary buffer, then the ring that
// holds the music.
TEST_F(SoundTest, InitCreatesTheShowsBuffers)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    EXPECT_EQ(device.level, DSSCL_EXCLUSIVE);
    ASSERT_EQ(device.flags.size(), 2u);
    EXPECT_EQ(device.flags[0], 0x4001u);
    EXPECT_EQ(device.flags[1], 0x18000u);
}

// Makes the cooperative level, the primary buffer and the ring fail in turn, then takes away the
// module and finally the entry. After the scripted failures, stopping must be harmless and the
// clock must read 0.
TEST_F(SoundTest, InitFailsAtEachStepAndStopStaysHarmless)
{
    for (int step = 0; step < 3; ++step) {
        device.fail_at = step;
        EXPECT_EQ(sound_init(nullptr), 0) << step;
        music_stop();
        EXPECT_EQ(music_time(), 0.0f);
    }
    device.fail_at = -1;
    platform_disable_module("dsound.dll", true);
    EXPECT_EQ(sound_init(nullptr), 0);
    // TearDown does not undo this switch, so it has to be turned back here. The entry removed
    // below is registered again there.
    platform_disable_module("dsound.dll", false);
    platform_register_entry("dsound.dll", "DirectSoundCreate", nullptr);
    EXPECT_EQ(sound_init(nullptr), 0);
}

TEST_F(SoundTest, StopWithoutStartReturnsAtOnce)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    std::int64_t before = platform_clock_nanoseconds();
    music_stop();
    // The manual clock moves only when it is advanced or waited on, so an unchanged reading shows
    // that the stop did not sleep.
    EXPECT_EQ(platform_clock_nanoseconds(), before) << "no wait for a feeder that never started";
    EXPECT_TRUE(ring.released);
    EXPECT_EQ(sound_status().feeder_finished, 1);
}

// The feeder asks for the bytes from its write position up to the play cursor, around the ring end
// if need be. No stream is open, so what it writes is silence, but `written` grows as it would
// with music.
TEST_F(SoundTest, ClockFollowsWrittenBytesAndThePlayCursor)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    EXPECT_EQ(music_time(), 0.0f);
    // The scripted cursor is 0 here and so is the write position. Equal positions mean a full
    // ring, all of it unplayed, so the clock reads 176400 - 176400 = 0.
    music_start();  // returns after the initial fill (manual clock)
    ASSERT_EQ(ring.locks.size(), 1u);
    EXPECT_EQ(ring.locks[0], (std::pair<DWORD, DWORD>{0, kRing}));
    EXPECT_EQ(sound_status().written, kRing) << "silence fills the whole ring";
    EXPECT_EQ(sound_status().playing, 1);
    EXPECT_EQ(ring.plays, 1);
    EXPECT_EQ(music_time(), 0.0f) << "play cursor 0 right after the initial fill";

    // In the second step the cursor 1000 lies behind the write position 88200, so the request is
    // 176400 - 88200 + 1000 = 89200 bytes, and `written` goes from 264600 to 353800. In the fourth
    // step only 3096 bytes are free: the ring is still locked, but neither total nor position
    // moves.
    struct Step {
        DWORD cursor;            // read by the feeder
        DWORD expected_offset;   // where it locks
        DWORD expected_request;  // how many bytes
        std::uint64_t written;   // after the pass
        DWORD write_position;
    } steps[] = {
        {88200, 0, 88200, 264600, 88200},
        {1000, 88200, 89200, 2 * kRing + 1000, 1000},
        {1000, 1000, kRing, 3 * kRing + 1000, 1000},  // cursor at the write position: the whole ring
        {4096, 1000, 3096, 3 * kRing + 1000, 1000},   // 4096 bytes or less: nothing decoded
        {5097, 1000, 4097, 3 * kRing + 5097, 5097},
        {5097, 5097, kRing, 4 * kRing + 5097, 5097},
    };
    for (const Step& s : steps) {
        pass(s.cursor);
        ASSERT_FALSE(ring.locks.empty());
        EXPECT_EQ(ring.locks.back(), (std::pair<DWORD, DWORD>{s.expected_offset, s.expected_request})) << s.cursor;
        EXPECT_EQ(sound_status().written, s.written) << s.cursor;
        EXPECT_EQ(sound_status().write_position, s.write_position) << s.cursor;
    }
}

// The time is the bytes written minus the bytes still unplayed. With the write position at 1000, a
// cursor of 500 leaves 500 bytes unplayed, which gives 3 * 176400 + 500 bytes.
TEST_F(SoundTest, ClockOfTheDocumentedCase)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    music_start();
    pass(88200);
    pass(1000);
    pass(1000);
    ASSERT_EQ(sound_status().written, 3 * kRing + 1000);
    ASSERT_EQ(sound_status().write_position, 1000u);
    ring.cursors = {500};
    EXPECT_FLOAT_EQ(music_time(), 3.0f + 500.0f / 176400.0f);
    ring.cursors = {1000};
    EXPECT_FLOAT_EQ(music_time(), 2.0f + 1000.0f / 176400.0f)
        << "cursor at the write position: the whole ring unplayed";
    // One frame past the write position, 176396 bytes are unplayed. The clock therefore goes on
    // smoothly from the reading at 1000, without a jump of a whole ring.
    ring.cursors = {1004};
    EXPECT_FLOAT_EQ(music_time(), 2.0f + 1004.0f / 176400.0f);
}

TEST_F(SoundTest, RefillWritesOnlyDecodedBytesAcrossTheRingEnd)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    music_start();
    pass(170000);  // write position 170000
    // Wipes out the silence of the earlier fills, so that the zeros found below can come only from
    // the next pass.
    std::fill(ring.bytes.begin(), ring.bytes.end(), 0xAA);
    pass(10000);  // 16400 bytes from 170000, wrapping
    EXPECT_EQ(ring.locks.back(), (std::pair<DWORD, DWORD>{170000, 16400}));
    // The bytes on either side of the refill, 169999 and 10000, must keep the marker. The four
    // checks between them cover both parts of the wrapped range.
    EXPECT_EQ(ring.bytes[169999], 0xAA);
    EXPECT_EQ(ring.bytes[170000], 0x00);
    EXPECT_EQ(ring.bytes[kRing - 1], 0x00);
    EXPECT_EQ(ring.bytes[9999], 0x00);
    EXPECT_EQ(ring.bytes[10000], 0xAA);
    EXPECT_EQ(sound_status().write_position, 10000u);
}

// Three failures take two rounds. In the pass, one lock fails, the ring is restored and started
// again, and the second try fails too. After the 10 ms wait the third failure brings another
// restore, and the next lock succeeds.
TEST_F(SoundTest, LostRingIsRestoredUntilItLocks)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    music_start();
    ring.failing_locks = 3;
    int plays = ring.plays;
    pass(88200);
    EXPECT_EQ(ring.restores, 1) << "after a second failure the retry waits 10 ms";
    EXPECT_EQ(sound_status().written, kRing);
    platform_clock_advance(0.01);
    EXPECT_EQ(ring.restores, 2);
    EXPECT_EQ(ring.plays - plays, 2);
    // The initial fill, three refused locks and the one that was granted.
    EXPECT_EQ(ring.locks.size(), 5u);
    EXPECT_EQ(sound_status().written, kRing + 88200);
}

// The initial fill is not tried again: one refused lock, and the music plays on with the ring
// counted as written. Because `written` still starts at a full ring, the clock agrees with the
// cursor from the first byte.
TEST_F(SoundTest, AFailedInitialFillCountsTheRingAsSilenceAndTheClockStaysTrue)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    ring.failing_locks = 1;  // the whole-ring lock of the initial fill
    music_start();
    ASSERT_EQ(ring.locks.size(), 1u);
    EXPECT_EQ(sound_status().playing, 1);
    EXPECT_EQ(sound_status().written, kRing) << "the ring plays a second of silence";
    EXPECT_EQ(sound_status().write_position, 0u);
    EXPECT_EQ(music_time(), 0.0f);
    ring.cursors = {500};
    EXPECT_FLOAT_EQ(music_time(), 500.0f / 176400.0f);
    pass(88200);
    EXPECT_EQ(ring.locks.back(), (std::pair<DWORD, DWORD>{0, 88200}));
    EXPECT_EQ(sound_status().written, kRing + 88200);
    // Now 264600 bytes count as written and the write position is 88200. The cursor is 1800 bytes
    // past it, so 174600 are unplayed and 90000 have been played.
    ring.cursors = {90000};
    EXPECT_FLOAT_EQ(music_time(), 90000.0f / 176400.0f);
}

TEST_F(SoundTest, TimeIsZeroAfterTheFeederEnds)
{
    ASSERT_EQ(sound_init(nullptr), 1);
    music_start();
    pass(88200);
    // Leaves 87700 of the 264600 written bytes unplayed, so the clock reads just over one second
    // before the shutdown. The zero after it can then only come from the feeder having ended.
    ring.cursors = {500};
    EXPECT_GT(music_time(), 0.0f);
    sound_shutdown();
    EXPECT_EQ(sound_status().playing, 0);
    EXPECT_EQ(sound_status().feeder_finished, 1);
    EXPECT_EQ(music_time(), 0.0f);
}

// Uses a running clock at 100 times speed, so the feeder thread really races with the stop. The
// ring lives for one round only, so a feeder that outlived music_stop would reach into an object
// that is gone.
TEST(SoundRace, StopRightAfterStartNeitherHangsNorOutlivesTheFeeder)
{
    ScriptedSound device;
    scripted = &device;
    platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&scripted_create));
    platform_clock_set_speed(100.0);
    for (int i = 0; i < 20; ++i) {
        ScriptedRing ring;
        device.ring = &ring;
        ASSERT_EQ(sound_init(nullptr), 1);
        music_start();
        // Odd rounds give the feeder a chance to run before the stop, and even rounds stop at
        // once, so both orders are tried.
        if (i % 2)
            std::this_thread::yield();
        music_stop();
        EXPECT_EQ(sound_status().feeder_finished, 1);
        EXPECT_FALSE(ring.used_after_release) << i;
    }
    // This test has no fixture, so it puts the clock speed and the real entry back itself.
    platform_clock_set_speed(1.0);
    platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate));
}

// A request of 4096 bytes or less delivers nothing, and one of 4097 is delivered in full.
TEST(SoundDecode, WithoutStreamDeliversSilenceExceptTheLast4096Bytes)
{
    struct Case {
        int request, delivered;
    } cases[] = {{0, 0}, {4096, 0}, {4097, 4097}, {17640, 17640}, {176400, 176400}};
    // One byte longer than the largest request, so that the byte just past the delivered ones can
    // be checked in every case.
    std::vector<unsigned char> out(176400 + 1);
    for (const Case& c : cases) {
        std::fill(out.begin(), out.end(), 0x55);
        EXPECT_EQ(music_decode(out.data(), c.request), c.delivered) << c.request;
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + c.delivered, [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(out[static_cast<std::size_t>(c.delivered)], 0x55);
    }
}

TEST(SoundVirtual, VirtualOutputRunsTheClockInStepWithTheManualClock)
{
    platform_clock_set_manual(true);
    ASSERT_EQ(sound_init(nullptr), 1);
    EXPECT_TRUE(platform_audio_virtual());
    std::size_t captured = 0;
    // The capture takes a plain function, so the running total is passed to it through the user
    // pointer.
    platform_audio_set_capture([](const void*, std::size_t n, void* user) { *static_cast<std::size_t*>(user) += n; },
                               &captured);
    music_start();
    EXPECT_EQ(music_time(), 0.0f);
    for (int i = 1; i <= 25; ++i) {
        platform_clock_advance(0.1);
        EXPECT_NEAR(music_time(), 0.1 * i, 1e-5) << i;
    }
    // 100 ms of sound is 17640 bytes, so 25 steps hand over 441000 bytes, exactly what the clock
    // has covered.
    EXPECT_EQ(captured, 25u * 17640u);
    music_stop();
    // The capture points at a local variable and must be removed before the test returns.
    platform_audio_set_capture(nullptr, nullptr);
    platform_clock_set_manual(false);
}

// --- the music stream ------------------------------------------------------------

// Runs in a scratch directory holding data/<files>.
class MusicTest : public ::testing::Test {
protected:
    std::filesystem::path old_dir;
    std::filesystem::path dir;

    void SetUp() override
    {
        old_dir = std::filesystem::current_path();
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("skumring_music_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "data");
        // music_open is given bare names and finds them under data/ in the working directory, so
        // the tests must run from inside the scratch directory.
        std::filesystem::current_path(dir);
        // Silent for 12.5 seconds and loud for the last half second, so the loudness of decoded
        // sound tells which part of the file it came from.
        write("tone.ogg", encode_ogg(13.0, 12.5));
        write("noise.ogg", std::vector<unsigned char>(5000, 'x'));
        platform_clock_set_manual(true);
    }
    // The music is stopped before its files are deleted, and the old working directory is entered
    // again before the scratch directory goes.
    void TearDown() override
    {
        music_stop();
        platform_clock_set_manual(false);
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
    // A failed assertion here ends only this helper. The test is marked as failed but runs on.
    void write(const char* name, const std::vector<unsigned char>& bytes)
    {
        std::FILE* f = std::fopen((dir / "data" / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static int loudest(const std::vector<std::int16_t>& samples)
    {
        int peak = 0;
        // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
        for (std::int16_t s : samples)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    }
};

TEST_F(MusicTest, StartZeroDecodesFromTheBeginning)
{
    ASSERT_EQ(music_open("tone.ogg", 0.0f), 1);
    EXPECT_EQ(sound_status().stream_open, 1);
    EXPECT_EQ(sound_status().start_offset, 0.0f);
    std::vector<std::int16_t> pcm(8192);
    // A call may stop short, but by less than 4096 bytes. Here 16384 bytes are 4096 frames, about
    // 93 ms from the silent start of the file.
    EXPECT_GT(music_decode(pcm.data(), 16384), 16384 - 4096);
    // The limit is above zero because a lossy codec need not return exact silence.
    EXPECT_LT(loudest(pcm), 200) << "the file starts with silence";
}

TEST_F(MusicTest, StartTwelveAndAHalfSeeksAndOffsetsTheClock)
{
    ASSERT_EQ(music_open("tone.ogg", 12.5f), 1);
    EXPECT_EQ(sound_status().start_offset, 12.5f);
    ASSERT_EQ(sound_init(nullptr), 1);
    music_start();
    EXPECT_EQ(music_time(), 12.5f) << "play cursor 0 right after the initial fill";
    platform_clock_advance(0.2);
    EXPECT_NEAR(music_time(), 12.7f, 1e-4);
    music_stop();
    // Playing has already taken sound from the stream, so it is opened again to look at the first
    // samples after the seek.
    ASSERT_EQ(music_open("tone.ogg", 12.5f), 1);
    std::vector<std::int16_t> pcm(8192);
    EXPECT_GE(music_decode(pcm.data(), 16384), 4096);
    EXPECT_GT(loudest(pcm), 10000) << "the tone after 12.5 s is heard at once";
}

// A seek (also before the start, as --from does it) and a pause move the clock
// to where the music was moved: it reads that time at once, never 0, and runs
// on from it once the music plays. Only before the first start and after the
// end does it read 0.
TEST_F(MusicTest, TheClockReadsWhereTheMusicWasMovedNeverZero)
{
    // Frames times 1/44100 in float. The exact comparisons below hold only if the clock does the
    // same rounding, so the factor must match the one it uses.
    auto time_of = [](std::int64_t frames) { return static_cast<float>(frames) * 2.2675737e-05f; };
    ASSERT_EQ(music_open("tone.ogg", 0.0f), 1);
    ASSERT_EQ(sound_init(nullptr), 1);
    EXPECT_EQ(music_time(), 0.0f) << "before the first start";
    // Frame 441000 is at 10 seconds. The seek to 88200 further down is at 2 seconds, behind the
    // current time, so the clock must be able to move back as well.
    music_seek(441000);
    EXPECT_EQ(music_time(), time_of(441000)) << "a seek before the start";
    music_start();
    EXPECT_GE(music_time(), time_of(441000)) << "started at the seek";
    platform_clock_advance(0.5);
    EXPECT_NEAR(music_time(), 10.5f, 1e-3);
    music_pause();
    const float paused = music_time();
    EXPECT_NEAR(paused, 10.5f, 1e-3) << "a pause";
    platform_clock_advance(1.0);
    EXPECT_EQ(music_time(), paused) << "paused, the clock stands";
    music_start();
    EXPECT_GE(music_time(), paused) << "a resume";
    platform_clock_advance(0.25);
    EXPECT_NEAR(music_time(), paused + 0.25f, 1e-3);
    music_seek(88200);
    EXPECT_GE(music_time(), time_of(88200)) << "a seek while playing";
    EXPECT_LT(music_time(), time_of(88200) + 0.1f);
    platform_clock_advance(0.25);
    EXPECT_NEAR(music_time(), 2.25f, 1e-3);
    music_stop();
    EXPECT_EQ(music_time(), 0.0f) << "after the end";
}

TEST_F(MusicTest, EndOfStreamGivesSilenceInFull)
{
    // Only 0.1 seconds of the file is left, about 17640 bytes, while one call asks for 176400. The
    // end is reached in the first call, and the later ones must still deliver their full length as
    // silence.
    ASSERT_EQ(music_open("tone.ogg", 12.9f), 1);
    std::vector<std::int16_t> pcm(88200);
    int got = 0;
    for (int i = 0; i < 4; ++i)
        got = music_decode(pcm.data(), 176400);
    EXPECT_EQ(got, 176400);
    EXPECT_EQ(loudest(pcm), 0);
}

// The pages of an Ogg stream, each as its header and body bytes.
std::vector<std::vector<unsigned char>> ogg_pages(const std::vector<unsigned char>& stream)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(stream.size()));
    std::memcpy(buffer, stream.data(), stream.size());
    ogg_sync_wrote(&sync, static_cast<long>(stream.size()));
    std::vector<std::vector<unsigned char>> pages;
    ogg_page page;
    // The page points into the buffer owned by `sync`, so its bytes are copied before the next
    // call or the clear makes them invalid.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        std::vector<unsigned char> bytes(page.header, page.header + page.header_len);
        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
        pages.push_back(bytes);
    }
    ogg_sync_clear(&sync);
    return pages;
}

// Gives a page its sequence number and seals it with its checksum.
void ogg_renumber(std::vector<unsigned char>& bytes, std::uint32_t sequence)
{
    // The sequence number sits in bytes 18 to 21, lowest byte first: 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes[18 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(sequence >> (8 * i));
    ogg_page page;
    page.header = bytes.data();
    // Byte 26 holds the number of segments, and the segment table of that length follows the 27
    // fixed header bytes.
    page.header_len = 27 + bytes[26];
    page.body = bytes.data() + page.header_len;
    page.body_len = static_cast<long>(bytes.size()) - page.header_len;
    // Has to come last, since the checksum covers the sequence number. libogg drops a page whose
    // checksum does not match.
    ogg_page_checksum_set(&page);
}

// A tone whose stream, after its first page of sound, has `holes` gaps in its page numbering
// with nothing but a piece of an unfinished packet between them: the decoder reports each gap
// once as an error, then decodes the pages after them.
std::vector<unsigned char> ogg_with_holes(int holes)
{
    auto pages = ogg_pages(encode_ogg(6.0, 0.0));
    EXPECT_GT(pages.size(), 4u);
    std::vector<unsigned char> out;
    std::uint32_t sequence = 0;
    // Takes the page by value, so the renumbering changes a copy and `piece` can be added many
    // times.
    auto add = [&](std::vector<unsigned char> page) {
        ogg_renumber(page, sequence++);
        out.insert(out.end(), page.begin(), page.end());
    };
    for (std::size_t i = 0; i < 3; ++i)  // identification and setup headers, the first sound
        add(pages[i]);
    // Starts from the fixed header of a real sound page, which keeps the stream's serial number.
    // The fields that differ are overwritten below.
    std::vector<unsigned char> piece(pages[2].begin(), pages[2].begin() + 27);
    piece[5] = 0x01;                                         // continues a packet
    std::fill(piece.begin() + 6, piece.begin() + 14, 0xFF);  // no packet ends here
    piece[26] = 1;
    // A segment length of 255 says that the packet goes on in the next segment. As it is the only
    // segment, the packet stays unfinished.
    piece.push_back(255);
    piece.insert(piece.end(), 255, 0x5A);
    // Adds one piece fewer than there are holes, because the skipped number after the loop makes
    // the last gap. With two holes, 3 is skipped, the piece gets 4, 5 is skipped and the real
    // pages go on from 6.
    for (int h = 0; h + 1 < holes; ++h) {
        ++sequence;
        add(piece);
    }
    ++sequence;
    for (std::size_t i = 3; i < pages.size(); ++i)
        add(pages[i]);
    return out;
}

// Every byte that ov_read gives for a stream, the errors skipped.
std::vector<unsigned char> ogg_decode_all(const std::vector<unsigned char>& stream)
{
    // The stream is opened for reading only, so the const bytes are not changed. ov_clear closes
    // the file through the default callbacks.
    std::FILE* f = fmemopen(const_cast<unsigned char*>(stream.data()), stream.size(), "rb");
    OggVorbis_File vf;
    EXPECT_EQ(ov_open_callbacks(f, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT), 0);
    std::vector<unsigned char> pcm;
    char chunk[4096];
    int section = 0;
    for (;;) {
        // Little-endian, 16-bit, signed samples, the layout that music_decode's output is compared
        // with byte by byte. A negative result is an error in the stream and the loop simply reads
        // on; 0 is the end.
        long got = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section);
        if (got == 0)
            break;
        if (got > 0)
            pcm.insert(pcm.end(), chunk, chunk + got);
    }
    ov_clear(&vf);
    return pcm;
}

TEST_F(MusicTest, ErrorsInTheStreamLoseNoGoodBytes)
{
    // The limit lies between 64 and 65 errors in a row: up to 64 are passed over within one call,
    // and one more makes it give up and fill with silence.
    struct Case {
        int holes;
        bool recovers;  // the call goes on decoding after the errors
    } cases[] = {{1, true}, {63, true}, {64, true}, {65, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holes);
        std::vector<unsigned char> stream = ogg_with_holes(c.holes);
        write("holes.ogg", stream);
        std::vector<unsigned char> expected = ogg_decode_all(stream);
        ASSERT_EQ(music_open("holes.ogg", 0.0f), 1);
        // Four seconds of sound out of a stream of six, so the end of the stream plays no part in
        // the result.
        std::vector<unsigned char> pcm(4 * 176400, 0x55);
        testing::internal::CaptureStdout();
        int got = music_decode(pcm.data(), static_cast<int>(pcm.size()));
        std::string said = testing::internal::GetCapturedStdout();
        // One line is printed for an error, and 65 holes still print only 64.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), std::min(c.holes, 64));
        ASSERT_GT(got, static_cast<int>(pcm.size()) - 4096);
        // The comparison below indexes both buffers with the same position, so the reference must
        // not be shorter.
        ASSERT_GE(expected.size(), pcm.size());
        // The bytes before the first error are the stream's in every case.
        std::size_t before = 0;
        while (before < static_cast<std::size_t>(got) && pcm[before] == expected[before])
            ++before;
        // Shows that real sound came before the first error, so the comparison is not passed by an
        // empty match.
        EXPECT_GT(before, 4096u);
        if (c.recovers) {
            EXPECT_EQ(before, static_cast<std::size_t>(got)) << "the bytes after the errors are the stream's";
        } else {
            // A stream that keeps failing: the rest of the call is silence.
            EXPECT_TRUE(std::all_of(pcm.begin() + static_cast<std::ptrdiff_t>(before), pcm.begin() + got,
                                    [](unsigned char b) { return b == 0; }));
        }
        // Closes the stream before the next case writes a new holes.ogg over it.
        music_stop();
    }
}

TEST_F(MusicTest, MissingOrForeignFilesDoNotOpen)
{
    EXPECT_EQ(music_open("missing.ogg", 0.0f), 0);
    EXPECT_EQ(music_open("noise.ogg", 0.0f), 0);
    EXPECT_EQ(sound_status().stream_open, 0);
    // Filled with ones, so that the zero checked below must have been written by music_decode.
    std::vector<unsigned char> out(10000, 1);
    EXPECT_EQ(music_decode(out.data(), 10000), 10000);
    EXPECT_EQ(out[0], 0);
}

// A pause stops the sound where the clock stands, and a resume goes on from that very sample:
// what the output plays over pauses and resumes is the stream itself, nothing twice and nothing
// left out. Neither a pause nor a seek waits out the feeder's nap: the manual clock does not move
// while they run.
TEST_F(MusicTest, APauseStopsAtOnceAndTheMusicGoesOnAtTheSampleItStoppedAt)
{
    const std::vector<unsigned char> song = encode_ogg(4.0, 0.0);
    write("song.ogg", song);
    const std::vector<unsigned char> stream = ogg_decode_all(song);
    ASSERT_EQ(music_open("song.ogg", 0.0f), 1);
    ASSERT_EQ(sound_init(nullptr), 1);
    std::vector<unsigned char> played;
    platform_audio_set_capture(
        [](const void* bytes, std::size_t count, void* user) {
            auto* out = static_cast<std::vector<unsigned char>*>(user);
            out->insert(out->end(), static_cast<const unsigned char*>(bytes),
                        static_cast<const unsigned char*>(bytes) + count);
        },
        &played);
    music_start();
    // The stretch of 0.0 pauses right after a resume, before any sound has been played.
    for (double stretch : {0.2337, 0.05, 0.3101, 0.0, 0.0713}) {  // played before each pause
        // Advances in steps of at most 50 ms: 0.2337 becomes four full steps and one of 0.0337.
        // The small bound keeps a rounding remainder from adding another step.
        for (double left = stretch; left > 1e-9; left -= 0.05)
            platform_clock_advance(std::min(left, 0.05));
        const std::int64_t before = platform_clock_nanoseconds();
        music_pause();
        EXPECT_EQ(platform_clock_nanoseconds(), before) << "the feeder was woken, not waited out";
        const std::int64_t at = music_position();
        // Four bytes make a frame, so the captured length and the music position are compared in
        // the same unit.
        EXPECT_EQ(static_cast<std::int64_t>(played.size() / 4), at) << "the sound stopped where the clock stands";
        platform_clock_advance(0.3);
        EXPECT_EQ(music_position(), at) << "paused, the clock stands";
        music_start();
        EXPECT_EQ(music_position(), at) << "a resume starts where the pause stopped";
    }
    platform_clock_advance(0.05);
    const std::int64_t before = platform_clock_nanoseconds();
    EXPECT_GT(music_position(), 0);  // hands over what was played
    music_seek(88200);
    EXPECT_EQ(platform_clock_nanoseconds(), before) << "a seek does not wait out the feeder either";
    music_stop();
    platform_audio_set_capture(nullptr, nullptr);
    // The stretches add up to about 0.715 seconds, so more than half a second must have been
    // captured for the comparison to mean anything.
    ASSERT_GT(played.size(), 4u * 44100 / 2);
    // std::mismatch takes no end for the second range, so the stream must be at least as long as
    // what was played.
    ASSERT_LE(played.size(), stream.size());
    const auto differ = std::mismatch(played.begin(), played.end(), stream.begin());
    EXPECT_EQ(differ.first, played.end())
        << "the sound played differs from the stream at frame " << (differ.first - played.begin()) / 4;
}

// The frames of 16-bit stereo sound that are not silent: what is left of a recording once the
// silence a sound server plays around and between a stream's pieces is taken out.
std::vector<std::uint32_t> sounding_frames(const std::vector<unsigned char>& bytes)
{
    std::vector<std::uint32_t> frames;
    // A last piece shorter than 4 bytes is left out. Both channels are packed into one number, so
    // a frame stays if either of them is not zero. The reference goes through the same filter, so
    // silent frames within the music drop out on both sides.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, bytes.data() + at, 4);
        if (frame != 0)
            frames.push_back(frame);
    }
    return frames;
}

// On a sound server of the test's own, in real time: paused, the show's stream is corked at the
// server (not fed silence), and playing again it is uncorked; what the server plays over the
// pauses (recorded from its sink) is the stream itself, nothing twice and nothing left out.
TEST_F(MusicTest, OnTheSoundServerAPauseCorksTheStreamAndTheMusicGoesOnWhereItStopped)
{
    SoundServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for the test: " << server.error;
    // The fixture set the manual clock, but a sound server plays at its own real pace.
    platform_clock_set_manual(false);
    const std::vector<unsigned char> song = encode_ogg(4.0, 0.0);
    write("song.ogg", song);
    const std::vector<std::uint32_t> stream = sounding_frames(ogg_decode_all(song));
    ASSERT_EQ(music_open("song.ogg", 0.0f), 1);
    // The choice is needed only while sound_init sets up the output. It goes back to automatic at
    // once, so later tests are not tied to the server.
    platform_audio_choose(PlatformAudioOutput::server);
    ASSERT_EQ(sound_init(nullptr), 1);
    platform_audio_choose(PlatformAudioOutput::automatic);
    ASSERT_FALSE(platform_audio_virtual()) << platform_audio_description();
    // Started before the music, so that the first sounding frame is in the recording.
    SinkRecording recording;
    ASSERT_TRUE(recording.start((dir / "heard.raw").string()));

    // Builds a condition for wait_for_sink_inputs. A stream that is not listed counts as not
    // matching for either value, so the wait goes on until it appears.
    auto corked = [](bool expected) {
        return [expected](const std::vector<SinkInput>& inputs) {
            const SinkInput* ours = sink_input_of(inputs, "skumring");
            return ours && ours->corked == expected;
        };
    };
    const auto timeout = std::chrono::seconds(5);
    // Waits until the music has played `frames` more frames (on the server's pace).
    auto play_on = [&](std::int64_t frames) {
        const std::int64_t until = music_position() + frames;
        // The deadline keeps a stalled server from hanging the test. The result then tells whether
        // the position was reached.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (music_position() < until && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return music_position() >= until;
    };
    music_start();
    // Frame counts for 0.15, 0.1 and 0.2 seconds.
    for (std::int64_t stretch : {6615, 4410, 8820}) {
        ASSERT_TRUE(wait_for_sink_inputs(corked(false), timeout)) << "playing\n" << pactl({"list", "sink-inputs"});
        ASSERT_TRUE(play_on(stretch));
        music_pause();
        const std::int64_t at = music_position();
        EXPECT_TRUE(wait_for_sink_inputs(corked(true), timeout)) << "paused\n" << pactl({"list", "sink-inputs"});
        EXPECT_EQ(music_position(), at) << "paused, the clock stands";
        music_start();
    }
    ASSERT_TRUE(play_on(4410));
    music_pause();
    // Waiting for the cork before the recording ends lets the server finish with the last stretch.
    EXPECT_TRUE(wait_for_sink_inputs(corked(true), timeout));
    const std::vector<std::uint32_t> heard = sounding_frames(recording.stop());
    music_stop();
    // The four stretches come to at least 24255 frames. The lower limit leaves room for silent
    // frames that were filtered out.
    ASSERT_GT(heard.size(), 20000u) << "the server played the music";
    // As above, the reference must be at least as long as the first range that std::mismatch
    // walks.
    ASSERT_LE(heard.size(), stream.size());
    const auto differ = std::mismatch(heard.begin(), heard.end(), stream.begin());
    EXPECT_EQ(differ.first, heard.end()) << "what the server played differs from the stream at its sounding frame "
                                         << differ.first - heard.begin() << " of " << heard.size();
}

}  // namespace
