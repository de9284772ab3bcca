// Stress program: the feeder runs free in real time, decoding a music stream into the ring,
// while the main thread reads music_time as fast as it can. Every reading must be at least the
// one before, and the clock must keep pace with the platform clock. Then for a second the main
// thread pauses, resumes and seeks at random moments, waking the feeder each time: paused, the
// clock stands; resumed, it goes on from where it stood; moved, it reads where it was moved to.
// Built with ThreadSanitizer in ./test, where it also shows any access the lock does not cover.
//   sound_stress [SECONDS]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/sound.h"
#include "ogg_encode.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/win32.h"

namespace {

int fail(const char* what, double a, double b)
{
    std::fprintf(stderr, "sound_stress: %s (%.6f, %.6f)\n", what, a, b);
    return 1;
}

// Pauses, resumes and seeks at random moments for `seconds`.
int pause_and_seek(double seconds)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> wait_us(0, 20000), action(0, 2), second(0, 3);
    bool paused = false;
    float stood = 0.0f;
    for (double end = platform_clock_seconds() + seconds; platform_clock_seconds() < end;) {
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
        const int what = action(random);
        if (what == 0 && !paused) {
            music_pause();
            paused = true;
            stood = music_time();
        } else if (what == 0) {
            if (music_time() != stood)
                return fail("paused, music_time moved", stood, music_time());
            music_start();
            paused = false;
            if (music_time() < stood)
                return fail("resumed, music_time went back", stood, music_time());
        } else if (what == 1) {
            const std::int64_t frame = 44100 * second(random);
            music_seek(frame);
            const float t = music_time();
            const float to = static_cast<float>(frame) * 2.2675737e-05f;
            if (t < to || t > to + 0.25f)
                return fail("after a seek music_time is not where the music was moved", to, t);
            stood = t;
        } else if (paused && music_time() != stood) {
            return fail("paused, music_time moved", stood, music_time());
        }
    }
    if (paused)
        music_start();
    return 0;
}

int run(double seconds)
{
    std::vector<unsigned char> ogg = encode_ogg(seconds + 2.0, 0.0);
    if (ogg.empty())
        return fail("cannot encode the music", 0, 0);
    std::FILE* f = std::fopen("data/stress.ogg", "wb");
    if (!f || std::fwrite(ogg.data(), 1, ogg.size(), f) != ogg.size())
        return fail("cannot write the music", 0, 0);
    std::fclose(f);

    if (!sound_init(nullptr))
        return fail("sound_init failed", 0, 0);
    if (!music_open("stress.ogg", 0.0f))
        return fail("music_open failed", 0, 0);
    music_start();

    long reads = 0;
    float last = 0.0f;
    // The first reading after the start, between the clock times before and after it.
    double first_before = -1.0, first_after = -1.0;
    float first_time = 0.0f;
    double end = platform_clock_seconds() + seconds;
    int status = 0;
    for (double before = platform_clock_seconds(); before < end; before = platform_clock_seconds()) {
        float t = music_time();
        double after = platform_clock_seconds();
        ++reads;
        if (t < last) {
            status = fail("music_time went back", last, t);
            break;
        }
        last = t;
        if (t > 0.0f && first_before < 0) {
            first_before = before;
            first_after = after;
            first_time = t;
            continue;
        }
        // Once playing, the music keeps pace with the clock: its advance since the first reading
        // lies within what the clock can have advanced between the two readings.
        if (first_before >= 0) {
            double moved = static_cast<double>(t) - first_time;
            if (moved < (before - first_after) - 0.002 || moved > (after - first_before) + 0.002) {
                status = fail("music_time left the clock's pace (music, clock)", moved, before - first_after);
                break;
            }
        }
        if (reads % 64 == 0)
            std::this_thread::yield();
    }
    if (status == 0)
        status = pause_and_seek(1.0);
    music_stop();
    if (status == 0 && first_before < 0)
        status = fail("the music never started", last, seconds);
    if (status == 0)
        std::printf("sound_stress: %ld readings, the music ran %.3f s in %.3f s\n", reads, last,
                    platform_clock_seconds() - (end - seconds));
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (!(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "usage: sound_stress [SECONDS]   (0 < SECONDS <= 600, default 3)\n");
        return 2;
    }
    platform_audio_choose(PlatformAudioOutput::virtual_output);
    platform_set_headless(true);
    char pattern[] = "/tmp/sk_sound_stress_XXXXXX";
    if (!mkdtemp(pattern))
        return fail("cannot make a scratch directory", 0, 0);
    std::filesystem::path dir = pattern;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directory(dir / "data");
    std::filesystem::current_path(dir);
    int status = run(seconds);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return status;
}
