// Finds note onsets in an Ogg Vorbis file and prints, for each cue time given,
// the nearest onset. Onset strength is the rise of short-time energy (of the
// signal and of its first difference, which weighs the highs) over the energy
// just before.
//
//   content_onsets FILE.ogg cue...

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "platform/command_line.h"

namespace {

int onsets(const std::string& file, const std::vector<double>& cues)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "content_onsets: %s: cannot open: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    OggVorbis_File vf;
    if (ov_open(in, &vf, nullptr, 0) != 0) {
        std::fclose(in);
        std::fprintf(stderr, "content_onsets: %s: not an Ogg Vorbis file\n", file.c_str());
        return 1;
    }
    int rate = static_cast<int>(ov_info(&vf, -1)->rate);
    std::vector<float> mono;
    for (;;) {
        float** pcm;
        int section;
        long n = ov_read_float(&vf, &pcm, 4096, &section);
        if (n <= 0)
            break;
        for (long i = 0; i < n; ++i)
            mono.push_back(0.5f * (pcm[0][i] + pcm[1][i]));
    }
    ov_clear(&vf);
    const int hop = 128;
    std::size_t frames = mono.size() / hop;
    std::vector<double> e(frames), d(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double s = 0, sd = 0;
        for (int i = 0; i < hop; ++i) {
            std::size_t k = f * hop + static_cast<std::size_t>(i);
            s += mono[k] * mono[k];
            double diff = k ? mono[k] - mono[k - 1] : 0.0;
            sd += diff * diff;
        }
        e[f] = s / hop;
        d[f] = sd / hop;
    }
    // Strength: log ratio of energy in the next 4 hops over the previous 16 hops.
    std::vector<double> strength(frames, 0.0);
    for (std::size_t f = 16; f + 4 < frames; ++f) {
        double pe = 1e-9, pd = 1e-9, ne = 1e-9, nd = 1e-9;
        for (int i = 1; i <= 16; ++i) {
            pe += e[f - i];
            pd += d[f - i];
        }
        for (int i = 0; i < 4; ++i) {
            ne += e[f + i];
            nd += d[f + i];
        }
        if (ne / 4 < 1e-8)
            continue;  // below -80 dBFS: silence
        double se = std::log10((ne / 4) / (pe / 16)), sdd = std::log10((nd / 4) / (pd / 16));
        strength[f] = 10 * std::max(se, sdd);
    }
    // Peaks above 3 dB, at least 30 ms apart.
    std::vector<double> onsets, heights;
    for (std::size_t f = 1; f + 1 < frames; ++f) {
        if (strength[f] < 3.0 || strength[f] < strength[f - 1] || strength[f] < strength[f + 1])
            continue;
        double t = static_cast<double>(f * hop) / rate;
        if (!onsets.empty() && t - onsets.back() < 0.03) {
            if (strength[f] > heights.back()) {
                onsets.back() = t;
                heights.back() = strength[f];
            }
            continue;
        }
        onsets.push_back(t);
        heights.push_back(strength[f]);
    }
    std::printf("%zu onsets; %.1f s of audio\n", onsets.size(), static_cast<double>(mono.size()) / rate);
    double last = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i)
        if (heights[i] > 3.0)
            last = onsets[i];
    std::printf("last onset at %.3f s\n", last);
    std::printf("| cue (s) | nearest onset (s) | difference (ms) | strength (dB) |\n|---|---|---|---|\n");
    for (double c : cues) {
        double best = 1e9, h = 0;
        for (std::size_t i = 0; i < onsets.size(); ++i)
            if (std::fabs(onsets[i] - c) < std::fabs(best - c)) {
                best = onsets[i];
                h = heights[i];
            }
        std::printf("| %.3f | %.3f | %+.0f | %.1f |\n", c, best, (best - c) * 1000, h);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "content_onsets");
    command_line_describe(app, "usage: content_onsets FILE.ogg [CUE...]",
                          "Finds the note onsets in an Ogg Vorbis file and prints the nearest one to each cue time.");
    std::string file;
    std::vector<double> cues;
    app.add_option("FILE", file, "the music (Ogg Vorbis)")->required();
    app.add_option("CUE", cues, "cue times in seconds");
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;
    return onsets(file, cues);
}
