// The scanning programs' profile loader: reads a profile file of either layout into a Profile and
// its location groups, turns each group's Names and ExcludeDir texts into objects, always excludes
// /proc, keeps sector scanning for real root runs, and completes the report and quarantine paths.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/profile.h"

// The folder every profile excludes.
constexpr const char* kProcFolder = "/proc";

// Room of the profile-name buffers of the start-ups and the "F=" option.
constexpr std::size_t kProfileNameSize = 512;

// The message for a group that asks for sector scanning in a set-user-id run.
constexpr const char* kSectorsDisabledMessage =
    "Only root can scan sectors. I disabled sectors scan\n";

// Hands a message to the report (the refusal of a profile whose layout is unknown).
using ProfileReportFn = void (*)(const char* text);

// What the loader takes from the running program. Null or negative members are taken from the
// process: the folders of CurrentProgramFolders(), the user ids, standard output, the clock.
struct ProfileLoadSettings {
  // Read Father, Child, UserReport and UserReportName (the service does, the scanner does not).
  bool service_keys = true;
  const char* program_folder = nullptr;  // completes relative quarantine folders
  const char* home_folder = nullptr;     // replaces a leading "~" of the report names
  // 1 when the real and effective user ids differ, 0 when not, -1: ask the process.
  int set_user_id_run = -1;
  std::FILE* console = nullptr;      // the sectors message; null: standard output
  ProfileReportFn report = nullptr;  // the refusal message; null: ReportPrintf
  std::time_t now = 0;               // the time the title shows; 0: the current time
};

// Whether sector scanning must be refused: the run's real and effective user ids differ.
[[nodiscard]] bool IsSetUserIdRun(const ProfileLoadSettings& settings);

// Reads the profile `name` (a buffer of `name_size` bytes; ".prf" is added when the name has no
// extension) found by LocateConfigFile into `profile`. On opening it the buffer receives the
// path of the file and, when `title` (a terminated buffer of `title_size` bytes) is given,
// "(from DD.MM.YYYY hh:mm:ss) " with the local time is appended to it as far as it fits.
// Returns 4 when the file cannot be found or opened, 2 when there is no memory for its text, 8
// when reading or closing it fails (in these three cases the profile is unchanged); otherwise the
// read status: 0, 16 (a value was rejected and its field kept) or 2 (memory ran out while reading;
// what was read stays). A text mixing both layouts is refused with kProfileRefusedFormat through
// the report and read as empty (status 0). Whatever the result, the first group of the profile
// excludes kProcFolder afterwards.
[[nodiscard]] int LoadProfileWith(Profile& profile, char* name, std::size_t name_size, char* title,
                                  std::size_t title_size, const ProfileLoadSettings& settings);

// The profile step of a start-up: appends "Profile " to `text`, loads the ini's default profile
// into CurrentProfile() with `settings` and appends the loader's title and the name, " (profile is
// not loaded)" when that failed, or " (procedure disabled)" for the name "None"; then "\r\n". The
// text stays under `text_size` characters (its end kept as "\r\n"). True when the profile was read
// or is disabled.
bool AppendDefaultProfileLine(std::string& text, std::size_t text_size,
                              const ProfileLoadSettings& settings);

// LoadProfileWith into CurrentProfile() with the process's own settings (the service's keys).
[[nodiscard]] int LoadProfile(char* name, std::size_t name_size, char* title,
                              std::size_t title_size);
