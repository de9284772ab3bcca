// The program body: from the greeting to the end of the run.
#include "shell/shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "audio/sound.h"
#include "data/data.h"
#include "device/device_ext.h"
#include "image/texture_cache.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"
#include "show/show.h"

namespace fs = std::filesystem;

namespace {

// The hooks of the run in progress (fatal_error tells its driver too).
ShellHooks body_hooks;

// The way out on a failure, as the show has always taken it, but returning:
// the driver's word, the texture cache released, the music stopped, the
// device released, the message box; the exit status is 1.
int body_fail(ShellFailure kind, const char* message)
{
    const ShellHooks hooks = body_hooks;
    body_hooks = ShellHooks{};
    const bool told = hooks.failure && hooks.failure(hooks.user, kind, message);
    texture_release_all();
    music_stop();
    device_release();
    if (!told)
        MessageBoxA(nullptr, message, nullptr, MB_OK);
    return 1;
}

// Paused, the loop waits for a message at most this long before it asks the
// driver again (which may look at sources of its own then).
constexpr DWORD kStillWaitMs = 100;

bool redraw_asked = false;  // shell_request_redraw

// The main loop: frames until Escape, window close or the end of the show.
// While the driver says the picture stands still, nothing is drawn or
// presented: the loop waits for messages, and draws again once one came (a
// key, the mouse, a resize, the window uncovered) or the driver asks.
// False when the device was lost.
bool main_loop(IDirect3DDevice9* device, const ShellConfig& config, const ShellHooks& hooks)
{
    const float end = config.end_time > 0.0f ? config.end_time : kShowEnd;
    MSG msg;
    bool changed = true;  // nothing is shown yet
    for (;;) {
        bool still = false;
        const float music = hooks.frame_music ? hooks.frame_music(hooks.user, &still) : music_time();
        if (still && !changed && !redraw_asked) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, kStillWaitMs, QS_ALLINPUT);
        } else {
            changed = redraw_asked = false;
            const FrameClock clock = show_frame_clock(music);
            show_frame_draw(device, clock);
            if (clock.t > end && !(hooks.show_ended && hooks.show_ended(hooks.user, clock)))
                PostQuitMessage(0);
            if (hooks.frame_drawn)
                hooks.frame_drawn(hooks.user, device, clock);
            device->EndScene();
            if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
                return false;
            show_frame_done(clock);
            if (hooks.frame_presented)
                hooks.frame_presented(hooks.user, device, clock);
        }

        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            changed = true;
            if (hooks.key && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN))
                hooks.key(hooks.user, msg.message, msg.wParam, msg.lParam);
            else if (hooks.pointer && ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
                                       msg.message == WM_MOUSELEAVE))
                hooks.pointer(hooks.user, msg.message, msg.wParam, msg.lParam);
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
        }
        if (quit || GetAsyncKeyState(VK_ESCAPE))
            return true;
    }
}

// The pictures at twice their size for a picture drawn wider than 640 pixels
// (drawn at 640 × 480 the large archive is never opened), and their decoding
// on the second core.
void choose_pictures(const ShellContent& content, int width)
{
    const bool large = width > 640 && !content.hd_archive.empty();
    data_set_picture_archive(large ? content.hd_archive.c_str() : nullptr);
    content_prefetch();
}

// The size the request comes to once the window is there: W x H as asked; the
// window's (the show's own 640 × 480 for a window without pixels of its own,
// or when the graphics driver cannot draw at the window's); or the show's own.
// Set on the device unless it is 640 × 480 with one sample (the device's
// own). False when the driver cannot draw it; *width is the pixels across.
bool set_drawing_size(IDirect3DDevice9* device, const RenderRequest& render, int* width)
{
    int w = 640, h = 480;
    if (render.size == RenderSize::fixed) {
        w = render.width;
        h = render.height;
    } else if (render_follows_window(render) && !render_window_size(display.window, &w, &h)) {
        w = 640;
        h = 480;
    }
    *width = w;
    const bool own = w == 640 && h == 480;
    if (own && render.samples == 1)
        return true;
    if (SUCCEEDED(device_set_render_size(device, static_cast<UINT>(w), static_cast<UINT>(h), render.samples)))
        return true;
    if (!render_follows_window(render) || own)
        return false;
    *width = 640;
    return SUCCEEDED(device_set_render_size(device, 640, 480, render.samples));
}

bool environment_flag(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

void shell_request_redraw() { redraw_asked = true; }

ShellConfig shell_config_from_environment()
{
    ShellConfig config;
    config.headless = environment_flag("SKUMRING_HEADLESS");
    if (const char* audio = std::getenv("SKUMRING_AUDIO")) {
        if (std::strcmp(audio, "sdl") == 0)
            config.audio = PlatformAudioOutput::sdl;
        else if (std::strcmp(audio, "virtual") == 0 || std::strcmp(audio, "none") == 0)
            config.audio = PlatformAudioOutput::virtual_output;
    }
    if (const char* text = std::getenv("SKUMRING_SPEED"); text && *text) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value >= 0.01 && value <= 1000.0)
            config.speed = value;
    }
    return config;
}

std::string shell_program_dir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string shell_share_dir(const std::string& program_dir)
{
    return program_dir.empty() ? std::string() : (fs::path(program_dir) / ".." / "share").lexically_normal().string();
}

std::vector<std::string> shell_content_candidates(const std::string& program_dir)
{
    std::vector<std::string> candidates = {"./data.dat", "./data"};
    if (!program_dir.empty()) {
        candidates.push_back((fs::path(program_dir) / "data.dat").lexically_normal().string());
        candidates.push_back((fs::path(shell_share_dir(program_dir)) / "skumring" / "data.dat").string());
    }
    return candidates;
}

namespace {

// A file beside an archive ("" for the working directory's), if it is there.
std::string file_beside(const std::string& archive, const char* name)
{
    std::error_code ec;
    const fs::path file = (archive.empty() ? fs::path(".") : fs::path(archive).parent_path()) / name;
    return fs::is_regular_file(file, ec) ? file.string() : std::string();
}

std::string find_content(const std::string& given, const std::string& program_dir, ShellContent* found)
{
    std::error_code ec;
    *found = ShellContent{};
    if (!given.empty()) {
        fs::path path = given;
        if (fs::is_directory(path, ec) && !fs::is_regular_file(path / "data.dat", ec)) {
            found->folder = found->description = path.string();
        } else {
            found->archive = found->description =
                fs::is_directory(path, ec) ? (path / "data.dat").string() : path.string();
        }
        return "";
    }
    // Here: the working directory's archive, with its folder behind it, as always.
    if (fs::is_regular_file("data.dat", ec) || fs::is_directory("data", ec)) {
        found->description = fs::is_regular_file("data.dat", ec) ? "./data.dat" : "./data";
        return "";
    }
    const std::vector<std::string> candidates = shell_content_candidates(program_dir);
    for (std::size_t i = 2; i < candidates.size(); ++i)
        if (fs::is_regular_file(candidates[i], ec)) {
            found->archive = found->description = candidates[i];
            return "";
        }
    std::string looked;
    for (const std::string& c : candidates)
        looked += (looked.empty() ? "" : ", ") + c;
    found->description = "./data.dat or ./data";
    return "no data.dat found (looked in " + looked + ")";
}

}  // namespace

std::string shell_find_content(const std::string& given, const std::string& program_dir, ShellContent* found)
{
    const std::string missing = find_content(given, program_dir, found);
    if (missing.empty() && found->folder.empty()) {
        found->hd_archive = file_beside(found->archive, "data-hd.dat");
        found->previews = file_beside(found->archive, "previews.png");
    }
    return missing;
}

void fatal_error(const char* message) { std::exit(body_fail(ShellFailure::other, message)); }

int shell_run(const ShellConfig& config, const ShellHooks& hooks)
{
    body_hooks = hooks;
    platform_set_headless(config.headless);
    platform_set_screen(config.screen);
    platform_audio_choose(config.audio);
    platform_clock_set_speed(config.speed);
    platform_clock_set_manual(config.manual_clock);
    data_set_sources(config.content.archive.empty() ? nullptr : config.content.archive.c_str(),
                     config.content.folder.empty() ? nullptr : config.content.folder.c_str());
    // The drawing size, and by it the pictures' archive, once: before the
    // greeting when it does not wait for the window, so that the second core
    // decodes the pictures while the device and sound start.
    const RenderRequest& render = config.render;
    const bool size_waits = render_follows_window(render) && !config.content.hd_archive.empty();
    if (!size_waits)
        choose_pictures(config.content, render.size == RenderSize::fixed ? render.width : 640);

    display_register_module();
    auto greeting = std::chrono::steady_clock::now();
    if (config.greeting)
        MessageBoxA(nullptr, "checking d3dcaps is for lamers", "jub in da house", MB_OK);
    if (hooks.greeting_answered)
        hooks.greeting_answered(hooks.user,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - greeting).count());

    IDirect3DDevice9* device = display_open(config.full_screen, config.window_width, config.window_height);
    if (!device)
        return body_fail(ShellFailure::no_device, "failed to initialize Direct3D9");

    int width = 640;
    if (!set_drawing_size(device, render, &width))
        return body_fail(ShellFailure::render_size, "the picture cannot be drawn at that size");
    if (size_waits)
        choose_pictures(config.content, width);
    if (render.anisotropy > 1)
        device_set_anisotropy(device, static_cast<float>(render.anisotropy));

    if (!sound_init(display.window))
        return body_fail(ShellFailure::sound, "failed to initialize DirectSond");
    if (hooks.started)
        hooks.started(hooks.user);

    if (const ContentFailure failure = content_load(device); failure.message)
        return body_fail(failure.file ? ShellFailure::content_file : ShellFailure::content_device, failure.message);
    if (config.warm)
        show_warm(device);
    show_state_remember_start();
    if (hooks.content_loaded)
        hooks.content_loaded(hooks.user);
    music_start();
    if (!main_loop(device, config, hooks))
        return body_fail(ShellFailure::device_lost, "fakkin lost device. keep your hands off alt-tab, looser.");
    if (hooks.finished)
        hooks.finished(hooks.user);
    content_release();

    music_stop();
    device_release();
    if (platform_headless())
        std::printf("skumring ran headless: no display, sound on the %s output\n",
                    platform_audio_virtual() ? "virtual" : "SDL audio");
    body_hooks = ShellHooks{};
    redraw_asked = false;
    return 0;
}
