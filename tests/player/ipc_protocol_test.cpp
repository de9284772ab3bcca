// The remote control's protocol against a stand-in player: requests and
// their replies as a table, the commands they become, the events of what
// changed, and the lines as they come off a socket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "player/ipc_protocol.h"
#include "show/show.h"
#include "stand_in_player.h"

namespace {

using Json = nlohmann::json;

// Splits text at its line ends and leaves them out. A last piece without one is kept but marked,
// so "a\nb" gives "a" and "b (no line end)" and a comparison with the expected lines fails
// visibly. Empty text gives no lines, while two line ends in a row give an empty one.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + " (no line end)");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Commands are compared as their words, so a failed check prints "seek +10" and not the fields of
// a struct.
std::vector<std::string> words_of(const std::vector<Command>& commands)
{
    std::vector<std::string> words;
    for (const Command& c : commands)
        words.push_back(command_text(c));
    return words;
}

// Gives depth opening brackets and as many closing ones, so nested(3) is [[[]]]. That is valid
// JSON at any depth of 1 or more, so a refusal of it is due to its depth and not to its syntax.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct RequestCase {
    std::string request;
    std::string reply;                  // the reply's JSON; "": no reply at all
    std::vector<std::string> commands;  // what reached the player, in its words
    // Last and true by default, so that just the rows from before the show plays have to give it.
    bool started = true;
};

// A row fixes both what the client is told and what the player is given. An error row with an
// empty command list therefore proves that the refused request had no effect.
TEST(IpcProtocol, RequestsAndReplies)
{
    // The show is 193 seconds long, which gives the seek values: 50 percent is 96.5, 10 percent is
    // 19.3, and an absolute -13 counts back from the end to 180. The mute command is a toggle, so
    // setting mute to true on the unmuted player sends it, and setting it to false sends nothing.
    // A line is JSON if its first character after blanks is an opening brace; ["quit"] is thus
    // taken as words and gets no reply. A request without an id, or one that cannot be parsed, is
    // answered with request_id 0.
    const RequestCase cases[] = {
        // Seeks: relative by default, numbers in strings too, any end clamped to the show.
        {R"({"command": ["seek", 10, "relative"], "request_id": 1})",
         R"({"error": "success", "request_id": 1})",
         {"seek +10"}},
        {R"({"command": ["seek", -5]})", R"({"error": "success", "request_id": 0})", {"seek -5"}},
        {R"({"command": ["seek", "7.5"], "request_id": 2})", R"({"error": "success", "request_id": 2})", {"seek +7.5"}},
        {R"({"command": ["seek", 42, "absolute"]})", R"({"error": "success", "request_id": 0})", {"seek-to 42"}},
        {R"({"command": ["seek", -13, "absolute"]})", R"({"error": "success", "request_id": 0})", {"seek-to 180"}},
        {R"({"command": ["seek", 50, "absolute-percent"]})",
         R"({"error": "success", "request_id": 0})",
         {"seek-to 96.5"}},
        {R"({"command": ["seek", 10, "relative-percent"]})",
         R"({"error": "success", "request_id": 0})",
         {"seek +19.3"}},
        {R"({"command": ["seek", 20, "absolute+exact"]})", R"({"error": "success", "request_id": 0})", {"seek-to 20"}},
        {R"({"command": ["seek", 1e300]})", R"({"error": "success", "request_id": 0})", {"seek +193"}},
        {R"({"command": ["seek", 500, "absolute"]})", R"({"error": "success", "request_id": 0})", {"seek-to 193"}},
        {R"({"command": ["seek", true]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", "five"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", "inf"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", 5, "sideways"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", 5, "absolute+relative"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", 5, 7]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["seek", 5, "absolute", 1]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        // Properties.
        {R"({"command": ["get_property", "time-pos"], "request_id": 3})",
         R"({"error": "success", "data": 100.0, "request_id": 3})",
         {}},
        {R"({"command": ["get_property", "playback-time"]})",
         R"({"error": "success", "data": 100.0, "request_id": 0})",
         {}},
        {R"({"command": ["get_property", "duration"]})", R"({"error": "success", "data": 193.0, "request_id": 0})", {}},
        {R"({"command": ["get_property", "time-remaining"]})",
         R"({"error": "success", "data": 93.0, "request_id": 0})",
         {}},
        {R"({"command": ["get_property", "pause"]})", R"({"error": "success", "data": false, "request_id": 0})", {}},
        {R"({"command": ["get_property", "volume"]})", R"({"error": "success", "data": 80.0, "request_id": 0})", {}},
        {R"({"command": ["get_property", "mute"]})", R"({"error": "success", "data": false, "request_id": 0})", {}},
        {R"({"command": ["get_property", "chapter"]})", R"({"error": "success", "data": 4, "request_id": 0})", {}},
        {R"({"command": ["get_property", "eof-reached"]})",
         R"({"error": "success", "data": false, "request_id": 0})",
         {}},
        {R"({"command": ["get_property_string", "pause"]})",
         R"({"error": "success", "data": "no", "request_id": 0})",
         {}},
        {R"({"command": ["get_property_string", "volume"]})",
         R"({"error": "success", "data": "80.000000", "request_id": 0})",
         {}},
        {R"({"command": ["get_property", "filename"]})", R"({"error": "property not found", "request_id": 0})", {}},
        {R"({"command": ["get_property", 5]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["get_property"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["get_property", "pause", "volume"]})",
         R"({"error": "invalid parameter", "request_id": 0})",
         {}},
        {R"({"command": ["set_property", "pause", true]})", R"({"error": "success", "request_id": 0})", {"pause"}},
        {R"({"command": ["set_property", "pause", "yes"]})", R"({"error": "success", "request_id": 0})", {"pause"}},
        {R"({"command": ["set", "pause", false]})", R"({"error": "success", "request_id": 0})", {"play"}},
        {R"({"command": ["set_property", "pause", 1]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["set_property", "volume", 55]})", R"({"error": "success", "request_id": 0})", {"volume 55"}},
        {R"({"command": ["set_property_string", "volume", "55"]})",
         R"({"error": "success", "request_id": 0})",
         {"volume 55"}},
        {R"({"command": ["set_property", "volume", 150]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["set_property", "volume", "loud"]})",
         R"({"error": "invalid parameter", "request_id": 0})",
         {}},
        {R"({"command": ["set_property", "mute", true]})", R"({"error": "success", "request_id": 0})", {"mute"}},
        {R"({"command": ["set_property", "mute", false]})", R"({"error": "success", "request_id": 0})", {}},
        {R"({"command": ["set_property", "time-pos", 30]})",
         R"({"error": "success", "request_id": 0})",
         {"seek-to 30"}},
        {R"({"command": ["set_property", "chapter", 2]})",
         R"({"error": "chapter cannot be set", "request_id": 0})",
         {}},
        {R"({"command": ["set_property", "duration", 10]})",
         R"({"error": "duration cannot be set", "request_id": 0})",
         {}},
        {R"({"command": ["set_property", "speed", 2]})", R"({"error": "property not found", "request_id": 0})", {}},
        {R"({"command": ["set_property", "volume"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        // The player's command words.
        {R"({"command": ["cycle", "pause"], "request_id": 4})",
         R"({"error": "success", "request_id": 4})",
         {"toggle-pause"}},
        {R"({"command": ["cycle", "mute"]})", R"({"error": "success", "request_id": 0})", {"mute"}},
        {R"({"command": ["add", "volume", -10]})", R"({"error": "success", "request_id": 0})", {"volume -10"}},
        {R"({"command": ["add", "chapter", 1]})", R"({"error": "success", "request_id": 0})", {"section +1"}},
        {R"({"command": ["frame-back-step"]})", R"({"error": "success", "request_id": 0})", {"frame-step -1"}},
        {R"({"command": ["screenshot"]})", R"({"error": "success", "request_id": 0})", {"screenshot"}},
        {R"({"command": ["quit"], "request_id": 9})", R"({"error": "success", "request_id": 9})", {"quit"}},
        {R"({"command": ["quit", 3]})", R"({"error": "quit takes no argument", "request_id": 0})", {}},
        {R"({"command": ["frobnicate"], "request_id": 5})",
         R"({"error": "unknown command frobnicate", "request_id": 5})",
         {}},
        {R"({"command": ["cycle", true]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["cycle", "pa use"]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        // The request_id comes back as it came.
        {R"({"command": ["get_property", "mute"], "request_id": "abc"})",
         R"({"error": "success", "data": false, "request_id": "abc"})",
         {}},
        {R"({"request_id": -3, "command": ["get_property", "mute"]})",
         R"({"error": "success", "data": false, "request_id": -3})",
         {}},
        {R"({"command": ["get_property", "mute"], "request_id": {"a": [1, null]}})",
         R"({"error": "success", "data": false, "request_id": {"a": [1, null]}})",
         {}},
        {R"({"command": ["get_property", "mute"], "request_id": )" + nested(40) + "}",
         R"({"error": "success", "data": false, "request_id": )" + nested(40) + "}",
         {}},
        // Not a request.
        {R"({"command": [)", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["quit"]} trailing)", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {"{}", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": "quit"})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": []})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": [5]})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": {"name": "quit"}})", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {"{\"command\": [\"get_property\", \"\xff\"]}", R"({"error": "invalid parameter", "request_id": 0})", {}},
        {R"({"command": ["quit"], "request_id": )" + nested(200000) + "}",
         R"({"error": "invalid parameter", "request_id": 0})",
         {}},
        {R"({"command": ["get_property", "mute"], "x": )" + nested(51) + "}",
         R"({"error": "invalid parameter", "request_id": 0})",
         {}},
        // Words, as an input.conf line: run without a reply; comments and blank lines skipped.
        {"cycle pause", "", {"toggle-pause"}},
        {"  seek 10 absolute", "", {"seek-to 10"}},
        {"set volume 30", "", {"volume 30"}},
        {"frobnicate", "", {}},
        {"[\"quit\"]", "", {}},
        {"# quit", "", {}},
        {"", "", {}},
        {" \t ", "", {}},
        // Before the show plays: commands refused with the player's reason, the time unknown.
        {R"({"command": ["seek", 10], "request_id": 6})",
         R"({"error": "the show has not started yet", "request_id": 6})",
         {"seek +10"},
         false},
        {R"({"command": ["get_property", "time-pos"]})",
         R"({"error": "property unavailable", "request_id": 0})",
         {},
         false},
        {R"({"command": ["get_property", "chapter"]})",
         R"({"error": "property unavailable", "request_id": 0})",
         {},
         false},
        {R"({"command": ["get_property", "pause"]})",
         R"({"error": "success", "data": false, "request_id": 0})",
         {},
         false},
        {R"({"command": ["quit"]})", R"({"error": "success", "request_id": 0})", {"quit"}, false},
    };
    for (const RequestCase& c : cases) {
        // The request is cut to 120 characters for the failure message, since the row with 200000
        // nested brackets is over 400000 characters long.
        SCOPED_TRACE(c.request.substr(0, 120));
        // A new player and session for each row, so that a pause, a volume or a seek from one row
        // cannot change the reply to the next.
        StandInPlayer player = stand_in_player();
        player.status.started = c.started;
        IpcSession session;
        std::string out;
        ipc_session_line(&session, c.request, stand_in_host(&player), &out);
        if (c.reply.empty()) {
            EXPECT_EQ(out, "");
        } else {
            // One line is expected even when the request fails. lines_of also counts a last line
            // without an end, which is why the line end is checked separately below.
            ASSERT_EQ(lines_of(out).size(), 1u) << out;
            EXPECT_EQ(out.back(), '\n');
            // Parsed values are compared, so the order of keys and the spacing do not matter, and
            // 80 equals 80.0. The false argument turns a reply that is not JSON into a discarded
            // value, which fails the comparison instead of throwing.
            EXPECT_EQ(Json::parse(out, nullptr, false), Json::parse(c.reply)) << out;
        }
        // This holds for refused requests too. Before the show starts a seek still reaches the
        // player, which gives the reason for refusing it, so that row lists a command and an
        // error.
        EXPECT_EQ(words_of(player.commands), c.commands);
    }
}

TEST(IpcProtocol, ChapterListIsTheShowsSections)
{
    StandInPlayer player = stand_in_player();
    IpcSession session;
    std::string out;
    ipc_session_line(&session, R"({"command": ["get_property", "chapter-list"]})", stand_in_host(&player), &out);
    const Json reply = Json::parse(out);
    ASSERT_EQ(reply["error"], "success");
    const Json& list = reply["data"];
    // ASSERT and not EXPECT, because the loop below indexes the list by the show's own count, and
    // a shorter list would be read past its end.
    ASSERT_EQ(static_cast<int>(list.size()), show_section_count());
    for (int i = 0; i < show_section_count(); ++i) {
        const ShowSection& section = show_section_at(i);
        EXPECT_EQ(list[i]["title"], section.name);
        // The JSON number is read as a double and narrowed to float, so the two need to agree to
        // float precision and not in the further digits of a double.
        EXPECT_EQ(static_cast<float>(list[i]["time"].get<double>()), show_section_start(section));
    }
    EXPECT_EQ(list[0]["time"], 0.0);
    // ipc_session_line appends to its output. Without this the second reply would follow the
    // first, and the two lines together would not parse as one JSON value.
    out.clear();
    ipc_session_line(&session, R"({"command": ["get_property", "chapters"]})", stand_in_host(&player), &out);
    EXPECT_EQ(Json::parse(out)["data"], show_section_count());
}

TEST(IpcProtocol, ObservedPropertiesAndEvents)
{
    StandInPlayer player = stand_in_player();
    // Starting before the show plays lets the first time-pos event carry null, and the later start
    // count as a change of that property.
    player.status.started = false;
    const PlayerHost host = stand_in_host(&player);
    IpcSession session;
    std::string out;
    // Gives the events since the last call. The session remembers what it has sent, so a call uses
    // up the changes, and a second call with the same status gives nothing. The output is cleared
    // first to keep earlier replies out of the result.
    auto events = [&] {
        out.clear();
        ipc_session_events(&session, player.status, &out);
        std::vector<Json> parsed;
        for (const std::string& line : lines_of(out))
            parsed.push_back(Json::parse(line, nullptr, false));
        return parsed;
    };
    // Builds the expected event. Passing nullptr as the data makes a JSON null, which stands for a
    // property that has no value yet.
    auto change = [](int id, const char* name, Json data) {
        return Json{{"event", "property-change"}, {"id", id}, {"name", name}, {"data", std::move(data)}};
    };
    // Runs one line against the same player and session and gives back just the error text of its
    // reply. The commands act on the player's status, so their effect shows in the next call of
    // events.
    auto request = [&](const std::string& line) {
        out.clear();
        ipc_session_line(&session, line, host, &out);
        return Json::parse(out, nullptr, false)["error"];
    };

    EXPECT_EQ(events(), std::vector<Json>{});
    EXPECT_EQ(request(R"({"command": ["observe_property", 1, "pause"]})"), "success");
    EXPECT_EQ(request(R"({"command": ["observe_property", 2, "time-pos"]})"), "success");
    // Each one's value at once (none for the time before the show plays), then only changes.
    EXPECT_EQ(events(), (std::vector<Json>{change(1, "pause", false), change(2, "time-pos", nullptr)}));
    // Nothing has changed since the values were sent, so nothing is sent again.
    EXPECT_EQ(events(), std::vector<Json>{});
    player.status.started = true;
    // Starting the show changes time-pos from null to 100. The pause value is still false and is
    // not repeated.
    EXPECT_EQ(events(), std::vector<Json>{change(2, "time-pos", 100.0)});
    player.status.paused = true;
    player.status.position = 101.5;
    // Two changes between calls arrive together, in the order in which the properties were
    // observed. The vectors are compared in order, so swapped events would fail.
    EXPECT_EQ(events(), (std::vector<Json>{change(1, "pause", true), change(2, "time-pos", 101.5)}));
    // A jump, however made, is a "seek" event.
    EXPECT_EQ(request(R"({"command": ["seek", 10]})"), "success");
    // The seek moves the player from 101.5 to 111.5. The seek event comes first and the new time
    // after it.
    EXPECT_EQ(events(), (std::vector<Json>{Json{{"event", "seek"}}, change(2, "time-pos", 111.5)}));
    // The counter alone makes the event: it rises here while the position stays, so a seek is
    // reported without a change of time-pos.
    ++player.status.seeks;
    EXPECT_EQ(events(), (std::vector<Json>{Json{{"event", "seek"}}}));

    EXPECT_EQ(request(R"({"command": ["unobserve_property", 2]})"), "success");
    player.status.position = 120;
    // The position went from 111.5 to 120 with the counter unchanged, so there is no seek event
    // either. The pause observation under id 1 is still there, but its value is the same.
    EXPECT_EQ(events(), std::vector<Json>{});
    // The same id twice: both observed, both gone with it.
    EXPECT_EQ(request(R"({"command": ["observe_property", 3, "volume"]})"), "success");
    EXPECT_EQ(request(R"({"command": ["observe_property", 3, "chapter-list"]})"), "success");
    std::vector<Json> first = events();
    // The count is asserted before the two elements are read by index.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], change(3, "volume", 80.0));
    EXPECT_EQ(first[1]["data"].size(), static_cast<std::size_t>(show_section_count()));
    player.status.volume = 70;
    // The chapter list shares id 3 but has not changed, so the volume comes alone.
    EXPECT_EQ(events(), std::vector<Json>{change(3, "volume", 70.0)});
    // One request removes both observations with this id, and the volume change that follows is no
    // longer reported.
    EXPECT_EQ(request(R"({"command": ["unobserve_property", 3]})"), "success");
    player.status.volume = 60;
    EXPECT_EQ(events(), std::vector<Json>{});

    EXPECT_EQ(request(R"({"command": ["observe_property", 4, "filename"]})"), "property not found");
    EXPECT_EQ(request(R"({"command": ["observe_property", "4", "pause"]})"), "invalid parameter");
    EXPECT_EQ(request(R"({"command": ["observe_property", 1.5, "pause"]})"), "invalid parameter");
    // An id has to be a JSON integer: a string and 1.5 are refused above. This one is 2^64 - 1, an
    // integer that is too large for a signed 64-bit number, and it is refused as well.
    EXPECT_EQ(request(R"({"command": ["observe_property", 18446744073709551615, "pause"]})"), "invalid parameter");
    EXPECT_EQ(request(R"({"command": ["observe_property", 4]})"), "invalid parameter");
    EXPECT_EQ(request(R"({"command": ["unobserve_property", "1"]})"), "invalid parameter");
    // A bounded number of observations.
    for (std::size_t i = session.observed.size(); i < kIpcObserveLimit; ++i)
        ASSERT_EQ(request(R"({"command": ["observe_property", 7, "mute"]})"), "success");
    // The loop above begins at the current size because id 1 is still observed, and it fills the
    // rest with the same id and property, so repeats count towards the limit. The text of this
    // refusal is left open; it just must not be success.
    EXPECT_NE(request(R"({"command": ["observe_property", 8, "mute"]})"), "success");
    // The refused request must not have been added.
    EXPECT_EQ(session.observed.size(), kIpcObserveLimit);
    // Compared as bytes, since the event must carry its own line end to be a whole line for the
    // client.
    EXPECT_EQ(ipc_shutdown_event(), "{\"event\":\"shutdown\"}\n");
}

TEST(IpcProtocol, LinesAsTheyComeOffTheSocket)
{
    const std::string request = R"({"command": ["get_property", "volume"], "request_id": 1})";
    // The replies in this test are compared as bytes and not as parsed JSON, so the order of the
    // keys, the form 80.0 and the line end all count.
    const std::string reply = "{\"error\":\"success\",\"data\":80.0,\"request_id\":1}\n";
    // The requests here just read the volume, so one player can serve the whole test.
    StandInPlayer player = stand_in_player();
    const PlayerHost host = stand_in_host(&player);

    // Byte by byte, with Windows line ends: the same replies as at once.
    IpcSession session;
    std::string out;
    // Four lines for three replies: the blank line between the second and third request is
    // skipped. The \r before the first line end must not become part of the request.
    const std::string three = request + "\r\n" + request + "\n\n" + request + "\n";
    for (char c : three) {
        session.input += c;
        // The limits of 100 lines and 1 << 20 bytes are far out of reach, so the result is idle
        // after every byte, whether a line has just ended or is still incomplete.
        ASSERT_EQ(ipc_session_run(&session, host, 100, 1 << 20, &out), IpcInput::idle);
    }
    EXPECT_EQ(out, reply + reply + reply);
    // Lines that have been handled are taken out of the input, so nothing is left to run twice.
    EXPECT_EQ(session.input, "");

    // Stopped by the number of lines or the bytes of replies, and taken up again.
    out.clear();
    session.input = request + "\n" + request + "\n" + request + "\npartial";
    // The limit of 2 lines stops the run while a complete line still waits, which is what more
    // reports. The caller has to run the session again without waiting for new bytes.
    EXPECT_EQ(ipc_session_run(&session, host, 2, 1 << 20, &out), IpcInput::more);
    EXPECT_EQ(out, reply + reply);
    EXPECT_EQ(ipc_session_run(&session, host, 2, 1 << 20, &out), IpcInput::idle);
    EXPECT_EQ(out, reply + reply + reply);
    // Bytes without a line end stay in the input until the rest of their line arrives, and they do
    // not make the result more.
    EXPECT_EQ(session.input, "partial");
    out.clear();
    session.input = request + "\n" + request + "\n";
    // A limit of 1 byte is passed by the first reply, yet that reply is given whole. The limit
    // keeps the next line from being run; it does not cut a reply short.
    EXPECT_EQ(ipc_session_run(&session, host, 100, 1, &out), IpcInput::more);
    EXPECT_EQ(out, reply);

    // The longest line is kIpcLineLimit bytes with its end; one more and the connection ends.
    const std::string padding(kIpcLineLimit - request.size() - 1, ' ');
    // The padding goes before the closing brace, where JSON ignores spaces. With n for the size of
    // the request, the length is (n - 1) + (kIpcLineLimit - n - 1) + 2, which is kIpcLineLimit
    // with the line end counted.
    session.input = request.substr(0, request.size() - 1) + padding + "}\n";
    ASSERT_EQ(session.input.size(), kIpcLineLimit);
    out.clear();
    EXPECT_EQ(ipc_session_run(&session, host, 100, 1 << 20, &out), IpcInput::idle);
    EXPECT_EQ(out, reply);
    // The middle line has kIpcLineLimit characters before its end, so it is one byte too long. The
    // request before it is still answered and the one after it is not, as the single reply below
    // shows.
    session.input = request + "\n" + std::string(kIpcLineLimit, 'x') + "\n" + request + "\n";
    out.clear();
    EXPECT_EQ(ipc_session_run(&session, host, 100, 1 << 20, &out), IpcInput::too_long);
    EXPECT_EQ(out, reply);
    // This has no line end yet, but one could come at byte kIpcLineLimit + 1 at the earliest, so
    // the line is already known to be too long.
    session.input = std::string(kIpcLineLimit, '{');
    EXPECT_EQ(ipc_session_run(&session, host, 100, 1 << 20, &out), IpcInput::too_long);
    // One byte less, and a line end could still arrive as the last byte allowed, so the session
    // waits for it.
    session.input = std::string(kIpcLineLimit - 1, '{');
    EXPECT_EQ(ipc_session_run(&session, host, 100, 1 << 20, &out), IpcInput::idle);
}

}  // namespace
