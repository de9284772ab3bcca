// The recorder's console: interrupts and the quiet mode.
//
// Interrupts (SIGINT, SIGTERM) are blocked in every thread and taken by a
// watcher thread of their own, so that neither the show's headless close nor
// SDL's quit event sees them: the first one asks the recording to stop (it is
// finished and kept), a second one removes the unfinished movie and ends the
// process at once with 130.
//
// Quiet: the standard output goes nowhere and the standard error into a
// buffer, which is shown only when the run fails.
#pragma once

// Starts watching for interrupts. Call before any other thread is started.
void record_watch_interrupts();
// True once an interrupt has arrived.
bool record_interrupted();

// Sends the standard output to /dev/null and keeps the standard error back.
void record_quiet_begin();
// Restores both; with `replay` what was kept back is written out first.
void record_quiet_end(bool replay);
