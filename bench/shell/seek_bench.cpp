// How long the player's seek takes: the carried state brought to the target
// on the 60 Hz grid, the music moved there (its feeder restarted and the ring
// refilled), and the first frame drawn after it. The show's content (data.dat
// in the working directory, or the archive named as the first argument) plays
// headless on the virtual output in real time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/sound.h"
#include "data/data.h"
#include "shell/shell.h"
#include "show/content.h"
#include "show/frame.h"
#include "show/seek.h"

namespace {

using wall = std::chrono::steady_clock;

double ms_since(wall::time_point start)
{
    return std::chrono::duration<double, std::milli>(wall::now() - start).count();
}

void draw_frame(IDirect3DDevice9* device)
{
    FrameClock clock = show_frame_clock(music_time());
    show_frame_draw(device, clock);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    show_frame_done(clock);
}

}  // namespace

int main(int argc, char** argv)
{
    ShellConfig config;
    config.headless = true;
    config.audio = PlatformAudioOutput::virtual_output;
    platform_set_headless(true);
    platform_audio_choose(config.audio);
    if (argc > 1)
        data_set_sources(argv[1], nullptr);
    display_register_module();
    IDirect3DDevice9* device = display_open(config.full_screen);
    if (!device || !sound_init(display.window)) {
        std::fprintf(stderr, "seek_bench: no device or sound\n");
        return 1;
    }
    if (const ContentFailure failure = content_load(device); failure.message) {
        std::fprintf(stderr, "seek_bench: %s\n", failure.message);
        return 1;
    }
    show_state_remember_start();
    music_start();
    draw_frame(device);

    std::printf("%-10s %8s %12s %12s %12s\n", "seek to", "frames", "state ms", "music ms", "+frame ms");
    const double targets[] = {120.0, 190.0, 75.5, 111.5, 160.0, 10.0};
    for (double seconds : targets) {
        std::vector<double> state, music, total;
        std::int64_t frames = 0;
        for (int run = 0; run < 5; ++run) {
            std::int64_t cursor = static_cast<std::int64_t>(seconds * kSoundRate);
            auto start = wall::now();
            frames = show_seek_state(cursor, kSeekGrid);
            state.push_back(ms_since(start));
            auto music_start_time = wall::now();
            music_seek(cursor);
            music.push_back(ms_since(music_start_time));
            draw_frame(device);
            total.push_back(ms_since(start));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%-10.1f %8lld %12.1f %12.1f %12.1f\n", seconds, static_cast<long long>(frames), median(state),
                    median(music), median(total));
    }
    content_release();
    music_stop();
    device_release();
    return 0;
}
