// The stills sink: one PNG per time given with --at. A time on the grid is
// that grid frame; one between two grid frames is drawn as an extra frame
// from the state the grid left, and that state is then taken back, so that
// each still is the picture `--at` with its time alone draws.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "codec/png_write.h"
#include "record/session.h"
#include "record/sink.h"
#include "show/carried.h"

namespace {

struct StillsSink {
    std::vector<std::vector<std::string>> still_names;  // file names per still cursor (record_session.still_cursors)
    std::vector<bool> still_done;
    std::size_t stills_written = 0;
    std::vector<std::uint32_t> pixels;
};

StillsSink stills;

bool stills_prepare(const RecordOptions& options, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(options.frames_dir, ec);
    if (ec || !std::filesystem::is_directory(options.frames_dir)) {
        *error = "cannot make the folder " + options.frames_dir + ": " +
                 (ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }
    return true;
}

void stills_plan(RecordFrame* first)
{
    RecordSession& s = record_session;
    std::vector<std::pair<std::int64_t, std::string>> list;
    for (double t : s.options.at) {
        char name[64];
        std::snprintf(name, sizeof name, "%.3f.png", t);
        list.emplace_back(show_cursor_for_time(t), name);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (const auto& [cursor, name] : list) {
        if (s.still_cursors.empty() || s.still_cursors.back() != cursor) {
            s.still_cursors.push_back(cursor);
            stills.still_names.emplace_back();
        }
        stills.still_names.back().push_back(name);
    }
    stills.still_done.assign(s.still_cursors.size(), false);
    if (!s.still_cursors.empty() && s.still_cursors.front() == 0)
        first->still = 0;
}

bool stills_open(std::string*)
{
    stills.pixels.resize(static_cast<std::size_t>(record_session.picture_width) * record_session.picture_height);
    return true;
}

void stills_started(std::size_t pixels) { stills.pixels.resize(pixels); }

bool stills_writes(const RecordFrame& frame)
{
    return frame.still >= 0 && !stills.still_done[static_cast<std::size_t>(frame.still)];
}

void stills_take(IDirect3DDevice9* device, const RecordFrame& frame)
{
    RecordSession& s = record_session;
    if (!record_read_frame(device, stills.pixels))
        return;
    for (const std::string& name : stills.still_names[frame.still]) {
        std::string path = s.options.frames_dir + "/" + name, why;
        if (!png_write_frame(path.c_str(), stills.pixels.data(), s.picture_width, s.picture_height, &why))
            record_fail(why);
    }
    stills.still_done[frame.still] = true;
    ++s.frames_written;
}

// A still between two grid frames was drawn from the state the grid left
// (saved when the clock moved on to it): the carried state (particles,
// trails) after it goes on as if it had not been drawn.
void stills_leave(const RecordFrame& frame)
{
    if (frame.grid < 0 && frame.still >= 0)
        show_state_restore();
}

bool stills_complete(const RecordFrame&)
{
    return std::all_of(stills.still_done.begin(), stills.still_done.end(), [](bool b) { return b; });
}

void stills_moved_on(const RecordFrame& next)
{
    if (next.grid < 0 && next.still >= 0)
        show_state_save();
}

void stills_progress(double* shown, double* total)
{
    const RecordSession& s = record_session;
    *shown = static_cast<double>(s.frame.cursor) / kSoundRate + kPictureLead;
    *total = s.options.at.empty() ? 0 : *std::max_element(s.options.at.begin(), s.options.at.end());
}

void stills_finish(bool interrupted)
{
    for (std::size_t i = 0; i < stills.still_done.size(); ++i) {
        stills.stills_written += stills.still_done[i] ? stills.still_names[i].size() : 0;
        if (!stills.still_done[i] && !interrupted)
            record_fail("the show ended before " + stills.still_names[i].front());
    }
}

std::string stills_outcome(bool interrupted)
{
    const RecordOptions& o = record_session.options;
    if (!interrupted)
        return "";
    return std::to_string(stills.stills_written) + " of " + std::to_string(o.at.size()) + " stills written to " +
           o.frames_dir;
}

}  // namespace

const FrameSink record_stills_sink = {
    .claim = nullptr,
    .prepare = stills_prepare,
    .begin = nullptr,
    .plan = stills_plan,
    .open = stills_open,
    .started = stills_started,
    .presented = nullptr,
    .writes = stills_writes,
    .take = stills_take,
    .leave = stills_leave,
    .complete = stills_complete,
    .moved_on = stills_moved_on,
    .progress = stills_progress,
    .finish = stills_finish,
    .commit = nullptr,
    .summary = nullptr,
    .outcome = stills_outcome,
};
