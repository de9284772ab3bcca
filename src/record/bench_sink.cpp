// The benchmark sink: every frame drawn, nothing written; per section of
// the show, the frames' times (from the recorder handing the frame back to
// the show until it is presented) and the device's counts per frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "device/device_ext.h"
#include "record/session.h"
#include "record/sink.h"
#include "show/show.h"

namespace {

// One presented frame as the tables need it: which cue it belonged to, how long the show took over
// it in milliseconds, and what it cost the device.
struct BenchFrame {
    int cue = 0;
    double ms = 0;
    DeviceCounters counts;  // what the device did for this frame
};

// Shared by the functions below: bench_plan makes room, bench_presented fills it, and
// bench_summary and bench_outcome read it.
struct BenchSink {
    std::vector<BenchFrame> frames;
    // The device's running totals at the end of the previous bench_presented call; the next
    // frame's own counts are the difference from these.
    DeviceCounters counts_before;
    bool started_counting = false;
};

BenchSink bench;

// Room is reserved from the planned number of frames, so that push_back in bench_presented need
// not move the whole list while frames are being timed.
void bench_plan(RecordFrame*) { bench.frames.reserve(static_cast<std::size_t>(record_session.options.fps.count(0, 200))); }

void bench_presented(IDirect3DDevice9* device, const FrameClock& clock, std::chrono::steady_clock::time_point entered,
                     bool first)
{
    // A first frame gets no entry, since no totals were kept before it; the call only sets the
    // starting point for the next one.
    if (!first) {
        DeviceCounters now;
        device_counters(device, &now);
        BenchFrame f;
        f.cue = clock.cue_index;
        f.ms = std::chrono::duration<double, std::milli>(entered - record_session.hook_left).count();
        f.counts = now - bench.counts_before;
        bench.frames.push_back(f);
    }
    // Pixel counting is switched on once, and before the totals are read below, so the first
    // difference already includes pixels.
    if (!bench.started_counting && record_session.options.fill)
        device_count_pixels(device, true);
    bench.started_counting = true;
    device_counters(device, &bench.counts_before);
}

bool bench_writes(const RecordFrame&) { return true; }

void bench_summary()
{
    struct Stats {
        std::string name;
        std::vector<double> ms;
        DeviceCounters sum;
    };
    // In the order in which the sections first appear; frames whose sections share a name are put
    // together, even when they are not neighbours.
    std::vector<Stats> sections;
    std::vector<double> all;
    DeviceCounters total;
    for (const BenchFrame& f : bench.frames) {
        const char* name = show_section(f.cue).name;
        auto it = std::find_if(sections.begin(), sections.end(), [&](const Stats& st) { return st.name == name; });
        if (it == sections.end()) {
            sections.push_back({name, {}, {}});
            // push_back may have moved the vector's contents, so the iterator is taken again.
            it = sections.end() - 1;
        }
        it->ms.push_back(f.ms);
        it->sum += f.counts;
        total += f.counts;
        all.push_back(f.ms);
    }
    // Takes the times by value, because it sorts them, and needs at least one. With an even number
    // the median is the upper of the two middle values: index 2 of 4.
    auto summary = [](std::vector<double> ms, double* median, double* p99, double* fps) {
        std::sort(ms.begin(), ms.end());
        *median = ms[ms.size() / 2];
        // The nearest rank, counted from 0: 150 frames give ceil(148.5) - 1 = 148, and a single
        // frame gives 0.
        std::size_t i99 = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
        *p99 = ms[std::min(i99, ms.size() - 1)];
        // The rate is frames over their summed time, not the mean of the single rates: 4 ms and 6
        // ms give 2000 / 10 = 200 fps.
        double sum = 0;
        for (double v : ms)
            sum += v;
        *fps = sum > 0 ? 1000.0 * static_cast<double>(ms.size()) / sum : 0;
    };
    const RecordSession& session = record_session;
    const bool fill = session.options.fill;
    std::printf("picture drawn at %dx%d pixels", session.picture_width, session.picture_height);
    if (session.options.samples > 1)
        std::printf(", %d samples a pixel", session.options.samples);
    std::printf(", %s frames a second of show\n", record_rate_text(session.options.fps).c_str());
    // Per frame: draws, render-target switches, program switches, megapixels
    // filled; programs built in the section and the milliseconds they took.
    std::printf("%-20s %7s %10s %10s %9s %7s %7s %7s %7s %6s %8s\n", "section", "frames", "median ms", "p99 ms", "fps",
                "draws", "targets", "progsw", fill ? "Mpx" : "-", "built", "build ms");
    auto row = [&](const char* name, const std::vector<double>& ms, const DeviceCounters& c) {
        double median, p99, fps;
        summary(ms, &median, &p99, &fps);
        const double n = static_cast<double>(ms.size());
        std::printf("%-20s %7zu %10.2f %10.2f %9.1f %7.1f %7.1f %7.1f", name, ms.size(), median, p99, fps,
                    static_cast<double>(c.draws) / n, static_cast<double>(c.target_switches) / n,
                    static_cast<double>(c.program_switches) / n);
        if (fill)
            std::printf(" %7.2f", static_cast<double>(c.pixels) / n * 1e-6);
        else
            std::printf(" %7s", "-");
        // Unlike the columns before them, these two are totals and are not divided by the frames.
        std::printf(" %6llu %8.1f\n", static_cast<unsigned long long>(c.programs_built), c.build_ms);
    };
    for (const Stats& st : sections)
        row(st.name.c_str(), st.ms, st.sum);
    if (!all.empty()) {
        double median, p99, fps;
        summary(all, &median, &p99, &fps);
        row("(all)", all, total);
        std::printf("overall: median %.2f ms, p99 %.2f ms, %.1f fps\n", median, p99, fps);
    }
    std::fflush(stdout);
}


std::string bench_outcome(bool interrupted)
{
    return interrupted ? std::to_string(bench.frames.size()) + " frames timed" : "";
}

}  // namespace

const FrameSink record_bench_sink = {
    .claim = nullptr,
    .prepare = nullptr,
    .begin = nullptr,
    .plan = bench_plan,
    .open = nullptr,
    .started = nullptr,
    .presented = bench_presented,
    .writes = bench_writes,
    .take = nullptr,
    .leave = nullptr,
    .complete = nullptr,
    .moved_on = nullptr,
    .progress = nullptr,
    .finish = nullptr,
    .commit = nullptr,
    .summary = bench_summary,
    .outcome = bench_outcome,
};
