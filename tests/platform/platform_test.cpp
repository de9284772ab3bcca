/*
 * Exercises the platform layer that stands in for Win32 calls: windows and messages, module
 * lookup, the clock, events and threads, and sound output. Headless mode is switched on before the
 * first test, so windows have no display and DirectSoundCreate gives virtual output unless a test
 * chooses another. The sound tests share a pattern: make a sound object, make a ring on it, fill
 * the ring through Lock, play it, then compare the cursor with what came out. The clock mode and
 * speed, output choice, volume, mute, capture callback and message queue outlive a test, so a test
 * that changes one puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/win32.h"
#include "support/sound_server.h"

namespace {

struct Headless : ::testing::Environment {
    void SetUp() override { platform_set_headless(true); }
};
// The pointer exists so that its initialiser runs during static initialisation, before main starts
// the tests. GoogleTest takes ownership of the environment and calls SetUp once ahead of the first
// test; nothing here may delete it.
const auto* const headless_env = ::testing::AddGlobalTestEnvironment(new Headless);

// Messages in the order recording_proc saw them. It is shared by the windows of this program's
// test classes, so a test clears it just before the part it wants to check.
std::vector<UINT> received;

LRESULT recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    received.push_back(message);
    // WM_CLOSE stops here and is not passed on, because the Win32 default for it destroys the
    // window, and the window test still needs its window afterwards. The 7 is an arbitrary exit
    // code that has to come back as the wParam of WM_QUIT.
    if (message == WM_CLOSE) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// Fills in only the procedure and the name; the other fields stay zero. The structure keeps the
// caller's pointer, so the name must live as long as the structure is used. The callers pass
// string literals.
WNDCLASSA test_class(const char* name)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = name;
    return wc;
}

TEST(PlatformWindow, HeadlessWindowsHaveNoSdlWindowAndReceiveTheirMessages)
{
    ASSERT_TRUE(platform_headless());
    WNDCLASSA wc = test_class("test-class");
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0) << "a class name is registered once";
    EXPECT_EQ(CreateWindowExA(0, "no-such-class", "x", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The class was registered in lower case and is asked for in upper case: class names match
    // whatever their case.
    HWND window = CreateWindowExA(0, "TEST-CLASS", "title", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(platform_sdl_window(window), nullptr);
    EXPECT_FALSE(UnregisterClassA("test-class", nullptr)) << "the class still has a window";

    // Drops whatever creating the window sent to the procedure, so that the comparison below
    // covers the dispatched message alone.
    received.clear();
    MSG close{};
    close.hwnd = window;
    close.message = WM_CLOSE;
    // Dispatching calls the window procedure directly, without the queue. The procedure posts the
    // quit message, which is why the first peek finds WM_QUIT with 7 and, since PM_REMOVE took it,
    // the second finds nothing.
    DispatchMessageA(&close);
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // WM_QUIT was read from the queue but not dispatched, so the procedure saw only WM_CLOSE.
    EXPECT_EQ(received, std::vector<UINT>{WM_CLOSE});

    // The counter runs on over the whole process, so the test compares it with its value just
    // before the call instead of with a fixed number.
    unsigned before = platform_default_window_proc_calls();
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(platform_default_window_proc_calls(), before + 1) << "WM_DESTROY goes to the default procedure";
    // The handle is stale from here on. Destroying it again must fail, and looking up its SDL
    // window must give null.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(platform_sdl_window(window), nullptr);
    // With its last window gone the class can be removed, once; the second attempt finds no such
    // class.
    EXPECT_TRUE(UnregisterClassA("test-class", nullptr));
    EXPECT_FALSE(UnregisterClassA("test-class", nullptr));
}

TEST(PlatformWindow, WaitingForMessagesEndsWithOneOrWithTheTime)
{
    WNDCLASSA wc = test_class("wait-class");
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window =
        CreateWindowExA(0, "wait-class", "title", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT client{};
    EXPECT_FALSE(GetClientRect(window, &client)) << "a window without a display has no client area";
    EXPECT_FALSE(GetClientRect(nullptr, &client));

    // No objects are passed, so only a message or the limit can end the wait. The queue must be
    // empty here, which holds because the test before took its quit message out.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    // The message is posted before the wait begins, so even an INFINITE wait returns at once.
    // Win32 reports a message as WAIT_OBJECT_0 plus the number of objects, and that number is 0
    // here.
    PostQuitMessage(0);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    MSG msg{};
    // The wait only reports the message and leaves it queued. It has to be taken out here or a
    // later test would find a quit message it did not post.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    HANDLE object = nullptr;
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &object, FALSE, 0, QS_ALLINPUT), WAIT_FAILED) << "no objects to wait on";
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA("wait-class", nullptr));
}

// Two rules of the fallback text are checked. A null caption becomes "Error", and the one-byte
// character E6 comes out as UTF-8: its bits 11 100110 are spread over the two bytes C3 and A6.
TEST(PlatformWindow, MessageBoxWithoutDisplayWritesToStandardErrorAndReturnsOk)
{
    testing::internal::CaptureStderr();
    // The literal is broken after E6 because a hex escape takes in as many hex digits as follow,
    // and the c of the next part would count as one. The expected text below is split for the same
    // reason.
    int result = MessageBoxA(nullptr,
                             "f\xE6"
                             "ck!",
                             nullptr, MB_OK);
    int greeting = MessageBoxA(nullptr, "checking d3dcaps is for lamers", "jub in da house", MB_OK);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(greeting, IDOK);
    EXPECT_EQ(text, "Error: f\xC3\xA6"
                    "ck!\njub in da house: checking d3dcaps is for lamers\n");
}

TEST(PlatformWindow, CursorCountAndEscapeWithoutKeyboard)
{
    // ShowCursor returns the display count after the change. The count at the start is not
    // assumed: one step up and one step down must differ by 1, and together they leave the count
    // as it was.
    int shown = ShowCursor(TRUE);
    EXPECT_EQ(ShowCursor(FALSE), shown - 1);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
}

// Has the same parameters as DirectSoundCreate. The module test only registers and compares its
// address; it is not called.
HRESULT fake_create(const GUID*, IDirectSound**, void*) { return E_FAIL; }

TEST(PlatformModules, BuiltInModulesResolveAndCanBeDisabled)
{
    // Only modules the platform layer provides itself can be loaded; another well-known Windows
    // name gives null.
    EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);
    HMODULE sound = LoadLibraryA("DSOUND.DLL");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(GetProcAddress(sound, "DirectSoundCreate"), reinterpret_cast<FARPROC>(&DirectSoundCreate));
    // Entries belong to one module: a Direct3D name is not found through the sound module's
    // handle.
    EXPECT_EQ(GetProcAddress(sound, "Direct3DCreate9"), nullptr);

    HMODULE graphics = LoadLibraryA("d3d9.dll");
    ASSERT_NE(graphics, nullptr);
    // The module can be loaded before it has entries. This check needs Direct3DCreate9 to be
    // unregistered in the whole process when the test runs.
    EXPECT_EQ(GetProcAddress(graphics, "Direct3DCreate9"), nullptr) << "nothing registered yet";

    // Registering a name that exists replaces its entry, and a handle loaded earlier sees the new
    // address. The real function is put back at once because the registration would otherwise last
    // beyond this test.
    platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&fake_create));
    EXPECT_EQ(GetProcAddress(sound, "DirectSoundCreate"), reinterpret_cast<FARPROC>(&fake_create));
    platform_register_entry("dsound.dll", "DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate));

    // Disabling works by module name and touches no other module. Once enabled again, the module
    // comes back with the same handle as before.
    platform_disable_module("d3d9.dll", true);
    EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);
    EXPECT_NE(LoadLibraryA("dsound.dll"), nullptr);
    platform_disable_module("d3d9.dll", false);
    EXPECT_EQ(LoadLibraryA("d3d9.dll"), graphics);
}

TEST(PlatformClock, ManualClockMovesOnlyWhenDriven)
{
    platform_clock_set_manual(true);
    std::int64_t start = platform_clock_nanoseconds();
    // A real sleep of the standard library, not the platform's Sleep: real time passes while the
    // manual clock must stand still.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(platform_clock_nanoseconds(), start);
    // The step is given in seconds and read back in nanoseconds: 0.25 s is 250000000.
    platform_clock_advance(0.25);
    EXPECT_EQ(platform_clock_nanoseconds(), start + 250000000);
    Sleep(100);  // the driver's own sleep moves the clock
    EXPECT_EQ(platform_clock_nanoseconds(), start + 350000000);

    // A thread made with CreateThread: CreateThread returns once it sleeps,
    // and each advance returns once it has done the work that fell due.
    static std::atomic<int> wakes;
    // These counters are static because the thread's entry is a lambda without captures, the only
    // kind that converts to a plain function pointer. They keep their values if the test is
    // repeated in one process, hence the assignments that follow.
    static std::atomic<bool> stop;
    wakes = 0;
    stop = false;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            ++wakes;
            while (!stop) {
                Sleep(100);
                ++wakes;
            }
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wakes, 1);
    // Taking the thread's first sleep as starting at 0 ms, it is due at 100: at 50 nothing
    // happens, at 100 the second wake comes and the next sleep is due at 200. The jump of 350
    // lands on 450 and gives one wake, not three, and the new sleep is due at 550. At 549 the
    // count still stands at 3.
    platform_clock_advance(0.05);
    EXPECT_EQ(wakes, 1);
    platform_clock_advance(0.05);
    EXPECT_EQ(wakes, 2);
    platform_clock_advance(0.35);
    EXPECT_EQ(wakes, 3) << "a sleep counts from the time it starts: one wake per jump";
    platform_clock_advance(0.099);
    EXPECT_EQ(wakes, 3);
    // The flag must be set before the last millisecond passes. The thread then wakes at 550,
    // counts to 4, sees the flag and returns; otherwise it would start another sleep on a clock
    // that is about to change its mode.
    stop = true;
    platform_clock_advance(0.001);
    EXPECT_EQ(wakes, 4);
    CloseHandle(thread);
    platform_clock_set_manual(false);
}

// Events and thread handles are waited for on the clock: a set event ends a wait at once,
// whatever its limit and without the clock moving, and a wait without it ends at its limit of
// clock time; an auto-reset event is taken by the wait that sees it, a manual-reset one stays
// set; a thread's handle is signalled once the thread has ended.
TEST(PlatformClock, EventsEndWaitsAtOnceAndThreadHandlesSignalTheirEnd)
{
    platform_clock_set_manual(true);
    // Lives on the test's stack and is used by the thread through a pointer, so the test must not
    // leave before the thread has ended; the INFINITE wait on the thread sees to that. The
    // counters are atomic because both sides use them.
    struct Waiter {
        HANDLE wake;
        std::atomic<int> woken{0}, timeouts{0};
    } waiter{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_NE(waiter.wake, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* w = static_cast<Waiter*>(parameter);
            // Waits again after every timeout and ends on the second wake-up by the event, so the
            // test decides when the thread finishes by setting the event twice.
            for (;;) {
                if (WaitForSingleObject(w->wake, 100) == WAIT_TIMEOUT)
                    ++w->timeouts;
                else if (++w->woken == 2)
                    return 0;
            }
        },
        &waiter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    platform_clock_advance(0.1);
    EXPECT_EQ(waiter.timeouts, 1);
    // The second wait began at 100 ms and would time out at 200 ms. The clock stops at 150 ms, in
    // the middle of that wait, so the event set below must be what ends it.
    platform_clock_advance(0.05);
    EXPECT_EQ(waiter.timeouts, 1);
    const std::int64_t before = platform_clock_nanoseconds();
    ASSERT_TRUE(SetEvent(waiter.wake));
    platform_clock_settle();  // the woken thread counts as busy until it has run
    EXPECT_EQ(waiter.woken, 1);
    EXPECT_EQ(waiter.timeouts, 1);
    // A limit of 0 only asks for the state. The thread's wait has already used up the signal, so
    // there is nothing left to take.
    EXPECT_EQ(WaitForSingleObject(waiter.wake, 0), WAIT_TIMEOUT) << "the wait took the auto-reset event";
    ASSERT_TRUE(SetEvent(waiter.wake));
    // The second signal makes the thread return, which signals its handle. The driver waits
    // without a limit, yet the clock must not move, as the comparison with the earlier time shows.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0) << "the thread ended";
    EXPECT_EQ(waiter.woken, 2);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_EQ(platform_clock_nanoseconds(), before) << "nobody waited out a limit";

    // The second argument asks for manual reset and the third for an event that starts out set, so
    // both waits succeed without a SetEvent.
    HANDLE gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(gate, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(gate, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    ASSERT_TRUE(ResetEvent(gate));
    // Nobody sets the event any more, so the wait runs to its limit: 30 ms, which is the 30000000
    // ns expected below.
    EXPECT_EQ(WaitForSingleObject(gate, 30), WAIT_TIMEOUT);
    EXPECT_EQ(platform_clock_nanoseconds(), before + 30000000) << "the driver's wait moves the clock as Sleep does";

    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "shared"), nullptr) << "named events are not offered";
    EXPECT_FALSE(SetEvent(thread)) << "a thread is no event";
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CloseHandle(gate);
    CloseHandle(thread);
    CloseHandle(waiter.wake);
    platform_clock_set_manual(false);
}

TEST(PlatformClock, RealTimeClockScalesWithSpeed)
{
    platform_clock_set_speed(50.0);
    std::int64_t start = platform_clock_nanoseconds();
    Sleep(500);  // 10 ms of real time
    // Only a lower bound is checked, since a real sleep may last longer than asked but must not
    // end early: at 50 times speed, 10 ms of real time is 500 ms on the clock.
    EXPECT_GE(platform_clock_nanoseconds() - start, 500000000);
    platform_clock_set_speed(1.0);
}

// Collects the bytes handed to the capture callback, in order of arrival.
struct Captured {
    std::vector<unsigned char> bytes;
};

// The callback for platform_audio_set_capture; the user pointer must be a Captured that outlives
// the registration. It appends a copy of the bytes, so the source need not stay valid after the
// call.
void capture(const void* bytes, std::size_t count, void* user)
{
    auto* c = static_cast<Captured*>(user);
    c->bytes.insert(c->bytes.end(), static_cast<const unsigned char*>(bytes),
                    static_cast<const unsigned char*>(bytes) + count);
}

// Makes a looping ring of 16-bit stereo at 44100 frames a second. A frame is 4 bytes and a second
// 44100 * 4 = 176400 bytes, so a size of 176400 holds one second. The caller owns the result and
// releases it before the sound object. On failure the test is marked failed and the pointer may be
// null, as ASSERT cannot be used in a function that returns a value.
IDirectSoundBuffer* make_ring(IDirectSound* sound, DWORD size)
{
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_SHOW_SIZE;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* ring = nullptr;
    EXPECT_EQ(sound->CreateSoundBuffer(&desc, &ring, nullptr), DS_OK);
    return ring;
}

TEST(PlatformSound, PrimaryBufferTakesOnlyTheShowsFormat)
{
    IDirectSound* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    EXPECT_TRUE(platform_audio_virtual());
    EXPECT_EQ(sound->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_SHOW_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STICKYFOCUS;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(sound->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    EXPECT_EQ(primary->SetFormat(&format), DS_OK);
    // Only the sample rate differs from the format accepted just above, so the refusal is due to
    // the rate alone.
    format.nSamplesPerSec = 48000;
    EXPECT_EQ(primary->SetFormat(&format), DSERR_BADFORMAT);
    // A description of the wrong size is refused, and the output pointer must be left as it was.
    desc.dwSize = 20;
    IDirectSoundBuffer* refused = nullptr;
    EXPECT_EQ(sound->CreateSoundBuffer(&desc, &refused, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(refused, nullptr);
    primary->Release();
    sound->Release();
}

TEST(PlatformSound, LockSplitsAtTheEndOfTheRing)
{
    IDirectSound* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    IDirectSoundBuffer* ring = make_ring(sound, 176400);
    ASSERT_NE(ring, nullptr);
    // One lock and the two lengths it must return. From offset 176000, 1000 bytes do not fit:
    // 176400 - 176000 = 400 come first and the other 600 from the start of the ring. With
    // DSBLOCK_ENTIREBUFFER the byte count is ignored: offset 1000 with 5 bytes gives 175400 and
    // 1000.
    struct Case {
        DWORD offset, bytes, flags;
        DWORD n1, n2;
    } cases[] = {
        {0, 176400, DSBLOCK_ENTIREBUFFER, 176400, 0},
        {1000, 5, DSBLOCK_ENTIREBUFFER, 175400, 1000},
        {1000, 4000, 0, 4000, 0},
        {176000, 1000, 0, 400, 600},
        {500, 176400, 0, 175900, 500},
    };
    for (const Case& c : cases) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(ring->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), DS_OK) << c.offset;
        EXPECT_EQ(n1, c.n1) << c.offset;
        EXPECT_EQ(n2, c.n2) << c.offset;
        // The second pointer is null exactly when the range does not pass the end of the ring.
        EXPECT_EQ(p2 != nullptr, c.n2 != 0) << c.offset;
        ring->Unlock(p1, n1, p2, n2);
    }
    void* p1 = nullptr;
    DWORD n1 = 0;
    // The limits: an offset equal to the size is already outside, and a length one frame larger
    // than the ring is refused. A length of exactly the ring is allowed, as the cases above show.
    EXPECT_NE(ring->Lock(176400, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    EXPECT_NE(ring->Lock(0, 176404, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    ring->Release();
    sound->Release();
}

TEST(PlatformSound, VirtualOutputPlaysByTheClockAndCapturesEveryByte)
{
    platform_clock_set_manual(true);
    IDirectSound* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    EXPECT_TRUE(platform_audio_virtual());
    IDirectSoundBuffer* ring = make_ring(sound, 4000);
    void* p1 = nullptr;
    DWORD n1 = 0;
    ASSERT_EQ(ring->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    // The multiplication wraps at 256, so the pattern repeats every 256 bytes. The 4000 bytes of
    // the ring are no multiple of that, which makes the pattern jump at the ring's end, and a wrap
    // at the wrong place shows up in the captured bytes.
    for (DWORD i = 0; i < n1; ++i)
        static_cast<unsigned char*>(p1)[i] = static_cast<unsigned char>(i * 7);
    ring->Unlock(p1, n1, nullptr, 0);

    Captured captured;
    platform_audio_set_capture(capture, &captured);
    ASSERT_EQ(ring->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Starts at 1 so that the check for 0 proves the call wrote the value.
    DWORD play = 1, write = 0;
    ring->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 0u);
    // At 4 bytes a frame, 441 frames put the cursor at 1764.
    platform_clock_advance(0.01);  // 441 frames
    ring->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 1764u);
    platform_clock_advance(0.02);  // 1323 frames in all: 5292 bytes, once round the ring
    ring->GetCurrentPosition(&play, nullptr);
    // The cursor wraps at the ring's size while the capture keeps growing: 5292 bytes are out and
    // the cursor stands at 1292.
    EXPECT_EQ(play, 5292u % 4000u);
    ASSERT_EQ(captured.bytes.size(), 5292u);
    for (std::size_t i = 0; i < captured.bytes.size(); ++i)
        ASSERT_EQ(captured.bytes[i], static_cast<unsigned char>((i % 4000) * 7)) << i;
    // The callback holds a pointer to the local Captured, so it is removed before that goes out of
    // scope.
    platform_audio_set_capture(nullptr, nullptr);
    ring->Release();
    sound->Release();
    platform_clock_set_manual(false);
}

// SDL audio on SDL's "disk" driver, which writes what it plays to `file`, taking a period every
// `delay_ms` milliseconds.
IDirectSound* open_sdl_disk_output(const std::string& file, const char* delay_ms)
{
    platform_audio_choose(PlatformAudioOutput::sdl);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", delay_ms, 1);
    IDirectSound* sound = nullptr;
    if (DirectSoundCreate(nullptr, &sound, nullptr) != DS_OK)
        sound = nullptr;
    platform_audio_choose(PlatformAudioOutput::automatic);
    for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"})
        unsetenv(name);
    return sound;
}

// The SDL output, on SDL's "disk" driver, which writes what it plays to a file and here takes
// its periods late (40 ms for periods of 1024 frames, 23 ms of sound). The test writes behind the play cursor
// as the feeder does: each frame of the ring holds its running number, and once the cursor has
// passed a frame it gets the number it will have one ring later. The file must then count up
// without a gap: a cursor that ran ahead of the period already copied would let a number of
// the next round into the sound. The cursor never goes back and stays on whole frames.
TEST(PlatformSound, SdlOutputCursorNeverPassesWhatWasCopied)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sk_platform_disk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/played.raw";
    IDirectSound* sound = open_sdl_disk_output(file, "40");
    ASSERT_NE(sound, nullptr);
    ASSERT_FALSE(platform_audio_virtual()) << "SDL's disk audio driver did not open";

    constexpr DWORD ring_bytes = 176400, ring_frames = ring_bytes / 4;
    IDirectSoundBuffer* ring = make_ring(sound, ring_bytes);
    ASSERT_NE(ring, nullptr);
    // Writes frames from up to but not including to, each into slot f % ring_frames as one 32-bit
    // number filling the 4 bytes of a stereo frame. The added 1 keeps 0 free to mean silence.
    // Frame 44100, the first of the second round, goes into slot 0 as 44101.
    auto write_frames = [&](std::uint64_t from, std::uint64_t to) {  // running frame numbers, + 1
        void* p1 = nullptr;
        DWORD n1 = 0;
        ASSERT_EQ(ring->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        for (std::uint64_t f = from; f < to; ++f) {
            auto value = static_cast<std::uint32_t>(f + 1);
            std::memcpy(static_cast<unsigned char*>(p1) + (f % ring_frames) * 4, &value, 4);
        }
        ring->Unlock(p1, n1, nullptr, 0);
    };
    write_frames(0, ring_frames);
    ASSERT_EQ(ring->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    std::uint64_t played = 0;  // bytes, counted on from the start
    DWORD last = 0;
    int readings = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        DWORD play = 1, write = 1;
        ASSERT_EQ(ring->GetCurrentPosition(&play, &write), DS_OK);
        ++readings;
        ASSERT_EQ(play % 4, 0u);
        ASSERT_EQ(write % 4, 0u);
        // The distance since the last reading, across the ring's end if need be: from 176000 to
        // 400 is (400 + 176400 - 176000) % 176400 = 800. A step back of 4 bytes would appear as
        // 176396, so a distance of half the ring or more counts as going back. This needs readings
        // less than half a second of sound apart.
        DWORD moved = (play + ring_bytes - last) % ring_bytes;
        ASSERT_LT(moved, ring_bytes / 2) << "the cursor went back from " << last << " to " << play;
        last = play;
        // Behind the cursor: the numbers of the next round.
        write_frames(played / 4 + ring_frames, (played + moved) / 4 + ring_frames);
        played += moved;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ring->Stop();
    ring->Release();
    sound->Release();  // closes the device: the file is complete
    // Makes sure the cursor really moved, by at least a quarter of a second of sound; otherwise
    // the checks in the loop would have proved little.
    ASSERT_GT(played, ring_bytes / 4) << readings << " readings";

    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint32_t> frames;
    std::uint32_t frame = 0;
    // Reads a whole stereo frame back as the number written. The numbers survive only if the
    // samples are not scaled, so this test needs full volume and no mute.
    while (std::fread(&frame, 4, 1, f) == 1)
        frames.push_back(frame);
    std::fclose(f);
    std::filesystem::remove_all(pattern);
    std::size_t at = 0;
    while (at < frames.size() && frames[at] == 0)  // silence before Play
        ++at;
    std::uint32_t expected = 1;
    // Stops at the first zero, which is the silence after the sound. When it ends, expected - 1 is
    // the number of frames heard.
    for (; at < frames.size() && frames[at] != 0; ++at, ++expected)
        ASSERT_EQ(frames[at], expected) << "frame " << expected - 1 << " of the sound";
    EXPECT_GE(expected - 1, played / 4) << "everything the cursor passed was played";
}

// The volume and mute on SDL audio (its "disk" driver writes what it plays to a file): the
// samples handed over are scaled by the volume's cube, and every change ramps (no step between
// two frames larger than a 10 ms ramp from silence to full takes) to a level that then holds,
// while the ring and its cursor are untouched. The virtual output's capture is never scaled.
TEST(PlatformSound, VolumeAndMuteScaleWhatSdlAudioPlaysSmoothlyAndNeverTheRing)
{
    char pattern[] = "/tmp/sk_platform_volume_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/played.raw";
    // Values outside 0 to 100 are clamped to the nearest end. The last pair leaves the volume at
    // 100, which the recording below takes as its starting level.
    for (auto [asked, kept] : {std::pair{-5, 0}, {150, 100}, {70, 70}, {100, 100}}) {
        platform_audio_set_volume(asked);
        EXPECT_EQ(platform_audio_volume(), kept) << asked;
    }
    IDirectSound* sound = open_sdl_disk_output(file, "5");
    ASSERT_NE(sound, nullptr);
    ASSERT_FALSE(platform_audio_virtual()) << "SDL's disk audio driver did not open";
    IDirectSoundBuffer* ring = make_ring(sound, 176400);
    void* p1 = nullptr;
    DWORD n1 = 0;
    ASSERT_EQ(ring->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    constexpr std::int16_t kLevel = 16000;
    // Every sample has the same value, so any change of level in the file comes from the volume or
    // the mute and not from the ring.
    std::vector<std::int16_t> samples(n1 / 2, kLevel);
    std::memcpy(p1, samples.data(), n1);
    ring->Unlock(p1, n1, nullptr, 0);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    // Each change is heard for at least three periods of 1024 frames (the ramp takes 441).
    auto play_on = [&] {
        DWORD start = 0, now = 0;
        ring->GetCurrentPosition(&start, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ring->GetCurrentPosition(&now, nullptr);
        } while ((now + 176400 - start) % 176400 < 3 * 4096 && std::chrono::steady_clock::now() < deadline);
    };
    // The order of the changes fixes the list of levels expected below: full, 50, full, muted,
    // full again, and 0. Unmuting must bring back the volume set before the mute.
    play_on();
    platform_audio_set_volume(50);
    play_on();
    platform_audio_set_volume(100);
    play_on();
    platform_audio_set_muted(true);
    play_on();
    platform_audio_set_muted(false);
    play_on();
    platform_audio_set_volume(0);
    play_on();
    ring->Stop();
    // Locks the whole ring again to compare it with what was written: scaling must happen on the
    // way out, not in the ring.
    ASSERT_EQ(ring->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(std::memcmp(p1, samples.data(), n1), 0) << "the ring keeps its samples";
    ring->Unlock(p1, n1, nullptr, 0);
    ring->Release();
    sound->Release();
    platform_audio_set_volume(100);

    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::int16_t> left;  // one channel; both are the same
    std::int16_t frame[2];
    while (std::fread(frame, 2, 2, f) == 2) {
        ASSERT_EQ(frame[0], frame[1]);
        left.push_back(frame[0]);
    }
    std::fclose(f);
    std::filesystem::remove_all(pattern);
    // Skips the silence before the sound and any rise from it; the analysis starts at the first
    // sample at full level.
    auto first = std::find(left.begin(), left.end(), kLevel);
    ASSERT_NE(first, left.end()) << "the ring was played";
    std::vector<int> levels;  // the levels held for 200 frames or more, in order
    int run = 0;
    for (auto it = first; it != left.end(); ++it) {
        if (it != first) {
            // The largest step allowed is 16000 / 441 + 1 = 37 in whole numbers, where the 1
            // leaves room for rounding.
            ASSERT_LE(std::abs(*it - *(it - 1)), kLevel / 441 + 1) << "a step at frame " << it - left.begin();
        }
        // The number of equal samples up to here. A level is added when the run reaches exactly
        // 200, so a long run is added once, and comparing with the last entry keeps two runs of
        // one level from being listed twice.
        run = it != first && *it == *(it - 1) ? run + 1 : 1;
        if (run == 200 && (levels.empty() || levels.back() != *it))
            levels.push_back(*it);
    }
    // Volume 50 is half, and the cube of a half is 1/8, so 16000 becomes 2000. The silence after
    // Stop merges with the final 0.
    EXPECT_EQ(levels, (std::vector<int>{kLevel, kLevel / 8, kLevel, 0, kLevel, 0}));

    // The virtual output hands over the ring's bytes, whatever the volume.
    platform_audio_set_volume(30);
    platform_clock_set_manual(true);
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    ASSERT_TRUE(platform_audio_virtual());
    ring = make_ring(sound, 176400);
    ASSERT_EQ(ring->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p1, samples.data(), n1);
    ring->Unlock(p1, n1, nullptr, 0);
    Captured captured;
    platform_audio_set_capture(capture, &captured);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    platform_clock_advance(0.1);
    ring->Stop();
    platform_audio_set_capture(nullptr, nullptr);
    // 0.1 s is 4410 frames of 4 bytes, 17640 in all. At volume 30 they must still equal the
    // samples as written.
    ASSERT_EQ(captured.bytes.size(), 17640u);
    EXPECT_EQ(std::memcmp(captured.bytes.data(), samples.data(), captured.bytes.size()), 0);
    ring->Release();
    sound->Release();
    platform_clock_set_manual(false);
    platform_audio_set_volume(100);
}

// The show's stream on a sound server of the test's own: listed there while the sound object
// lives, corked (stopped at the server, nothing sent) while no ring plays and playing while one
// does; a stopped ring's cursor stands, and playing again it goes on from there.
TEST(PlatformSound, TheSoundServerPlaysTheStreamOnlyWhileARingPlays)
{
    SoundServer server;
    // Without a sound server the test is skipped rather than failed, as that says nothing about
    // the code under test.
    if (!server.start())
        GTEST_SKIP() << "no sound server for the test: " << server.error;
    platform_audio_choose(PlatformAudioOutput::server);
    IDirectSound* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    platform_audio_choose(PlatformAudioOutput::automatic);
    ASSERT_FALSE(platform_audio_virtual()) << platform_audio_description();
    // rfind with position 0 looks only at the start of the text, so this checks the prefix and
    // leaves the rest of the description open.
    EXPECT_EQ(platform_audio_description().rfind("the sound server (pulseaudio ", 0), 0u)
        << platform_audio_description();
    // The stream in the state asked for: corked or not.
    auto corked = [](bool expected) {
        return [expected](const std::vector<SinkInput>& inputs) {
            const SinkInput* ours = sink_input_of(inputs, "skumring");
            return ours && ours->corked == expected;
        };
    };
    const auto timeout = std::chrono::seconds(5);
    std::vector<SinkInput> seen;
    EXPECT_TRUE(wait_for_sink_inputs(corked(true), timeout, &seen)) << "nothing plays yet\n"
                                                                    << pactl({"list", "sink-inputs"});

    IDirectSoundBuffer* ring = make_ring(sound, 176400);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(wait_for_sink_inputs(corked(false), timeout)) << "playing";
    auto cursor = [&] {
        DWORD play = 0;
        ring->GetCurrentPosition(&play, nullptr);
        return play;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // 8820 bytes are 2205 frames, 50 ms of sound. Getting that far shows that the server really
    // takes data and not just that the stream is uncorked.
    while (cursor() < 8820 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(cursor(), 8820u) << "the server takes the sound";

    ASSERT_EQ(ring->Stop(), DS_OK);
    // Read straight after Stop and compared again once the server shows the stream corked, so a
    // cursor that ran on in the meantime would be noticed.
    const DWORD stopped = cursor();
    EXPECT_TRUE(wait_for_sink_inputs(corked(true), timeout)) << "stopped";
    EXPECT_EQ(cursor(), stopped) << "a stopped ring's cursor stands";
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(wait_for_sink_inputs(corked(false), timeout)) << "playing again";
    // Compared without regard to the ring's end, which works because the cursor stopped soon after
    // 8820, far from 176400. The upper bound of half a second catches a cursor that jumped ahead.
    const DWORD again = cursor();
    EXPECT_GE(again, stopped) << "it goes on from where it stopped";
    EXPECT_LT(again, stopped + 176400 / 2);
    ring->Release();
    sound->Release();
    EXPECT_TRUE(wait_for_sink_inputs(
        [](const std::vector<SinkInput>& inputs) { return !sink_input_of(inputs, "skumring"); }, timeout))
        << "the stream ends with the sound object";
}

// Muting mutes the stream at the sound server, as its mixer shows it, while the ring plays on;
// a sound object made while muted starts muted.
TEST(PlatformSound, MutingMutesTheStreamAtTheSoundServer)
{
    SoundServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for the test: " << server.error;
    // Both states must hold in the same listing, so a stream that is muted but not yet uncorked
    // keeps the wait going.
    auto state = [](bool muted, bool corked) {
        return [muted, corked](const std::vector<SinkInput>& inputs) {
            const SinkInput* ours = sink_input_of(inputs, "skumring");
            return ours && ours->muted == muted && ours->corked == corked;
        };
    };
    const auto timeout = std::chrono::seconds(5);
    platform_audio_choose(PlatformAudioOutput::server);
    // The first round goes from sound to muted and back, the second from muted to sound and back.
    // The mute is set before the sound object is made, so the second round also checks the state a
    // new stream starts in.
    for (bool made_muted : {false, true}) {
        SCOPED_TRACE(made_muted);
        platform_audio_set_muted(made_muted);
        IDirectSound* sound = nullptr;
        ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
        ASSERT_FALSE(platform_audio_virtual());
        // No ring plays yet, so the stream must already have the right mute while still corked.
        EXPECT_TRUE(wait_for_sink_inputs(state(made_muted, true), timeout)) << pactl({"list", "sink-inputs"});
        IDirectSoundBuffer* ring = make_ring(sound, 176400);
        ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        platform_audio_set_muted(!made_muted);
        EXPECT_TRUE(platform_audio_muted() == !made_muted);
        EXPECT_TRUE(wait_for_sink_inputs(state(!made_muted, false), timeout)) << pactl({"list", "sink-inputs"});
        platform_audio_set_muted(made_muted);
        EXPECT_TRUE(wait_for_sink_inputs(state(made_muted, false), timeout)) << pactl({"list", "sink-inputs"});
        ring->Release();
        sound->Release();
    }
    platform_audio_set_muted(false);
    platform_audio_choose(PlatformAudioOutput::automatic);
}

// The sound server and its mixers name the show's stream as the show's, whichever output plays
// on it: its own (libpulse) or SDL audio's (SDL's pulseaudio driver).
TEST(PlatformSound, TheSoundServerNamesTheStreamAsTheShows)
{
    SoundServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for the test: " << server.error;
    struct Case {
        PlatformAudioOutput output;
        const char* description;
        bool all;  // SDL 2.26 hands the role to PipeWire only, and names no icon
    } cases[] = {
        {PlatformAudioOutput::server, "the sound server (pulseaudio ", true},
        {PlatformAudioOutput::sdl, "SDL audio (pulseaudio)", false},
    };
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Leaves out only the SDL case when sound_server_threads_sanitised() holds; the case with
        // the platform's own output still runs.
        if (c.output == PlatformAudioOutput::sdl && sound_server_threads_sanitised())
            continue;
        platform_audio_choose(c.output);
        IDirectSound* sound = nullptr;
        ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
        platform_audio_choose(PlatformAudioOutput::automatic);
        EXPECT_EQ(platform_audio_description().rfind(c.description, 0), 0u) << platform_audio_description();
        std::vector<SinkInput> seen;
        ASSERT_TRUE(wait_for_sink_inputs(
            [](const std::vector<SinkInput>& inputs) { return sink_input_of(inputs, "skumring") != nullptr; },
            std::chrono::seconds(5), &seen))
            << pactl({"list", "sink-inputs"});
        // Refers into seen, which must therefore stay unchanged for the rest of the round. The
        // successful wait above means that the stream is in the list.
        const SinkInput& ours = *sink_input_of(seen, "skumring");
        // A property the server does not list reads as an empty string, so the comparison fails
        // with the stream's text instead of reading past the map's end.
        auto property = [&](const char* name) {
            auto it = ours.properties.find(name);
            return it == ours.properties.end() ? std::string() : it->second;
        };
        EXPECT_EQ(property("media.name"), "the show's music") << ours.text;
        if (c.all) {
            EXPECT_EQ(property("media.role"), "music") << ours.text;
            EXPECT_EQ(property("application.icon_name"), "skumring") << ours.text;
        }
        // Ends this stream before the next round, which looks for the same name and could
        // otherwise find the old one.
        sound->Release();
    }
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
