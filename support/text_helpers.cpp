#include "support/text_helpers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* NextToken(char* text, const char* separators, char** cursor, bool escape) {
  if (cursor == nullptr) return nullptr;
  char* p = text != nullptr ? text : *cursor;
  if (p == nullptr) return nullptr;
  while (*p != '\0' && IsCharInSet(*p, separators)) ++p;
  if (*p == '\0') {
    *cursor = nullptr;
    return nullptr;
  }
  char* token = p;
  while (*p != '\0' && !IsCharInSet(*p, separators)) {
    // An escaped character never ends the token, but the final NUL always does.
    if (escape && *p == '\\' && p[1] != '\0') ++p;
    ++p;
  }
  if (*p == '\0') {
    *cursor = nullptr;
  } else {
    *p = '\0';
    *cursor = p + 1;
  }
  return token;
}

int SplitList(char* text, const char* separators, char*** items) {
  *items = nullptr;
  std::size_t count = 0;
  bool in_item = false;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    bool separator = IsCharInSet(*p, separators) != 0;
    if (!separator && !in_item) ++count;
    in_item = !separator;
  }
  // Room for at least one pointer, so that an empty list is still an array the caller can free.
  char** array = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
  if (array == nullptr) return -1;
  std::size_t n = 0;
  in_item = false;
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (IsCharInSet(*p, separators)) {
      *p = '\0';
      in_item = false;
    } else if (!in_item) {
      array[n++] = p;
      in_item = true;
    }
  }
  array[n] = nullptr;
  *items = array;
  return static_cast<int>(n);
}

namespace {

bool Contains(char** items, int count, const char* item) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(items[i], item) == 0) return true;
  }
  return false;
}

// Every item of `a` occurs in `b`.
bool Covers(char** a, int a_count, char** b, int b_count) {
  for (int i = 0; i < a_count; ++i) {
    if (!Contains(b, b_count, a[i])) return false;
  }
  return true;
}

}  // namespace

int CompareLists(const char* a, const char* b, const char* separators) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr || b == nullptr) return 1;
  char* copy_a = strdup(a);
  char* copy_b = strdup(b);
  char** items_a = nullptr;
  char** items_b = nullptr;
  int result = -1;
  if (copy_a != nullptr && copy_b != nullptr) {
    int count_a = SplitList(copy_a, separators, &items_a);
    int count_b = SplitList(copy_b, separators, &items_b);
    if (count_a >= 0 && count_b >= 0) {
      // Both directions: a list with a repeated item is not equal to one with an extra item.
      bool same = count_a == count_b && Covers(items_a, count_a, items_b, count_b) &&
                  Covers(items_b, count_b, items_a, count_a);
      result = same ? 0 : 1;
    }
  }
  std::free(items_a);
  std::free(items_b);
  std::free(copy_a);
  std::free(copy_b);
  return result;
}

char* ReplaceString(char* old_text, const char* text, bool keep_old) {
  // Copy first: `text` may point into `old_text`.
  char* copy = text != nullptr ? strdup(text) : nullptr;
  if (!keep_old) std::free(old_text);
  return copy;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

int IsCharInSet(char c, const char* set) {
  if (c == '\0' || set == nullptr) return 0;
  return std::strchr(set, c) != nullptr ? 1 : 0;
}

void RemoveBackslashes(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') *out++ = *p;
  }
  *out = '\0';
}

char* EscapeChars(const char* text, const char* set) {
  if (text == nullptr || *text == '\0') return nullptr;
  std::size_t extra = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' || IsCharInSet(*p, set)) ++extra;
  }
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + extra + 1));
  if (copy == nullptr) return nullptr;
  char* out = copy;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' || IsCharInSet(*p, set)) *out++ = '\\';
    *out++ = *p;
  }
  *out = '\0';
  return copy;
}

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at `p` (shortest form, no
// surrogate, at most U+10FFFF, not a C1 control U+0080 to U+009F); 0 when the bytes there are
// not one.
std::size_t PrintableUtf8Length(const unsigned char* p) {
  const unsigned char c = p[0];
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
    code = (code << 6) | (p[i] & 0x3Fu);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code <= 0x9F) {
    return 0;
  }
  return length;
}

}  // namespace

namespace {

// Escapes the bytes from `p` to `end` (a NUL stands at `end`, where a cut UTF-8 sequence stops):
// printable UTF-8 is kept, every other byte is written as \xNN, and the backslash too when
// `backslash` is set.
std::string EscapeRange(const unsigned char* p, const unsigned char* end, bool backslash) {
  std::string out;
  out.reserve(static_cast<std::size_t>(end - p));
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      // Bytes outside UTF-8 (0xFE among them, which starts a report) reach no report as they are.
      if (const std::size_t length = PrintableUtf8Length(p); length != 0) {
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
        continue;
      }
    }
    if (c < 0x20 || c >= 0x7F || (backslash && c == '\\')) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    ++p;
  }
  return out;
}

}  // namespace

std::string EscapeControlChars(const char* text) {
  if (text == nullptr) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // The backslash is escaped as well: else a name holding "\x0A" would read like one holding a
  // newline.
  return EscapeRange(p, p + std::strlen(text), true);
}

std::string EscapeControlBytes(std::string_view text) {
  // A copy ends in a NUL, where a UTF-8 sequence cut by the end of the text stops.
  const std::string copy(text);
  const auto* p = reinterpret_cast<const unsigned char*>(copy.c_str());
  return EscapeRange(p, p + copy.size(), false);
}

std::vector<std::string> SplitItems(const char* text, std::string_view separators) {
  std::vector<std::string> items;
  if (text == nullptr) return items;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || separators.find(*p) != std::string_view::npos) {
      if (!item.empty()) items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

std::string TrimBlanks(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

bool IsLongOption(std::string_view arg) { return arg.size() > 2 && arg.substr(0, 2) == "--"; }

const char* FirstDoubleDashArgument(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] == '-' && argv[i][1] == '-') return argv[i];
  }
  return nullptr;
}

std::string NotAnOptionText(const std::string& arg) {
  return EscapeControlChars(arg.c_str()) + " is not an option.\n";
}
