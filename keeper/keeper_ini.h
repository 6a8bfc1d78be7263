// The reader of the mail filter's ini file: a "root" section for the entries before any section
// line, then the sections in file order. Names and keys are compared byte for byte, case
// counting; sections of the same name and entries of the same key are all kept, in order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct IniEntry {
  std::string key;
  std::string value;  // "" when the line has nothing after '='
  bool cut = false;   // its line went on past the piece it was read from: the value is not whole
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;
};

struct IniFile {
  std::vector<IniSection> sections;  // the first is always "root"
};

// Reads `path`. Returns 1, or 0 (with errno set) when the file cannot be opened or read.
[[nodiscard]] int LoadIniFile(const char* path, IniFile* out);
// The same over an open stream.
void LoadIniStream(std::FILE* stream, IniFile* out);
// The first entry `key` in the first section named `section` that holds one; nullptr when none.
const IniEntry* FindIniEntry(const IniFile& file, std::string_view section, std::string_view key);
// No entry: `fallback`; an empty value: 0; a value beginning with '1', 'Y' or 'y': 1; else 0.
int GetIniBool(const IniFile& file, std::string_view section, std::string_view key, int fallback);
// No entry: `fallback`; else the value's leading decimal number (0 when there is none).
long GetIniInt(const IniFile& file, std::string_view section, std::string_view key, long fallback);
// The entry's value or `fallback`, cut to `max_length` characters.
std::string GetIniString(const IniFile& file, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t max_length);
// Every entry `key` of the section that holds the first one (see FindIniEntry), in order.
void ForEachIniValue(const IniFile& file, std::string_view section, std::string_view key,
                     const std::function<void(const std::string&)>& function);
