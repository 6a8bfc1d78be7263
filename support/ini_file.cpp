/*
 * Fills an IniSettings from a sectioned text file. ReadIniFile stores the defaults before it
 * searches for the file, so each failure return still leaves them in place. It then loads the text
 * through the descriptor the search produced and hands it to ReadIniText, which remembers the
 * current section and offers each line to that section's keys. ParseTextKey does the matching and
 * the length checks.
 */
#include "support/ini_file.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "support/config_search.h"
#include "support/key_parsers.h"
#include "support/text_file.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"

namespace {

enum class IniSection { kNone, kTez32, kConfiguration };

// The whole line must equal the header: "[TEZ32] " with a trailing blank yields kNone, and the
// keys below it are ignored.
IniSection FindIniSection(const char* line) {
  if (strcasecmp(line, "[TEZ32]") == 0) return IniSection::kTez32;
  if (strcasecmp(line, "[Configuration]") == 0) return IniSection::kConfiguration;
  return IniSection::kNone;
}

}  // namespace

IniSettings& CurrentIniSettings() {
  static IniSettings settings{};
  return settings;
}

void SetIniDefaults(IniSettings& settings) {
  std::snprintf(settings.DefaultProfile, sizeof settings.DefaultProfile, "%s", "defUnix.prf");
  std::snprintf(settings.LocFile, sizeof settings.LocFile, "%s", "tez_loc.dll");
  std::snprintf(settings.SetFile, sizeof settings.SetFile, "%s", "tez.set");
  std::snprintf(settings.BasePath, sizeof settings.BasePath, "%s", ".");
}

void ReadIniText(char* text, IniSettings& settings) {
  IniSection section = IniSection::kNone;
  char* cursor = nullptr;
  // The cursor carries the position between calls, so only the first call passes the text itself.
  for (char* line = NextToken(text, "\r\n", &cursor, false); line != nullptr;
       line = NextToken(nullptr, "\r\n", &cursor, false)) {
    while (IsBlank(*line)) ++line;
    if (*line == '[') {
      // An unknown header also replaces the section, so its keys are not credited to the section
      // before it.
      section = FindIniSection(line);
      continue;
    }
    switch (section) {
      case IniSection::kTez32:
        // ParseTextKey returns 0 for a foreign key and for an overlong value alike; the second key
        // is then tried and changes nothing unless it matches.
        if (ParseTextKey("DefaultProfile", line, settings.DefaultProfile, kIniNameSize - 1) == 0) {
          (void)ParseTextKey("LocFile", line, settings.LocFile, kIniNameSize - 1);
        }
        break;
      case IniSection::kConfiguration:
        if (ParseTextKey("SetFile", line, settings.SetFile, kIniNameSize - 1) == 0) {
          (void)ParseTextKey("BasePath", line, settings.BasePath, kIniPathSize - 1);
        }
        break;
      case IniSection::kNone:
        break;
    }
  }
}

int ReadIniFile(const char* name, IniSettings& settings) {
  return ReadIniFile(name, settings, stderr);
}

int ReadIniFile(const char* name, IniSettings& settings, std::FILE* notices) {
  SetIniDefaults(settings);
  char name_buffer[kIniPathSize];
  char path[kIniPathSize];
  std::snprintf(name_buffer, sizeof name_buffer, "%s", name != nullptr ? name : "");
  path[0] = '\0';
  UniqueFd fd;
  if (LocateConfigFileIn(CurrentProgramFolders(), CurrentConfigSearchIds(), notices, name_buffer,
                         sizeof name_buffer, path, sizeof path, ".ini", 0, &fd) != 0) {
    return kIniCannotOpen;
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::int64_t file_size = 0;
  // The file is read through the descriptor the search judged.
  int loaded = LoadTextFd(fd.Release(), &text, &size, &file_size);
  if (loaded == kLoadCannotOpen) return kIniCannotOpen;
  if (loaded == kLoadNoMemory) {
    std::printf("I cant mmap %ld\n", static_cast<long>(file_size));
    return kIniCannotLoad;
  }
  if (loaded != kLoadOk) return kIniCannotLoad;
  ReadIniText(text, settings);
  // The fields hold their own copies of the values, so the text is no longer needed.
  std::free(text);
  return kIniRead;
}

int ReadIniFile(const char* name) { return ReadIniFile(name, CurrentIniSettings()); }
