/*
 * Provides a process-wide clock that either follows real time at a chosen speed or stands still
 * until a driver thread advances it. All waits go through wait_locked, which sleeps on one
 * condition variable until a signal is set or the clock reaches a deadline. In manual mode the
 * driver's advance returns only when every registered participant thread is asleep with nothing to
 * wake it, so work due by then has run. One mutex guards the state and the signals.
 */
#include "platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// Listed only while a participant waits, so that the driver can tell a thread truly at rest from
// one already due to wake.
struct Sleeper {
    std::int64_t deadline;
    const PlatformClockSignal* signal;  // or null: woken by the clock alone
};

struct ClockState {
    std::mutex mutex;
    // Shared by sleepers and driver alike, so changes notify all and each waiter checks its own
    // condition again.
    std::condition_variable changed;
    bool manual = false;
    std::thread::id driver;
    double speed = 1.0;
    std::int64_t base_ns = 0;        // clock value at steady_base
    steady::time_point steady_base;  // real time of the last rebase
    int busy = 0;                    // participants running (not asleep)
    std::vector<Sleeper> sleepers;   // participants asleep
};

// Belongs to the thread itself: waits of threads without it work the same but are not counted, so
// the driver doesn't wait for them.
thread_local bool clock_participant = false;

ClockState& clock_state()
{
    // Allocated once and never deleted, so threads still running at process exit don't find a
    // destroyed mutex.
    static ClockState* state = [] {
        auto* s = new ClockState;
        s->steady_base = steady::now();
        return s;
    }();
    return *state;
}

std::int64_t now_locked(const ClockState& s)
{
    if (s.manual)
        return s.base_ns;
    auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - s.steady_base).count();
    // At speed 2, 1.5 real seconds after the last rebase the clock reads base_ns plus 3 seconds.
    return s.base_ns + static_cast<std::int64_t>(static_cast<double>(real) * s.speed);
}

// Must run before speed or manual changes: it fixes the time reached under the old setting, so the
// clock continues from there instead of jumping.
void rebase_locked(ClockState& s)
{
    s.base_ns = now_locked(s);
    s.steady_base = steady::now();
}

bool settled_locked(const ClockState& s)
{
    if (s.busy > 0)
        return false;
    // A sleeper that is due or signalled is still listed until its thread gets the mutex, so it
    // counts as work outstanding even with busy at 0.
    for (const Sleeper& sleeper : s.sleepers)
        if (sleeper.deadline <= s.base_ns || (sleeper.signal && sleeper.signal->set))
            return false;
    return true;
}

void advance_locked(ClockState& s, std::unique_lock<std::mutex>& lock, std::int64_t ns)
{
    if (ns > 0)
        s.base_ns += ns;
    s.changed.notify_all();
    // The wait gives up the mutex so that participants can run. Leaving manual mode also ends it,
    // so the driver isn't held after a switch.
    s.changed.wait(lock, [&] { return !s.manual || settled_locked(s); });
}

}  // namespace

std::int64_t platform_clock_nanoseconds()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return now_locked(s);
}

double platform_clock_seconds() { return static_cast<double>(platform_clock_nanoseconds()) * 1e-9; }

double platform_clock_speed()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.speed;
}

void platform_clock_set_speed(double speed)
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    rebase_locked(s);
    // The lower bound keeps the speed positive, as wait_locked divides by it. The notification
    // below makes timed waiters recompute their real waiting time.
    s.speed = speed < 0.01 ? 0.01 : speed;
    s.changed.notify_all();
}

void platform_clock_set_manual(bool manual)
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    rebase_locked(s);
    s.manual = manual;
    // The calling thread becomes the driver, so this must be called from the thread that will
    // advance the clock.
    s.driver = std::this_thread::get_id();
    s.changed.notify_all();
}

bool platform_clock_manual()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.manual;
}

void platform_clock_advance(double seconds)
{
    ClockState& s = clock_state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.manual)
        return;
    // Adding 0.5 rounds to the nearest nanosecond. Zero or negative seconds don't move the clock
    // but still wait for the participants to settle.
    advance_locked(s, lock, seconds > 0 ? static_cast<std::int64_t>(seconds * 1e9 + 0.5) : 0);
}

void platform_clock_settle()
{
    ClockState& s = clock_state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.manual)
        advance_locked(s, lock, 0);
}

namespace {

// True (and an auto-reset signal cleared) when the signal is set.
bool take_locked(PlatformClockSignal* signal)
{
    if (!signal || !signal->set)
        return false;
    // An auto-reset signal lets one waiter through: the first to get here clears it, and the
    // others find it unset and wait on.
    if (signal->auto_reset)
        signal->set = false;
    return true;
}

bool wait_locked(ClockState& s, std::unique_lock<std::mutex>& lock, PlatformClockSignal* signal,
                 std::uint32_t milliseconds)
{
    // Without a signal the special value is just a number of milliseconds, so a plain sleep always
    // has a deadline.
    const bool forever = signal && milliseconds == kPlatformClockForever;
    const std::int64_t ns = static_cast<std::int64_t>(milliseconds) * 1000000;
    // The driver can't sleep until a deadline, because nobody else would move the clock; its wait
    // is itself the advance.
    if (s.manual && std::this_thread::get_id() == s.driver) {
        if (forever) {
            s.changed.wait(lock, [&] { return signal->set; });
            return take_locked(signal);
        }
        if (signal) {
            // Participants first finish what is due at the present time. If that sets the signal,
            // the wait ends without the clock moving.
            advance_locked(s, lock, 0);
            if (take_locked(signal))
                return true;
        }
        // The clock moves by the full interval in one step, even if the signal is set by work
        // within it.
        advance_locked(s, lock, ns);
        return take_locked(signal);
    }
    const std::int64_t deadline = forever ? std::numeric_limits<std::int64_t>::max() : now_locked(s) + ns;
    // Leaving busy and joining the sleepers happen under the same lock, so the driver can't see
    // the thread as neither.
    if (clock_participant) {
        --s.busy;
        s.sleepers.push_back(Sleeper{deadline, signal});
        s.changed.notify_all();
    }
    auto woken = [&] { return (signal && signal->set) || now_locked(s) >= deadline; };
    while (!woken()) {
        if (s.manual || forever) {
            // Real time is no guide here: only a notification, from an advance, a signal or a
            // change of mode, can make the condition true.
            s.changed.wait(lock);
        } else {
            // Clock time is converted to real time: 100 ms left at speed 2 is a wait of 50 ms. The
            // extra nanosecond makes up for truncation, and the loop checks again after waking.
            auto remaining = static_cast<double>(deadline - now_locked(s)) / s.speed;
            s.changed.wait_until(lock,
                                 steady::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(remaining) + 1));
        }
    }
    const bool signalled = take_locked(signal);
    if (clock_participant) {
        // Sleepers with equal deadline and signal are interchangeable, so removing the first match
        // is enough. Counting the thread busy under the same lock keeps the driver waiting until
        // it sleeps again or ends.
        for (auto it = s.sleepers.begin(); it != s.sleepers.end(); ++it)
            if (it->deadline == deadline && it->signal == signal) {
                s.sleepers.erase(it);
                break;
            }
        ++s.busy;
    }
    return signalled;
}

}  // namespace

void platform_clock_sleep(std::uint32_t milliseconds)
{
    ClockState& s = clock_state();
    std::unique_lock<std::mutex> lock(s.mutex);
    wait_locked(s, lock, nullptr, milliseconds);
}

void platform_clock_signal(PlatformClockSignal* signal, bool set)
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    signal->set = set;
    s.changed.notify_all();
}

bool platform_clock_wait(PlatformClockSignal* signal, std::uint32_t milliseconds)
{
    ClockState& s = clock_state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return wait_locked(s, lock, signal, milliseconds);
}

// Counts a participant without marking the calling thread, so a creator can call it before the new
// thread runs and the driver will already wait for it.
void platform_clock_thread_begin()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.busy;
}

// Must be called on the participant's own thread, since the flag is per thread. It leaves the
// count to platform_clock_thread_begin.
void platform_clock_thread_enter() { clock_participant = true; }

void platform_clock_thread_end()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.busy;
    clock_participant = false;
    // A driver waiting for the participants to settle may have been waiting for this thread alone.
    s.changed.notify_all();
}
