#include "scandriver/base_loading.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/engine_callback.h"
#include "signature/vendor_keys.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/lock_file.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/unique_fd.h"
#include "updater/base_transaction.h"

namespace {

constexpr std::size_t kMaxFolderLength = 511;
constexpr std::size_t kFirstLineRead = 4096;
constexpr const char* kKernelPrefix = "KERNEL.TZ";
constexpr std::size_t kKernelPrefixLength = 9;

std::string g_base_folder;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A relative name is taken from the program folder.
std::string FromProgramFolder(const std::string& name) {
  const std::string& program = CurrentProgramFolders().program;
  if (name.empty() || name[0] == '/' || program.empty()) return name;
  return Join(program, name);
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

// The command-line scanner's loader: its own set-file message, nothing said yet when no set file
// is found (it offers the diskette first and tells the failure itself), the out-of-date warning
// to the report only.
bool ScannerLoader() { return CurrentCallbackVariant().scanner; }

// The places of the set file, in the order they are tried.
std::vector<std::string> SetFileCandidates(const std::string& base_path,
                                           const std::string& set_file) {
  const ProgramFolders& folders = CurrentProgramFolders();
  std::vector<std::string> candidates;
  candidates.push_back(FromProgramFolder(base_path.empty() ? set_file : Join(base_path, set_file)));
  if (!folders.program.empty()) {
    std::string path = folders.program + "/";
    if (!base_path.empty()) path += base_path + "/";
    candidates.push_back(path + set_file);
  }
  if (!folders.link_target.empty()) candidates.push_back(folders.link_target + "/" + set_file);
  candidates.push_back(FromProgramFolder(set_file));
  if (!g_base_folder.empty()) candidates.push_back(g_base_folder + "/" + set_file);
  return candidates;
}

// A console message of the start-up: nothing in the detached service; with `wait` (unless every
// question is answered at once) the user presses Enter.
void ShowConsoleMessage(const char* text, bool wait) {
  const ScanState& state = CurrentScanState();
  if (state.DaemonMode != 0) return;
  std::FILE* out = PromptOut();
  std::fprintf(out, "\n%s\n\n", text);
  if (wait && state.NoQuestions == 0) {
    std::fputs("Press <Enter> to continue\n", out);
    std::fflush(out);
    (void)ReadKey();
  }
  std::fflush(out);
}

// The first line of the file at `path` (up to CR, LF or a zero byte); false when it does not open
// or cannot be read.
bool ReadFirstLine(const std::string& path, std::string* line) {
  UniqueFd fd;
  do {
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return false;
  char buffer[kFirstLineRead];
  std::size_t got = 0;
  bool ok = true;
  while (got < sizeof buffer) {
    ssize_t n = read(fd.Get(), buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  fd.Reset();
  if (!ok) return false;
  std::size_t end = 0;
  while (end < got && buffer[end] != '\r' && buffer[end] != '\n' && buffer[end] != '\0') ++end;
  line->assign(buffer, end);
  return true;
}

bool OpensForReading(const std::string& path) {
  UniqueFd fd;
  do {
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd.Valid() && errno == EINTR);
  return fd.Valid();
}

// Loads the set file into a new engine and makes it the engine of the process when the load
// succeeded; otherwise the engine in use keeps its bases and its counts.
bool LoadIntoNewEngine(const std::string& set_file_path) {
  ScanState& state = CurrentScanState();
  ScanEngine* engine = EngineCreateUnpublished();
  if (engine == nullptr) return false;
  BaseLoadCounts previous = state.BaseStatistics;
  std::int32_t result = LoadBaseSet(engine, set_file_path.c_str());
  // A load with some bases (a damaged base skipped, say) is in use; one without any is not.
  if (result != kBasesLoaded && result != kBasesIncomplete) {
    state.BaseStatistics = previous;
    EngineDestroyUnpublished(engine);
    return false;
  }
  EngineDestroyUnpublished(EnginePublish(engine));
  return true;
}

std::uint32_t TodayDayNumber() {
  std::time_t now = static_cast<std::time_t>(StatisticsNow());
  std::tm local{};
  localtime_r(&now, &local);
  return DateToDayNumber(static_cast<std::uint16_t>(local.tm_year + 1900),
                         static_cast<std::uint8_t>(local.tm_mon + 1),
                         static_cast<std::uint8_t>(local.tm_mday));
}

void CheckUpdateAge(int report) {
  const Profile& profile = CurrentProfile();
  if (profile.UpdateCheck == 0) return;
  const BaseLoadCounts& counts = CurrentScanState().BaseStatistics;
  std::uint64_t interval = profile.UpdateInterval != 0
                               ? static_cast<std::uint32_t>(profile.UpdateInterval)
                               : kDefaultUpdateInterval;
  // Summed in 64 bits: a huge interval never wraps round to "out of date".
  std::uint64_t newest =
      DateToDayNumber(counts.newest_year, counts.newest_month, counts.newest_day);
  if (newest + interval >= TodayDayNumber()) return;
  const char* text = "The set of TEZ antiviral bases is out of date.\nPlease take updates.";
  if (report == 0 && !ScannerLoader()) {
    ShowConsoleMessage(text, true);
  } else {
    ReportPrintf(0, "%s\n", text);
  }
}

}  // namespace

std::uint32_t DateToDayNumber(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  std::int64_t y = year;
  std::int64_t m = month;
  std::int64_t days = 365 * y + y / 4 + 30 * (m - 1) + m / 2 + day;
  days -= (y % 4 == 0) ? 1 : 2;
  return static_cast<std::uint32_t>(days);
}

const std::string& RememberedBaseFolder() { return g_base_folder; }

void ForgetBaseFolder() { g_base_folder.clear(); }

int CheckSetFile(const char* path) {
  std::string line;
  if (path == nullptr || !ReadFirstLine(path, &line)) {
    if (ScannerLoader()) {
      const char* text = "I cannot open set-file. Program will be closed\n";
      ConsolePrint(text);
      ReportLine(text);
    } else {
      const char* text = "Set-file cannot open. Program will be closed";
      ShowConsoleMessage(text, false);
      ReportPrintf(0, "%s\n", text);
    }
    CurrentScanState().LoadStatus |= kLoadStatusSetFileRejected;
    return 0;
  }
  bool names_kernel = line.size() >= kKernelPrefixLength &&
                      strncasecmp(line.c_str(), kKernelPrefix, kKernelPrefixLength) == 0;
  std::string kernel = line[0] == '/' ? line : Join(FolderOf(path), line);
  if (!names_kernel || !OpensForReading(kernel)) {
    ConsolePrint("kernel.tzb is absent in the first string of tez.set file.\n");
    return 0;
  }
  return 1;
}

namespace {

// The last change of the folder open as `fd` (every rename of an update changes it).
timespec FolderChange(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return timespec{};
  return st.st_mtim;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void SayBaseMessage(const std::string& text) {
  ConsolePrint(text.c_str());
  ReportLine(text.c_str());
}

// How the base folder is held during a load.
struct BaseFolderHold {
  UniqueFd folder;
  LockFile lock;       // shared, when this user may take it
  timespec changed{};  // without the lock: the folder's last change before the load
};

// Holds the base folder `folder` for a load so that the set read is whole: the shared lock of its
// lock file, taken within a bounded wait (the updater holds it only for a commit). A commit that
// an interrupted update left is finished first (or, when it had failed, undone), as the
// updater's next run would; a user who may not take the lock can load only a folder without
// one. False (with a message) when the set cannot be read whole now.
bool HoldBaseFolder(const std::string& folder, BaseFolderHold* hold) {
  hold->folder.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!hold->folder.Valid()) return true;  // the load itself then tells what is missing
  const int dir = hold->folder.Get();
  const std::string lock_path = Join(folder, kBaseLockName);
  constexpr int kWaitMs = kLockWaitSeconds * 1000;
  int rc = hold->lock.Acquire(dir, kBaseLockName, LockMode::kShared, kWaitMs);
  struct stat st;
  if (rc == kLockOk && fstatat(dir, kCommitRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    hold->lock.Release();
    BaseFolderLock exclusive;
    if (exclusive.Lock(folder, kWaitMs) == kLockOk &&
        RecoverBaseFolder(exclusive.Fd()) == kBaseTxOk) {
      exclusive.Unlock();
      rc = hold->lock.Acquire(dir, kBaseLockName, LockMode::kShared, kWaitMs);
    }
  }
  if (rc == kLockTimedOut || rc == kLockFailed) {
    SayBaseMessage(LockFailureText(rc, hold->lock.Error(), lock_path, kWaitMs));
    return false;
  }
  if (fstatat(dir, kCommitRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    SayBaseMessage("Bases in " + folder +
                   " are in the middle of an update that was stopped; TezUpdater run by root "
                   "finishes it.\n");
    return false;
  }
  hold->changed = FolderChange(dir);
  return true;
}

// True when the set loaded under `hold` is whole: under the lock always; without it, when no
// update changed the folder during the load.
bool LoadedWhole(const BaseFolderHold& hold) {
  if (hold.lock.Held() || !hold.folder.Valid()) return true;
  struct stat st;
  return fstatat(hold.folder.Get(), kCommitRecordName, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
         SameTime(FolderChange(hold.folder.Get()), hold.changed);
}

}  // namespace

int LoadBases(const char* base_path, const char* set_file, int report) {
  std::string base = base_path != nullptr ? base_path : "";
  std::string name = set_file != nullptr ? set_file : "";
  std::string found;
  if (!name.empty()) {
    for (const std::string& candidate : SetFileCandidates(base, name)) {
      if (Exists(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty()) {
    if (!ScannerLoader()) {
      ConsolePrint("\nAntiviral bases not found. Press <Enter> to exit\n");
      ReportLine("Antiviral bases not found.\n");
    }
    return kBasesSetFileMissing;
  }

  std::string set_path = AbsoluteInWorkingFolder(found);
  std::string folder = FolderOf(set_path);
  // The set read is the old one or the new one, never a mix.
  BaseFolderHold hold;
  if (!HoldBaseFolder(folder, &hold)) return kBasesNotLoadedOk;
  if (CheckSetFile(set_path.c_str()) == 0) return kBasesNotLoadedOk;
  (void)LoadVendorKeys(Join(folder, kVendorKeyFileName).c_str());

  int result = kBasesLoadedOk;
  bool loaded = LoadIntoNewEngine(set_path);
  // Without the lock, a load that an update overlapped is made again, once.
  if (loaded && !LoadedWhole(hold)) {
    hold.changed = FolderChange(hold.folder.Get());
    loaded = LoadIntoNewEngine(set_path) && LoadedWhole(hold);
  }
  if (!loaded) {
    ConsolePrint("Loading of bases was not completed.\n");
    ReportLine("Loading of bases was not completed.\n");
    result = kBasesNotLoadedOk;
  } else {
    const BaseLoadCounts& counts = CurrentScanState().BaseStatistics;
    char line[160];
    std::snprintf(line, sizeof line, "Antiviral databases were loaded. Known records: %ld\n",
                  static_cast<long>(counts.records));
    ConsolePrint(line);
    if (report == 1) {
      ReportLine(line);
      ReportPrintf(0, "Last update:  %02d.%02d.%04d.\n", counts.newest_day, counts.newest_month,
                   counts.newest_year);
    }
    g_base_folder = folder.size() <= kMaxFolderLength ? folder : std::string();
    CheckUpdateAge(report);
  }
  if ((CurrentScanState().LoadStatus & kLoadStatusBaseCorrupted) != 0 &&
      CurrentProfile().ExitOnBadBases != 0) {
    result = kBasesNotLoadedOk;
  }
  return result;
}

int ReloadBases() {
  CurrentScanState().LoadStatus = 0;
  const IniSettings& ini = CurrentIniSettings();
  return LoadBases(ini.BasePath, ini.SetFile, 1);
}
