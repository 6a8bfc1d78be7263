// The signals that end a run (SIGTERM, SIGHUP, SIGINT) while it has work folders to remove: the
// handler only notes the signal; the run sees the note between its steps (and a child program it
// waits for is stopped), removes what it made as at a normal end, and then ends by the same
// signal.
#pragma once

#include <csignal>

// Catches the ending signals (the handler notes the first one). Calls made again change nothing.
void CatchEndSignals();
// The flag the handler sets (for the waits on child programs).
[[nodiscard]] const volatile std::sig_atomic_t* EndSignalFlag();
// The signal noted, 0 while none came.
[[nodiscard]] int EndSignalNoted();
// When a signal was noted: gives it its default action back and sends it to this process again,
// so that the caller sees the run ended by it. Returns when none was noted.
void EndBySignalNoted();
