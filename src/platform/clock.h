// The platform clock: the time base of Sleep and of the virtual sound output.
//
// It runs in one of two modes.
//
// Real time (the default): the clock follows the machine's steady clock times
// a speed factor that the program's configuration sets (default 1; 8 runs
// the show eight times faster than real time). Sleep(ms)
// waits ms / speed real milliseconds. The speed matters only where the clock
// is used: Sleep and the virtual sound output. A speed other than 1 therefore
// also selects the virtual sound output.
//
// Manual (for a recorder that renders the show frame by frame): time stands
// still until the driver moves it. The driver is the thread that switched
// manual mode on. It moves the clock with platform_clock_advance; a Sleep on
// the driver thread advances the clock by its own duration (so a shutdown
// that waits in Sleep steps never hangs). A Sleep on any other thread waits
// until the clock has reached its deadline.
//
// Threads made with CreateThread take part in a settle rule that makes manual
// runs deterministic: platform_clock_advance, and CreateThread itself while
// in manual mode, return only once every such thread is asleep with a
// deadline after the new time, or has ended. So after an advance the sound
// feeder has done every refill that was due, and after music_start the
// initial fill is done and playback has begun.
//
// The virtual sound output (used when no audio device opens, when headless,
// with SKUMRING_AUDIO=virtual or with a speed other than 1) plays at 44100
// frames per second of this clock. A capture hook receives the exact bytes it
// plays, in order (see dsound.h).
#pragma once

#include <cstdint>

// Current clock time in nanoseconds since the clock was first used.
std::int64_t platform_clock_nanoseconds();
// The same in seconds.
double platform_clock_seconds();
// The real-time speed factor (default 1).
double platform_clock_speed();
// Sets the real-time speed factor (the program's configuration, tests). Not below 0.01.
void platform_clock_set_speed(double speed);

// Switches manual mode on or off. Switching it on makes the calling thread
// the driver. Switching it off continues in real time from the current time.
void platform_clock_set_manual(bool manual);
bool platform_clock_manual();
// Manual mode: moves the clock forward by the given seconds (rounded to whole
// nanoseconds, never backwards), wakes the sleepers that are due and waits
// until the threads made with CreateThread have settled. In real-time mode it
// does nothing.
void platform_clock_advance(double seconds);
// Waits until the threads made with CreateThread have settled (manual mode
// only; returns at once in real-time mode).
void platform_clock_settle();

// Waits on the clock (the implementation of Sleep).
void platform_clock_sleep(std::uint32_t milliseconds);

// A flag that threads wait for on the clock (the events and thread ends of the
// Win32 layer). It is read and changed only under the clock's lock, through
// the two functions below, so a waiter never misses it.
struct PlatformClockSignal {
    bool set = false;
    bool auto_reset = false;  // the wait that sees it set clears it
};
// A wait with no limit: only the signal ends it.
constexpr std::uint32_t kPlatformClockForever = 0xFFFFFFFFu;
// Sets or clears a signal and wakes the threads waiting for it.
void platform_clock_signal(PlatformClockSignal* signal, bool set);
// Waits on the clock as platform_clock_sleep does, but only until `signal` is
// set: true then (an auto-reset signal is cleared), false once `milliseconds`
// of clock time have passed without it. For the settle rule a participant
// waiting for a signal that has been set is busy, so an advance returns only
// once it has run. In manual mode the driver's wait lets the threads settle
// and, the signal still not set, advances the clock by its limit as a Sleep
// does; without a limit it waits for the signal alone (the clock stands).
bool platform_clock_wait(PlatformClockSignal* signal, std::uint32_t milliseconds);

// Bookkeeping for the settle rule, used by CreateThread: a participant is
// busy from its registration until it sleeps or ends.
void platform_clock_thread_begin();
void platform_clock_thread_end();
// Marks the calling thread as a participant (the thread body calls this
// first thing; platform_clock_thread_begin has counted it as busy already).
void platform_clock_thread_enter();
