#include "scanner/scan_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "reporting/messages.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scanner/mount_checks.h"
#include "scanner/scan_results.h"
#include "scanner/scanner_state.h"
#include "scanner/usage.h"
#include "support/ini_file.h"
#include "support/location.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "support/written_file.h"

namespace {

constexpr const char* kNothingSelected =
    "Nothing to scan.\r\nYou should select at least one directory to scan.";
constexpr const char* kNothingEnabled =
    "Nothing to scan.\r\nYou should select Files and/or Sectors in *.prf file.";
constexpr std::size_t kMaxUserMask = 12;  // user masks of 13 characters or more are left out

std::FILE* Out() { return PromptOut(); }

std::string WorkingFolderOrDot() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

void ShowQuestionMessage(const ScanRunServices& services, const char* text) {
  if (services.callback != nullptr) {
    (void)services.callback(kShowQuestionMessage, reinterpret_cast<std::intptr_t>(text));
  } else {
    std::fprintf(Out(), "%s\n", text);
    std::fflush(Out());
  }
}

std::int32_t ScanFileOf(const ScanRunServices& services, const char* path, std::uint64_t size,
                        std::uint32_t mode) {
  std::int32_t result = 0;
  if (services.scan_file != nullptr) result = services.scan_file(path, size, mode);
  if (services.free_memory_files != nullptr) services.free_memory_files();
  return result;
}

std::uint32_t ModeOf(const ScanRunServices& services) {
  return services.scan_mode != nullptr ? services.scan_mode() : 0;
}

std::uint64_t SizeOf(const struct stat& st) {
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Writes `line` (a status line) to the console and the report; returns false, for "not taken",
// when there was a line.
bool TellPassedOver(const std::string& line) {
  if (line.empty()) return true;
  (void)ReportMessage(0, "%s", line.c_str());
  return false;
}

// Scans a regular file named as an object; false, with its line, when the file masks passed it
// over.
bool ScanNamedFile(const ScanRunServices& services, const char* path, std::uint64_t size,
                   std::uint32_t mode) {
  const std::int32_t before = ObjectCounterValue(kEntryFiles);
  (void)ScanFileOf(services, path, size, mode);
  // An empty file holds nothing to scan: it is passed over, and clean.
  if (ObjectCounterValue(kEntryFiles) != before || CurrentScanState().GoOn == 0 || size == 0)
    return true;
  return TellPassedOver(NamedFileMaskedLine(path));
}

// While a folder reached through a link is walked, the object that selected the link stands for
// the folder: the walk takes a folder as selected when a selected object holds it.
class ObjectStandsFor {
 public:
  ObjectStandsFor(LocationObject& object, const std::string& name)
      : object_(object), saved_(object.Name), name_(strdup(name.c_str())) {
    if (name_ != nullptr) object_.Name = name_;
  }
  ~ObjectStandsFor() {
    object_.Name = saved_;
    std::free(name_);
  }
  ObjectStandsFor(const ObjectStandsFor&) = delete;
  ObjectStandsFor& operator=(const ObjectStandsFor&) = delete;

 private:
  LocationObject& object_;
  char* saved_;
  char* name_;
};

int SymlinkMode(const ScanLocation& location) { return location.LinkFlags & kLinkSymlinksMask; }

// A list-file entry: regular files are scanned; a link only in the modes that follow links given
// by name; folders are passed over; a name that does not exist is reported.
void ScanListEntry(const ScanRunServices& services, const ScanLocation& location,
                   const std::string& entry, std::uint32_t mode) {
  struct stat st;
  if (lstat(entry.c_str(), &st) != 0) {
    ReportMessage(0, "Object %s not found.\n", EscapeControlChars(entry.c_str()).c_str());
    return;
  }
  std::string path = entry;
  if (S_ISLNK(st.st_mode)) {
    const int links = SymlinkMode(location);
    if ((links != 1 && links != 2) || !NamedProcLine(entry.c_str()).empty()) return;
    std::optional<std::string> target = ResolveLink(entry.c_str());
    if (!target || stat(target->c_str(), &st) != 0) return;
    path = *target;
  }
  if (!S_ISREG(st.st_mode)) return;
  (void)ScanFileOf(services, path.c_str(), SizeOf(st), mode);
}

void ScanListText(const ScanRunServices& services, ScannerState& state, ScanLocation& location) {
  const std::uint8_t file_mask = location.FileMask;
  location.FileMask = 2;
  const std::uint32_t mode = ModeOf(services);
  if (services.set_list_text != nullptr) services.set_list_text(state.Run.ListText.get());
  for (const std::string& entry : SplitItems(state.Run.ListText.get(), "\r\n")) {
    if (CurrentScanState().GoOn == 0) break;
    ScanListEntry(services, location, entry, mode);
  }
  if (services.set_list_text != nullptr) services.set_list_text(nullptr);
  location.FileMask = file_mask;
  state.Run.ListText.reset();
}

void SetUserMasks(const char* masks) {
  (void)EngineSetUserMasks(nullptr);
  for (const std::string& mask : SplitItems(masks, ";,: ")) {
    if (mask.size() <= kMaxUserMask) (void)EngineSetUserMasks(mask.c_str());
  }
}

// The files scanned so far in the run (the object counters start again with each folder object).
std::int32_t RunFilesScanned() {
  return workstat != nullptr ? WorkStatValue(workstat, kEntryFiles)
                             : ObjectCounterValue(kEntryFiles);
}

// The whole path of a folder object as the walk is given it.
std::string FolderPathOf(const ScannerState& state, const std::string& path) {
  std::string full = path[0] == '/' ? path : state.StartDir + path;
  (void)CleanPath(full);
  return full;
}

void ScanFolderObject(const ScanRunServices& services, const ScannerState& state,
                      const ScanLocation& location, const std::string& path, int device_class,
                      const char* device, std::uint32_t mode) {
  if (location.Sectors != 0 && state.Run.SkipBootSectors == 0 && device_class == kClassFloppy &&
      services.scan_boot_sector != nullptr) {
    if (CurrentScanState().GoOn == 0) return;
    (void)services.scan_boot_sector(path.c_str(), device_class, device);
  }
  if (location.Files == 0) return;
  const std::string full = FolderPathOf(state, path);
  struct stat st;
  if (stat(full.c_str(), &st) != 0 || CurrentScanState().GoOn == 0) return;
  StartObjectStatistics();
  if (services.scan_directory != nullptr) {
    services.scan_directory(full.c_str(), mode, static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino));
  }
  if (CurrentProfile().RepForEachDisk == 1) ReportCurrentObject(path.c_str());
}

void ScanObjectStep(const ScanRunServices& services, ScannerState& state, ScanLocation& location,
                    LocationObject& object) {
  std::fprintf(Out(), "\rCurrent object:\t%s\n", EscapeControlChars(object.Name).c_str());
  std::fflush(Out());
  const std::uint8_t file_mask = location.FileMask;
  // A mask given with this object applies to it alone: the location's masks come back after it.
  char* const saved_user_mask = location.UserMask;
  char* object_mask = nullptr;

  ObjectTarget target = ObjectTargetOf(object.Name);
  // While a mask object is walked, the object stands for its folder, so that the walk finds the
  // folder selected in this location.
  char* const saved_name = object.Name;
  char* folder_name = nullptr;
  if (target.has_mask) {
    if (!target.masks.empty()) {
      object_mask = strdup(target.masks.c_str());
      if (object_mask != nullptr) location.UserMask = object_mask;
    }
    location.FileMask = 3;
    folder_name = strdup(target.path.c_str());
    if (folder_name != nullptr) object.Name = folder_name;
  }
  char device[kMountedDeviceSize] = "";
  const int device_class = DeviceClassOfPath(target.path.c_str(), device, sizeof device);
  const std::uint32_t mode = ModeOf(services);
  if (location.FileMask == 3) SetUserMasks(location.UserMask);

  struct stat st;
  // Whether the object was taken up; a named object passed over is told, and the run that
  // passed it over is not clean.
  bool taken = false;
  if (CheckMounted(target.path.c_str(), &st) == 0) {
    taken = true;
    if (CurrentScanState().GoOn == 0) {
      // Stopped: the run says so itself.
    } else if (S_ISDIR(st.st_mode)) {
      const std::string excluded =
          NamedExcludedLine(FolderPathOf(state, target.path).c_str(), false);
      const std::int32_t files_before = RunFilesScanned();
      if (!excluded.empty()) {
        taken = TellPassedOver(excluded);
      } else {
        ScanFolderObject(services, state, location, target.path, device_class, device, mode);
      }
      // A mask that matched nothing scanned nothing that was asked for.
      if (taken && target.has_mask && RunFilesScanned() == files_before &&
          CurrentScanState().GoOn != 0) {
        taken = TellPassedOver("Object " + EscapeControlChars(saved_name) +
                               " was not scanned: no file matches its mask.\n");
      }
    } else if (S_ISLNK(st.st_mode)) {
      const int links = SymlinkMode(location);
      // A followed link is judged where it lies before its target is: a link of the process file
      // system leads to this process's own files and folders.
      const std::string proc_link =
          links == 1 || links == 2 ? NamedProcLine(target.path.c_str()) : std::string();
      std::optional<std::string> resolved;
      if (proc_link.empty() && (links == 1 || links == 2)) {
        resolved = ResolveLink(target.path.c_str());
      }
      struct stat tst;
      if (!proc_link.empty()) {
        taken = TellPassedOver(proc_link);
      } else if (resolved && stat(resolved->c_str(), &tst) == 0) {
        const std::string excluded = NamedExcludedLine(resolved->c_str(), S_ISREG(tst.st_mode));
        if ((S_ISDIR(tst.st_mode) || S_ISREG(tst.st_mode)) && !excluded.empty()) {
          taken = TellPassedOver(excluded);
        } else if (S_ISDIR(tst.st_mode) && location.Files != 0 &&
                   services.scan_directory != nullptr) {
          ObjectStandsFor stand_in(object, *resolved);
          StartObjectStatistics();
          services.scan_directory(resolved->c_str(), mode, static_cast<std::uint64_t>(tst.st_dev),
                                  static_cast<std::uint64_t>(tst.st_ino));
        } else if (S_ISREG(tst.st_mode)) {
          taken = ScanNamedFile(services, resolved->c_str(), SizeOf(tst), mode);
        } else {
          taken = TellPassedOver(NamedObjectKindLine(resolved->c_str(), tst.st_mode));
        }
      } else {
        taken = TellPassedOver(NamedLinkLine(target.path.c_str()));
      }
    } else if (S_ISREG(st.st_mode)) {
      const std::string excluded = NamedExcludedLine(target.path.c_str(), true);
      taken = excluded.empty() ? ScanNamedFile(services, target.path.c_str(), SizeOf(st), mode)
                               : TellPassedOver(excluded);
    } else {
      taken = TellPassedOver(NamedObjectKindLine(target.path.c_str(), st.st_mode));
    }
  }
  if (!taken) ++state.NamedSkipped;
  object.Flags = static_cast<std::uint8_t>(object.Flags & ~kObjectSelected);
  location.FileMask = file_mask;
  location.UserMask = saved_user_mask;
  object.Name = saved_name;
  std::free(object_mask);
  std::free(folder_name);
}

void ScanSectors(const ScanRunServices& services, const ScannerState& state,
                 ScanLocation& location) {
  if (location.Sectors == 0) return;
  // -B skips the boot sectors only: the master boot records of the IDE disks the objects lie on
  // are still checked (unless -P).
  int ide_disks = 0;
  for (LocationObject* o = location.FirstObject; o != nullptr; o = o->Next) {
    if ((o->Flags & kObjectSelected) == 0 || o->Name == nullptr || o->Name[0] != '/') continue;
    if (CurrentScanState().GoOn == 0) return;
    o->DeviceClass =
        static_cast<std::uint32_t>(DeviceClassOfPath(o->Name, o->Device, sizeof o->Device));
    if (o->DeviceClass != kClassHardDisk) continue;
    ++ide_disks;
    if (state.Run.SkipBootSectors == 0 && services.scan_boot_sector != nullptr) {
      (void)services.scan_boot_sector(o->Name, kClassHardDisk, o->Device);
    }
  }
  if (ide_disks > 0 && state.Run.SkipMasterBootRecords == 0 &&
      services.scan_master_boot_records != nullptr && CurrentScanState().GoOn != 0) {
    (void)services.scan_master_boot_records();
  }
}

void SetExcludeMasks(const ScanLocation& location) {
  (void)EngineSetExcludeMasks(nullptr);
  if (location.ExcludeFiles != 1 && location.ExcludeFiles != 3) return;
  for (const std::string& mask : SplitItems(location.ExcludeMask, ";:, ")) {
    (void)EngineSetExcludeMasks(mask.c_str());
  }
}

void WalkLocations(const ScanRunServices& services, ScannerState& state, Profile& profile) {
  ScanState& scan = CurrentScanState();
  const bool list_given = state.Run.ListText != nullptr;
  bool first = true;
  for (ScanLocation* g = profile.Groups; g != nullptr && scan.GoOn != 0; g = g->Next) {
    scan.CurrentLocation = g;
    ScanSectors(services, state, *g);
    SetExcludeMasks(*g);
    if (list_given) {
      if (first && state.Run.ListText != nullptr) ScanListText(services, state, *g);
      first = false;
      continue;
    }
    const std::string folder = WorkingFolderOrDot();
    for (LocationObject* o = g->FirstObject; o != nullptr && scan.GoOn != 0; o = o->Next) {
      if ((o->Flags & kObjectSelected) != 0 && o->Name != nullptr) {
        ScanObjectStep(services, state, *g, *o);
      }
    }
    (void)chdir(folder.c_str());
    first = false;
  }
}

}  // namespace

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ObjectTarget ObjectTargetOf(const std::string& name) {
  ObjectTarget target;
  struct stat st;
  if (stat(name.c_str(), &st) == 0 || lstat(name.c_str(), &st) == 0) {
    target.path = name;
    return target;
  }
  std::string mask = BaseNameOf(name);
  // A name without a wildcard is a missing object, never a mask on its folder.
  if (mask.find_first_of("*?[{") == std::string::npos) {
    target.path = name;
    return target;
  }
  target.has_mask = true;
  if (!mask.empty() && mask.front() == '{') mask.erase(0, 1);
  if (!mask.empty() && mask.back() == '}') mask.pop_back();
  target.masks = mask;
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    target.path = WorkingFolderOrDot();
  } else {
    target.path = name.substr(0, slash);
    while (target.path.size() > 1 && target.path.back() == '/') target.path.pop_back();
    if (target.path.empty()) target.path = "/";
  }
  return target;
}

int StartEngineAndSelfCheck(const ScanRunServices& services) {
  ScannerState& state = CurrentScannerState();
  Profile& profile = CurrentProfile();
  const IniSettings& ini = CurrentIniSettings();
  (void)HostInit();
  if (EngineInit() == 0) {
    std::fputs("Error allocate internal Buffers\n", Out());
    std::fflush(Out());
  }
  if (state.ListMode != 0) {
    UniqueFd fd;
    if (!state.ListFileName.empty()) {
      WriteRule rule;
      rule.truncate = true;
      rule.create_mode = 0600;
      fd = std::move(OpenWrittenFile(state.ListFileName, rule).fd);
    }
    if (services.set_list_descriptor != nullptr) services.set_list_descriptor(fd.Get());
    (void)ListVirusNames(services);
    if (services.set_list_descriptor != nullptr) services.set_list_descriptor(-1);
    fd.Reset();
    return kListedNames;
  }
  const int loaded =
      services.load_bases != nullptr ? services.load_bases(ini.BasePath, ini.SetFile, 0) : 1;
  if (loaded != 0) return loaded;
  state.StartFlags |= kStartBasesLoaded;
  ScanOwnExecutable(state, state.SelfCheckName, "TezLinux",
                    [&](const char* path, std::uint64_t size) {
                      if (profile.Groups != nullptr) {
                        (void)ScanFileOf(services, path, size, ModeOf(services));
                      }
                    });
  return 0;
}

int ListVirusNames(const ScanRunServices& services) {
  const IniSettings& ini = CurrentIniSettings();
  EngineSetListNames(1);
  if (services.load_bases != nullptr) (void)services.load_bases(ini.BasePath, ini.SetFile, 0);
  EngineSetListNames(0);
  return 0;
}

int EnumerateObjects(const ScanRunServices& services) {
  ScannerState& state = CurrentScannerState();
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  scan.GoOn = 1;
  // The engine's stop flag goes with GoOn: a self-check that found the program infected set it,
  // and the walk would otherwise scan nothing while it reports every object.
  (void)EngineSetStop(0);
  OpenReport(kReportStart);
  state.ResultCode = 0;
  state.NamedSkipped = 0;
  for (const ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    if (CountLocationObjects(g, kObjectSelected) > 0 && g->Memory == 0 && g->Sectors == 0 &&
        g->Files == 0) {
      scan.GoOn = 0;
    }
  }
  if (!ConfirmScanRun(profile)) {
    // Nothing was scanned: the run did not end clean. No totals go to the report, but the
    // console table that follows shows this run (not the self-check) and its elapsed time, not
    // the clock time it started at.
    state.ResultCode = kResultStopped;
    ResetRunTotals();
    if (workstat != nullptr) {
      workstat->start_time = static_cast<std::int32_t>(ElapsedSince(workstat->start_time));
    }
    return 0;
  }
  const bool other_messages = (profile.MessageBits & kOtherMessages) != 0;
  if (state.Run.ListText == nullptr && CountProfileObjects(profile.Groups, kObjectSelected) == 0) {
    if (other_messages) ShowQuestionMessage(services, kNothingSelected);
    state.HelpAsked = 1;
  } else if (scan.GoOn == 0) {
    if (other_messages) ShowQuestionMessage(services, kNothingEnabled);
    state.HelpAsked = 1;
  } else {
    scan.ApplyToAll = 0;
    scan.RememberedDeleteAnswer = kDeleteAnswerNone;
    scan.SectorWarningAsked = 0;
    scan.FoundViruses.Clear();
    scan.ForcedResult = 0;
    ResetRunTotals();
    WalkLocations(services, state, profile);
    // The user stopped the scan at a question.
    if (scan.ForcedResult == kResultStopped) state.ResultCode = kResultStopped;
  }
  state.ResultCode = ResultFromRunTotals(workstat, state.ResultCode);
  // A named object that was not scanned leaves the run unfinished, never clean.
  if (state.ResultCode == 0 && state.NamedSkipped > 0 && !state.ObjectArguments.empty()) {
    state.ResultCode = kResultStopped;
  }
  // A report that lost a line is no whole record of the run.
  if (state.ResultCode == 0 && ReportWriteFailed()) state.ResultCode = kResultStopped;
  if (scan.GoOn == 1) state.RunIncomplete = 0;
  scan.GoOn = 0;
  ReportTotals(kReportStart);
  return 0;
}

std::int32_t RunScan(const ScanRunServices& services) {
  ScannerState& state = CurrentScannerState();
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  if (state.HelpAsked != 0) {
    PrintUsage(Out(), ConsoleIn());
    state.HelpAsked = 0;
    return kResultStart;
  }
  PrintBanner(Out());
  const bool other_messages = (profile.MessageBits & kOtherMessages) != 0;
  if (other_messages) {
    // Neither text has a line end of its own: the two run together when both are shown.
    if ((state.StartFlags & kStartIniRead) == 0) ShowConsoleMessage(2, "Ini-file is not loaded.");
    if ((state.StartFlags & kStartProfileRead) == 0) {
      ShowConsoleMessage(0, "Profile is not loaded.");
    }
  }
  if ((state.StartFlags & kStartSelfVerified) == 0 && other_messages) {
    ShowConsoleMessage(2, "TezLinux has been damaged or infected by unknown virus!\n");
    std::fputs("\nCancel scan process? (Yes/No)", Out());
    std::fflush(Out());
    const int key = ReadKey();
    std::fputs("\r\n", Out());
    std::fflush(Out());
    if (key == 'y' || key == 'Y') return state.ResultCode;
  }
  (void)SetSignalHandler(SIGINT, OnScanInterrupt);
  for (int ending : kScanEndingSignals) (void)SetSignalHandler(ending, OnScanEndingSignal);
  InitRunStatistics();
  scan.FoundViruses.Clear();
  // The run is under way from here: a SIGINT during the start-up stops it.
  scan.GoOn = 1;
  if (StartEngineAndSelfCheck(services) == 0) {
    const bool self_infected = scan.ForcedResult == kResultSelfInfected;
    // A SIGINT (or a Stop) during the self-check ends the run before its walk.
    const bool stopped = scan.GoOn == 0 && !self_infected;
    state.RunIncomplete = 1;
    if (profile.RepForEachDisk == 1 && CountProfileObjects(profile.Groups, kObjectSelected) < 2) {
      profile.RepForEachDisk = 0;
    }
    if (stopped) {
      // Nothing of the walk ran: an empty table (its time word holds no elapsed time yet, which
      // the table shows as one second).
      state.ResultCode = kResultStopped;
      ResetRunTotals();
      if (workstat != nullptr) workstat->start_time = 0;
    } else {
      (void)EnumerateObjects(services);
    }
    // An infected scanner cannot vouch for its own results.
    if (self_infected && state.ResultCode != kResultStopped) state.ResultCode = kResultSelfInfected;
    if (state.HelpAsked == 0) {
      if (ConsoleAnimation()) std::fprintf(Out(), "\r%54s\r", "");
      std::fputs(
          state.RunIncomplete != 0 ? "Scan process incompleted.\n" : "Scan process completed.\n",
          Out());
      PrintStatisticsTable(Out(), workstat);
    }
  }
  (void)ResetSignalHandler(SIGINT);
  // An ending signal from here on ends the program at once; one received during the run ends it
  // once its temporary files are gone (main).
  for (int ending : kScanEndingSignals) (void)ResetSignalHandler(ending);
  return state.ResultCode;
}
