// The run's figures: frame intervals for the overlay's graph and the
// summary --stats prints at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include "player/player.h"
#include "player/player_state.h"

namespace {

// Nearest-rank quantile over the 0.1 ms bins that player_figures_note_interval fills. The answer
// is a bin's midpoint, so bin 166 gives 16.65 ms; with no intervals it is 0.
double histogram_quantile(double q)
{
    if (player.intervals == 0)
        return 0;
    auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(player.intervals)));
    if (rank < 1)
        rank = 1;
    std::uint64_t seen = 0;
    // The bound is inclusive because the extra last bin holds every interval too long for the
    // others.
    for (int bin = 0; bin <= kHistogramBins; ++bin) {
        seen += player.histogram[bin];
        if (seen >= rank)
            return (bin + 0.5) / 10.0;
    }
    return kHistogramBins / 10.0;
}

}  // namespace

double player_process_age_ms()
{
    // The process's start time in /proc/self/stat against the boot clock.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself contain spaces or ')', so fields are counted only from
    // the last ')'.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the name: state is field 3, start time field 22.
    const char* p = text.c_str() + close + 1;
    unsigned long long start_ticks = 0;
    // The name was field 2; each pass skips the spaces, counts one field and steps over it.
    int field = 2;
    while (*p && field < 22) {
        while (*p == ' ')
            ++p;
        ++field;
        if (field == 22) {
            start_ticks = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
    }
    long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (field != 22 || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // The start time is in clock ticks since boot: at 100 ticks a second, 250 ticks are 2500 ms.
    return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks);
}

void player_figures_note_interval(double ms)
{
    player.graph[player.graph_next] = static_cast<float>(ms);
    // A ring: once it is full, graph_next is also the oldest entry, overwritten next.
    player.graph_next = (player.graph_next + 1) % kGraphFrames;
    player.graph_count = std::min(player.graph_count + 1, kGraphFrames);
    // Tenths of a millisecond, cut down: 16.68 ms goes to bin 166.
    int bin = static_cast<int>(ms * 10.0);
    player.histogram[std::clamp(bin, 0, kHistogramBins)]++;
    ++player.intervals;
    // Rounding forgives jitter: with a refresh of 16.67 ms, 20 ms counts as one refresh and drops
    // nothing, 50 ms as three and drops two.
    long refreshes = std::lround(ms / player.refresh_ms);
    if (refreshes > 1)
        player.dropped += static_cast<std::uint64_t>(refreshes - 1);
}

void player_figures_print()
{
    if (player.startup_ms >= 0)
        std::fprintf(stderr, "start-up: %.0f ms\n", player.startup_ms);
    else
        std::fprintf(stderr, "start-up: unknown\n");
    // Intervals lie between frames, so the first presented frame is added to their count.
    std::fprintf(stderr, "frames: %llu, median %.1f ms, p99 %.1f ms, dropped %llu (at %.0f Hz)\n",
                 static_cast<unsigned long long>(player.intervals + (player.presented ? 1 : 0)),
                 histogram_quantile(0.5), histogram_quantile(0.99), static_cast<unsigned long long>(player.dropped),
                 1000.0 / player.refresh_ms);
    std::fflush(stderr);
}
