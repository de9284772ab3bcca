// MPRIS 2 on sd-bus: the root interface (org.mpris.MediaPlayer2) and the
// player's (org.mpris.MediaPlayer2.Player) on one object. sd-bus checks each
// call's argument types against the tables below and answers a wrong one
// with an InvalidArgs error before any handler runs; the handlers turn what
// is asked into commands and the command's refusal into an error reply.
#include "player/mpris.h"

#include <systemd/sd-bus.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <poll.h>
#include <unistd.h>

namespace {

// Puts the player on the session bus and keeps desktop clients in step with it. All state sits in
// one Mpris object: mpris_open fills it, registers the two tables and asks for the bus name, whose
// answer reaches name_replied later. From then on mpris_poll drives everything: sd-bus hands
// waiting messages to the handlers, which go through the host for commands and status, and
// announce_changes then compares a fresh status with the last one told. mpris_close tells the
// final changes, gives queued messages a short time to leave and drops the connection.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kIdentity = "skumring";  // also the menu entry's name (skumring.desktop)
constexpr const char* kTitle = "skumring";
constexpr const char* kArtist = "jub";
constexpr const char* kIcon = "icons/hicolor/256x256/apps/skumring.png";
constexpr int kMessagesAPoll = 64;  // a flood waits for the next poll rather than holding up a frame
constexpr auto kCloseDrain = std::chrono::milliseconds(100);

struct Mpris {
    sd_bus* bus = nullptr;
    PlayerHost host;
    std::string art_url;
    std::string name;             // the name held, once given
    bool asked_instance = false;  // the plain name was taken: asked for the instance's
    PlayerStatus last;            // the reading the changes are told against
    bool said = false;            // why there are no media keys, said once a run
};

Mpris mpris;

std::int64_t microseconds(double seconds) { return std::llround(seconds * 1e6); }

// The ended test comes before the paused one, so a show that has ended reads Stopped even with its
// paused flag set. announce_changes compares these words, not the flags.
const char* playback_status(const PlayerStatus& s)
{
    if (!s.started || s.ended)
        return "Stopped";
    return s.paused ? "Paused" : "Playing";
}

void say_no_media_keys(const std::string& why)
{
    if (mpris.said)
        return;
    mpris.said = true;
    std::fprintf(stderr, "skumring: no media keys or desktop player controls: %s\n", why.c_str());
    std::fflush(stderr);
}

std::string open_failure(int error)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((!address || !*address) && (!runtime || !*runtime))
        return "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
    const std::string where = address && *address ? std::string(address) : std::string(runtime) + "/bus";
    return "the session bus at " + where + " cannot be reached (" + std::strerror(error) + ")";
}

// sd_bus_close_unref does not flush, so whatever is still queued is lost here; mpris_close drains
// the queue first for that reason. The name goes too, because the bus daemon frees it when the
// connection ends.
void drop_bus()
{
    if (mpris.bus)
        sd_bus_close_unref(mpris.bus);
    mpris.bus = nullptr;
    mpris.name.clear();
}

// --- the name ------------------------------------------------------------------------------------

int name_replied(sd_bus_message* reply, void*, sd_bus_error*);

// Returns before the bus daemon has answered; name_replied runs from a later sd_bus_process. Flags
// of 0 ask neither to wait in line for the name nor to replace its holder, so a taken name is
// refused at once.
void ask_for_name(const std::string& name)
{
    const int r = sd_bus_request_name_async(mpris.bus, nullptr, name.c_str(), 0, name_replied, nullptr);
    if (r < 0)
        say_no_media_keys("the bus name " + name + " cannot be asked for (" + std::strerror(-r) + ")");
}

std::string instance_name() { return std::string(kMprisBusName) + ".instance" + std::to_string(getpid()); }

// Handles the answers for both names, and asked_instance tells which one was asked for. A second 3
// therefore ends in the message instead of another request.
int name_replied(sd_bus_message* reply, void*, sd_bus_error*)
{
    const std::string asked = mpris.asked_instance ? instance_name() : kMprisBusName;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        say_no_media_keys("the bus refused the name " + asked + " (" +
                          (error->message ? error->message
                           : error->name  ? error->name
                                          : "no reason") +
                          ")");
        return 0;
    }
    std::uint32_t code = 0;
    if (sd_bus_message_read(reply, "u", &code) < 0)
        code = 0;
    if (code == 1 || code == 4) {  // the primary owner, or already it
        mpris.name = asked;
    } else if (code == 3 && !mpris.asked_instance) {  // another player holds it
        mpris.asked_instance = true;
        ask_for_name(instance_name());
    } else {
        say_no_media_keys("the bus did not give the name " + asked);
    }
    return 0;
}

// --- methods -------------------------------------------------------------------------------------

PlayerStatus status() { return mpris.host.status(mpris.host.user); }

// Runs a command and answers the call: done, or refused with the reason.
int run(sd_bus_message* call, CommandKind kind, double value, sd_bus_error* error)
{
    const CommandResult result = mpris.host.run(mpris.host.user, Command{kind, value});
    // sd_bus_error_set copies the message, which it must, since result is gone once this returns.
    // Its negative return makes sd-bus send the filled error as the reply.
    if (!result.done)
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, result.message.c_str());
    return sd_bus_reply_method_return(call, nullptr);
}

int method_quit(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::quit, 0, e); }
int method_raise(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, nullptr); }
int method_play(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::play, 0, e); }
int method_pause(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::pause, 0, e); }
int method_play_pause(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::toggle_pause, 0, e); }
int method_next(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::section, +1, e); }
int method_previous(sd_bus_message* m, void*, sd_bus_error* e) { return run(m, CommandKind::section, -1, e); }

// The offset is relative and signed: -5000000 microseconds runs seek with -5.0 seconds. The Seeked
// signal is left to announce_changes, later in the same poll.
int method_seek(sd_bus_message* m, void*, sd_bus_error* e)
{
    std::int64_t offset = 0;
    if (const int r = sd_bus_message_read(m, "x", &offset); r < 0)
        return r;
    return run(m, CommandKind::seek, static_cast<double>(offset) / 1e6, e);
}

// Ignored, as the interface has it, for another track's id or a time outside the show.
int method_set_position(sd_bus_message* m, void*, sd_bus_error* e)
{
    const char* track = nullptr;
    std::int64_t position = 0;
    if (const int r = sd_bus_message_read(m, "ox", &track, &position); r < 0)
        return r;
    // Both ends are allowed: with a duration of 193 seconds 193000000 is taken and 193000001 is
    // not. An ignored call still gets an empty success reply, or the client would wait for one
    // until its timeout.
    if (std::strcmp(track, kMprisTrackId) != 0 || position < 0 || position > microseconds(status().duration))
        return sd_bus_reply_method_return(m, nullptr);
    return run(m, CommandKind::seek_to, static_cast<double>(position) / 1e6, e);
}

int method_open_uri(sd_bus_message*, void*, sd_bus_error* e)
{
    return sd_bus_error_set(e, SD_BUS_ERROR_NOT_SUPPORTED, "skumring plays its own show and opens nothing else");
}

// --- properties ----------------------------------------------------------------------------------

#define MPRIS_GETTER(name) \
    int name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)

// sd_bus_message_append is variadic, so each argument's C++ type must match its letter: b takes an
// int, d a double (1.0, not 1), x a 64-bit integer, and as a count followed by that many strings.
MPRIS_GETTER(get_true) { return sd_bus_message_append(reply, "b", 1); }
MPRIS_GETTER(get_false) { return sd_bus_message_append(reply, "b", 0); }
MPRIS_GETTER(get_identity) { return sd_bus_message_append(reply, "s", kIdentity); }
MPRIS_GETTER(get_no_strings) { return sd_bus_message_append(reply, "as", 0); }
MPRIS_GETTER(get_one) { return sd_bus_message_append(reply, "d", 1.0); }
MPRIS_GETTER(get_status) { return sd_bus_message_append(reply, "s", playback_status(status())); }
MPRIS_GETTER(get_position) { return sd_bus_message_append(reply, "x", microseconds(status().position)); }
MPRIS_GETTER(get_volume) { return sd_bus_message_append(reply, "d", status().volume / 100.0); }

MPRIS_GETTER(get_metadata)
{
    // The container is opened first and closed last, and r carries a failure past the remaining
    // steps. Each entry gives its key, the variant's type and the value; the artist is a list of
    // one because xesam:artist is a list of strings.
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r >= 0)
        r = sd_bus_message_append(reply, "{sv}{sv}{sv}{sv}", "mpris:trackid", "o", kMprisTrackId, "mpris:length", "x",
                                  microseconds(status().duration), "xesam:title", "s", kTitle, "xesam:artist", "as", 1,
                                  kArtist);
    if (r >= 0 && !mpris.art_url.empty())
        r = sd_bus_message_append(reply, "{sv}", "mpris:artUrl", "s", mpris.art_url.c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

#undef MPRIS_GETTER

int set_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* e)
{
    double volume = 0;
    if (const int r = sd_bus_message_read(value, "d", &volume); r < 0)
        return r;
    // Infinities and NaN are refused before the clamp: fmax would turn a NaN into 0.0 and silence
    // the show without a word. Finite values are clamped instead: 1.4 becomes 100 percent and -0.2
    // becomes 0.
    if (!std::isfinite(volume))
        return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "the volume is a number from 0 to 1");
    const double percent = std::fmin(std::fmax(volume, 0.0), 1.0) * 100.0;
    const CommandResult result = mpris.host.run(mpris.host.user, Command{CommandKind::volume_to, percent});
    if (!result.done)
        return sd_bus_error_set(e, SD_BUS_ERROR_FAILED, result.message.c_str());
    // 0 leaves the reply to sd-bus; the change signal comes from announce_changes.
    return 0;
}

// Tells clients that the value stays the same, so they may cache it; a property that starts to
// vary has to move to kChanges.
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto kChanges = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr auto kAnyone = SD_BUS_VTABLE_UNPRIVILEGED;

// sd-bus keeps a pointer to the table rather than a copy, so it must live as long as the
// connection. The signatures here must match what the handlers read and append.
const sd_bus_vtable root_table[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", method_raise, kAnyone),
    SD_BUS_METHOD("Quit", "", "", method_quit, kAnyone),
    SD_BUS_PROPERTY("CanQuit", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", get_false, 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", get_false, 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", get_identity, 0, kConst),
    SD_BUS_PROPERTY("DesktopEntry", "s", get_identity, 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", get_no_strings, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", get_no_strings, 0, kConst),
    SD_BUS_VTABLE_END,
};

// A property marked kChanges also needs its own test in announce_changes, or clients go on showing
// the old value.
const sd_bus_vtable player_table[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", method_next, kAnyone),
    SD_BUS_METHOD("Previous", "", "", method_previous, kAnyone),
    SD_BUS_METHOD("Pause", "", "", method_pause, kAnyone),
    SD_BUS_METHOD("PlayPause", "", "", method_play_pause, kAnyone),
    SD_BUS_METHOD("Stop", "", "", method_quit, kAnyone),  // the show stopped is the show ended
    SD_BUS_METHOD("Play", "", "", method_play, kAnyone),
    SD_BUS_METHOD("Seek", "x", "", method_seek, kAnyone),
    SD_BUS_METHOD("SetPosition", "ox", "", method_set_position, kAnyone),
    SD_BUS_METHOD("OpenUri", "s", "", method_open_uri, kAnyone),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, kChanges),
    SD_BUS_PROPERTY("Rate", "d", get_one, 0, kConst),
    SD_BUS_PROPERTY("MinimumRate", "d", get_one, 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", get_one, 0, kConst),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, kChanges),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", get_volume, set_volume, 0, kChanges),
    SD_BUS_PROPERTY("Position", "x", get_position, 0, 0),  // read when wanted: no change signal
    SD_BUS_PROPERTY("CanGoNext", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanGoPrevious", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanPlay", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanPause", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanSeek", "b", get_true, 0, kConst),
    SD_BUS_PROPERTY("CanControl", "b", get_true, 0, kConst),
    SD_BUS_VTABLE_END,
};

// --- changes -------------------------------------------------------------------------------------

void announce_changes()
{
    const PlayerStatus now = status();
    // Several seeks between two polls make one signal, with the position as it is now.
    if (now.seeks != mpris.last.seeks)
        sd_bus_emit_signal(mpris.bus, kPath, kPlayerInterface, "Seeked", "x", microseconds(now.position));
    // Room for the three names and the null that ends the list; a fourth property needs a larger
    // array.
    const char* changed[4] = {};
    int n = 0;
    if (std::strcmp(playback_status(now), playback_status(mpris.last)) != 0)
        changed[n++] = "PlaybackStatus";
    if (now.volume != mpris.last.volume)
        changed[n++] = "Volume";
    if (now.duration != mpris.last.duration)
        changed[n++] = "Metadata";
    // Only names are passed: sd-bus calls the getters for the values, so they are read from the
    // host again while the signal is built.
    if (n > 0)
        sd_bus_emit_properties_changed_strv(mpris.bus, kPath, kPlayerInterface, const_cast<char**>(changed));
    mpris.last = now;
}

// Works byte by byte, so a space becomes %20 and é, the UTF-8 bytes C3 A9, becomes %C3%A9. The
// slash is kept so that the path's folders stay separate.
std::string url_escaped(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool mpris_open(const PlayerHost& host, const std::string& art_url)
{
    mpris_close();
    mpris.host = host;
    mpris.art_url = art_url;
    mpris.asked_instance = false;
    int r = sd_bus_open_user(&mpris.bus);
    if (r < 0) {
        mpris.bus = nullptr;
        say_no_media_keys(open_failure(-r));
        return false;
    }
    sd_bus_set_description(mpris.bus, "skumring-mpris");
    r = sd_bus_add_object_vtable(mpris.bus, nullptr, kPath, kRootInterface, root_table, nullptr);
    if (r >= 0)
        r = sd_bus_add_object_vtable(mpris.bus, nullptr, kPath, kPlayerInterface, player_table, nullptr);
    if (r < 0) {
        say_no_media_keys(std::string("the player's interfaces cannot be offered on the bus (") + std::strerror(-r) +
                          ")");
        drop_bus();
        return false;
    }
    // Taken before the first poll, so that only changes from here on are signalled and not the
    // difference from an empty status.
    mpris.last = status();
    // Asked for last, once both interfaces are there, because clients that see the name appear may
    // query the object right away. The name can still be refused after this function has returned
    // true.
    ask_for_name(kMprisBusName);
    return true;
}

void mpris_poll()
{
    if (!mpris.bus)
        return;
    for (int i = 0; i < kMessagesAPoll; ++i) {
        // A positive result means sd-bus did some work and may have more; 0 means nothing is left
        // for now.
        const int r = sd_bus_process(mpris.bus, nullptr);
        if (r < 0) {
            say_no_media_keys(std::string("the session bus went away (") + std::strerror(-r) + ")");
            drop_bus();
            return;
        }
        if (r == 0)
            break;
    }
    announce_changes();
}

int mpris_poll_fds(pollfd* fds, int capacity)
{
    if (!mpris.bus || capacity < 1)
        return 0;
    const int fd = sd_bus_get_fd(mpris.bus);
    if (fd < 0)
        return 0;
    const int wanted = sd_bus_get_events(mpris.bus);
    auto events = static_cast<short>(wanted > 0 ? wanted : POLLIN);
    // Messages read and left for the next poll: ready at once, as a socket with room to write is.
    std::uint64_t until = UINT64_MAX;
    // The timeout is an absolute time, and 0 means work is waiting inside the library, where a
    // poll on the socket cannot see it.
    if (sd_bus_get_timeout(mpris.bus, &until) >= 0 && until == 0)
        events |= POLLOUT;
    fds[0] = pollfd{fd, events, 0};
    return 1;
}

void mpris_close()
{
    if (!mpris.bus)
        return;
    announce_changes();
    // What is still queued goes out, for a little while at most: a bus that
    // does not read never holds up the end of the run.
    const auto until = std::chrono::steady_clock::now() + kCloseDrain;
    while (std::chrono::steady_clock::now() < until) {
        const int events = sd_bus_get_events(mpris.bus);
        if (events <= 0 || !(events & POLLOUT))
            break;
        // Waits at most 10 ms a round (the argument is in microseconds), so the limit of 100 ms is
        // overrun by little more than one round.
        sd_bus_wait(mpris.bus, 10000);
        if (sd_bus_process(mpris.bus, nullptr) < 0)
            break;
    }
    drop_bus();
}

std::string mpris_bus_name() { return mpris.name; }

std::string mpris_art_url(const std::string& share_dir)
{
    if (share_dir.empty())
        return "";
    std::error_code ec;
    // A file URL needs an absolute path; a relative share_dir is taken from the working folder.
    // The error_code overloads report a failure through ec instead of throwing.
    const std::filesystem::path icon = std::filesystem::absolute(std::filesystem::path(share_dir) / kIcon, ec);
    if (ec || !std::filesystem::is_regular_file(icon, ec))
        return "";
    return "file://" + url_escaped(icon.lexically_normal().string());
}
