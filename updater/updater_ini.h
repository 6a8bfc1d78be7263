// The updater's TezUnix.ini: the set-file name and the base folder read from [Configuration],
// and the SetFile key written back after an optimising run.
#pragma once

#include <string>

#include "updater/updater_state.h"

// ReadUpdaterIni results.
constexpr int kIniRead = 0;
constexpr int kIniNoMemory = 2;
constexpr int kIniNotOpened = 4;
constexpr int kIniReadFailed = 8;

// Finds `name` as the configuration search does (extension ".ini"), reads SetFile and BasePath
// of [Configuration] into `state` where they are still unset (the first non-empty value wins),
// then gives unset values their defaults "tez.set" and ".". With kSkipIniLoad only the defaults.
// The path read is kept in `state.ini_path`. Returns a kIni* code.
[[nodiscard]] int ReadUpdaterIni(const char* name, UpdaterState& state);

// Takes SetFile and BasePath from the ini text `text` into the unset (empty) slots.
void ReadIniKeys(const std::string& text, std::string* set_file, std::string* base_path);

// When `line` holds `key` (case ignored), blanks, "=", blanks and a value: 1, and the slot is
// replaced unless the value is empty; 0 when the line does not hold the key.
[[nodiscard]] int GetKeyValue(const char* key, const std::string& line, std::string* slot);

// The ini text `text` with `key` ("SetFile=") in `section` ("[Configuration]") set to `value`:
// lines before the key end in LF with an empty line before each section header, the key line
// replaced (or added at the end of its section, or a new section at the end), the text after it
// unchanged; the result ends with LF.
[[nodiscard]] std::string RewriteIniKey(const std::string& text, const std::string& section,
                                        const std::string& key, const std::string& value);

// SaveSetFileKey results.
constexpr int kIniSaved = 0;
constexpr int kIniSaveNotOpened = 4;
constexpr int kIniSaveFailed = 8;

// Writes "SetFile=" and `set_file` into the ini file `path` (a name without "." gets ".ini"),
// replacing it whole: it keeps its mode and owner, a new one gets 0644. Returns a kIniSave* code.
[[nodiscard]] int SaveSetFileKey(const std::string& path, const std::string& set_file);
