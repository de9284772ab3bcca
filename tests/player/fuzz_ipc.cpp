// libFuzzer target: any bytes as what a client sends the remote control.
// They are handled twice against stand-in players: line by line, and in the
// pieces a socket gives (sizes from the input's first byte), a few lines at a
// time. Both must reply alike; every JSON line gets exactly one reply; every
// reply and event is one JSON object; the player is only given commands of
// its vocabulary, with values within the show; observations stay bounded.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/ipc_protocol.h"
#include "stand_in_player.h"

namespace {

using Json = nlohmann::json;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void check_commands(const StandInPlayer& player)
{
    for (const Command& c : player.commands) {
        check(std::isfinite(c.value));
        switch (c.kind) {
        case CommandKind::seek: check(std::fabs(c.value) <= 193); break;
        case CommandKind::seek_to: check(c.value >= 0 && c.value <= 193); break;
        case CommandKind::volume: check(std::fabs(c.value) <= 100); break;
        case CommandKind::volume_to: check(c.value >= 0 && c.value <= 100); break;
        case CommandKind::section:
        case CommandKind::frame_step: check(c.value == 1 || c.value == -1); break;
        case CommandKind::pause:
        case CommandKind::play:
        case CommandKind::toggle_pause:
        case CommandKind::mute:
        case CommandKind::full_screen:
        case CommandKind::overlay:
        case CommandKind::screenshot:
        case CommandKind::quit: check(c.value == 0); break;
        default: check(false);
        }
    }
}

// Each line one JSON object: a reply (an error text and the request's id) or an event.
void check_output(const std::string& out)
{
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        check(end != std::string::npos);
        const Json line = Json::parse(out.substr(at, end - at), nullptr, false);
        check(line.is_object());
        check((line.contains("error") && line["error"].is_string() && line.contains("request_id")) ||
              (line.contains("event") && line["event"].is_string()));
        at = end + 1;
    }
}

std::size_t count_lines(const std::string& text, std::size_t from)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < text.size(); ++i)
        n += text[i] == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool started = data[0] & 1;
    const std::size_t piece = 1 + (data[0] >> 1);

    // Line by line, until the line that would end the connection.
    StandInPlayer by_line = stand_in_player();
    by_line.status.started = started;
    IpcSession line_session;
    std::string line_out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos || end + 1 - at > kIpcLineLimit)
            break;
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t\r");
        const bool request = first != std::string::npos && line[first] == '{';
        const std::size_t before = line_out.size();
        ipc_session_line(&line_session, line, stand_in_host(&by_line), &line_out);
        check(count_lines(line_out, before) == (request ? 1u : 0u));
        at = end + 1;
    }

    // In pieces, as the socket reads them: at most kIpcLineLimit bytes waiting.
    StandInPlayer by_piece = stand_in_player();
    by_piece.status.started = started;
    IpcSession session;
    std::string out;
    std::size_t fed = 0;
    IpcInput state = IpcInput::idle;
    while (state != IpcInput::too_long) {
        const std::size_t room = kIpcLineLimit - session.input.size();
        const std::size_t n = std::min({piece, room, bytes.size() - fed});
        session.input.append(bytes, fed, n);
        fed += n;
        state = ipc_session_run(&session, stand_in_host(&by_piece), 3, 4096, &out);
        check(session.input.size() <= kIpcLineLimit);
        if (fed == bytes.size() && state == IpcInput::idle)
            break;
    }
    check(out == line_out);
    check(session.observed.size() <= kIpcObserveLimit);

    ipc_session_events(&session, by_piece.status, &out);
    ++by_piece.status.seeks;
    by_piece.status.position = 50;
    by_piece.status.started = !started;
    ipc_session_events(&session, by_piece.status, &out);
    check_output(out);
    check_commands(by_piece);
    return 0;
}
