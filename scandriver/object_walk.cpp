#include "scandriver/object_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "engine/virus_names.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/actions.h"
#include "scandriver/engine_callback.h"
#include "scandriver/profile_loader.h"
#include "support/location.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/unique_fd.h"

ObjectWalkSettings& CurrentObjectWalkSettings() {
  static ObjectWalkSettings settings;
  return settings;
}

namespace {

// User masks of this length or longer are not given to the engine.
constexpr std::size_t kMaxUserMaskLength = 12;

// What lives for one walk: the folders already walked, and the object named for it with the
// location it is scanned under when no location holds it.
struct WalkContext {
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
  std::string named_root;  // normalised; empty: none
  ScanLocation* named_location = nullptr;
};
WalkContext* g_walk = nullptr;

// Installs a walk context for the outermost call and removes it again.
class WalkScope {
 public:
  WalkScope() {
    if (g_walk == nullptr) {
      g_walk = &own_;
      owner_ = true;
    }
  }
  ~WalkScope() {
    if (owner_) g_walk = nullptr;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  WalkContext own_;
  bool owner_ = false;
};

std::int32_t CallEngine(ScanObject* object) {
  EngineProcessFn process = CurrentObjectWalkSettings().process;
  return process != nullptr ? process(object) : EngineProcessObject(object);
}

bool IsSeparator(char c, std::string_view separators) {
  return separators.find(c) != std::string_view::npos;
}

// Splits `text` at any of `separators`; empty items are dropped.
std::vector<std::string> SplitItems(const char* text, std::string_view separators) {
  std::vector<std::string> items;
  if (text == nullptr) return items;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || IsSeparator(*p, separators)) {
      if (!item.empty()) items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

// The path as whole components: "." and empty components dropped, ".." taking away the component
// before it (at the root it is dropped; a relative path keeps leading ".."). A relative path stays
// relative; the root is "/".
std::string NormalisedPath(const char* text) {
  std::string_view path(text);
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result.append(parts[i]);
  }
  if (result.empty()) result = ".";
  return result;
}

bool IsProcPath(const char* path) { return ComparePathPrefix(path, kProcFolder) == kPrefixHolds; }

bool IsBelowOrAt(const char* path, const char* folder) {
  return folder != nullptr && folder[0] != '\0' && ComparePathPrefix(path, folder) == kPrefixHolds;
}

// Status words of objects the walk cannot open.
constexpr const char* kStatusIoError = "I/O error.";
constexpr const char* kStatusAccessDenied = "read access denied.";

// The status line of an object the engine never saw: on the console (not in daemon mode), in the
// request's reply lines and in the report, in the form of the engine's object lines.
void WalkStatusLine(const char* name, const char* status) {
  ScanState& state = CurrentScanState();
  if (state.DaemonMode == 0) {
    std::string line = std::string("\r") + EscapeControlChars(name) + "\t" + status + "\n";
    ConsolePrint(line.c_str());
  }
  const Profile& profile = CurrentProfile();
  const bool syslog = (profile.ReportFlags & kReportSysLog) != 0;
  std::string text = EscapeControlChars(name).substr(0, kMaxWalkPath + 1);
  text += syslog ? "    " : "\t";
  text += status;
  text += syslog ? "\n" : "\r\n";
  if (profile.UseCR == 0 || syslog) {
    for (char& c : text) {
      if (c == '\r') c = ' ';
    }
  }
  if (state.ReplyLines != nullptr) {
    char* copy = strdup(text.c_str());
    if (copy != nullptr && !state.ReplyLines->Insert(state.ReplyLines->Count(), copy)) {
      std::free(copy);
    }
  }
  ReportLine(text.c_str());
}

void PrintNotIncluded(const char* folder) {
  const std::string shown = EscapeControlChars(folder);
  if (CurrentScanState().DaemonMode == 0) {
    std::fprintf(PromptOut(), kNotIncludedMessage, shown.c_str());
    std::fflush(PromptOut());
  }
  ReportPrintf(0, kNotIncludedMessage, shown.c_str());
}

const char* ActionTempFolder() {
  const char* folder = CurrentObjectWalkSettings().temp_folder;
  return folder != nullptr ? folder : HostPrivateTempFolder();
}

// The infected, suspicious and corrupted action blocks for a top-level file after its scan.
void ApplyActionBlocks(const ScanObject& object, const char* path, const FileIdentity& identity) {
  constexpr std::uint32_t kAnyBlock = ScanResultFlags::kInfected | ScanResultFlags::kSuspicious |
                                      ScanResultFlags::kWarning | ScanResultFlags::kCorrupted;
  if ((object.result & kAnyBlock) == 0) return;
  if (!InfectedFileActionsApply(object.result, path, ActionTempFolder())) return;
  const Profile& profile = CurrentProfile();
  auto apply = [&](int block) {
    const ActionBlock& actions = profile.Actions[block];
    ApplyInfectedFileActions(path, actions.ChModTo, actions.ChownTo, actions.ChangeExt,
                             actions.NewExtension, &identity);
  };
  if ((object.result & ScanResultFlags::kInfected) != 0) apply(kActionInfected);
  if ((object.result & (ScanResultFlags::kSuspicious | ScanResultFlags::kWarning)) != 0) {
    apply(kActionSuspicious);
  }
  if ((object.result & ScanResultFlags::kCorrupted) != 0) apply(kActionCorrupted);
}

// The target of a symbolic link and its status, when the location follows links and the target
// resolves, fits and can be examined.
bool FollowLink(const char* path, std::string* target, struct stat* st) {
  std::optional<std::string> resolved = ResolveLink(path);
  if (!resolved || resolved->size() > kMaxWalkPath) return false;
  if (CurrentScanState().GoOn == 0) return false;
  if (lstat(resolved->c_str(), st) != 0) return false;
  *target = std::move(*resolved);
  return true;
}

int SymlinksMode(const ScanLocation* location) {
  return location != nullptr ? (location->LinkFlags & kLinkSymlinksMask) : 0;
}

// A line of the list text equal to `name`.
bool ListHolds(const char* list, const char* name) {
  std::string_view text(list);
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

int ComparePathPrefix(const char* path, const char* folder) {
  if (path == nullptr || folder == nullptr) return kPrefixMismatch;
  // An empty folder (a profile item "*" alone) holds every path, as the root folder does.
  if (folder[0] == '\0') return kPrefixHolds;
  std::string p = NormalisedPath(path);
  std::string f = NormalisedPath(folder);
  if (f == "/") return kPrefixHolds;
  if (p == "/") p.clear();  // the root lies below no other folder
  if (p.size() < f.size()) return kPrefixShorter;
  if (p.compare(0, f.size(), f) != 0) return kPrefixMismatch;
  if (p.size() > f.size() && p[f.size()] != '/' && f.back() != '*') return kPrefixInsideName;
  return kPrefixHolds;
}

void MakeLocationCurrent(ScanLocation* location) {
  ScanState& state = CurrentScanState();
  if (state.CurrentLocation == location) return;
  state.CurrentLocation = location;
  if (location == nullptr || location->FileMask != ScanModeFlags::kFileMaskUserMasks) return;
  EngineSetUserMasks(nullptr);
  for (const std::string& mask : SplitItems(location->UserMask, ";,: ")) {
    if (mask.size() <= kMaxUserMaskLength) EngineSetUserMasks(mask.c_str());
  }
}

int SelectLocationForPath(const char* path) {
  if (path == nullptr) return 0;
  for (ScanLocation* location = CurrentProfile().Groups; location != nullptr;
       location = location->Next) {
    for (const LocationObject* object = location->FirstObject; object != nullptr;
         object = object->Next) {
      if ((object->Flags & kObjectSelected) == 0 || object->Name == nullptr) continue;
      if (ComparePathPrefix(path, object->Name) != kPrefixHolds) continue;
      MakeLocationCurrent(location);
      return 1;
    }
  }
  // The object named for this walk is scanned even when no location lists it.
  if (g_walk != nullptr && !g_walk->named_root.empty() && g_walk->named_location != nullptr &&
      ComparePathPrefix(path, g_walk->named_root.c_str()) == kPrefixHolds) {
    MakeLocationCurrent(g_walk->named_location);
    return 1;
  }
  return 0;
}

int IsExcludedPath(const char* path) {
  if (path == nullptr) return 1;
  if (IsProcPath(path)) return 1;
  const Profile& profile = CurrentProfile();
  for (const ActionBlock& block : profile.Actions) {
    if (IsBelowOrAt(path, block.Folder)) return 1;
  }
  const ScanLocation* current = CurrentScanState().CurrentLocation;
  if (current == nullptr || (current->ExcludeFiles & 2) == 0) return 0;
  for (const ScanLocation* location = profile.Groups; location != nullptr;
       location = location->Next) {
    for (const LocationObject* object = location->FirstObject; object != nullptr;
         object = object->Next) {
      if ((object->Flags & kObjectExcluded) != 0 && IsBelowOrAt(path, object->Name)) return 1;
    }
  }
  return 0;
}

int MatchExcludeMasks(const char* path) {
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  if (path == nullptr || location == nullptr || (location->ExcludeFiles & 1) == 0) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (const std::string& mask : SplitItems(location->ExcludeMask, ";:, ")) {
    if (WildcardMatch(name, mask.c_str()) == 1) return 1;
  }
  return 0;
}

std::uint32_t ScanModeFromLocation(const ScanLocation& location) {
  std::uint32_t mode = 0;
  if (location.FileMask >= 1 && location.FileMask <= 3) mode |= location.FileMask;
  if (location.ExcludeFiles == 1 || location.ExcludeFiles == 3) {
    mode |= ScanModeFlags::kUseExcludeMasks;
  }
  if (location.Packed != 0) mode |= ScanModeFlags::kUnpack;
  if (location.Archives != 0) mode |= ScanModeFlags::kArchives;
  if (location.CodeAnalyser != 0) mode |= ScanModeFlags::kCodeAnalyser;
  if (location.RedundantScan != 0) mode |= ScanModeFlags::kRedundant;
  if (location.Warnings != 0) mode |= ScanModeFlags::kReportWarnings;
  if (location.MailBases != 0) mode |= ScanModeFlags::kMailBases;
  if (location.MailPlain != 0) mode |= ScanModeFlags::kPlainMail;
  if (location.Embedded == 0) mode |= ScanModeFlags::kNoEmbedded;
  return mode;
}

std::uint32_t ScanModeFromLocation() {
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  return location != nullptr ? ScanModeFromLocation(*location) : 0;
}

namespace {

// The rules for what the engine meets while it scans a file met in a walk: the file itself (a
// link's target may lie in a folder no location holds, or in an excluded one) and the entries
// inside it.
constexpr EntryNameRules kWalkedFileRules{SelectLocationForPath, IsExcludedPath, MatchExcludeMasks};

// The rules for a file the host hands to the engine itself: the host chose the object and the
// location it is scanned under, so no location's objects need to hold its folder; excluded
// folders and exclude masks still apply.
constexpr EntryNameRules kNamedFileRules{nullptr, IsExcludedPath, MatchExcludeMasks};

int ScanFileUnder(const char* path, std::uint64_t size, std::uint32_t mode,
                  const EntryNameRules& rules) {
  if (path == nullptr || std::strlen(path) > kMaxWalkPath) return 0;
  if (MatchExcludeMasks(path) == 1) return 0;

  // The file is opened once before the engine sees it: a file that cannot be opened is an I/O
  // error, never a clean file, and what the engine is given must be a regular file (a FIFO
  // swapped in would block it). The identity taken here guards the actions afterwards.
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    int error = errno;
    IncrementStatistic(kStatFiles);
    IncrementStatistic(kStatIoErrors);
    // The command-line scanner calls every object it cannot open an I/O error.
    const bool denied = (error == EACCES || error == EPERM) && !CurrentCallbackVariant().scanner;
    WalkStatusLine(path, denied ? kStatusAccessDenied : kStatusIoError);
    return 0;
  }
  struct stat st;
  bool regular = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  fd.Reset();
  if (!regular) return 0;

  ScanState& state = CurrentScanState();
  ScanObject object;
  std::memset(&object, 0, sizeof object);
  std::snprintf(object.name, sizeof object.name, "%s", path);
  object.object_type = kObjectFile;
  object.mode = mode;
  object.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.known = true;
  state.TopLevelIdentity = identity;
  state.TopLevelNameLength = std::strlen(object.name);

  HostSettings& host = HostConfig();
  const bool memory_files = host.use_memory_files;
  const std::int32_t limit = CurrentProfile().LimitForMemFiles;
  if (limit != -1 && size > static_cast<std::uint64_t>(static_cast<std::uint32_t>(limit)) * 1024u) {
    host.use_memory_files = false;
  }
  SetEntryNameRules(rules);
  std::int32_t result = CallEngine(&object);
  host.use_memory_files = memory_files;
  state.TopLevelNameLength = 0;

  if (object.archive_nesting == 0) ApplyActionBlocks(object, path, identity);
  state.TopLevelIdentity = FileIdentity{};
  return result;
}

}  // namespace

int ScanFile(const char* path, std::uint64_t size, std::uint32_t mode) {
  return ScanFileUnder(path, size, mode, kNamedFileRules);
}

void ScanDirectory(const char* folder_name, std::uint32_t mode, std::uint64_t device) {
  if (folder_name == nullptr) return;
  WalkScope scope;
  std::string folder = folder_name;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.size() > kMaxWalkPath) return;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;

  if (IsExcludedPath(folder.c_str()) == 1) return;
  if (SelectLocationForPath(folder.c_str()) == 0) {
    PrintNotIncluded(folder.c_str());
    return;
  }
  // A folder reached a second time (a linked folder pointing back up) is not walked again.
  if (!g_walk->visited
           .emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))
           .second) {
    return;
  }
  ScanLocation* here = CurrentScanState().CurrentLocation;
  IncrementStatistic(kStatFolders);

  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* dir = fd.Valid() ? fdopendir(fd.Get()) : nullptr;
  if (dir == nullptr) {
    int error = errno;
    fd.Reset();
    IncrementStatistic(kStatIoErrors);
    if (CurrentObjectWalkSettings().cannot_open_folder != nullptr) {
      CurrentObjectWalkSettings().cannot_open_folder(folder.c_str());
    } else {
      WalkStatusLine(folder.c_str(),
                     error == EACCES || error == EPERM ? kStatusAccessDenied : kStatusIoError);
    }
    return;
  }
  // The folder stream owns the descriptor from here.
  (void)fd.Release();
  // The folder read must be the one examined above, not one swapped in since.
  struct stat opened;
  if (fstat(dirfd(dir), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    closedir(dir);
    return;
  }

  const Profile& profile = CurrentProfile();
  std::vector<std::string> deferred;
  const std::string prefix = folder == "/" ? std::string() : folder;
  while (CurrentScanState().GoOn != 0) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = prefix + "/" + entry->d_name;
    if (path.size() > kMaxWalkPath) continue;
    struct stat entry_st;
    if (lstat(path.c_str(), &entry_st) != 0) continue;
    if (CurrentScanState().CurrentLocation != here) MakeLocationCurrent(here);

    if (S_ISLNK(entry_st.st_mode)) {
      if (SymlinksMode(here) != 2) continue;
      std::string target;
      if (!FollowLink(path.c_str(), &target, &entry_st)) continue;
      path = std::move(target);
    }
    if (S_ISDIR(entry_st.st_mode)) {
      if (here == nullptr || here->SubDirectories == 0) continue;
      bool same_device = static_cast<std::uint64_t>(entry_st.st_dev) == device;
      if ((here->LinkFlags & kLinkCrossFs) == 0 && !same_device) continue;
      if (profile.ScanSubDirAtEnd != 0) {
        deferred.push_back(path);
      } else {
        ScanDirectory(path.c_str(), mode, device);
      }
    } else if (S_ISREG(entry_st.st_mode)) {
      ScanFileUnder(path.c_str(), static_cast<std::uint64_t>(entry_st.st_size), mode,
                    kWalkedFileRules);
    }
  }
  closedir(dir);

  if (profile.ScanSubDirAtEnd == 0 || here == nullptr || here->SubDirectories == 0) return;
  for (const std::string& path : deferred) {
    if (CurrentScanState().GoOn == 0) break;
    struct stat sub_st;
    if (lstat(path.c_str(), &sub_st) != 0 || !S_ISDIR(sub_st.st_mode)) continue;
    if (CurrentScanState().CurrentLocation != here) MakeLocationCurrent(here);
    ScanDirectory(path.c_str(), mode, static_cast<std::uint64_t>(sub_st.st_dev));
  }
}

int ScanNamedObject(const char* name) {
  if (name == nullptr) return kNamedNotFound;
  ScanState& state = CurrentScanState();
  const ObjectWalkSettings& settings = CurrentObjectWalkSettings();
  Profile& profile = CurrentProfile();

  if (settings.list_text != nullptr && profile.Groups != nullptr &&
      state.CurrentLocation == profile.Groups) {
    if (!ListHolds(settings.list_text, name)) return kNamedNothing;
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
      return ScanFile(name, static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation());
    }
    return kNamedNothing;
  }

  struct stat st;
  if (lstat(name, &st) != 0) {
    ReportPrintf(0, kCannotFindMessage, EscapeControlChars(name).c_str(), std::strerror(errno));
    return kNamedNotFound;
  }

  WalkScope scope;
  if (SelectLocationForPath(name) == 0) {
    // Named objects are scanned: under the first location, as the scan options list them.
    if (profile.Groups == nullptr) {
      PrintNotIncluded(name);
      return kNamedNotFound;
    }
    g_walk->named_root = NormalisedPath(name);
    g_walk->named_location = profile.Groups;
    MakeLocationCurrent(profile.Groups);
  }
  const ScanLocation* location = state.CurrentLocation;

  if (S_ISLNK(st.st_mode)) {
    if (SymlinksMode(location) != 2) return kNamedNothing;
    std::string target;
    struct stat target_st;
    if (!FollowLink(name, &target, &target_st)) return kNamedNothing;
    // The target is the named object: scanned under the link's location when none holds it.
    if (SelectLocationForPath(target.c_str()) == 0) {
      g_walk->named_root = NormalisedPath(target.c_str());
      g_walk->named_location = state.CurrentLocation;
      MakeLocationCurrent(g_walk->named_location);
    }
    if (S_ISDIR(target_st.st_mode)) {
      ScanDirectory(target.c_str(), ScanModeFromLocation(),
                    static_cast<std::uint64_t>(target_st.st_dev));
      return kNamedLinkedFolder;
    }
    if (S_ISREG(target_st.st_mode) && !IsProcPath(target.c_str())) {
      return ScanFile(target.c_str(), static_cast<std::uint64_t>(target_st.st_size),
                      ScanModeFromLocation());
    }
    return kNamedNothing;
  }

  if (state.GoOn == 0 || location == nullptr || location->Files == 0) return kNamedNothing;
  if (S_ISDIR(st.st_mode)) {
    ScanDirectory(name, ScanModeFromLocation(), static_cast<std::uint64_t>(st.st_dev));
    return kNamedFolder;
  }
  if (S_ISREG(st.st_mode) && !IsProcPath(name)) {
    return ScanFile(name, static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation());
  }
  return kNamedNothing;
}
