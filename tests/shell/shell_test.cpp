/*
 * Drives the window procedure, the display setup, the environment switches and whole runs of
 * shell_run with no window and a virtual sound output. A global test environment switches the
 * platform over before the first test. The device tests work on the shared display object and end
 * with device_release, so the next one starts from an empty state. Whatever ends the process runs
 * as a death test in a child, which also keeps its directory changes, disabled modules and refused
 * formats away from the other tests. Runs report back through ShellHooks, whose user pointer leads
 * to a record the test checks afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "audio/sound.h"
#include "device/device_ext.h"
#include "mini_content.h"
#include "platform/clock.h"
#include "run_program.h"
#include "shell/shell.h"
#include "show/content.h"
#include "show/frame.h"

namespace {

// The configuration of these runs: no window, the virtual sound output.
ShellConfig headless_config()
{
    ShellConfig config;
    config.headless = true;
    config.audio = PlatformAudioOutput::virtual_output;
    return config;
}

// SetUp runs once before the tests. Threadsafe death tests start the binary again, so their
// children pass through it too and are headless as well.
struct Headless : ::testing::Environment {
    void SetUp() override
    {
        platform_set_headless(true);
        platform_audio_choose(PlatformAudioOutput::virtual_output);
        display_register_module();
    }
};
// The initialiser is what matters: it registers the environment during static initialisation,
// before the tests are run. GoogleTest takes ownership of the object, so nothing here may delete
// it.
const auto* const headless_env = ::testing::AddGlobalTestEnvironment(new Headless);

// The order counts: it is the order in which display_open is expected to try the formats, and the
// fallback test uses the number of refused entries as an index into it.
const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};

D3DFORMAT back_buffer_format(IDirect3DDevice9* device)
{
    // GetRenderTarget adds a reference to the surface, which has to be released before returning;
    // otherwise it would outlast the later device_release.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface)) || !surface)
        return D3DFMT_UNKNOWN;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    surface->Release();
    return desc.Format;
}

TEST(ShellWindow, WindowProcedureEndsOnCloseAndSwallowsScreenSaverCommands)
{
    MSG msg;
    // Empties the queue first, so that the WM_QUIT found below can only come from the WM_CLOSE
    // sent here.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(window_proc(nullptr, WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);

    // The counter runs for the whole process, so only its change is compared. The two swallowed
    // commands must leave it alone, and the two messages after them must raise it by 2.
    unsigned before = platform_default_window_proc_calls();
    EXPECT_EQ(window_proc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(window_proc(nullptr, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    EXPECT_EQ(platform_default_window_proc_calls(), before);
    window_proc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE + 1, 0);  // the whole wparam is compared
    window_proc(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(platform_default_window_proc_calls(), before + 2);
    // Escape goes to the default procedure and must not post a quit message from here.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(ShellDevice, FormatFallbackTakesTheFirstFormatTheDisplayAccepts)
{
    // Each round refuses one more format from the front of the list: with two refused, the third,
    // X1R5G5B5, has to be chosen. The loop stops at three because with all four refused there is
    // no device, a case the failure table further down covers.
    for (int refused = 0; refused < 4; ++refused) {
        for (int i = 0; i < refused; ++i)
            device_refuse_format(kFormats[i], true);
        IDirect3DDevice9* device = display_open(true);
        ASSERT_NE(device, nullptr) << refused;
        EXPECT_EQ(device, display.device);
        EXPECT_NE(display.window, nullptr);
        EXPECT_EQ(display.width, 640);
        EXPECT_EQ(display.full_screen, 1);
        EXPECT_EQ(back_buffer_format(device), kFormats[refused]) << refused;
        device_release();
        // Refusals stay in force until they are lifted, so all are cleared before the next round
        // sets its own.
        for (D3DFORMAT f : kFormats)
            device_refuse_format(f, false);
        EXPECT_EQ(display.device, nullptr);
        EXPECT_EQ(display.window, nullptr);
        EXPECT_EQ(display.d3d, nullptr);
    }
    device_release();  // safe in any state
    // ShowCursor returns the new display count, so raising it from a balanced 0 gives 1. A release
    // that failed to undo a hidden cursor would leave it lower. The second call restores the
    // count.
    int cursor = ShowCursor(TRUE);
    ShowCursor(FALSE);
    EXPECT_EQ(cursor, 1) << "the cursor is visible again after every release";
}

TEST(ShellDevice, WithoutTheGraphicsModuleThereIsNoDevice)
{
    platform_disable_module("d3d9.dll", true);
    EXPECT_EQ(display_open(true), nullptr);
    // The switch applies to the whole process and has to be turned back, or the device tests that
    // follow would find no module either.
    platform_disable_module("d3d9.dll", false);
    device_release();
}

TEST(ShellDevice, DefaultsSetTheStatesAndThePerspective)
{
    IDirect3DDevice9* device = display_open(true);
    ASSERT_NE(device, nullptr);
    render_defaults(device);
    DWORD value = 0;
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
    device->GetRenderState(D3DRS_SPECULARENABLE, &value);
    EXPECT_EQ(value, 1u);
    device->GetRenderState(D3DRS_NORMALIZENORMALS, &value);
    EXPECT_EQ(value, 1u);
    for (DWORD stage = 0; stage < 8; ++stage) {
        device->GetTextureStageState(stage, D3DTSS_COLOROP, &value);
        EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_DISABLE)) << stage;
        device->GetSamplerState(stage, D3DSAMP_MIPFILTER, &value);
        EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT)) << stage;
    }
    D3DMATRIX m{};
    device->GetTransform(D3DTS_PROJECTION, &m);
    // A vertical field of view of 45 degrees gives cot 22.5 = 2.4142, and dividing by the 4:3
    // aspect gives 1.8107 for the horizontal scale.
    const float cot = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
    EXPECT_NEAR(m.m[0][0], cot / 1.3333334f, 1e-5);
    EXPECT_NEAR(m.m[1][1], cot, 1e-5);
    // These depth terms follow from a near plane at 1 and a far plane at 1000: 1000 / (1000 - 1)
    // here, and the same value negated in the translation row.
    EXPECT_NEAR(m.m[2][2], 1000.0f / 999.0f, 1e-6);
    EXPECT_EQ(m.m[2][3], 1.0f);
    EXPECT_NEAR(m.m[3][2], -1000.0f / 999.0f, 1e-6);
    EXPECT_EQ(m.m[3][3], 0.0f);
    device->GetTransform(D3DTS_VIEW, &m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
    device_release();
}

// The environment's switches are read into the configuration, and only there.
TEST(ShellConfig, EnvironmentSwitches)
{
    // Headless is off when unset, empty or "0" and on for the other values tried. "none" still
    // gives the virtual output, and an unknown audio word falls back to automatic. A speed of
    // 0.001 or one that is no number becomes 1.0.
    const struct {
        const char* headless;
        const char* audio;
        const char* speed;
        bool want_headless;
        PlatformAudioOutput want_audio;
        double want_speed;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, PlatformAudioOutput::automatic, 1.0},
        {"1", "virtual", "8", true, PlatformAudioOutput::virtual_output, 8.0},
        {"0", "none", "0.001", false, PlatformAudioOutput::virtual_output, 1.0},
        {"", "sdl", "fast", false, PlatformAudioOutput::sdl, 1.0},
        {"yes", "other", "1000", true, PlatformAudioOutput::automatic, 1000.0},
    };
    // A null removes the variable, so a row does not inherit what the caller's environment or the
    // previous row had set.
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        put("SKUMRING_HEADLESS", c.headless);
        put("SKUMRING_AUDIO", c.audio);
        put("SKUMRING_SPEED", c.speed);
        const ShellConfig config = shell_config_from_environment();
        EXPECT_EQ(config.headless, c.want_headless) << (c.headless ? c.headless : "unset");
        EXPECT_EQ(config.audio, c.want_audio) << (c.audio ? c.audio : "unset");
        EXPECT_EQ(config.speed, c.want_speed) << (c.speed ? c.speed : "unset");
    }
    // The last row leaves a speed of 1000 behind, which later readers of the environment must not
    // pick up.
    unsetenv("SKUMRING_SPEED");
}

TEST(ShellDeathTest, FatalErrorShowsItsMessageAndExitsWithOne)
{
    // This style starts the binary anew for the child instead of only forking, which matters when
    // the process may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatal_error("fakk off!"), ::testing::ExitedWithCode(1), "^Error: fakk off!\n$");
    // Repeats the check with sound initialised and music started: fatal_error must still print its
    // message and exit with 1. The pattern has no anchors, so other output around the message is
    // accepted.
    EXPECT_EXIT(
        {
            ASSERT_EQ(sound_init(nullptr), 1);
            music_start();
            fatal_error("failed to load music-file");
        },
        ::testing::ExitedWithCode(1), "Error: failed to load music-file");
}

// What a failed run told its driver.
struct FailureSeen {
    int calls = 0;
    ShellFailure kind = ShellFailure::other;
    std::string message;
    bool told = false;  // the driver's answer: it said why itself
};

// Records the call in the FailureSeen behind the user pointer. The text is copied into a string,
// so the record does not depend on how long the message pointer stays valid. Returning true tells
// the shell that the driver has explained the failure, which suppresses the message box.
bool note_failure(void* user, ShellFailure kind, const char* message)
{
    auto* seen = static_cast<FailureSeen*>(user);
    ++seen->calls;
    seen->kind = kind;
    seen->message = message;
    return seen->told;
}

// Each failure ends the run after the greeting: shell_run returns 1, the
// driver's hook had the kind and the show's own words, the display is
// released and the message box said it (unless the driver said it itself).
TEST(ShellDeathTest, FailuresReturnOneWithTheirKindAfterTheMessageBox)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string empty = fresh_directory("skumring-shell-empty");
    const struct {
        const char* label;
        std::function<void(ShellConfig&)> prepare;
        ShellFailure kind;
        const char* message;
        bool told;
    } cases[] = {
        {"no format",
         [](ShellConfig&) {
             for (D3DFORMAT f : kFormats)
                 device_refuse_format(f, true);
         },
         ShellFailure::no_device, "failed to initialize Direct3D9", false},
        {"no graphics module", [](ShellConfig&) { platform_disable_module("d3d9.dll", true); }, ShellFailure::no_device,
         "failed to initialize Direct3D9", false},
        {"not the show's shape",
         [](ShellConfig& config) {
             // Written straight into the configuration, past render_parse_size, so shell_run
             // itself has to refuse a shape that is not 4:3.
             config.render.size = RenderSize::fixed;
             config.render.width = 1000;
             config.render.height = 100;
         },
         ShellFailure::render_size, "the picture cannot be drawn at that size", false},
        {"told by the driver",
         [](ShellConfig& config) {
             config.render.size = RenderSize::fixed;
             config.render.width = 1000;
             config.render.height = 100;
         },
         ShellFailure::render_size, "the picture cannot be drawn at that size", true},
        {"no sound", [](ShellConfig&) { platform_disable_module("dsound.dll", true); }, ShellFailure::sound,
         "failed to initialize DirectSond", false},
        {"no content",
         [&](ShellConfig&) {
             // Moving to an empty directory takes the content away while the device and the sound
             // still open normally, so the run gets as far as loading the music.
             if (chdir(empty.c_str()) != 0)
                 std::exit(3);
         },
         ShellFailure::content_file, "failed to load music-file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ShellFailure kind = c.kind;
        const std::string words = c.message;
        // When the driver has told the user itself, the greeting must be the only text on the
        // error stream, so the expected box is empty.
        const std::string box = c.told ? std::string() : "Error: " + words + "\n";
        // The child exits with 0 only if shell_run returned 1, the hook was called exactly once
        // with the right kind and words, and the display was released; otherwise it exits with 4.
        // The pattern is anchored at both ends, so a second message or a stray line fails too.
        EXPECT_EXIT(
            {
                ShellConfig config = headless_config();
                c.prepare(config);
                static FailureSeen seen;
                seen.told = c.told;
                ShellHooks hooks;
                hooks.user = &seen;
                hooks.failure = note_failure;
                const int code = shell_run(config, hooks);
                const bool released = !display.device && !display.window && !display.d3d;
                const bool told = seen.calls == 1 && seen.kind == kind && seen.message == words;
                std::exit(code == 1 && told && released ? 0 : 4);
            },
            ::testing::ExitedWithCode(0), "^jub in da house: checking d3dcaps is for lamers\n" + box + "$");
    }
}

struct ShowRun {
    int frames = 0;
    float last_t = 0;
    int last_cue = 0;
    bool cue_went_back = false;
};

// Called after each presented frame. It notes the clock's values, checks the picture once and then
// moves the clock on, which is what carries the show forward: on a manual clock that nobody
// advances, the run would never reach its end.
void count_frame(void* user, IDirect3DDevice9* device, const FrameClock& clock)
{
    auto* run = static_cast<ShowRun*>(user);
    ++run->frames;
    // The flag is sticky, so a single step back anywhere in the run is still known at the end.
    run->cue_went_back |= clock.cue_index < run->last_cue;
    run->last_cue = clock.cue_index;
    run->last_t = clock.t;
    // The starting value is not black, so a failed read-back ends the run just as a coloured
    // corner does.
    std::uint32_t corner = 0xDEADBEEF;
    // Static because 640 * 480 * 4 bytes, about 1.2 MB, would be a heavy load for the stack.
    static std::uint32_t pixels[640 * 480];
    if (run->frames == 1 && device_read_back_buffer(device, pixels) == D3D_OK)
        corner = pixels[0];
    // The mask drops the top byte, which holds no colour, before the comparison with black.
    if (run->frames == 1 && (corner & 0x00FFFFFF) != 0)
        std::exit(3);  // the first frame (cue 0) was not plain black
    platform_clock_advance(1.0 / 8.0);
}

TEST(ShellDeathTest, WholeShowRunsOnTheManualClockAndEndsAfter193Seconds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = fresh_directory("skumring-shell-run");
    // The archive is written under the name data.dat in a fresh directory, which the child makes
    // its working directory before starting the run.
    ASSERT_TRUE(write_bytes(dir + "/data.dat", mini_archive(mini_content())));
    // At 1/8 s a frame, 193 s take about 1544 frames, hence the pattern 154[0-9]. The last time
    // must lie above 193.0 but not above 193.3, which leaves room for the step that crosses the
    // end, such as 193.125. Cues must not go back and must finish at 106; any breach exits with 4,
    // while a clean run passes on shell_run's own 0.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0)
                std::exit(3);
            // A manual clock moved by 1/8 s after every frame: a deterministic run.
            ShellConfig config = headless_config();
            config.manual_clock = true;
            static ShowRun run;
            ShellHooks hooks;
            hooks.user = &run;
            hooks.frame_presented = count_frame;
            int code = shell_run(config, hooks);
            if (run.cue_went_back || run.last_cue != 106 || run.last_t <= 193.0f || run.last_t > 193.3f)
                std::exit(4);
            std::fprintf(stderr, "frames %d\n", run.frames);
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "frames 154[0-9]\n");
}

}  // namespace
