// The player's MPRIS interface against a stand-in player (stand_in_player.h)
// on a session bus of the test's own: calls become the player's commands, calls with wrong
// arguments get error replies (and nothing runs), properties read the
// player's status, and changes are announced.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "player/command.h"
#include "player/mpris.h"
#include "session_bus.h"
#include "stand_in_player.h"

using namespace std::chrono_literals;

namespace {

// Drives the player's D-Bus service and a client connection from one thread, so no locks or
// background loop are needed. A fixture test changes player.status or sends a call through
// call_to; turn() then lets the service act and the client read, and the outcome lands in
// player.commands, in an Answer or in signals, where the assertions look. Replies and signals pass
// through value_text, which makes them plain strings that can be compared whole. SetUp starts the
// bus and the client, the test itself then calls open_player, and TearDown closes both ends.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Compared as text with the mpris:artUrl that comes back in the metadata, so the expected strings
// follow when it is changed here.
constexpr const char* kArt = "file:///usr/share/icons/hicolor/256x256/apps/skumring.png";

// What a call came to: an error's name and text, or the reply.
struct Answer {
    // Set by on_reply for errors and replies alike; it stays false when the call was not sent or
    // nothing came back in time.
    bool done = false;
    // Empty means success, which is why the tables compare it with "". Besides D-Bus error names
    // it can hold call_to's own texts, such as "no answer".
    std::string error;
    std::string message;
    // A reference taken in on_reply. Whoever receives the Answer from call_to has to unref it;
    // after an error it is null, which sd_bus_message_unref accepts.
    sd_bus_message* reply = nullptr;
};

// The player's side and a client's on one thread: each wait turns both.
class Mpris : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but googletest still runs TearDown, which is why
    // that checks client for null.
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << "no dbus-daemon";
        // Connects to the session bus the environment names, so the test's own bus has to be
        // started before this.
        ASSERT_EQ(sd_bus_open_user(&client), 0);
        // The null sender, interface and member let in any signal from this path; on_signal sorts
        // them. With no slot asked for, the match lives as long as the connection. It is installed
        // before a test calls open_player, so the service's first signals are not missed.
        sd_bus_match_signal(client, nullptr, nullptr, kPath, nullptr, nullptr, on_signal, this);
    }

    // Kept out of SetUp so that a test can first claim the bus name itself or pass an empty art.
    // The wait at the end means calls made afterwards find an owner for the name.
    void open_player(const std::string& art = kArt)
    {
        ASSERT_TRUE(mpris_open(stand_in_host(&player), art));
        ASSERT_TRUE(wait_for_owner(kMprisBusName));
    }

    void TearDown() override
    {
        // Goes first, while player, which the host was built from, still exists: the members are
        // destroyed after TearDown.
        mpris_close();
        if (client)
            sd_bus_flush_close_unref(client);
    }

    // One turn: what the player has to do, then the client's, then a short wait for more.
    void turn()
    {
        mpris_poll();
        // sd_bus_process handles one piece of work at a time and returns 0 when nothing is left.
        // Draining it here matters because messages already read into the connection's queue would
        // not make its descriptor readable in the poll below.
        while (sd_bus_process(client, nullptr) > 0) {
        }
        // Room for the service's descriptor and the client's. mpris_poll_fds may fill at most one
        // and returns how many it did, so the client's goes at index n, 0 or 1, and n + 1 entries
        // are polled.
        pollfd fds[2];
        const int n = mpris_poll_fds(fds, 1);
        fds[n] = pollfd{sd_bus_get_fd(client), static_cast<short>(sd_bus_get_events(client) | POLLIN), 0};
        // The 10 ms limit matters as much as the descriptors: a test that writes to player.status
        // causes no bus traffic, and the change is noticed when the next turn calls mpris_poll.
        poll(fds, static_cast<nfds_t>(n + 1), 10);
    }

    bool turn_until(const std::function<bool()>& condition)
    {
        // A generous limit that only a failing test uses up. It is longer than the 5 s call
        // timeout in call_to, so sd-bus gets to report its own timeout error first.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!condition() && std::chrono::steady_clock::now() < until)
            turn();
        // Asks once more rather than remembering the loop's result, so a condition runs at least
        // twice even when it holds at once. It must therefore be repeatable; the one in
        // wait_for_owner simply sends its question again.
        return condition();
    }

    // Runs inside sd_bus_process, that is during turn(), while call_to is still waiting with the
    // Answer on its stack.
    static int on_reply(sd_bus_message* m, void* user, sd_bus_error*)
    {
        auto* answer = static_cast<Answer*>(user);
        answer->done = true;
        // The error's strings belong to the message, so they are copied out before the callback
        // returns.
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            answer->error = e->name ? e->name : "no error name";
            answer->message = e->message ? e->message : "";
        } else {
            // sd-bus drops its reference to the message after the callback; the extra one keeps
            // the reply readable for the caller.
            answer->reply = sd_bus_message_ref(m);
        }
        return 0;
    }

    // A call with arguments appended by `append`; the reply, if any, is the caller's to unref.
    Answer call_to(const char* destination, const char* path, const char* interface, const char* member,
                   const std::function<int(sd_bus_message*)>& append)
    {
        // on_reply gets this local's address, so no callback may be left pending when the function
        // returns.
        Answer answer;
        sd_bus_message* m = nullptr;
        sd_bus_slot* slot = nullptr;
        // The steps run in order and stop at the first negative result, so a call whose arguments
        // could not be appended is not sent. An empty append means a call without arguments. The
        // timeout is in microseconds: 5'000'000 is 5 s.
        if (sd_bus_message_new_method_call(client, &m, destination, path, interface, member) < 0 ||
            (append && append(m) < 0) || sd_bus_call_async(client, &slot, m, on_reply, &answer, 5'000'000) < 0)
            answer.error = "the call could not be made";
        else if (!turn_until([&] { return answer.done; }))
            answer.error = "no answer";
        // Dropping the slot cancels a call still waiting for its answer; without this a late reply
        // would write into an Answer that no longer exists. Slot and message may both be null here
        // if an earlier step failed, which the unref functions allow.
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(m);
        return answer;
    }

    // For tests that care only about success or the error. It releases the reply and clears the
    // pointer, so the returned Answer holds nothing to free.
    Answer call(const char* interface, const char* member, const std::function<int(sd_bus_message*)>& append)
    {
        Answer answer = call_to(kMprisBusName, kPath, interface, member, append);
        sd_bus_message_unref(answer.reply);
        answer.reply = nullptr;
        return answer;
    }

    bool wait_for_owner(const std::string& name)
    {
        // Each check is a full call to the bus daemon, with a turn_until nested in this one. Those
        // inner turns also run mpris_poll, so the service goes on working while it is being waited
        // for.
        return turn_until([&] {
            Answer a = call_to("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
            // sd-bus reads a D-Bus boolean into an int, not a bool. It stays 0 if the call failed,
            // which counts as no owner yet.
            int has = 0;
            if (a.reply)
                sd_bus_message_read(a.reply, "b", &has);
            sd_bus_message_unref(a.reply);
            return has != 0;
        });
    }

    // A property's value in words (value_text), or "error NAME".
    std::string property(const char* interface, const char* name, const char* destination = kMprisBusName)
    {
        // Get answers with a variant; value_text opens it, so the text is that of the value
        // inside. A fresh call is made each time, so a changed status shows at once.
        Answer a = call_to(destination, kPath, kProperties, "Get",
                           [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); });
        const std::string text = a.reply ? value_text(a.reply) : "error " + a.error;
        sd_bus_message_unref(a.reply);
        return text;
    }

    // Strings and object paths as they are, numbers in decimal, booleans as
    // true/false, a list of strings joined by commas, a dictionary as KEY=VALUE
    // with spaces between.
    static std::string value_text(sd_bus_message* m)
    {
        // Looks at the next value without consuming it, then reads exactly that value, leaving the
        // message at the one after. That is what lets the function call itself for variants and
        // dictionary values.
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0)
            return "(nothing)";
        std::string text;
        // The contents from the peek are the signature inside the variant, which is needed to
        // enter it. A variant holding the double 0.8 gives "0.8", just as a bare double would.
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
            // %g keeps six significant digits and drops trailing zeros, so 1.0 becomes "1" and 0.8
            // stays "0.8". Expected strings have to be written that way.
            std::snprintf(buffer, sizeof buffer, "%g", d);
            text = buffer;
        } else if (type == 'b') {
            int b = 0;
            sd_bus_message_read_basic(m, 'b', &b);
            text = b ? "true" : "false";
        } else if (type == 'a' && std::string(contents) == "s") {
            // sd_bus_message_read_strv allocates the array and each string in it, and both are the
            // caller's to free. An empty list leaves text empty, which is what the
            // SupportedUriSchemes check expects.
            char** list = nullptr;
            sd_bus_message_read_strv(m, &list);
            for (char** p = list; p && *p; ++p) {
                text += (text.empty() ? "" : ",") + std::string(*p);
                std::free(*p);
            }
            std::free(list);
        } else if (type == 'a' && std::string(contents) == "{sv}") {
            sd_bus_message_enter_container(m, 'a', "{sv}");
            // Entering an entry returns 0 at the end of the dictionary, which ends the loop.
            // Entries keep the order they were sent in, so a comparison of the whole text checks
            // the order too.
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
            // Steps over the value so that whatever follows it can still be read.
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
            // The one argument is the new position in microseconds: 17.5 s is recorded as "Seeked
            // 17500000".
            line += " " + value_text(m);
        } else if (sd_bus_message_is_signal(m, kProperties, "PropertiesChanged")) {
            // The arguments are the interface's name, the changed properties and the list of
            // invalidated ones. The name is read first to reach the dictionary; it does not appear
            // in the line, and the last list is left unread.
            const char* interface = nullptr;
            sd_bus_message_read(m, "s", &interface);
            line += " " + value_text(m);
        }
        // Order of arrival is kept and repeats are not merged, so a test can compare the whole
        // list to prove that nothing was announced twice.
        self->signals.push_back(line);
        return 0;
    }

    // Searches all signals since the test began, so a line that came earlier satisfies it at once.
    // To wait for a new announcement, a test needs a line that has not occurred yet.
    bool wait_for_signal(const std::string& line)
    {
        return turn_until([&] {
            for (const std::string& s : signals)
                if (s == line)
                    return true;
            return false;
        });
    }

    // Turns the recorded commands into the text form, such as "seek +5", so the tables can list
    // them as plain strings.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> words;
        for (const Command& c : player.commands)
            words.push_back(command_text(c));
        return words;
    }

    // Declared first and so destroyed last among the members.
    SessionBus bus;
    StandInPlayer player = stand_in_player();
    sd_bus* client = nullptr;
    std::vector<std::string> signals;
};

TEST_F(Mpris, CallsBecomeCommandsAndWrongArgumentsGetErrorReplies)
{
    open_player();
    using Append = std::function<int(sd_bus_message*)>;
    // An empty function, which call_to takes to mean no arguments at all.
    const Append none;
    struct Case {
        const char* interface;
        const char* member;
        Append append;
        const char* error;    // the error's name, or "" for a reply
        const char* command;  // the command it ran, or ""
    };
    // A well-formed object path that is not the player's track, so the row tests the comparison of
    // ids, not the argument's type. It is a named string because the lambda below refers to it
    // when the row runs.
    const std::string other_track = "/net/skumring/other";
    // MPRIS times are microseconds and commands use seconds: -2500000 becomes "seek -2.5", and
    // INT64_MAX / 1000000 prints as 9.22337e+12. The show lasts 193000000, so 193000001 is one
    // microsecond too far. Volume runs from 0 to 1 on the bus and 0 to 100 in the command, with
    // 7.0 held to 100 and -1.0 to 0, while NaN is an error. A row with neither error nor command
    // is a call that succeeds and does nothing.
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
        // Without this, a row would also see the commands of the rows before it.
        player.commands.clear();
        const Answer answer = call(c.interface, c.member, c.append);
        EXPECT_EQ(answer.error, c.error) << c.member << ": " << answer.message;
        const std::vector<std::string> ran = commands();
        // An empty command demands that nothing ran, which matters most for the error rows. The
        // message's ran.front() is evaluated only when the check fails, and then ran has an
        // element.
        if (*c.command)
            EXPECT_EQ(ran, std::vector<std::string>{c.command}) << c.member;
        else
            EXPECT_TRUE(ran.empty()) << c.member << " ran " << ran.front();
    }

    // A command the player refuses: the error says why.
    player.status.started = false;
    // The same call succeeded in the table; only started differs. A null append becomes an empty
    // function, so no arguments are sent.
    const Answer refused = call(kPlayer, "Next", nullptr);
    EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(refused.message, "the show has not started yet");
}

TEST_F(Mpris, PropertiesReadThePlayersStatus)
{
    open_player();
    EXPECT_EQ(property(kRoot, "Identity"), "skumring");
    EXPECT_EQ(property(kRoot, "DesktopEntry"), "skumring");
    EXPECT_EQ(property(kRoot, "CanQuit"), "true");
    EXPECT_EQ(property(kRoot, "CanRaise"), "false");
    EXPECT_EQ(property(kRoot, "HasTrackList"), "false");
    // An empty list reads as "". A missing property would read as "error ..." instead, so this
    // also shows that the property exists.
    EXPECT_EQ(property(kRoot, "SupportedUriSchemes"), "");
    EXPECT_EQ(property(kRoot, "SupportedMimeTypes"), "");
    for (const char* can : {"CanSeek", "CanPause", "CanPlay", "CanGoNext", "CanGoPrevious", "CanControl"})
        EXPECT_EQ(property(kPlayer, can), "true") << can;
    for (const char* rate : {"Rate", "MinimumRate", "MaximumRate"})
        EXPECT_EQ(property(kPlayer, rate), "1") << rate;
    // One string covers keys, order and values: the length is 193 s in microseconds, and the
    // artist, sent as a list with one name, reads as that name.
    EXPECT_EQ(property(kPlayer, "Metadata"),
              std::string("mpris:trackid=/net/skumring/show mpris:length=193000000 xesam:title=skumring "
                          "xesam:artist=jub mpris:artUrl=") +
                  kArt);
    EXPECT_EQ(property(kPlayer, "Position"), "100000000");
    EXPECT_EQ(property(kPlayer, "Volume"), "0.8");

    struct Case {
        bool started, paused, ended;
        const char* status;
    };
    // The third row has the show started and not paused, yet ended: the end outranks both. Before
    // the start the answer is "Stopped" as well.
    const Case cases[] = {
        {true, false, false, "Playing"},
        {true, true, false, "Paused"},
        {true, false, true, "Stopped"},
        {false, false, false, "Stopped"},
    };
    for (const Case& c : cases) {
        player.status.started = c.started;
        player.status.paused = c.paused;
        player.status.ended = c.ended;
        EXPECT_EQ(property(kPlayer, "PlaybackStatus"), c.status);
    }
    // A fraction that is exact in binary, so the product is exactly 96250000.
    player.status.position = 96.25;
    EXPECT_EQ(property(kPlayer, "Position"), "96250000");
}

TEST_F(Mpris, WithoutAnIconTheMetadataHasNoPicture)
{
    open_player("");
    // The whole text is compared, so the key itself has to be absent; an empty mpris:artUrl would
    // fail here.
    EXPECT_EQ(property(kPlayer, "Metadata"),
              "mpris:trackid=/net/skumring/show mpris:length=193000000 xesam:title=skumring xesam:artist=jub");
}

TEST_F(Mpris, SeeksHoweverMadeAndChangesAreAnnounced)
{
    open_player();
    // A seek however made (a key, the pointer: the count of seeks moved; the bus).
    player.status.seeks = 1;
    // Count and position are both set before the next turn, so the service sees them together and
    // announces the new position, not the old one.
    player.status.position = 17.5;
    EXPECT_TRUE(wait_for_signal("Seeked 17500000"));
    EXPECT_EQ(
        call(kPlayer, "Seek", [](sd_bus_message* m) { return sd_bus_message_append(m, "x", INT64_C(5000000)); }).error,
        "");
    // Five seconds on from the 17.5 set above.
    EXPECT_TRUE(wait_for_signal("Seeked 22500000"));
    EXPECT_EQ(call(kPlayer, "Pause", nullptr).error, "");
    EXPECT_TRUE(wait_for_signal("PropertiesChanged PlaybackStatus=Paused"));
    EXPECT_EQ(call(kProperties, "Set",
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", 0.3); })
                  .error,
              "");
    EXPECT_TRUE(wait_for_signal("PropertiesChanged Volume=0.3"));
    // Two changes between turns come out as a single signal with both properties; the expected
    // text has PlaybackStatus before Metadata.
    player.status.paused = false;
    player.status.duration = 40;
    EXPECT_TRUE(wait_for_signal("PropertiesChanged PlaybackStatus=Playing Metadata=mpris:trackid=/net/skumring/show "
                                "mpris:length=40000000 xesam:title=skumring xesam:artist=jub mpris:artUrl=" +
                                std::string(kArt)));
    // The position moving as it plays is not announced: clients read it.
    player.status.position = 30;
    // Gives the service one poll with the position moved and the count of seeks unchanged, which
    // must stay silent. The final list would show a "Seeked" sent too early.
    turn();
    // A new value of the count is what makes this a seek. 3 is past the 1 set above, and past 2
    // should the Seek over the bus have counted one.
    player.status.seeks = 3;
    EXPECT_TRUE(wait_for_signal("Seeked 30000000"));
    for (const std::string& s : signals)
        EXPECT_EQ(s.find("Position"), std::string::npos) << s;
    // Each change once.
    const std::vector<std::string> expected = {
        "Seeked 17500000",
        "Seeked 22500000",
        "PropertiesChanged PlaybackStatus=Paused",
        "PropertiesChanged Volume=0.3",
        "PropertiesChanged PlaybackStatus=Playing Metadata=mpris:trackid=/net/skumring/show mpris:length=40000000 "
        "xesam:title=skumring xesam:artist=jub mpris:artUrl=" +
            std::string(kArt),
        "Seeked 30000000",
    };
    // Comparing the whole list also catches repeats and a wrong order, which the separate waits
    // would let through.
    EXPECT_EQ(signals, expected);
}

TEST_F(Mpris, ASecondPlayerTakesANameOfItsOwn)
{
    // With flags 0 the client neither queues for the name nor lets others replace it, so it keeps
    // the name for the whole test. It must come before open_player.
    ASSERT_GE(sd_bus_request_name(client, kMprisBusName, 0), 0);
    open_player();  // waits for the plain name, which the client holds
    // The service runs in the test's own process, so getpid() here gives the number in its name.
    const std::string own = std::string(kMprisBusName) + ".instance" + std::to_string(getpid());
    ASSERT_TRUE(wait_for_owner(own));
    EXPECT_EQ(property(kRoot, "Identity", own.c_str()), "skumring");
}

// A plain TEST without the fixture, since that would start a bus.
TEST(MprisWithoutABus, SaysOnceWhyThereAreNoMediaKeysAndPlaysOn)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointers from getenv may stop being valid when the environment
    // is changed. An empty variable is treated like an unset one and is not put back.
    const std::string saved_address = address ? address : "", saved_runtime = runtime ? runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    StandInPlayer player = stand_in_player();
    testing::internal::CaptureStderr();
    // This and the checks below are EXPECTs, not ASSERTs, so a failure still reaches the lines
    // that restore the environment for later tests.
    EXPECT_FALSE(mpris_open(stand_in_host(&player), ""));
    // With no connection, polling has to be harmless and add no descriptor, since a player that
    // goes on without a bus still calls both.
    mpris_poll();
    pollfd fds[1];
    EXPECT_EQ(mpris_poll_fds(fds, 1), 0);
    // Now there is an address but nothing listening at it, so the second attempt fails for another
    // reason. The captured text must still hold just the first message.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(mpris_open(stand_in_host(&player), ""));
    mpris_close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "skumring: no media keys or desktop player controls: no session bus (neither "
                   "DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)\n");
    // Needed when no address was saved: the setenv below is then skipped, and the made-up address
    // would stay for later tests.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!saved_address.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
    if (!saved_runtime.empty())
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
