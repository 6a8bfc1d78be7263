/*
 * Parses "key = value" lines, one function per kind of value. Each parser first asks MatchKey
 * whether the line is its own and returns 0 if not, so callers can try parsers one after another
 * on the same line. The switch and flag parsers report a bad value through the shared ReadStatus
 * byte, whereas the digit parser ignores it silently and the others signal it by their result.
 */
#include "support/key_parsers.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"

namespace {

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Reads a whole decimal (optional "-") or octal number; false when any character does not belong to
// the number or it overflows 32 bits.
bool ReadWholeNumber(const char* text, bool octal, std::int64_t* out) {
  const char* p = text;
  bool negative = false;
  if (!octal && *p == '-') {
    negative = true;
    ++p;
  }
  // Refuses an empty value as well as a lone "-".
  if (*p == '\0') return false;
  const int base = octal ? 8 : 10;
  std::int64_t value = 0;
  for (; *p != '\0'; ++p) {
    int digit = *p - '0';
    if (digit < 0 || digit >= base) return false;
    value = value * base + digit;
    // Checking after each digit keeps the arithmetic in range: the value is at most 0xFFFFFFFF
    // before a step, and ten times that plus 9 fits easily in 64 bits.
    if (value > 0xFFFFFFFFLL) return false;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace

// One byte for the whole process, with no locking. It keeps its last value until somebody clears
// it.
std::uint8_t& ReadStatus() {
  static std::uint8_t status = 0;
  return status;
}

const char* MatchKey(const char* key, const char* line) {
  if (key == nullptr || line == nullptr) return nullptr;
  std::size_t length = std::strlen(key);
  if (length == 0 || strncasecmp(line, key, length) != 0) return nullptr;
  const char* p = SkipBlanks(line + length);
  // Requiring "=" here stops a key from matching a longer one: "Report" against "ReportFileName=x"
  // finds "F" and fails.
  if (*p != '=') return nullptr;
  // Blanks after "=" are left in, because the digit and number parsers refuse them while the
  // others skip them.
  return p + 1;
}

int ParseStringKey(const char* key, const char* line, char** text) {
  const char* value = MatchKey(key, line);
  if (value == nullptr) return 0;
  value = SkipBlanks(value);
  if (*value == '\0') return 1;
  // The copy is made before the old text is freed, so a line that points into the old text is
  // still readable here.
  char* copy = strdup(value);
  std::free(*text);
  *text = copy;
  return copy != nullptr ? 1 : -1;
}

int ParseStringKeyMax(const char* key, const char* line, char** text, std::size_t longest) {
  const char* value = MatchKey(key, line);
  if (value == nullptr) return 0;
  // Measured after the blanks, so the limit applies to exactly the characters that would be
  // stored.
  if (std::strlen(SkipBlanks(value)) > longest) return 0;
  return ParseStringKey(key, line, text);
}

int ParseTextKey(const char* key, const char* line, char* field, std::size_t field_size,
                 std::size_t longest) {
  const char* value = MatchKey(key, line);
  if (value == nullptr || field == nullptr || field_size == 0) return 0;
  value = SkipBlanks(value);
  std::size_t length = std::strlen(value);
  if (length == 0) return 1;
  // A value that does not fit is refused as a whole rather than cut.
  if (length > longest || length >= field_size) return 0;
  std::memcpy(field, value, length + 1);
  return 1;
}

int ParseDigitKey(const char* key, const char* line, std::uint8_t* value, int highest) {
  const char* text = MatchKey(key, line);
  if (text == nullptr) return 0;
  // The second character is read only when the first is a digit, so an empty value is never read
  // past its terminator.
  if (text[0] >= '0' && text[0] <= '0' + highest && text[1] == '\0') {
    *value = static_cast<std::uint8_t>(text[0] - '0');
  }
  return 1;
}

std::int32_t ParseNumberKey(const char* key, const char* line, std::int32_t* value,
                            const char* format, std::int64_t minimum, std::int64_t maximum) {
  const char* text = MatchKey(key, line);
  if (text == nullptr) return 0;
  // Only the first two letters count, so "nothing" also stores -1, whatever the minimum is.
  if (strncasecmp(text, "No", 2) == 0) {
    *value = -1;
    return -1;
  }
  bool octal;
  // The format merely selects the base and is never passed to a scanning function. Under "%lo" the
  // value "755" becomes 493.
  if (std::strcmp(format, "%lo") == 0) {
    octal = true;
  } else if (std::strcmp(format, "%ld") == 0 || std::strcmp(format, "%d") == 0) {
    octal = false;
  } else {
    return -1;
  }
  std::int64_t number = 0;
  if (!ReadWholeNumber(text, octal, &number) || number < minimum || number > maximum ||
      number < INT32_MIN || number > INT32_MAX) {
    return -1;
  }
  *value = static_cast<std::int32_t>(number);
  return *value;
}

int ParseBoolKey(const char* key, const char* line, std::uint8_t* value) {
  const char* text = MatchKey(key, line);
  if (text == nullptr) return 0;
  text = SkipBlanks(text);
  if (strcasecmp(text, "Yes") == 0) {
    *value = 1;
  } else if (strcasecmp(text, "No") == 0 || strcasecmp(text, "None") == 0) {
    *value = 0;
  } else {
    ReadStatus() = kReadStatusRejected;
  }
  return 1;
}

int ParseFlagKey(const char* key, const char* line, std::uint8_t* value, std::uint8_t bits) {
  const char* text = MatchKey(key, line);
  if (text == nullptr) return 0;
  text = SkipBlanks(text);
  if (strcasecmp(text, "Yes") == 0) {
    *value = static_cast<std::uint8_t>(*value | bits);
    return 1;
  }
  if (strcasecmp(text, "No") == 0) {
    *value = static_cast<std::uint8_t>(*value & ~bits);
    return 1;
  }
  // The test for nonzero bits also guarantees that the search for the lowest set bit below ends.
  if (bits != 0 && text[0] >= '0' && text[0] <= '9' && text[1] == '\0') {
    unsigned digit = static_cast<unsigned>(text[0] - '0');
    unsigned shift = 0;
    while (((bits >> shift) & 1u) == 0) ++shift;
    unsigned pattern;
    // For bits 4 the shift is 2: "1" gives 4 and is taken here; "4" gives 16, which falls outside,
    // but 4 itself fits the second test; "2" gives 8 and fails both, so it is rejected.
    if (((digit << shift) & ~static_cast<unsigned>(bits)) == 0) {
      pattern = digit << shift;  // the value of the key's bit field
    } else if ((digit & ~static_cast<unsigned>(bits)) == 0) {
      pattern = digit;  // the key's bits written as their own value
    } else {
      ReadStatus() = kReadStatusRejected;
      return 1;
    }
    *value = static_cast<std::uint8_t>((*value & ~bits) | pattern);
    return 1;
  }
  ReadStatus() = kReadStatusRejected;
  return 1;
}
