// The keys of the escape sequences terminals send for the editing keys. Terminals and terminal
// emulators differ (and a terminal description may lack some), so the common variants are known
// here too, and a sequence that is not known is read whole and dropped: its bytes never reach a
// field as typed text.
#pragma once

#include <functional>

// The key that starts with ESC. `first` is the byte that came right after the ESC (-1 when none
// came in time); `next` gives each further byte, or -1 when none comes in time. Returns Esc (ESC
// alone), Alt with a character (ESC and one printable character), the key of a known escape
// sequence, or 0 for a sequence that is not known.
int KeyAfterEscape(int first, const std::function<int()>& next);
