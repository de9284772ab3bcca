// The player's MPRIS interface against a stand-in player on a session bus of
// the test's own: calls become the player's commands, calls with wrong
// arguments get error replies (and nothing runs), properties read the
// player's status, and changes are announced.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "player/command.h"
#include "player/mpris.h"
#include "session_bus.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kArt = "file:///usr/share/icons/hicolor/256x256/apps/skumring.png";

// A player that writes down what it is asked, with a status the test sets.
struct StandIn {
    std::mutex mutex;
    PlayerStatus status;
    std::vector<std::string> commands;  // command_text of each command run
    std::string refusal;                // not empty: every command is refused with this reason
};

PlayerHost host_of(StandIn* stand_in)
{
    PlayerHost host;
    host.user = stand_in;
    host.run = [](void* user, const Command& command) {
        auto* s = static_cast<StandIn*>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->commands.push_back(command_text(command));
        return s->refusal.empty() ? CommandResult{true, "done"} : CommandResult{false, s->refusal};
    };
    host.status = [](void* user) {
        auto* s = static_cast<StandIn*>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->status;
    };
    return host;
}

// What a call came to: an error's name and text, or none.
struct Answer {
    std::string error;
    std::string message;
};

class Mpris : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << "no dbus-daemon";
        stand_in.status.started = true;
        stand_in.status.position = 12.5;
        stand_in.status.duration = 193;
        stand_in.status.volume = 80;
        ASSERT_EQ(sd_bus_open_user(&client), 0);
        sd_bus_set_method_call_timeout(client, 5'000'000);
        sd_bus_match_signal(client, nullptr, nullptr, kPath, nullptr, nullptr, on_signal, this);
    }

    void open_player(const std::string& art = kArt)
    {
        ASSERT_TRUE(mpris_open(host_of(&stand_in), art));
        ASSERT_GE(mpris_fd(), 0);
        server = std::thread([this] {
            while (!stop_server) {
                pollfd p{mpris_fd(), static_cast<short>(mpris_wait_events() | POLLIN), 0};
                poll(&p, 1, 10);
                mpris_poll();
            }
        });
        ASSERT_TRUE(wait_for_owner(kMprisBusName));
    }

    void TearDown() override
    {
        stop_server = true;
        if (server.joinable())
            server.join();
        mpris_close();
        if (client)
            sd_bus_flush_close_unref(client);
    }

    bool wait_for_owner(const std::string& name)
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            int has = 0;
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
                sd_bus_message_read(reply, "b", &has);
            sd_bus_message_unref(reply);
            if (has)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A call to the player with arguments appended by `append`.
    Answer call(const char* interface, const char* member, const std::function<int(sd_bus_message*)>& append)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        Answer answer;
        if (sd_bus_message_new_method_call(client, &m, kMprisBusName, kPath, interface, member) < 0 ||
            (append && append(m) < 0)) {
            answer.error = "the call could not be made";
        } else if (sd_bus_call(client, m, 0, &error, &reply) < 0) {
            answer.error = error.name ? error.name : "no error name";
            answer.message = error.message ? error.message : "";
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return answer;
    }

    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> lock(stand_in.mutex);
        return stand_in.commands;
    }

    // A property's value in words: strings and object paths as they are, numbers
    // in decimal, booleans as true/false, a list of strings joined by commas.
    std::string property(const char* interface, const char* name)
    {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string text;
        if (sd_bus_call_method(client, kMprisBusName, kPath, kProperties, "Get", &error, &reply, "ss", interface,
                               name) < 0)
            text = std::string("error ") + (error.name ? error.name : "");
        else
            text = value_text(reply);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return text;
    }

    static std::string value_text(sd_bus_message* m)
    {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0)
            return "(nothing)";
        std::string text;
        if (type == 'v') {
            sd_bus_message_enter_container(m, 'v', contents);
            text = value_text(m);
            sd_bus_message_exit_container(m);
        } else if (type == 's' || type == 'o') {
            const char* s = nullptr;
            sd_bus_message_read_basic(m, type, &s);
            text = s;
        } else if (type == 'x') {
            std::int64_t x = 0;
            sd_bus_message_read_basic(m, 'x', &x);
            text = std::to_string(x);
        } else if (type == 'd') {
            double d = 0;
            sd_bus_message_read_basic(m, 'd', &d);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", d);
            text = buffer;
        } else if (type == 'b') {
            int b = 0;
            sd_bus_message_read_basic(m, 'b', &b);
            text = b ? "true" : "false";
        } else if (type == 'a' && std::string(contents) == "s") {
            char** list = nullptr;
            sd_bus_message_read_strv(m, &list);
            for (char** p = list; p && *p; ++p) {
                text += (text.empty() ? "" : ",") + std::string(*p);
                std::free(*p);
            }
            std::free(list);
        } else if (type == 'a' && std::string(contents) == "{sv}") {
            sd_bus_message_enter_container(m, 'a', "{sv}");
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read_basic(m, 's', &key);
                const std::string k = key;
                text += (text.empty() ? "" : " ") + k + "=" + value_text(m);
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        } else {
            text = std::string("(type ") + type + ")";
            sd_bus_message_skip(m, nullptr);
        }
        return text;
    }

    // The signals the player sent: "Seeked 17500000", "PropertiesChanged PlaybackStatus=Paused".
    static int on_signal(sd_bus_message* m, void* user, sd_bus_error*)
    {
        auto* self = static_cast<Mpris*>(user);
        std::string line = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "?";
        if (sd_bus_message_is_signal(m, kPlayer, "Seeked")) {
            line += " " + value_text(m);
        } else if (sd_bus_message_is_signal(m, kProperties, "PropertiesChanged")) {
            const char* interface = nullptr;
            sd_bus_message_read(m, "s", &interface);
            line += " " + value_text(m);
        }
        self->signals.push_back(line);
        return 0;
    }

    bool wait_for_signal(const std::string& line)
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            for (const std::string& s : signals)
                if (s == line)
                    return true;
            if (sd_bus_process(client, nullptr) == 0)
                sd_bus_wait(client, 10'000);
        }
        return false;
    }

    void set_status(const std::function<void(PlayerStatus&)>& change)
    {
        std::lock_guard<std::mutex> lock(stand_in.mutex);
        change(stand_in.status);
    }

    SessionBus bus;
    StandIn stand_in;
    sd_bus* client = nullptr;
    std::thread server;
    std::atomic<bool> stop_server{false};
    std::vector<std::string> signals;
};

TEST_F(Mpris, CallsBecomeCommandsAndWrongArgumentsGetErrorReplies)
{
    open_player();
    using Append = std::function<int(sd_bus_message*)>;
    const Append none;
    struct Case {
        const char* interface;
        const char* member;
        Append append;
        const char* error;    // the error's name, or "" for a reply
        const char* command;  // the command it ran, or ""
    };
    const std::string other_track = "/net/skumring/other";
    const Case cases[] = {
        {kPlayer, "Play", none, "", "play"},
        {kPlayer, "Pause", none, "", "pause"},
        {kPlayer, "PlayPause", none, "", "toggle-pause"},
        {kPlayer, "Stop", none, "", "quit"},
        {kPlayer, "Next", none, "", "section +1"},
        {kPlayer, "Previous", none, "", "section -1"},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_C(5000000)); }, "",
         "seek +5"},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_C(-2500000)); }, "",
         "seek -2.5"},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_MAX); }, "",
         "seek +9.22337e+12"},
        {kPlayer, "SetPosition",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ox", kMprisTrackId, INT64_C(30000000)); }, "",
         "seek-to 30"},
        // Ignored: another track's id, a time before the show or after it.
        {kPlayer, "SetPosition",
         [&](sd_bus_message* m) { return sd_bus_message_append(m, "ox", other_track.c_str(), INT64_C(30000000)); }, "",
         ""},
        {kPlayer, "SetPosition",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ox", kMprisTrackId, INT64_C(-1)); }, "", ""},
        {kPlayer, "SetPosition",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ox", kMprisTrackId, INT64_C(193000001)); }, "", ""},
        {kPlayer, "OpenUri", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "file:///tmp/a.ogg"); },
         "org.freedesktop.DBus.Error.NotSupported", ""},
        {kRoot, "Quit", none, "", "quit"},
        {kRoot, "Raise", none, "", ""},
        // Wrong arguments.
        {kPlayer, "Seek", none, "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "ten"); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "d", 10.0); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "xx", INT64_C(1), INT64_C(2)); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "SetPosition", [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_C(30000000)); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "SetPosition",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "sx", kMprisTrackId, INT64_C(30000000)); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "Play", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "now"); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "OpenUri", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kPlayer, "Rewind", none, "org.freedesktop.DBus.Error.UnknownMethod", ""},
        {"org.mpris.MediaPlayer2.TrackList", "GetTracksMetadata", none, "org.freedesktop.DBus.Error.UnknownMethod", ""},
        // Properties: the volume is set by a command, the rest is read only.
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", 0.5); }, "",
         "volume 50"},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", 7.0); }, "",
         "volume 100"},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", -1.0); }, "",
         "volume 0"},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", std::nan("")); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "s", "loud"); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Position", "x", INT64_C(0)); },
         "org.freedesktop.DBus.Error.PropertyReadOnly", ""},
        {kProperties, "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Rate", "d", 2.0); },
         "org.freedesktop.DBus.Error.PropertyReadOnly", ""},
        {kProperties, "Set", [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kPlayer, "Volume"); },
         "org.freedesktop.DBus.Error.InvalidSignature", ""},
        {kProperties, "Get", [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kPlayer, "Loudness"); },
         "org.freedesktop.DBus.Error.UnknownProperty", ""},
        {kProperties, "Get", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kPlayer); },
         "org.freedesktop.DBus.Error.InvalidArgs", ""},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(stand_in.mutex);
            stand_in.commands.clear();
        }
        const Answer answer = call(c.interface, c.member, c.append);
        EXPECT_EQ(answer.error, c.error) << c.member << ": " << answer.message;
        const std::vector<std::string> ran = commands();
        if (*c.command)
            EXPECT_EQ(ran, std::vector<std::string>{c.command}) << c.member;
        else
            EXPECT_TRUE(ran.empty()) << c.member << " ran " << ran.front();
    }

    // A command the player refuses: the error says why.
    {
        std::lock_guard<std::mutex> lock(stand_in.mutex);
        stand_in.refusal = "this is the last section";
    }
    const Answer refused = call(kPlayer, "Next", nullptr);
    EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(refused.message, "this is the last section");
}

TEST_F(Mpris, PropertiesReadThePlayersStatus)
{
    open_player();
    EXPECT_EQ(property(kRoot, "Identity"), "skumring");
    EXPECT_EQ(property(kRoot, "DesktopEntry"), "skumring");
    EXPECT_EQ(property(kRoot, "CanQuit"), "true");
    EXPECT_EQ(property(kRoot, "CanRaise"), "false");
    EXPECT_EQ(property(kRoot, "HasTrackList"), "false");
    EXPECT_EQ(property(kRoot, "SupportedUriSchemes"), "");
    EXPECT_EQ(property(kRoot, "SupportedMimeTypes"), "");
    for (const char* can : {"CanSeek", "CanPause", "CanPlay", "CanGoNext", "CanGoPrevious", "CanControl"})
        EXPECT_EQ(property(kPlayer, can), "true") << can;
    for (const char* rate : {"Rate", "MinimumRate", "MaximumRate"})
        EXPECT_EQ(property(kPlayer, rate), "1") << rate;
    EXPECT_EQ(property(kPlayer, "Metadata"),
              std::string("mpris:trackid=/net/skumring/show mpris:length=193000000 xesam:title=skumring "
                          "xesam:artist=jub mpris:artUrl=") +
                  kArt);
    EXPECT_EQ(property(kPlayer, "Position"), "12500000");
    EXPECT_EQ(property(kPlayer, "Volume"), "0.8");

    struct Case {
        bool started, paused, ended;
        const char* status;
    };
    const Case cases[] = {
        {true, false, false, "Playing"},
        {true, true, false, "Paused"},
        {true, false, true, "Stopped"},
        {false, false, false, "Stopped"},
    };
    for (const Case& c : cases) {
        set_status([&](PlayerStatus& s) {
            s.started = c.started;
            s.paused = c.paused;
            s.ended = c.ended;
        });
        EXPECT_EQ(property(kPlayer, "PlaybackStatus"), c.status);
    }
    set_status([](PlayerStatus& s) { s.position = 96.25; });
    EXPECT_EQ(property(kPlayer, "Position"), "96250000");
}

TEST_F(Mpris, WithoutAnIconTheMetadataHasNoPicture)
{
    open_player("");
    EXPECT_EQ(property(kPlayer, "Metadata"),
              "mpris:trackid=/net/skumring/show mpris:length=193000000 xesam:title=skumring xesam:artist=jub");
}

TEST_F(Mpris, SeeksHoweverMadeAndChangesAreAnnounced)
{
    open_player();
    // A seek (a key, the pointer, the bus: the count of seeks moved).
    set_status([](PlayerStatus& s) {
        s.seeks = 1;
        s.position = 17.5;
    });
    EXPECT_TRUE(wait_for_signal("Seeked 17500000"));
    set_status([](PlayerStatus& s) { s.paused = true; });
    EXPECT_TRUE(wait_for_signal("PropertiesChanged PlaybackStatus=Paused"));
    set_status([](PlayerStatus& s) { s.volume = 30; });
    EXPECT_TRUE(wait_for_signal("PropertiesChanged Volume=0.3"));
    set_status([](PlayerStatus& s) {
        s.paused = false;
        s.duration = 40;
    });
    EXPECT_TRUE(wait_for_signal("PropertiesChanged PlaybackStatus=Playing Metadata=mpris:trackid=/net/skumring/show "
                                "mpris:length=40000000 xesam:title=skumring xesam:artist=jub mpris:artUrl=" +
                                std::string(kArt)));
    // The position moving as it plays is not announced: clients read it.
    set_status([](PlayerStatus& s) { s.position = 30; });
    set_status([](PlayerStatus& s) { s.seeks = 2; });
    EXPECT_TRUE(wait_for_signal("Seeked 30000000"));
    for (const std::string& s : signals)
        EXPECT_EQ(s.find("Position"), std::string::npos) << s;
}

TEST_F(Mpris, ASecondPlayerTakesANameOfItsOwn)
{
    ASSERT_GE(sd_bus_request_name(client, kMprisBusName, 0), 0);
    open_player();  // waits for the plain name, which the client holds
    const std::string own = std::string(kMprisBusName) + ".instance" + std::to_string(getpid());
    ASSERT_TRUE(wait_for_owner(own));
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(
        sd_bus_call_method(client, own.c_str(), kPath, kProperties, "Get", &error, &reply, "ss", kRoot, "Identity"), 0)
        << (error.message ? error.message : "");
    EXPECT_EQ(value_text(reply), "skumring");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

TEST(MprisWithoutABus, SaysOnceWhyThereAreNoMediaKeysAndPlaysOn)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_address = address ? address : "", saved_runtime = runtime ? runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    StandIn stand_in;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mpris_open(host_of(&stand_in), ""));
    mpris_poll();
    EXPECT_EQ(mpris_fd(), -1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(mpris_open(host_of(&stand_in), ""));
    mpris_close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "skumring: no media keys or desktop player controls: no session bus (neither "
                   "DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)\n");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!saved_address.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
    if (!saved_runtime.empty())
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
