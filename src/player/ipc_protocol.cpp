// The remote control's protocol: requests read, run through the host, and
// the replies and events written.
#include "player/ipc_protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "show/show.h"

namespace {

using Json = nlohmann::json;

// Turns the lines one connection sends into player commands and property readings, and writes
// replies and events as JSON lines. ipc_session_run cuts complete lines from the session's input;
// ipc_session_line parses each one and passes it through answer to dispatch, which picks a
// handler. A handler returns a Reply, which append_reply writes for JSON requests and which is
// dropped for lines of words. The session also keeps the observed properties and the last seek
// count, and ipc_session_events compares these with a fresh status to find what changed.
// Observations refer to properties by row in kProperties.
constexpr const char* kSuccess = "success";
constexpr const char* kInvalid = "invalid parameter";
constexpr const char* kNotFound = "property not found";
constexpr const char* kUnavailable = "property unavailable";

// A value as JSON text; bytes that are not UTF-8 are replaced, never thrown at.
std::string text_of(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A request line as JSON: discarded when it is not JSON or nests arrays and
// objects deeper than kIpcDepthLimit. The parser itself keeps its own stack,
// but copying and writing a value recurse: nothing deeper is ever kept.
Json parse_request(const std::string& line)
{
    // Returning false from the callback drops a value but lets the parser go on, so a request
    // could come out with a piece silently missing. The flag remembers that this happened, and the
    // whole request is then refused. The outermost object is reported at depth 0, so 50 levels
    // pass and the 51st sets the flag.
    bool too_deep = false;
    const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kIpcDepthLimit)
            too_deep = true;
        return !too_deep;
    };
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which ipc_session_line tests for.
    Json request = Json::parse(line, limit, false);
    return too_deep ? Json(Json::value_t::discarded) : request;
}

// The outcome of one request. A default Reply is a plain success, so handlers with nothing to give
// back return Reply{}; has_data, not the content of data, decides whether "data" is written.
struct Reply {
    std::string error = kSuccess;
    bool has_data = false;
    Json data;
};

Reply failed(const std::string& error)
{
    Reply reply;
    reply.error = error;
    return reply;
}

Reply with_data(Json data)
{
    Reply reply;
    reply.has_data = true;
    reply.data = std::move(data);
    return reply;
}

// --- values of arguments ------------------------------------------------------------

// A number, as JSON gives one or written in a string ("10", "-2.5"): finite.
bool number_of(const Json& value, double* number)
{
    if (value.is_number()) {
        *number = value.get<double>();
        return std::isfinite(*number);
    }
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    // strtod alone would also take leading spaces, "inf", "nan" and hexadecimal; this set of
    // characters keeps them all out.
    if (text.empty() || text.size() > 64 || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    *number = std::strtod(text.c_str(), &end);
    // The characters can be right and the number still wrong: for "10-5" strtod stops after "10",
    // short of the end, and "1e999" overflows to infinity. Both are refused.
    return end == text.c_str() + text.size() && std::isfinite(*number);
}

// A yes or no: true, false, or the words "yes" and "no".
bool flag_of(const Json& value, bool* flag)
{
    if (value.is_boolean()) {
        *flag = value.get<bool>();
        return true;
    }
    if (value.is_string() && (value == "yes" || value == "no")) {
        *flag = value == "yes";
        return true;
    }
    return false;
}

// A whole number of 64 bits, as JSON gives one.
bool integer_of(const Json& value, std::int64_t* integer)
{
    // Unsigned comes first because is_number_integer is true for unsigned values as well, and the
    // parser stores 5 as unsigned. The range check refuses 9223372036854775808, which would
    // otherwise turn negative in the cast.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        *integer = static_cast<std::int64_t>(value.get<std::uint64_t>());
        return true;
    }
    if (value.is_number_integer()) {
        *integer = value.get<std::int64_t>();
        return true;
    }
    // Fractions end here, and so does 1.0, which JSON gives as a float.
    return false;
}

// An argument as a word of the player's commands ("pause", "5", "-1").
bool word_of(const Json& value, std::string* word)
{
    if (value.is_string()) {
        *word = value.get<std::string>();
        if (word->empty())
            return false;
        // run_words joins the words with spaces, so an argument such as "volume 5" would become
        // two words; spaces and control characters are therefore refused. The byte is read as
        // unsigned because UTF-8 bytes above 127 could be negative as char and fail the same test.
        for (unsigned char c : *word)
            if (c <= ' ')
                return false;
        return true;
    }
    if (value.is_number_integer()) {
        *word = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                           : std::to_string(value.get<std::int64_t>());
        return true;
    }
    if (value.is_number_float()) {
        char text[64];
        // Fixed decimals keep an exponent out of the word: 2.5 becomes "2.500000".
        std::snprintf(text, sizeof text, "%.6f", value.get<double>());
        *word = text;
        return true;
    }
    return false;
}

// --- running commands ---------------------------------------------------------------

Reply run(const PlayerHost& host, const Command& command)
{
    const CommandResult result = host.run(host.user, command);
    if (result.done)
        return Reply{};
    // The host may refuse without giving a reason; the reply still needs an error text, so a
    // general one stands in.
    return failed(result.message.empty() ? "error running command" : result.message);
}

enum class SeekMode { relative, relative_percent, absolute, absolute_percent };

// Reads the flags of a seek into *mode. "relative+exact" is cut at the "+" into "relative", which
// sets the mode, and "exact", which is passed over. Flags without a mode, such as "exact" alone,
// leave *mode as the caller set it, which in dispatch is relative.
bool seek_mode_of(const std::string& flags, SeekMode* mode)
{
    // Words joined with "+": one of the modes, and "exact" or "keyframes" (every seek here is exact).
    bool have_mode = false;
    std::size_t at = 0;
    // With <= rather than <, an empty part at the very end is still looked at, so "" and "exact+"
    // are refused as unknown words.
    while (at <= flags.size()) {
        std::size_t end = flags.find('+', at);
        if (end == std::string::npos)
            end = flags.size();
        const std::string part = flags.substr(at, end - at);
        SeekMode m = SeekMode::relative;
        if (part == "exact" || part == "keyframes") {
            at = end + 1;
            continue;
        }
        if (part == "relative")
            m = SeekMode::relative;
        else if (part == "relative-percent")
            m = SeekMode::relative_percent;
        else if (part == "absolute")
            m = SeekMode::absolute;
        else if (part == "absolute-percent")
            m = SeekMode::absolute_percent;
        else
            return false;
        // A second mode is refused even when it repeats the first.
        if (have_mode)
            return false;
        have_mode = true;
        *mode = m;
        at = end + 1;
    }
    return true;
}

// A seek, in the player's commands: by seconds, or to a show time (a
// negative absolute time counts from the end). Anything past an end is
// taken to that end.
Reply seek(const PlayerHost& host, SeekMode mode, double value)
{
    // std::clamp needs its lower bound to be no greater than its upper one; a negative duration
    // would break that in each case below, so it counts as 0.
    const double length = std::max(host.status(host.user).duration, 0.0);
    switch (mode) {
    // A relative jump is cut to one show length either way; the current position plays no part
    // here.
    case SeekMode::relative: return run(host, Command{CommandKind::seek, std::clamp(value, -length, length)});
    case SeekMode::relative_percent:
        // The percentage is of the whole show, not of what is left: 10 in a show of 600 seconds
        // jumps 60 seconds.
        return run(host, Command{CommandKind::seek, std::clamp(length * (value / 100.0), -length, length)});
    case SeekMode::absolute:
        // In a show of 600 seconds, -30 becomes 570, while -700 becomes -100 and is then raised to
        // 0.
        return run(host, Command{CommandKind::seek_to, std::clamp(value < 0 ? length + value : value, 0.0, length)});
    case SeekMode::absolute_percent:
        // Negative percentages do not count from the end as negative seconds do: -10 goes to the
        // start.
        return run(host, Command{CommandKind::seek_to, std::clamp(length * (value / 100.0), 0.0, length)});
    }
    return failed(kInvalid);
}

// The player's own command words ("cycle pause", "add volume 5", "quit").
Reply run_words(const Json& command, const PlayerHost& host)
{
    std::string text;
    // The loop includes the command's name, so ["add", "volume", 5] becomes "add volume 5", the
    // text form that command_parse reads.
    for (const Json& argument : command) {
        std::string word;
        if (!word_of(argument, &word))
            return failed(kInvalid);
        // Checked before each word is added, so a request with very many arguments stops early
        // instead of building a long text.
        if (text.size() + word.size() > kCommandTextLimit)
            return failed(kInvalid);
        text += (text.empty() ? "" : " ") + word;
    }
    Command parsed;
    std::string why;
    if (!command_parse(text, &parsed, &why))
        return failed(why);
    return run(host, parsed);
}

// --- properties ---------------------------------------------------------------------

// Seconds as the show counts them (in floats), written with the fewest
// decimals that give the same float: 14.367, not 14.36699962615967.
Json seconds(double value)
{
    char text[32];
    // to_chars writes no terminating zero, so one byte of the buffer is held back for the zero
    // that strtod needs below.
    const auto end = std::to_chars(text, text + sizeof text - 1, static_cast<float>(value)).ptr;
    *end = '\0';
    // The short digits are read back as a double because the JSON writer prints the shortest form
    // of a double: the value then goes out as 14.367 again.
    return std::strtod(text, nullptr);
}

// Takes a status it does not use, to fit the function pointer in Property.
Json chapter_list(const PlayerStatus&)
{
    Json list = Json::array();
    for (int i = 0; i < show_section_count(); ++i) {
        const ShowSection& section = show_section_at(i);
        list.push_back(Json{{"title", section.name}, {"time", seconds(show_section_start(section))}});
    }
    return list;
}

// One row of the property table. The value is worked out from a PlayerStatus alone, so the same
// function can be applied to an old reading and a new one to see whether the property changed. As
// a plain function pointer it takes lambdas without captures only.
struct Property {
    const char* name;
    bool needs_show;  // unavailable until the show plays (the greeting, the loading)
    bool fixed;       // the same for the whole run
    Json (*value)(const PlayerStatus& status);
};

Json time_pos(const PlayerStatus& s) { return seconds(s.position); }

// A row's position is its identity: property_index returns it and IpcObservation stores it. Being
// listed here makes a property readable and observable; setting one needs a branch in set_property
// too.
const Property kProperties[] = {
    {"time-pos", true, false, time_pos},
    {"playback-time", true, false, time_pos},
    {"time-remaining", true, false,
     [](const PlayerStatus& s) { return seconds(std::max(s.duration - s.position, 0.0)); }},
    {"percent-pos", true, false,
     [](const PlayerStatus& s) { return Json(s.duration > 0 ? 100.0 * s.position / s.duration : 0.0); }},
    {"duration", false, false, [](const PlayerStatus& s) { return seconds(s.duration); }},
    {"pause", false, false, [](const PlayerStatus& s) { return Json(s.paused); }},
    {"volume", false, false, [](const PlayerStatus& s) { return Json(static_cast<double>(s.volume)); }},
    {"mute", false, false, [](const PlayerStatus& s) { return Json(s.muted); }},
    {"fullscreen", false, false, [](const PlayerStatus& s) { return Json(s.full_screen); }},
    {"chapter", true, false, [](const PlayerStatus& s) { return Json(s.section); }},
    {"chapters", false, true, [](const PlayerStatus&) { return Json(show_section_count()); }},
    {"chapter-list", false, true, chapter_list},
    {"eof-reached", false, false, [](const PlayerStatus& s) { return Json(s.ended); }},
};
constexpr int kPropertyCount = static_cast<int>(sizeof kProperties / sizeof kProperties[0]);

// The row of a property, or -1 for an unknown name, which get_property, set_property and observe
// each answer with kNotFound.
int property_index(const std::string& name)
{
    for (int i = 0; i < kPropertyCount; ++i)
        if (name == kProperties[i].name)
            return i;
    return -1;
}

bool available(const Property& property, const PlayerStatus& status) { return status.started || !property.needs_show; }

// mpv's string form: numbers with six decimals, flags as yes and no.
Json as_string(const Json& value)
{
    if (value.is_string())
        return value;
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    // Whole numbers keep their plain form, so a chapter reads "3" and not "3.000000".
    if (value.is_number_integer())
        return text_of(value);
    if (value.is_number_float()) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", value.get<double>());
        return text;
    }
    // What is left, such as the array of chapter-list, becomes its JSON text inside a string, so
    // the result is a string for each kind of value.
    return text_of(value);
}

Reply get_property(const std::string& name, bool string, const PlayerHost& host)
{
    const int index = property_index(name);
    if (index < 0)
        return failed(kNotFound);
    const Property& property = kProperties[index];
    // One reading serves both the check and the value, so the two cannot disagree.
    const PlayerStatus status = host.status(host.user);
    if (!available(property, status))
        return failed(kUnavailable);
    Json value = property.value(status);
    return with_data(string ? as_string(value) : std::move(value));
}

// A flag property that a command turns over: the command when it differs.
Reply set_toggled(const PlayerHost& host, const Json& value, bool now, CommandKind toggle)
{
    bool wanted = false;
    if (!flag_of(value, &wanted))
        return failed(kInvalid);
    // The command only turns the state over, so sending it when the state is already right would
    // undo what was asked. Setting mute to yes while muted is a success with no command run.
    return wanted == now ? Reply{} : run(host, Command{toggle, 0.0});
}

Reply set_property(const std::string& name, const Json& value, const PlayerHost& host)
{
    // The row itself is not needed; the lookup separates an unknown name from a known property
    // that cannot be set, such as duration, which falls through to the last line.
    const int index = property_index(name);
    if (index < 0)
        return failed(kNotFound);
    if (name == "pause") {
        bool paused = false;
        if (!flag_of(value, &paused))
            return failed(kInvalid);
        // Pause and play are separate commands, so unlike mute and fullscreen this needs no
        // reading of the current state.
        return run(host, Command{paused ? CommandKind::pause : CommandKind::play, 0.0});
    }
    if (name == "mute")
        return set_toggled(host, value, host.status(host.user).muted, CommandKind::mute);
    if (name == "fullscreen")
        return set_toggled(host, value, host.status(host.user).full_screen, CommandKind::full_screen);
    double number = 0;
    if (name == "volume") {
        // A volume out of range is refused, not moved to the nearest limit as a seek would be: 101
        // is an invalid parameter.
        if (!number_of(value, &number) || number < 0 || number > 100)
            return failed(kInvalid);
        return run(host, Command{CommandKind::volume_to, number});
    }
    if (name == "time-pos" || name == "playback-time" || name == "percent-pos") {
        if (!number_of(value, &number))
            return failed(kInvalid);
        // Setting a position is an absolute seek and follows its rules, so time-pos set to -30
        // means 30 seconds before the end.
        return seek(host, name == "percent-pos" ? SeekMode::absolute_percent : SeekMode::absolute, number);
    }
    return failed(name + " cannot be set");
}

// --- requests -----------------------------------------------------------------------

Reply observe(IpcSession* session, const Json& command)
{
    std::int64_t id = 0;
    // The size counts the command's name: ["observe_property", 1, "volume"] has three elements.
    if (command.size() != 3 || !integer_of(command[1], &id) || !command[2].is_string())
        return failed(kInvalid);
    const int index = property_index(command[2].get_ref<const std::string&>());
    if (index < 0)
        return failed(kNotFound);
    // Entries are counted, not different properties: the same property or the same id may be
    // observed more than once, and each takes a place.
    if (session->observed.size() >= kIpcObserveLimit)
        return failed("at most " + std::to_string(kIpcObserveLimit) + " properties are observed at a time");
    IpcObservation observation;
    // Nothing is sent from here. The new entry's sent flag is still false, so the next
    // ipc_session_events writes its first value whether or not it has changed.
    observation.id = id;
    observation.property = index;
    session->observed.push_back(observation);
    return Reply{};
}

Reply unobserve(IpcSession* session, const Json& command)
{
    std::int64_t id = 0;
    if (command.size() != 2 || !integer_of(command[1], &id))
        return failed(kInvalid);
    // Removes each entry with this id; an id that nobody observes is still a success.
    std::erase_if(session->observed, [id](const IpcObservation& o) { return o.id == id; });
    return Reply{};
}

Reply dispatch(IpcSession* session, const Json& command, const PlayerHost& host)
{
    if (!command.is_array() || command.empty() || !command[0].is_string())
        return failed(kInvalid);
    // A reference into command, which outlives it here. The names below are matched before the
    // player's own words, so a request starting with "seek" does not reach run_words.
    const std::string& name = command[0].get_ref<const std::string&>();
    if (name == "get_property" || name == "get_property_string") {
        if (command.size() != 2 || !command[1].is_string())
            return failed(kInvalid);
        return get_property(command[1].get<std::string>(), name == "get_property_string", host);
    }
    if (name == "set_property" || name == "set_property_string" || name == "set") {
        if (command.size() != 3 || !command[1].is_string())
            return failed(kInvalid);
        return set_property(command[1].get<std::string>(), command[2], host);
    }
    if (name == "observe_property")
        return observe(session, command);
    if (name == "unobserve_property")
        return unobserve(session, command);
    if (name == "seek") {
        double value = 0;
        SeekMode mode = SeekMode::relative;
        // The mode is optional and read last, once the number has proved good. number_of also
        // takes numbers in strings, which lets the words line "seek 10 absolute" through, as its
        // arguments arrive as strings.
        if (command.size() < 2 || command.size() > 3 || !number_of(command[1], &value) ||
            (command.size() == 3 && !(command[2].is_string() && seek_mode_of(command[2].get<std::string>(), &mode))))
            return failed(kInvalid);
        return seek(host, mode, value);
    }
    // A name not matched above is left to command_parse, whose reason for refusing it becomes the
    // error.
    return run_words(command, host);
}

// A request's reply; a fault of ours in reading it (a JSON type mixed up) is an invalid request, never the end.
Reply answer(IpcSession* session, const Json& command, const PlayerHost& host)
{
    try {
        // Only the JSON library's exceptions become replies; others pass on to the caller.
        return dispatch(session, command, host);
    } catch (const Json::exception&) {
        return failed(kInvalid);
    }
}

// Writes the reply as one line. The JSON writer adds no line breaks of its own and escapes those
// inside strings, so the newline at the end is the only one, and a reader can split on it.
void append_reply(const Reply& reply, const Json& request_id, std::string* out)
{
    *out += "{\"error\":" + text_of(reply.error);
    if (reply.has_data)
        *out += ",\"data\":" + text_of(reply.data);
    *out += ",\"request_id\":" + text_of(request_id) + "}\n";
}

}  // namespace

void ipc_session_line(IpcSession* session, const std::string& line, const PlayerHost& host, std::string* out)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#')
        return;
    if (line[first] != '{') {
        // Words, as an input.conf line: run, with no reply.
        Json words = Json::array();
        std::size_t at = first;
        while (at < line.size()) {
            // After the last word there is no separator to find, and the minimum turns npos into
            // the line's length. For "seek 10" the words end at 4 and 7; the next search for a
            // start gives npos, which ends the loop. Quotes have no special meaning and stay part
            // of their word.
            const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
            words.push_back(line.substr(at, end - at));
            at = line.find_first_not_of(" \t\r", end);
        }
        answer(session, words, host);
        return;
    }
    const Json request = parse_request(line);
    Json request_id = 0;
    Reply reply;
    if (request.is_discarded() || !request.is_object()) {
        reply = failed(kInvalid);
    } else {
        // The id is taken before the command is looked at, so a request without a command is still
        // answered under its own id. A line that cannot be parsed gets 0.
        if (auto id = request.find("request_id"); id != request.end())
            request_id = *id;
        auto command = request.find("command");
        reply = command == request.end() ? failed(kInvalid) : answer(session, *command, host);
    }
    append_reply(reply, request_id, out);
}

IpcInput ipc_session_run(IpcSession* session, const PlayerHost& host, std::size_t max_lines, std::size_t output_budget,
                         std::string* out)
{
    const std::size_t out_start = out->size();
    std::string& input = session->input;
    std::size_t start = 0;
    std::size_t lines = 0;
    IpcInput result = IpcInput::idle;
    for (;;) {
        const std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            break;
        // The length includes the newline: 65535 bytes and the newline pass, one byte more is too
        // long.
        if (end + 1 - start > kIpcLineLimit) {
            result = IpcInput::too_long;
            break;
        }
        // Tested after a complete line was found, so "more" means that a line really waits. The
        // output budget is looked at between lines, so the last reply may go past it.
        if (lines >= max_lines || out->size() - out_start >= output_budget) {
            result = IpcInput::more;
            break;
        }
        std::string line = input.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        ++lines;
        ipc_session_line(session, line, host, out);
    }
    // Handled lines are removed together at the end, which saves moving the rest of the input once
    // for each line. A line that was too long, or not reached, stays in front.
    input.erase(0, start);
    // Without a newline yet, 65536 bytes are already too many, since the end would make 65537.
    // Deciding now keeps the input from growing while a newline is awaited.
    if (result == IpcInput::idle && input.size() >= kIpcLineLimit)
        result = IpcInput::too_long;
    return result;
}

void ipc_session_events(IpcSession* session, const PlayerStatus& status, std::string* out)
{
    // The first call has nothing to compare with and reports no jump. Several jumps between two
    // calls give one event.
    if (session->seeks_known && status.seeks != session->seeks)
        *out += "{\"event\":\"seek\"}\n";
    session->seeks_known = true;
    session->seeks = status.seeks;
    for (IpcObservation& observation : session->observed) {
        const Property& property = kProperties[observation.property];
        const bool now = available(property, status);
        if (observation.sent) {
            // No sent value is stored: it is worked out again from the reading it came from. A
            // property that becomes unavailable differs from before and goes out as null.
            const bool before = available(property, observation.last);
            // The cheap tests come first: a fixed property, or one unavailable both times, is
            // skipped without building its value, which for chapter-list is a whole array.
            if (before == now && (property.fixed || !now || property.value(observation.last) == property.value(status)))
                continue;
        }
        *out += "{\"event\":\"property-change\",\"id\":" + std::to_string(observation.id) +
                ",\"name\":" + text_of(property.name) +
                ",\"data\":" + (now ? text_of(property.value(status)) : "null") + "}\n";
        observation.sent = true;
        // Updated only when something is sent, so the next comparison is with the value the client
        // has and not just with the previous reading.
        observation.last = status;
    }
}

std::string ipc_shutdown_event() { return "{\"event\":\"shutdown\"}\n"; }

std::vector<std::string> ipc_property_names()
{
    std::vector<std::string> names;
    for (const Property& property : kProperties)
        names.push_back(property.name);
    return names;
}
