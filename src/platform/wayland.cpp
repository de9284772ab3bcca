// Whether SDL may be handed the Wayland display: a look at its compositor's
// globals through libwayland-client, before SDL opens it.
#include "platform/wayland.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Lists a compositor's globals by asking for its registry and then for a sync. Requests are
// answered in order, so once sync_done has run, global_added has seen each global that existed
// when the registry was asked for. Both callbacks write through their data pointers into locals of
// platform_wayland_check, while dispatch_until pumps the events and watches the flag by reference.
struct Offered {
    bool seat = false;
    bool windows = false;  // xdg_wm_base: desktop windows
};

void global_added(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    auto* offered = static_cast<Offered*>(data);
    if (std::strcmp(interface, "wl_seat") == 0)
        offered->seat = true;
    else if (std::strcmp(interface, "xdg_wm_base") == 0)
        offered->windows = true;
}

// Empty but needed: libwayland aborts when an event arrives for a null listener slot.
void global_removed(void*, wl_registry*, uint32_t) {}

void sync_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

const wl_registry_listener registry_listener = {global_added, global_removed};
const wl_callback_listener sync_listener = {sync_done};

// Reads and dispatches the compositor's events until `done`, for `timeout` at most.
bool dispatch_until(wl_display* display, const bool& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done) {
        // Preparing a read fails while events are still queued, so those are dispatched first.
        // Once it succeeds, the read must be either carried out or cancelled on every way out.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        // The dispatch above may have run sync_done; polling now could wait out the whole timeout
        // for nothing.
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        // EAGAIN only means the socket is full: the rest stays buffered for the next round's
        // flush.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        // The deadline is fixed, so rounds share it: 1500 ms into 2000, poll gets 500.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// libwayland's own messages ("XDG_RUNTIME_DIR not set") are not for people
// here: the check says why in its own words.
void quiet(const char*, va_list) {}

}  // namespace

PlatformWaylandCheck platform_wayland_check()
{
    PlatformWaylandCheck check;
    wl_log_set_handler_client(quiet);
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string at = std::string("the compositor at ") + (name && *name ? name : "wayland-0");
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        check.why = "no compositor answers at " + std::string(name && *name ? name : "wayland-0");
        return check;
    }
    check.reachable = true;
    Offered offered;
    bool done = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &offered);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &sync_listener, &done);
    // Tested first, because without the sync's answer the flags in offered may be incomplete.
    if (!dispatch_until(display, done, std::chrono::seconds(2)))
        check.why = at + " does not answer";
    else if (!offered.seat)
        check.why = at + " has no input seat";
    else if (!offered.windows)
        check.why = at + " offers no desktop windows (xdg_wm_base)";
    else
        check.usable = true;
    // Proxies go before the connection they belong to.
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return check;
}
