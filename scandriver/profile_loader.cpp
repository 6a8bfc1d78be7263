/*
 * Loads a profile in two stages: the file's text is read into the Profile, then FinishLoad turns
 * the text lists of the groups into objects, drops sector scanning where it must and completes the
 * paths. ExcludeProc runs on every way out of LoadProfileWith, before FinishLoad when a text was
 * read, so /proc then precedes the objects made from the lists. Strings kept in the profile are
 * malloc memory: they are replaced by strdup copies and released with free. The start-up functions
 * at the end run the same path on the shared CurrentProfile().
 */
#include "scandriver/profile_loader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reporting/report.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/key_parsers.h"
#include "support/location.h"
#include "support/profile_reader.h"
#include "support/text_file.h"
#include "support/text_helpers.h"

namespace {

constexpr const char* kExcludeDirSeparators = ";:, *";

std::FILE* ConsoleOf(const ProfileLoadSettings& settings) {
  return settings.console != nullptr ? settings.console : stdout;
}

// Only null asks for the process's folder. An empty string is passed on and means that the folder
// is unknown, which leaves names as written.
const char* FolderOr(const char* given, const std::string& process_value) {
  return given != nullptr ? given : process_value.c_str();
}

// Appends `text` to the terminated buffer as far as it fits.
void AppendBounded(char* buffer, std::size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return;
  std::size_t used = strnlen(buffer, size);
  if (used >= size) return;  // not terminated: leave it alone
  std::snprintf(buffer + used, size - used, "%s", text);
}

void AppendTitle(char* title, std::size_t title_size, std::time_t now) {
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  // The note takes 27 characters with a four-digit year.
  char note[64];
  std::snprintf(note, sizeof(note), "(from %02d.%02d.%04d %02d:%02d:%02d) ", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  AppendBounded(title, title_size, note);
}

void ReportRefusal(const ProfileLoadSettings& settings, const char* path) {
  // The format's own "%s" leaves two spare characters, and the string's terminator gives the extra
  // byte passed to snprintf. The resize then cuts the text to the length really written.
  std::string text(std::strlen(kProfileRefusedFormat) + std::strlen(path), '\0');
  int length = std::snprintf(text.data(), text.size() + 1, kProfileRefusedFormat, path);
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  if (settings.report != nullptr) {
    settings.report(text.c_str());
  } else {
    // The finished text goes through "%s" because a path may hold percent signs.
    ReportPrintf(0, "%s", text.c_str());
  }
}

// Names items: only those marked selected ("*") or excluded (".") become objects of the group.
int AddNamesItem(const char* name, std::uint8_t flags, void* context) {
  // Returning 0 skips the item without stopping the walk; a bare "*" or "." arrives here with an
  // empty name.
  if (flags == 0 || name[0] == '\0') return 0;
  return AddObject(static_cast<ScanLocation*>(context), name, flags) < 0 ? -1 : 0;
}

// Each folder of the ExcludeDir text becomes an excluded object. Returns false when memory ran
// out.
bool AddExcludeDirs(ScanLocation* group) {
  char* copy = strdup(group->ExcludeDir);
  if (copy == nullptr) return false;
  char** items = nullptr;
  int count = SplitList(copy, kExcludeDirSeparators, &items);
  bool ok = count >= 0;
  for (int i = 0; i < count && ok; ++i) {
    std::size_t length = std::strlen(items[i]);
    // One trailing slash is cut only from names longer than three characters: "/tmp/" becomes
    // "/tmp", while "/a/" and "/" stay as they are.
    if (length > 3 && items[i][length - 1] == '/') items[i][length - 1] = '\0';
    ok = AddObject(group, items[i], kObjectExcluded) >= 0;
  }
  std::free(items);
  std::free(copy);
  return ok;
}

// "~" at the start of a report name stands for the home folder.
bool ExpandHome(char** name, const char* home) {
  if (*name == nullptr || (*name)[0] != '~' || home == nullptr || home[0] == '\0') return true;
  std::string full(home);
  if (full.back() != '/') full += '/';
  // Only the "~" is dropped, so "~/scan.log" with home "/root" gives "/root//scan.log".
  full += *name + 1;
  char* copy = strdup(full.c_str());
  // The old name is released only once its replacement exists, so a failure leaves the field
  // valid.
  if (copy == nullptr) return false;
  std::free(*name);
  *name = copy;
  return true;
}

// A relative quarantine folder lies in the program folder.
bool CompleteFolder(char** folder, const char* program_folder) {
  if (*folder == nullptr || (*folder)[0] == '\0' || (*folder)[0] == '/') return true;
  // Without a known program folder the name cannot be completed; it stays as written.
  if (program_folder == nullptr || program_folder[0] == '\0') return true;
  std::string full(program_folder);
  if (full.back() != '/') full += '/';
  const char* rest = *folder;
  if (std::strncmp(rest, "./", 2) == 0) rest += 2;
  full += rest;
  char* copy = strdup(full.c_str());
  if (copy == nullptr) return false;
  std::free(*folder);
  *folder = copy;
  return true;
}

// Builds the object lists and applies the loader's own rules after a read. Returns false when
// memory ran out.
bool FinishLoad(Profile& profile, const ProfileLoadSettings& settings) {
  // A failure is remembered but does not stop the work: the remaining groups still get their
  // objects, and their consumed texts are still freed and cleared.
  bool ok = true;
  const bool set_user_id = IsSetUserIdRun(settings);
  bool sectors_message_shown = false;
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    if (g->Names != nullptr) {
      if (ForEachNamesItem(g->Names, AddNamesItem, g) < 0) ok = false;
      std::free(g->Names);
      g->Names = nullptr;
    }
    if (g->ExcludeDir != nullptr) {
      if (!AddExcludeDirs(g)) ok = false;
      std::free(g->ExcludeDir);
      g->ExcludeDir = nullptr;
    }
    if (g->Sectors != 0 && set_user_id) {
      // The message is printed once per load, however many groups ask for sectors; each of them
      // still loses the setting.
      if (!sectors_message_shown) {
        std::fputs(kSectorsDisabledMessage, ConsoleOf(settings));
        std::fflush(ConsoleOf(settings));
        sectors_message_shown = true;
      }
      g->Sectors = 0;
    }
  }
  const ProgramFolders& folders = CurrentProgramFolders();
  const char* home = FolderOr(settings.home_folder, folders.home);
  if (!ExpandHome(&profile.ReportFileName, home)) ok = false;
  if (!ExpandHome(&profile.UserReportName, home)) ok = false;
  const char* program = FolderOr(settings.program_folder, folders.program);
  for (ActionBlock& block : profile.Actions) {
    if (!CompleteFolder(&block.Folder, program)) ok = false;
  }
  return ok;
}

// The first group always excludes /proc, whatever the file holds or whether it was read.
bool ExcludeProc(Profile& profile) {
  // A profile without groups gets one here, so the exclusion has a place to go.
  if (profile.Groups == nullptr) {
    profile.Groups = InitLocation(nullptr);
    if (profile.Groups == nullptr) return false;
    profile.Groups->Next = nullptr;
  }
  return AddObject(profile.Groups, kProcFolder, kObjectExcluded) >= 0;
}

}  // namespace

bool IsSetUserIdRun(const ProfileLoadSettings& settings) {
  if (settings.set_user_id_run >= 0) return settings.set_user_id_run != 0;
  return getuid() != geteuid();
}

int LoadProfileWith(Profile& profile, char* name, std::size_t name_size, char* title,
                    std::size_t title_size, const ProfileLoadSettings& settings) {
  // When no terminator lies within name_size, strnlen returns name_size itself and the name is
  // refused before anything reads it as a string.
  if (name == nullptr || name_size == 0 || strnlen(name, name_size) >= name_size) {
    ExcludeProc(profile);
    return kLoadCannotOpen;
  }
  char path[kProfileNameSize];
  UniqueFd fd;
  if (OpenConfigFile(name, name_size, path, sizeof(path), ".prf", 0, &fd) != 0 || path[0] == '\0') {
    ExcludeProc(profile);
    return kLoadCannotOpen;
  }
  char* text = nullptr;
  std::size_t size = 0;
  // The profile is read through the descriptor the search judged.
  int loaded = LoadTextFd(fd.Release(), &text, &size, nullptr);
  // This return comes before the name and title are touched, so a file that cannot be opened
  // leaves both as the caller gave them.
  if (loaded == kLoadCannotOpen) {
    ExcludeProc(profile);
    return kLoadCannotOpen;
  }
  // The file was opened: the caller learns which one, and when.
  std::snprintf(name, name_size, "%s", path);
  if (title != nullptr) {
    AppendTitle(title, title_size, settings.now != 0 ? settings.now : std::time(nullptr));
  }
  if (loaded != kLoadOk) {
    ExcludeProc(profile);
    return loaded;
  }

  // Must come before the read, which gets the text without its size.
  EndProfileLinesAtNul(text, size);
  ProfileReadOptions options;
  options.skip_service_keys = !settings.service_keys;
  int status = ReadProfileText(text, profile, options);
  std::free(text);
  if (status == kProfileRefused) {
    ReportRefusal(settings, path);
    // A refusal is no failure for the caller: /proc, the paths and the object lists are still
    // handled as for an empty profile.
    status = 0;
  }
  // ReadStatus() is shared state, set only once a text has been read; the earlier returns leave
  // its previous value.
  ReadStatus() = static_cast<std::uint8_t>(status);
  // If /proc cannot be added, FinishLoad is skipped and the lists stay unconverted texts.
  if (!ExcludeProc(profile) || !FinishLoad(profile, settings)) ReadStatus() = kReadStatusNoMemory;
  return ReadStatus();
}

int LoadProfile(char* name, std::size_t name_size, char* title, std::size_t title_size) {
  return LoadProfileWith(CurrentProfile(), name, name_size, title, title_size,
                         ProfileLoadSettings{});
}

bool AppendDefaultProfileLine(std::string& text, std::size_t text_size,
                              const ProfileLoadSettings& settings) {
  const IniSettings& ini = CurrentIniSettings();
  bool read = false;
  text += "Profile ";
  if (std::strcmp(ini.DefaultProfile, "None") == 0) {
    text += " (procedure disabled)";
    read = true;
  } else {
    char name[kProfileNameSize];
    std::snprintf(name, sizeof name, "%s", ini.DefaultProfile);
    // Filled with NULs, the buffer starts as an empty terminated string, and c_str() later takes
    // just the part the loader wrote.
    std::string title(text_size, '\0');
    const int loaded =
        LoadProfileWith(CurrentProfile(), name, sizeof name, title.data(), title.size(), settings);
    text += title.c_str();
    // Once the file was opened, this is its full path instead of the configured name.
    text += name;
    if (loaded == 0) {
      read = true;
    } else {
      text += " (profile is not loaded)";
    }
  }
  text += "\r\n";
  if (text.size() >= text_size) {
    // Needs a text_size of at least 3, as the subtraction is unsigned. With 32, 29 characters are
    // kept and the line end makes 31, one below the limit.
    text.resize(text_size - 3);
    text += "\r\n";
  }
  return read;
}
