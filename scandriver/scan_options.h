// The scanner's option words applied to a loaded profile: to every location group, to the profile's
// report and show settings and to the options of the current run; the objects named with them are
// selected in the first group and listed for the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/report.h"
#include "scandriver/profile_loader.h"
#include "scandriver/scan_switch_table.h"
#include "support/paths.h"
#include "support/profile.h"

// The options of one scan run that are not profile settings. A caller starts each run from a
// value-initialised record (RunOptions{}), which also releases an old list text.
struct RunOptions {
  std::uint8_t SkipMasterBootRecords = 0;  // "P": no master boot records
  std::uint8_t SkipBootSectors = 0;        // "B": no boot sectors
  std::uint8_t NoQuestions = 0;            // "Y": every question answered at once
  std::uint8_t NoAbort = 0;                // "Z": kept for the caller; nothing reads it here
  HeapText ListText;                       // "@=": the contents of a list file, or null
};

// Longest value of the "F=", "T=", "@=", "XD=", "XF=" and "W...=" words; longer ones are refused
// and change nothing.
constexpr std::size_t kMaxOptionValue = kMaxSwitchValue;

// The question asked before a missing temporary folder is created; "%s" is the folder.
constexpr const char* kCreateTempFolderQuestion = "Directory %s doesn't exist. Create directory?";

// Asks a yes/no question; returns 1 for yes.
using AskYesNoFn = int (*)(const char* question);
// Restarts the report after its settings changed.
using ReinitReportFn = void (*)();

// The console question of the scan driver (AskYesNo).
int AskYesNoQuestion(const char* question);

// What the options take from the running program; the defaults are the process's own.
struct ScanOptionContext {
  // 1: a missing temporary folder is created without a question; 0: asked; -1: the scan state's
  // DaemonMode decides.
  int daemon_mode = -1;
  const char* start_dir = nullptr;  // the working folder at start-up for the objects "." and
                                    // "./"; null: CurrentProgramFolders().start
  AskYesNoFn ask_yes_no = AskYesNoQuestion;  // null: a question that must be asked is answered no
  ReinitReportFn reinit_report = ReinitReport;  // null: the report is not restarted
  ProfileLoadSettings load;  // for "F=" (and the set-user-id rule of "B-" and "P-")
  // When set, gets each named object that was dropped (missing, or too long for the walk), so
  // that a caller can tell what it was asked for and did not scan.
  std::vector<std::string>* dropped_objects = nullptr;
};

// What the option words do outside the profile: the run's options, the object list, and the
// program's own ways of loading profiles, asking and restarting the report from `context`. A null
// `object_list` leaves "o" without effect.
class ScanOptionsHost : public SwitchHost {
 public:
  ScanOptionsHost(RunOptions& run, std::string* object_list, const ScanOptionContext& context);

  void SetRun(RunSwitch which, std::uint8_t value) override;
  // Sector scanning stays off (and the console says so) where the profile loader refused it.
  bool SectorsAllowed() override;
  void LoadProfile(Profile& profile, const std::string& name) override;
  void SetTempFolder(Profile& profile, const std::string& folder) override;
  void ReadList(const std::string& path) override;
  void ReportChanged() override;
  void SetObjectList(std::string_view text) override;

 protected:
  RunOptions& run_;

 private:
  std::string* object_list_;
  const ScanOptionContext& context_;
};

// Separator of the entries ParseScanOptions adds to the object list; the characters that the
// walks split lists at (and "\") are escaped with "\" inside an entry.
constexpr char kObjectListSeparator = ':';
constexpr const char* kObjectListSpecials = ";:,";

// Applies the option words of `options` ("|"-separated, each without its leading "-") to every
// group of `profile`, to the profile and to `run`, then the objects of `objects` (";"- or
// ":"-separated, "\" escaping a separator or a backslash inside a name): the profile's selected
// objects are deselected, and each named object that
// exists and has at most kMaxOptionValue characters (or the start folder for "." and "./") is added
// to the first group as selected and appended to `object_list`; "*" selects the profile's disks and
// CDs (and removable and network objects when ScanRemovable is 1). `object_list` is cleared on
// entry and also receives the text of the "o{...}" or "o:..." word. Null texts count as empty.
// Returns 0.
int ParseScanOptions(RunOptions& run, Profile& profile, const char* options, const char* objects,
                     std::string& object_list, const ScanOptionContext& context);

// The non-empty words of an options text ("R|O|" gives "R" and "O").
std::vector<std::string> SplitOptionWords(std::string_view options);

// Appends `name` to an object list, escaped, after a separator when the list is not empty.
void AppendObjectListEntry(std::string& object_list, const char* name);

// Reads the list file `path` whole into run.ListText (the old text released). Returns 0, or 4
// when the file cannot be opened (ListText unchanged), 2 or 8 as LoadTextFile.
int ReadListFile(RunOptions& run, const char* path);

// Sets the profile's temporary folder (a kTempPathSize block) and, when the folder cannot be
// reached, creates it: at once in daemon mode or with NoQuestions, else after a yes to
// kCreateTempFolderQuestion. Returns 0, or 1 for a value too long or no memory (nothing changed).
int SetTempPathOption(Profile& profile, const char* folder, const RunOptions& run,
                      const ScanOptionContext& context);

// Makes the profile's TempPath the folder in which the engine's private temporary folder is made.
// A TempPath that is not a folder is told on the console (unless in daemon mode) with the folder
// used instead. Returns 0, or 1 when TempPath could not be taken.
[[nodiscard]] int UseProfileTempPath(const Profile& profile);
