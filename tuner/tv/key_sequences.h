// The keys of the escape sequences terminals send for the editing keys. Terminals and terminal
// emulators differ (and a terminal description may lack some), so the common variants are known
// here too, and a sequence that is not known is read whole and dropped: its bytes never reach a
// field as typed text.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The key that starts with ESC. `first` is the byte that came right after the ESC (-1 when none
// came in time); `next` gives each further byte, or -1 when none comes in time. Returns Esc (ESC
// alone), Alt with a character (ESC and one printable character), the key of a known escape
// sequence, or 0 for a sequence that is not known.
int KeyAfterEscape(int first, const std::function<int()>& next);

// The keys of typed text that starts with the byte `first` (0x80 or above): one kbChar key for a
// whole UTF-8 character, its further bytes taken with `next` (-1 when none comes in time);
// otherwise one kbByte key per byte read, so that text in another encoding is taken as it came. A
// byte read that cannot continue the character is given back in `*unread` (-1 for none).
std::vector<int> KeysOfTextBytes(int first, const std::function<int()>& next, int* unread);

// The bytes a typed key inserts: the character of a printable ASCII key, the UTF-8 of a kbChar
// key, the byte of a kbByte key; empty for every other key.
std::string TypedText(int key);
