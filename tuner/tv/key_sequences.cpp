#include "tuner/tv/key_sequences.h"

#include <string>

#include "tuner/tv/event.h"
#include "tuner/tv/screen.h"
#include "tuner/tv/text_cells.h"

namespace {

// Longer sequences are not keys: the rest is read and dropped with them.
constexpr std::size_t kMaxSequence = 32;

// Keys by the final letter of "ESC [ ... letter" and "ESC O letter".
int KeyOfLetter(int letter) {
  switch (letter) {
    case 'A':
      return kbUp;
    case 'B':
      return kbDown;
    case 'C':
      return kbRight;
    case 'D':
      return kbLeft;
    case 'H':
      return kbHome;
    case 'F':
      return kbEnd;
    case 'Z':
      return kbShiftTab;
    default:
      return 0;
  }
}

// Keys by the number of "ESC [ number [; modifier] ~"; Ctrl (modifier 5) only on the page keys.
int KeyOfNumber(int number, int modifier) {
  bool ctrl = modifier == 5;
  switch (number) {
    case 1:
    case 7:
      return kbHome;
    case 2:
      return kbIns;
    case 3:
      return kbDel;
    case 4:
    case 8:
      return kbEnd;
    case 5:
      return ctrl ? kbCtrlPgUp : kbPgUp;
    case 6:
      return ctrl ? kbCtrlPgDn : kbPgDn;
    case 17:
      return kbF6;
    case 21:
      return kbF10;
    case 200:
      return kbPasteStart;
    case 201:
      return kbPasteEnd;
    default:
      return 0;
  }
}

// The parameters of a control sequence: up to two numbers separated by ";"; false for anything
// else.
bool ReadParameters(const std::string& text, int* number, int* modifier) {
  *number = -1;
  *modifier = 1;
  int* into = number;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      *into = (*into < 0 ? 0 : *into) * 10 + (c - '0');
      if (*into > 1000) return false;
    } else if (c == ';' && into == number) {
      into = modifier;
      *modifier = 0;
    } else {
      return false;
    }
  }
  return true;
}

constexpr int kEscape = 0x1B;
constexpr int kBell = 0x07;
// Longer strings are read no further: what follows is taken as keys again.
constexpr std::size_t kMaxString = 4096;

// The characters after ESC that start a string a terminal sends (device control, operating system
// command, privacy message, application program command), ended by BEL or ESC \.
bool IsStringIntroducer(int c) { return c == 'P' || c == ']' || c == '^' || c == '_'; }

// Reads a terminal's string from its byte `c` to its end (BEL, or ESC and "\\"), or until no byte
// comes in time. Returns the byte after an ESC that cuts the string short (it starts the next
// key), else -1.
int SkipString(int c, const std::function<int()>& next) {
  for (std::size_t read = 1; c >= 0 && c != kBell && read < kMaxString; ++read) {
    if (c == kEscape) {
      int after = next();
      return after == '\\' ? -1 : after;
    }
    c = next();
  }
  return -1;
}

// Sentinel of KeyAfterOneEscape: an ESC cut the key short; *first is the byte after that ESC
// (or ESC itself for ESC ESC: an Alt prefix).
constexpr int kCutShort = -1;

// The key after one ESC (see KeyAfterEscape), or kCutShort with *first set to the byte that starts
// the next key.
int KeyAfterOneEscape(int* first_byte, const std::function<int()>& next) {
  const int first = *first_byte;
  if (first < 0) return kbEsc;
  if (first == kEscape) return kCutShort;
  if (IsStringIntroducer(first)) {
    // A terminal's report (a colour, a status) or Alt with the character: a report's text follows
    // at once and is read to its end and dropped.
    int c = next();
    if (c < 0) return kbAlt(static_cast<char>(first));
    int after = SkipString(c, next);
    if (after < 0) return 0;
    *first_byte = after;
    return kCutShort;
  }
  if (first != '[' && first != 'O') {
    return first > 32 && first < 127 ? kbAlt(static_cast<char>(first)) : 0;
  }
  int second = next();
  // ESC and "[" or "O" alone: the Alt key with that character.
  if (second < 0) return kbAlt(static_cast<char>(first));
  auto cut_short = [&]() {
    *first_byte = next();
    return kCutShort;
  };
  if (second == kEscape) return cut_short();
  if (first == 'O') return KeyOfLetter(second);
  // A control sequence: parameter and intermediate bytes, then one final byte.
  // A sequence with more parameters than any key has is read to its end all the same and dropped
  // whole, so that none of it is typed.
  std::string parameters;
  bool too_long = false;
  int c = second;
  while (c >= 0x20 && c < 0x40) {
    if (parameters.size() < kMaxSequence) {
      parameters += static_cast<char>(c);
    } else {
      too_long = true;
    }
    c = next();
  }
  if (c == kEscape) return cut_short();
  if (c < 0x40 || c > 0x7E || too_long) return 0;
  // Two forms carry bytes after their final one: the Linux console's function keys ("[[" and a
  // letter) and an old-style mouse report ("[M" and three bytes).
  if (parameters.empty() && (c == '[' || c == 'M')) {
    for (int k = c == '[' ? 1 : 3; k > 0; --k) (void)next();
    return 0;
  }
  int number = -1;
  int modifier = 1;
  if (!ReadParameters(parameters, &number, &modifier)) return 0;
  if (c == '~') return KeyOfNumber(number, modifier);
  // "ESC [ 1 ; modifier letter" is the letter's key with a modifier held.
  if (number > 1) return 0;
  return KeyOfLetter(c);
}

}  // namespace

int KeyAfterEscape(int first, const std::function<int()>& next) {
  // An ESC that cuts a sequence short starts the next key (a terminal writing a key over a report,
  // or a key cut by the line): what came before it is dropped, and the loop reads the new one.
  // Loops, not calls: a line of ESCs takes no stack.
  bool alt_prefix = false;
  for (;;) {
    int key = KeyAfterOneEscape(&first, next);
    if (key != kCutShort) {
      // ESC before a key: the Alt of terminals that send Alt as an ESC before the key (Alt+Up
      // is ESC ESC [ A). The key is the sequence's own, as with the ";modifier" of other
      // terminals; ESC twice, or ESC before an Alt key, is no key.
      if (alt_prefix && (key == kbEsc || AltLetter(key) != 0)) return 0;
      return key;
    }
    alt_prefix = first == kEscape;
    if (alt_prefix) first = next();
  }
}

std::vector<int> KeysOfTextBytes(int first, const std::function<int()>& next, int* unread) {
  *unread = -1;
  const int length = first >= 0xC2 && first <= 0xDF   ? 2
                     : first >= 0xE0 && first <= 0xEF ? 3
                     : first >= 0xF0 && first <= 0xF4 ? 4
                                                      : 1;
  // The range of each further byte (the second one's is narrower after some leads: no overlong
  // forms, no surrogates, nothing past U+10FFFF).
  auto fits = [first](int c, std::size_t index) {
    int low = 0x80;
    int high = 0xBF;
    if (index == 1) {
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    }
    return c >= low && c <= high;
  };
  std::string bytes(1, static_cast<char>(first));
  while (static_cast<int>(bytes.size()) < length) {
    int c = next();
    if (c < 0) break;
    if (!fits(c, bytes.size())) {
      *unread = c;
      break;
    }
    bytes += static_cast<char>(c);
  }
  if (length > 1 && static_cast<int>(bytes.size()) == length) {
    std::size_t decoded = 0;
    return {kbChar(DecodeCharAt(bytes, 0, &decoded))};
  }
  std::vector<int> keys;
  for (char b : bytes) keys.push_back(kbByte(static_cast<unsigned char>(b)));
  return keys;
}

std::string TypedText(int key) {
  if (key >= 0x20 && key < 0x7F) return std::string(1, static_cast<char>(key));
  if (key >= kbByteBase + 0x80 && key <= kbByteBase + 0xFF) {
    return std::string(1, static_cast<char>(key - kbByteBase));
  }
  if (key > kbCharBase + 0x7F && key <= kbCharBase + 0x10FFFF) {
    return Utf8(static_cast<char32_t>(key - kbCharBase));
  }
  return "";
}
