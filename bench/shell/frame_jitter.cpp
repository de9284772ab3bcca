// Frame timing of the spine: the show runs headless for 10 s of music time
// on the virtual sound output; prints the spread of the frame-to-frame step of
// the show clock and of the wall clock. Then reads the playback clock of the
// SDL2 output (through SDL's file-writing "disk" driver, which plays in real
// time) every millisecond for 3 s and prints how it moves between callbacks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "shell/shell.h"

namespace {

using wall = std::chrono::steady_clock;

// Runs the show headless with a hook that records the show clock's step beside the wall-clock
// interval, then prints the spread of both and of their difference. The hook and main share one
// Samples object, passed through the hooks' user pointer, and the hook itself ends the run. Once
// the shell has returned, a second part switches to the SDL output and polls its playback clock.
struct Samples {
    std::vector<double> dt;
    std::vector<double> wall_dt;
    wall::time_point last;
    bool started = false;
};

void on_frame(void* user, IDirect3DDevice9*, const FrameClock& clock)
{
    auto* s = static_cast<Samples*>(user);
    auto now = wall::now();
    // Skips the first second; the first recorded interval is still one frame long, because last is
    // updated on skipped frames too.
    if (s->started && clock.t > 1.0f) {
        s->dt.push_back(clock.dt);
        s->wall_dt.push_back(std::chrono::duration<double>(now - s->last).count());
    }
    s->started = true;
    s->last = now;
    if (clock.t > 11.0f)
        PostQuitMessage(0);
}

// Takes seconds and prints milliseconds; v must not be empty, as the sum is divided by its size.
// The variance divides by n: 0.016 and 0.018 give a mean of 17 ms and a deviation of 1 ms.
void stats(const char* name, const std::vector<double>& v)
{
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= static_cast<double>(v.size());
    double var = 0, lo = 1e9, hi = -1e9;
    for (double x : v) {
        var += (x - mean) * (x - mean);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    std::printf("%-28s frames %zu  mean %.3f ms  std dev %.3f ms  min %.3f ms  max %.3f ms\n", name, v.size(),
                mean * 1e3, std::sqrt(var / static_cast<double>(v.size())) * 1e3, lo * 1e3, hi * 1e3);
}

void sdl_cursor()
{
    platform_audio_choose(PlatformAudioOutput::sdl);
    // SDL reads these when its audio starts, so they have to be set before sound_init.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    // Figures from the virtual output would not be SDL's, so falling back to it counts as not
    // available.
    if (!sound_init(nullptr) || platform_audio_virtual()) {
        std::printf("SDL2 audio output: not available here\n");
        music_stop();
        return;
    }
    music_start();
    // Waits for the clock to leave zero; otherwise the time before playback would count as
    // unchanged reads.
    while (music_time() == 0.0f)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> steps;
    int backwards = 0, still = 0;
    float previous = music_time();
    auto start = wall::now();
    float first = previous;
    while (wall::now() - start < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        float now = music_time();
        if (now < previous)
            ++backwards;
        if (now == previous)
            ++still;
        // A backward step is kept as a negative value, so it can show up as the minimum in stats.
        steps.push_back(now - previous);
        previous = now;
    }
    double elapsed = std::chrono::duration<double>(wall::now() - start).count();
    double largest = 0;
    for (double s : steps)
        largest = std::max(largest, s);
    stats("SDL2 clock step per 1 ms", steps);
    std::printf("SDL2 clock: %zu reads, %d unchanged, %d backwards, largest step %.3f ms, clock/wall %.4f\n",
                steps.size(), still, backwards, largest * 1e3, (previous - first) / elapsed);
    music_stop();
}

}  // namespace

int main()
{
    ShellConfig config;
    config.headless = true;
    config.audio = PlatformAudioOutput::virtual_output;
    Samples samples;
    ShellHooks hooks;
    hooks.user = &samples;
    hooks.frame_presented = on_frame;
    shell_run(config, hooks);
    stats("show clock dt (virtual)", samples.dt);
    stats("wall-clock frame interval", samples.wall_dt);
    std::vector<double> difference;
    // on_frame fills both vectors in the same branch, so index i is the same frame in each: a 16.7
    // ms step over a 17.0 ms interval gives -0.3 ms.
    for (std::size_t i = 0; i < samples.dt.size(); ++i)
        difference.push_back(samples.dt[i] - samples.wall_dt[i]);
    stats("show dt minus wall interval", difference);
    sdl_cursor();
    return 0;
}
