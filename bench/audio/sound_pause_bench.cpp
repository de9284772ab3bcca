// What a pause, a resume and a seek cost the thread that asks for them (the player's main thread),
// in real time on a sound output, and how much sound a pause plays twice: on the virtual output
// every byte played is captured, so the bytes played beyond the paused position (which a resume
// plays again) show up as captured sound the music position never advanced over.
//   sound_pause_bench [--output virtual|server|sdl|automatic] [--rounds N]   (default virtual, 20)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/sound.h"
#include "ogg_encode.h"
#include "platform/dsound.h"
#include "platform/win32.h"

namespace {

using steady = std::chrono::steady_clock;

std::atomic<std::uint64_t> captured_bytes{0};  // handed over on the feeder's thread too

void capture(const void*, std::size_t count, void*) { captured_bytes += count; }

double milliseconds_since(steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

struct Figures {
    std::vector<double> values;
    void print(const char* what) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return;
        std::printf("%-26s median %8.3f ms   max %8.3f ms   (%zu)\n", what, v[v.size() / 2], v.back(), v.size());
    }
};

int run(PlatformAudioOutput output, int rounds)
{
    std::vector<unsigned char> ogg = encode_ogg(60.0, 0.0);
    std::FILE* f = std::fopen("data/bench.ogg", "wb");
    if (ogg.empty() || !f || std::fwrite(ogg.data(), 1, ogg.size(), f) != ogg.size()) {
        std::fprintf(stderr, "sound_pause_bench: cannot write the music\n");
        return 1;
    }
    std::fclose(f);
    platform_audio_choose(output);
    if (!sound_init(nullptr) || !music_open("bench.ogg", 0.0f)) {
        std::fprintf(stderr, "sound_pause_bench: no sound\n");
        return 1;
    }
    std::printf("sound on %s\n", platform_audio_description().c_str());
    const bool counted = platform_audio_virtual();
    platform_audio_set_capture(capture, nullptr);
    music_start();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> play_ms(40, 160);
    Figures pause, resume, seek;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The music advanced over, summed over the played stretches between the pauses.
    std::int64_t advanced = 0, from = music_position();
    captured_bytes = 0;  // the reading above handed over everything played so far
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(play_ms(random)));
        auto t = steady::now();
        music_pause();
        pause.values.push_back(milliseconds_since(t));
        advanced += music_position() - from;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t = steady::now();
        music_start();
        resume.values.push_back(milliseconds_since(t));
        from = music_position();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    advanced += music_position() - from;
    const double replayed_ms =
        counted ? (static_cast<double>(captured_bytes) / 4.0 - static_cast<double>(advanced)) / 44.1 / rounds : 0.0;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(play_ms(random)));
        auto t = steady::now();
        music_seek(44100 * (5 + i % 20));
        seek.values.push_back(milliseconds_since(t));
    }
    music_stop();
    platform_audio_set_capture(nullptr, nullptr);
    pause.print("music_pause");
    resume.print("music_start (resume)");
    seek.print("music_seek (playing)");
    if (counted)
        std::printf("%-26s %8.3f ms a pause\n", "sound played twice", replayed_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    PlatformAudioOutput output = PlatformAudioOutput::virtual_output;
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--output" && i + 1 < argc) {
            std::string o = argv[++i];
            if (o == "virtual")
                output = PlatformAudioOutput::virtual_output;
            else if (o == "sdl")
                output = PlatformAudioOutput::sdl;
            else if (o == "server")
                output = PlatformAudioOutput::server;
            else if (o == "automatic")
                output = PlatformAudioOutput::automatic;
            else {
                std::fprintf(stderr, "sound_pause_bench: unknown output '%s'\n", o.c_str());
                return 2;
            }
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1 || rounds > 1000) {
                std::fprintf(stderr, "sound_pause_bench: --rounds takes 1 to 1000\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: sound_pause_bench [--output virtual|server|sdl|automatic] [--rounds N]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/sk_sound_pause_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directory(std::filesystem::path(pattern) / "data");
    std::filesystem::current_path(pattern);
    int status = run(output, rounds);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);
    return status;
}
