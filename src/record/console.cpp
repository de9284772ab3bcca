/*
 * Two separate mechanisms. A detached thread waits for the blocked signals and sets one atomic
 * flag, which record_interrupted reads. Quiet mode swaps descriptors 1 and 2 themselves, so that
 * it also catches output that bypasses stdio; saved_err being 0 or more marks it as on.
 */
#include "record/console.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "record/output.h"

namespace {

std::atomic<bool> interrupted{false};

sigset_t interrupt_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void watch(sigset_t set)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        // exchange returns the old value: false for the first signal, which goes back to waiting,
        // and true for the second.
        if (!interrupted.exchange(true))
            continue;
        // The second interrupt: nothing more is finished.
        record_output_discard();
        static const char text[] = "skumring-record: interrupted again; the unfinished movie is removed\n";
        [[maybe_unused]] ssize_t written = write(2, text, sizeof text - 1);
        _exit(130);
    }
}

// Quiet mode: the saved descriptors and the buffer.
int saved_out = -1;
int saved_err = -1;
int kept_err = -1;
}  // namespace

void record_watch_interrupts()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    sigset_t set = interrupt_signals();
    // A new thread inherits its creator's signal mask, so the signals are blocked before the
    // watcher starts; sigwait needs them blocked too.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
}

bool record_interrupted() { return interrupted.load(); }

void record_quiet_begin()
{
    if (saved_err >= 0)
        return;
    // Text still in the stdio buffers belongs to the old descriptors and has to leave before the
    // swap.
    std::fflush(stdout);
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    kept_err = memfd_create("skumring-record-log", MFD_CLOEXEC);
    // Without both targets nothing is redirected; saved_err stays -1, so record_quiet_end returns
    // at once.
    if (null < 0 || kept_err < 0) {
        if (null >= 0)
            close(null);
        if (kept_err >= 0)
            close(kept_err);
        kept_err = -1;
        return;
    }
    saved_out = dup(1);
    saved_err = dup(2);
    dup2(null, 1);
    dup2(kept_err, 2);
    close(null);
}

void record_quiet_end(bool replay)
{
    if (saved_err < 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    saved_out = saved_err = -1;
    if (replay) {
        char buffer[4096];
        ssize_t n = 0;
        // The duplicated descriptor shares its file position with kept_err, which therefore stands
        // at the end of what was written.
        lseek(kept_err, 0, SEEK_SET);
        while ((n = read(kept_err, buffer, sizeof buffer)) > 0)
            if (write(2, buffer, static_cast<std::size_t>(n)) != n)
                break;
    }
    close(kept_err);
    kept_err = -1;
}
