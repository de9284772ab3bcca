// The real player driven over its remote control, as a party screen's
// playlist system would drive mpv: headless on the virtual sound output, the
// miniature show from 60 s, and over the socket the time, a seek, a pause
// seen by an observer, and quit; the socket is gone after.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mini_content.h"
#include "run_program.h"

namespace {

using Json = nlohmann::json;

// A client of the socket: lines out, lines in, each wait bounded by the socket's timeout.
struct Remote {
    int fd = -1;
    std::string in;
    std::vector<std::string> transcript;  // "> request", "< reply" lines
    std::vector<Json> events;

    bool connect_to(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        timeval patience{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        close(fd);
        fd = -1;
        return false;
    }
    ~Remote()
    {
        if (fd >= 0)
            close(fd);
    }
    // The next line; "" when the connection ends (or nothing comes in time).
    std::string line()
    {
        for (;;) {
            const std::size_t end = in.find('\n');
            if (end != std::string::npos) {
                std::string text = in.substr(0, end);
                in.erase(0, end + 1);
                transcript.push_back("< " + text);
                return text;
            }
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "";
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The reply to `request`; the events that come before it are kept.
    Json ask(const std::string& request)
    {
        transcript.push_back("> " + request);
        const std::string text = request + "\n";
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return Json();
        for (;;) {
            Json reply = Json::parse(line(), nullptr, false);
            if (!reply.is_object() || !reply.contains("event"))
                return reply;
            events.push_back(reply);
        }
    }
    // The next property-change event; "seek" events on the way are counted.
    int seeks = 0;
    Json next_change()
    {
        for (;;) {
            Json e;
            if (!events.empty()) {
                e = events.front();
                events.erase(events.begin());
            } else {
                e = Json::parse(line(), nullptr, false);
            }
            if (!(e.is_object() && e["event"] == "seek"))
                return e;
            ++seeks;
        }
    }
};

TEST(PlayerRemote, DrivenOverTheSocket)
{
    namespace fs = std::filesystem;
    const std::string dir = fresh_directory("skumring-remote");
    write_bytes(dir + "/data.dat", mini_archive(mini_content()));
    fs::create_directory(dir + "/run");
    fs::permissions(dir + "/run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string path = dir + "/run/skumring.sock";

    Remote remote;
    bool talked = false;
    double start_time = 0, after_seek = 0, paused_at = 0, paused_again = -1;
    Json pause_reply, quit_reply, first_pause, paused_event, refused;
    std::string end, last;  // the last line before the connection ends
    ProgramOptions options;
    options.speed = 1.0;  // real time, headless, the virtual output
    options.timeout_seconds = 180;
    // The conversation, once the socket takes a connection.
    options.started = [&] {
        if (talked || !remote.connect_to(path))
            return talked;
        talked = true;
        Json time;
        // Until the show plays (the greeting, the loading) the time is unknown.
        while ((time = remote.ask(R"({"command": ["get_property", "time-pos"], "request_id": 1})"))["error"] ==
               "property unavailable")
            refused = time;
        if (!time["data"].is_number())
            return true;
        start_time = time["data"].get<double>();
        remote.ask(R"({"command": ["seek", 10, "relative"], "request_id": 2})");
        after_seek = remote.ask(R"({"command": ["get_property", "time-pos"], "request_id": 3})")["data"].get<double>();
        remote.ask(R"({"command": ["observe_property", 1, "pause"], "request_id": 4})");
        first_pause = remote.next_change();
        pause_reply = remote.ask(R"({"command": ["set_property", "pause", true], "request_id": 5})");
        paused_event = remote.next_change();
        paused_at = remote.ask(R"({"command": ["get_property", "time-pos"]})")["data"].get<double>();
        remote.ask(R"({"command": ["get_property", "chapter"]})");
        paused_again = remote.ask(R"({"command": ["get_property", "time-pos"]})")["data"].get<double>();
        quit_reply = remote.ask(R"({"command": ["quit"], "request_id": 6})");
        while (!(end = remote.line()).empty())
            last = end;
        return true;
    };
    ProgramRun run = run_program(build_program("skumring"),
                                 {"--from", "60", "--to", "150", "--input-ipc-server=" + path}, dir, options);
    for (const std::string& line : remote.transcript)
        std::printf("%s\n", line.c_str());
    EXPECT_TRUE(talked);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GE(start_time, 60.0);
    EXPECT_LT(start_time, 75.0);
    EXPECT_GE(after_seek, start_time + 10.0);
    EXPECT_LT(after_seek, start_time + 15.0);
    EXPECT_EQ(first_pause, (Json{{"event", "property-change"}, {"id", 1}, {"name", "pause"}, {"data", false}}));
    EXPECT_EQ(pause_reply, (Json{{"error", "success"}, {"request_id", 5}}));
    EXPECT_EQ(paused_event, (Json{{"event", "property-change"}, {"id", 1}, {"name", "pause"}, {"data", true}}));
    EXPECT_EQ(paused_at, paused_again);  // paused, the time stands still
    EXPECT_EQ(quit_reply, (Json{{"error", "success"}, {"request_id", 6}}));
    EXPECT_EQ(last, R"({"event":"shutdown"})");
    EXPECT_GE(remote.seeks, 1);
    if (refused.is_object()) {
        EXPECT_EQ(refused, (Json{{"error", "property unavailable"}, {"request_id", 1}}));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir + "/run"));
}

}  // namespace
