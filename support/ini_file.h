// TezUnix.ini: the default profile, LocFile, the base set file and the base folder.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr std::size_t kIniNameSize = 96;   // 95 characters and the terminator
constexpr std::size_t kIniPathSize = 512;  // 511 characters and the terminator

struct IniSettings {
  char DefaultProfile[kIniNameSize];  // section TEZ32
  char LocFile[kIniNameSize];         // section TEZ32
  char SetFile[kIniNameSize];         // section Configuration
  char BasePath[kIniPathSize];        // section Configuration
};

// The one IniSettings of this process.
IniSettings& CurrentIniSettings();

// Result codes of ReadIniFile.
constexpr int kIniRead = 0;
constexpr int kIniCannotOpen = 4;
constexpr int kIniCannotLoad = 8;

// Sets every field to its default ("defUnix.prf", "tez_loc.dll", "tez.set", ".").
void SetIniDefaults(IniSettings& settings);

// Reads ini text (NUL-terminated; cut into lines in place) into `settings`: lines in sections
// "[TEZ32]" and "[Configuration]" (headers compared case-insensitively, nothing after "]") are
// offered to that section's keys; an empty or overlong value keeps the field's value.
void ReadIniText(char* text, IniSettings& settings);

// Sets the defaults, finds the file `name` with LocateConfigFile (default extension ".ini") and
// reads it. Returns kIniRead (also when it holds none of the keys), kIniCannotOpen when it cannot
// be opened (defaults stay), kIniCannotLoad when its text cannot be loaded ("I cant mmap %ld\n"
// with its size is printed) or a read or the close fails.
[[nodiscard]] int ReadIniFile(const char* name, IniSettings& settings);

// ReadIniFile with the search's notices about files passed over going to `notices` (null: none)
// instead of the standard error.
[[nodiscard]] int ReadIniFile(const char* name, IniSettings& settings, std::FILE* notices);

// ReadIniFile into CurrentIniSettings().
[[nodiscard]] int ReadIniFile(const char* name);
