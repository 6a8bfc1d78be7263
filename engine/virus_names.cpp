#include "engine/virus_names.h"

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "support/pointer_array.h"

namespace {

constexpr int kMaxInheritedComponents = 16;
constexpr std::size_t kWorkSpace = 502;
constexpr std::size_t kComponentSearch = 512;
constexpr std::size_t kMaxComponent = 128;

// The line before the names-text line at `line`, or null for the first line. Lines end with a zero
// byte and the text starts with one '\n', so the walk back always stops.
const char* PreviousLine(const char* line) {
  if (line[-1] == '\n') return nullptr;
  const char* start = line - 1;  // the zero byte that ends the previous line
  while (start[-1] != '\0' && start[-1] != '\n') --start;
  return start;
}

// From the start of `line`, moves past `count` dots; "" when the line has fewer.
const char* SkipComponents(const char* line, int count) {
  const char* at = line;
  for (int i = 0; i < count; ++i) {
    const char* dot = nullptr;
    for (std::size_t j = 0; j < kComponentSearch && at[j] != '\0'; ++j) {
      if (at[j] == '.') {
        dot = at + j;
        break;
      }
    }
    if (dot == nullptr) return "";
    at = dot + 1;
  }
  return at;
}

}  // namespace

char* MakeFullVirusName(ScanEngine* /*engine*/, char* out, const char* name) {
  if (out == nullptr) return out;
  out[0] = '\0';
  const char* line = name;
  while (line != nullptr && line[0] == '#') line = PreviousLine(line);
  if (line == nullptr) return out;

  // The name is built from its end backwards in `space`; `begin` is its first character.
  char space[kWorkSpace + 1];
  int k = 0;
  while (k < kMaxInheritedComponents && line[k] == '.') ++k;
  const char* text = line + k;
  std::size_t length = strnlen(text, kWorkSpace);
  std::size_t begin = kWorkSpace - length;
  std::memcpy(space + begin, text, length);
  space[kWorkSpace] = '\0';

  const char* above = line;
  while (k > 0) {
    above = PreviousLine(above);
    if (above == nullptr) break;
    if (above[0] == '#') continue;
    while (k > 0) {
      const char* component = SkipComponents(above, k - 1);
      // A line deeper than the name needs: its component k begins with a further dot.
      if (component[0] == '.') break;
      if (begin < 3) {
        k = 0;
        break;
      }
      std::size_t n = 0;
      while (n < kMaxComponent && component[n] != '\0' && component[n] != '.') ++n;
      // Room for the dot and the component, keeping two characters of the space free.
      std::size_t room = begin - 3;
      if (n > room) n = room;
      space[--begin] = '.';
      begin -= n;
      std::memcpy(space + begin, component, n);
      --k;
    }
  }
  std::memcpy(out, space + begin, kWorkSpace - begin + 1);
  return out;
}

std::int32_t SetMaskList(ScanEngine* /*engine*/, const char* mask, PointerArray* list) {
  if (list == nullptr) return 0;
  if (mask != nullptr && mask[0] != '\0') {
    std::size_t length = std::strlen(mask);
    if (length < 0xFFFFFFFEu) {
      auto* copy = static_cast<char*>(EngineAlloc(static_cast<std::uint32_t>(length)));
      if (copy != nullptr) {
        std::memcpy(copy, mask, length + 1);
        FoldLetters(copy);
        if (list->Add(copy) < 0) EngineFree(copy);
      }
    }
    return list->Count();
  }
  for (std::int32_t i = 0; i < list->Count(); ++i) EngineFree(list->Get(i));
  list->Clear();
  return list->Count();
}

std::int32_t MatchMaskList(ScanEngine* engine, const char* name, const PointerArray* list) {
  if (list == nullptr || list->Count() == 0) return 0;
  std::string full_name;
  const ScanObject* object = engine != nullptr ? engine->work_area.scan_object : nullptr;
  if (object != nullptr) full_name.assign(object->name, strnlen(object->name, sizeof object->name));
  std::string given = name != nullptr ? name : "";
  for (char& c : full_name) c = static_cast<char>(c | 0x20);
  for (char& c : given) c = static_cast<char>(c | 0x20);
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    const char* mask = static_cast<const char*>(list->Get(i));
    if (mask == nullptr) continue;
    std::size_t mask_length = std::strlen(mask);
    if (full_name.compare(0, mask_length, mask) == 0 && full_name.size() >= mask_length) return 1;
    if (WildcardMatch(given.c_str(), mask) == 1) return 1;
  }
  return 0;
}

std::int32_t MatchObjectMasks(ScanEngine* engine, const char* name) {
  if (engine == nullptr) return 1;
  const ScanObject* object = engine->work_area.scan_object;
  std::uint32_t mode = object != nullptr ? object->mode : 0;
  if ((mode & ScanModeFlags::kUseExcludeMasks) != 0 &&
      MatchMaskList(engine, name, engine->exclude_masks) == 1) {
    return 0;
  }
  if ((mode & ScanModeFlags::kFileMaskMode) == ScanModeFlags::kFileMaskUserMasks) {
    return MatchMaskList(engine, name, engine->user_masks);
  }
  return 1;
}

namespace {

// Matches the set that starts after '[' at `pattern` against `c` (0 at the end of the name).
// Returns the length of the set text up to and including ']', with `*matched` set; 0 for a set
// that is empty or unterminated.
std::size_t MatchSet(const unsigned char* pattern, unsigned char c, bool at_end, bool* matched) {
  std::size_t i = 0;
  bool negated = false;
  if (pattern[i] == '!') {
    negated = true;
    ++i;
  }
  if (pattern[i] == ']') return 0;
  bool hit = false;
  int previous = 255;
  while (pattern[i] != ']') {
    unsigned char member = pattern[i];
    if (member == '\0') return 0;
    if (member == '\\') {
      ++i;
      if (pattern[i] == '\0') return 0;
      member = pattern[i];
      if (member == c) hit = true;
      previous = member;
      ++i;
      continue;
    }
    if (member == '-') {
      ++i;
      unsigned char high = pattern[i];
      if (high == '\0') return 0;
      if (c >= previous && c <= high) hit = true;
      if (high == c) hit = true;
      previous = high;
      ++i;
      continue;
    }
    if (member == c) hit = true;
    previous = member;
    ++i;
  }
  *matched = at_end ? false : (negated ? !hit : hit);
  return i + 1;
}

}  // namespace

std::int32_t WildcardMatch(const char* name_text, const char* pattern_text) {
  if (name_text == nullptr || pattern_text == nullptr) return 0;
  const auto* name = reinterpret_cast<const unsigned char*>(name_text);
  const auto* pattern = reinterpret_cast<const unsigned char*>(pattern_text);
  std::size_t p = 0;
  std::size_t n = 0;
  // The last '*' met and the name position it was tried at: on a mismatch the star takes one more
  // character. Going back to the last star only is enough, and keeps the match linear in practice.
  bool have_star = false;
  std::size_t star_p = 0;
  std::size_t star_n = 0;
  for (;;) {
    bool mismatch = false;
    unsigned char pc = pattern[p];
    unsigned char nc = name[n];
    if (pc == '*') {
      if (pattern[p + 1] == '\0') return 1;
      if (nc == '\0') {
        mismatch = true;
      } else {
        have_star = true;
        star_p = p;
        star_n = n;
        ++p;
        continue;
      }
    } else if (pc == '\0') {
      if (nc == '\0') return 1;
      mismatch = true;
    } else if (pc == '?') {
      if (nc == '\0') {
        mismatch = true;
      } else {
        ++p;
        ++n;
      }
    } else if (pc == '[') {
      bool matched = false;
      std::size_t used = MatchSet(pattern + p + 1, nc, nc == '\0', &matched);
      if (used == 0) return 0;
      if (matched) {
        p += 1 + used;
        ++n;
      } else {
        mismatch = true;
      }
    } else if (pc == '\\') {
      if (pattern[p + 1] == '\0') return 0;
      if (nc != '\0' && pattern[p + 1] == nc) {
        p += 2;
        ++n;
      } else {
        mismatch = true;
      }
    } else if (nc != '\0' && pc == nc) {
      ++p;
      ++n;
    } else {
      mismatch = true;
    }
    if (!mismatch) continue;
    if (!have_star) return 0;
    ++star_n;
    if (name[star_n] == '\0') return 0;
    p = star_p + 1;
    n = star_n;
  }
}
