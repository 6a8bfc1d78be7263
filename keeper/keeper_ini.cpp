/*
 * Reads an ini file into sections and entries and answers lookups on the result. LoadIniFile opens
 * the file and leaves the reading to LoadIniStream, which cuts the text into pieces and passes
 * each one to HandleIniLine; that function adds to the section opened last. The single-value
 * getters all go through FindIniEntry, so they agree on which entry counts when sections or keys
 * repeat. Nothing is trimmed around '=', so blanks there belong to the key and the value.
 */
#include "keeper/keeper_ini.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// One line (or one 199-character piece of a longer one, `cut` when more of it follows), as it
// was read.
void HandleIniLine(std::string_view line, bool cut, IniFile* out) {
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return;
  line.remove_prefix(start);
  if (line.front() == '#') return;
  if (line.front() == '[') {
    // Repeated opening brackets are skipped and the name ends at the first ']' or line end, so
    // "[[s]]" gives "s".
    const std::size_t name_start = line.find_first_not_of('[');
    line = name_start == std::string_view::npos ? std::string_view() : line.substr(name_start);
    const std::size_t end = line.find_first_of("]\r\n");
    out->sections.push_back({std::string(line.substr(0, end)), {}});
    return;
  }
  // Leading '=' signs are dropped, so "==k=v" is read as "k=v"; later ones stay in the value.
  const std::size_t key_start = line.find_first_not_of('=');
  if (key_start == std::string_view::npos) return;
  line.remove_prefix(key_start);
  const std::size_t equals = line.find('=');
  IniEntry entry;
  entry.cut = cut;
  entry.key = std::string(line.substr(0, equals));
  if (equals != std::string_view::npos) {
    const std::string_view value = line.substr(equals + 1);
    entry.value = std::string(value.substr(0, value.find_first_of("\r\n")));
  } else {
    // A line without '=' becomes an entry with an empty value, and its line end has to be taken
    // off the key instead.
    entry.key = entry.key.substr(0, entry.key.find_first_of("\r\n"));
  }
  // Relies on LoadIniStream having put "root" in place first; back() on an empty list would be
  // undefined.
  out->sections.back().entries.push_back(std::move(entry));
}

}  // namespace

void LoadIniStream(std::FILE* stream, IniFile* out) {
  out->sections.clear();
  out->sections.push_back({"root", {}});
  char piece[200];
  while (std::fgets(piece, sizeof piece, stream) != nullptr) {
    const std::string_view text(piece, std::strlen(piece));
    bool cut = false;
    // A full piece holds 199 characters. One more is read to see whether the line goes on, then
    // put back for the next fgets. If it was the line end, the next piece is blank and is skipped.
    if (!text.empty() && text.back() != '\n') {
      // A line that ends right after the piece is whole all the same.
      const int next = std::fgetc(stream);
      cut = next != EOF && next != '\n' && next != '\r';
      if (next != EOF) (void)std::ungetc(next, stream);
    }
    HandleIniLine(text, cut, out);
  }
}

int LoadIniFile(const char* path, IniFile* out) {
  std::FILE* stream = std::fopen(path, "re");
  if (stream == nullptr) return 0;
  LoadIniStream(stream, out);
  const bool failed = std::ferror(stream) != 0;
  // Saved before fclose, which may change errno. Should it be 0 despite the error, EIO is
  // reported, so a failed read never leaves errno at 0.
  const int saved = errno;
  std::fclose(stream);
  if (failed) {
    errno = saved != 0 ? saved : EIO;
    return 0;
  }
  return 1;
}

// The pointer refers into `file` and is good only while its sections and entries stay unchanged.
const IniEntry* FindIniEntry(const IniFile& file, std::string_view section, std::string_view key) {
  for (const IniSection& s : file.sections) {
    if (s.name != section) continue;
    for (const IniEntry& e : s.entries) {
      if (e.key == key) return &e;
    }
  }
  return nullptr;
}

int GetIniBool(const IniFile& file, std::string_view section, std::string_view key, int fallback) {
  const IniEntry* entry = FindIniEntry(file, section, key);
  if (entry == nullptr) return fallback;
  const char first = entry->value.empty() ? '\0' : entry->value.front();
  // Only the first character counts: "Yes" and "10" give 1, while "true" and " 1" give 0.
  return first == '1' || first == 'Y' || first == 'y' ? 1 : 0;
}

long GetIniInt(const IniFile& file, std::string_view section, std::string_view key, long fallback) {
  const IniEntry* entry = FindIniEntry(file, section, key);
  if (entry == nullptr) return fallback;
  // strtol skips leading blanks, stops at the first other character ("1055x" gives 1055) and
  // clamps numbers too large for a long.
  return std::strtol(entry->value.c_str(), nullptr, 10);
}

std::string GetIniString(const IniFile& file, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t max_length) {
  const IniEntry* entry = FindIniEntry(file, section, key);
  // An entry with an empty value still wins over the fallback.
  const std::string_view value = entry != nullptr ? std::string_view(entry->value) : fallback;
  return std::string(value.substr(0, max_length));
}

void ForEachIniValue(const IniFile& file, std::string_view section, std::string_view key,
                     const std::function<void(const std::string&)>& function) {
  for (const IniSection& s : file.sections) {
    if (s.name != section) continue;
    bool found = false;
    for (const IniEntry& e : s.entries) {
      if (e.key == key) {
        function(e.value);
        found = true;
      }
    }
    if (found) return;
  }
}
