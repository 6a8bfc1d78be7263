#include "scandriver/object_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/virus_names.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/engine_callback.h"
#include "scandriver/profile_loader.h"
#include "scandriver/walk_handover.h"
#include "support/location.h"
#include "support/paths.h"
#include "support/proc_objects.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"

ObjectWalkSettings& CurrentObjectWalkSettings() {
  static ObjectWalkSettings settings;
  return settings;
}

namespace {

// User masks of this length or longer are not given to the engine.
constexpr std::size_t kMaxUserMaskLength = 12;

constexpr const char* kProcNeverScanned = "/proc is never scanned";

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

// A named object that lies below /proc by its name, or that its name reaches through the process
// file system whatever it is called (/dev/fd/N, /proc/self/fd/N, /proc/self/cwd, a link to them):
// the descriptors and folders of the scanning process itself are never scanned for anyone.
bool IsProcObject(const char* path) { return IsProcPath(path) || ReachedThroughProc(path, false); }

bool IsBelowOrAt(const char* path, const char* folder) {
  return folder != nullptr && folder[0] != '\0' && ComparePathPrefix(path, folder) == kPrefixHolds;
}

void PrintNotIncluded(const char* folder) {
  const std::string shown = EscapeControlChars(folder);
  if (CurrentScanState().DaemonMode == 0) {
    std::fprintf(PromptOut(), kNotIncludedMessage, shown.c_str());
    std::fflush(PromptOut());
  }
  ReportPrintf(0, kNotIncludedMessage, shown.c_str());
}

// The target of a symbolic link and its status, when the target resolves and can be examined.
bool FollowLink(const char* path, std::string* target, struct stat* st) {
  std::optional<std::string> resolved = ResolveLink(path);
  if (!resolved) return false;
  if (CurrentScanState().GoOn == 0) return false;
  if (lstat(resolved->c_str(), st) != 0) return false;
  *target = std::move(*resolved);
  return true;
}

// The same for the link `name` in the folder `folder_fd` whose whole path is `path`: a path too
// long for the system's calls is resolved in its folder (the target's path is then joined by
// text, and its status is that of what the link leads to).
bool FollowLinkAt(int folder_fd, const std::string& name, const std::string& path,
                  std::string* target, struct stat* st) {
  if (path.size() < PATH_MAX) return FollowLink(path.c_str(), target, st);
  std::vector<char> text(PATH_MAX);
  ssize_t length = readlinkat(folder_fd, name.c_str(), text.data(), text.size() - 1);
  if (length <= 0) return false;
  std::string joined(text.data(), static_cast<std::size_t>(length));
  if (joined[0] != '/') joined = path.substr(0, path.rfind('/')) + "/" + joined;
  CleanPath(joined);
  if (CurrentScanState().GoOn == 0) return false;
  const int examined = joined.size() < PATH_MAX ? lstat(joined.c_str(), st)
                                                : fstatat(folder_fd, name.c_str(), st, 0);
  if (examined != 0) return false;
  *target = std::move(joined);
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
// folders and exclude masks still apply. A walk without location tests uses them too.
constexpr EntryNameRules kNamedFileRules{nullptr, IsExcludedPath, MatchExcludeMasks};

// Most folder descriptors a walk keeps open besides its first folder's; folders further up are
// opened again when the walk comes back to them.
constexpr std::size_t kOpenFolderLimit = 32;

// A folder met in a walk whose sub-folders are walked after its files.
struct DeferredFolder {
  std::string name;
  bool via_link = false;
  std::string target;  // the whole path of a link's target
};

// One folder of a walk: where it is, what it is, the rules it is walked under and what of it is
// left to do. Only the folder on top of the walk keeps its whole path; the others can be told
// from their names, so that a deep tree costs memory in proportion to its depth.
struct FolderFrame {
  std::string name;       // its name in the folder above (the link's name), empty for the first
  bool via_link = false;  // reached through a followed symbolic link
  std::string anchor;     // the whole path of the first folder and of a linked one, else empty
  int fd = -1;            // open while the folder is near the walk's front
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t walk_device = 0;  // the file system the walk below it stays on
  ScanLocation* here = nullptr;
  std::vector<std::string> entries;
  std::size_t next_entry = 0;
  std::vector<DeferredFolder> deferred;
  std::size_t next_deferred = 0;

  FolderFrame() = default;
  FolderFrame(const FolderFrame&) = delete;
  FolderFrame& operator=(const FolderFrame&) = delete;
  ~FolderFrame() { CloseFolder(); }
  void CloseFolder() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};
using FolderStack = std::vector<std::unique_ptr<FolderFrame>>;

// A walk in progress: its folders, the whole path of the one on top, and the working folder the
// files it hands over return to.
struct FolderWalk {
  FolderStack stack;
  std::string front;
  UniqueFd working;
};

std::string ChildPath(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The whole path of the folder at `index` of the stack.
std::string PathOf(const FolderWalk& walk, std::size_t index) {
  if (index + 1 == walk.stack.size()) return walk.front;
  std::size_t anchor = index;
  while (walk.stack[anchor]->anchor.empty()) --anchor;
  std::string path = walk.stack[anchor]->anchor;
  for (std::size_t i = anchor + 1; i <= index; ++i) path = ChildPath(path, walk.stack[i]->name);
  return path;
}

bool SameFolder(int fd, const FolderFrame& frame) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == frame.device &&
         static_cast<std::uint64_t>(st.st_ino) == frame.inode;
}

// Whether a file or folder reached through a link is opened by its target's path (as long as the
// system takes that path) rather than through the link in the folder above.
bool ByTargetPath(const std::string& path, bool via_link) {
  return via_link && path.size() < PATH_MAX;
}

// The status of the entry `name` of `above` (whose whole path is `path`), following it when it was
// reached through a link.
bool StatEntry(const FolderFrame& above, const std::string& name, const std::string& path,
               bool via_link, struct stat* st) {
  if (ByTargetPath(path, via_link)) return lstat(path.c_str(), st) == 0;
  return fstatat(above.fd, name.c_str(), st, via_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

int OpenFolderEntry(int above_fd, const std::string& name, const std::string& path, bool via_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (above_fd < 0 || ByTargetPath(path, via_link)) {
    return OpenWithoutProcLinks(AT_FDCWD, path.c_str(), flags | O_NOFOLLOW);
  }
  return OpenWithoutProcLinks(above_fd, name.c_str(), flags | (via_link ? 0 : O_NOFOLLOW));
}

// The names in the folder, in the order the system gives them. False when it cannot be read.
bool ReadFolderNames(int fd, std::vector<std::string>* names) {
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
  if (dir == nullptr) {
    if (own >= 0) close(own);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

void FolderNotOpened(const std::string& path, int error) {
  CountWalkIoError();
  const std::string shown = ShortenedObjectName(path);
  if (CurrentObjectWalkSettings().cannot_open_folder != nullptr) {
    CurrentObjectWalkSettings().cannot_open_folder(shown.c_str());
  } else {
    WalkStatusLine(shown.c_str(),
                   error == EACCES || error == EPERM ? kStatusAccessDenied : kStatusIoError);
  }
}

// Enters a folder: unless it is excluded, lies outside the locations (when the walk tests them) or
// was walked before, it is counted, opened (`above` is the folder it was met in, null for the
// first one) and its names are read. `path` is its whole path. Null when it is not walked.
std::unique_ptr<FolderFrame> EnterFolder(const FolderFrame* above, const std::string& path,
                                         const std::string& name, bool via_link,
                                         std::uint64_t walk_device, ScanLocation* location) {
  struct stat st;
  const bool examined = above == nullptr ? lstat(path.c_str(), &st) == 0
                                         : StatEntry(*above, name, path, via_link, &st);
  if (!examined || !S_ISDIR(st.st_mode)) return nullptr;
  if (IsExcludedPath(path.c_str()) == 1) return nullptr;
  if (CurrentObjectWalkSettings().location_test) {
    if (SelectLocationForPath(path.c_str()) == 0) {
      PrintNotIncluded(ShortenedObjectName(path).c_str());
      return nullptr;
    }
  } else if (CurrentScanState().CurrentLocation != location) {
    MakeLocationCurrent(location);
  }
  // A folder reached a second time (a linked folder pointing back up) is not walked again.
  if (!g_walk->visited
           .emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))
           .second) {
    return nullptr;
  }
  auto frame = std::make_unique<FolderFrame>();
  frame->name = name;
  frame->via_link = via_link;
  if (above == nullptr || via_link) frame->anchor = path;
  frame->device = static_cast<std::uint64_t>(st.st_dev);
  frame->inode = static_cast<std::uint64_t>(st.st_ino);
  frame->walk_device = walk_device;
  frame->here = CurrentScanState().CurrentLocation;
  IncrementStatistic(kStatFolders);

  frame->fd = OpenFolderEntry(above != nullptr ? above->fd : -1, name, path, via_link);
  const int error = errno;
  // A way through the process file system is no error: what it leads to is never walked.
  if (frame->fd < 0 && error == ELOOP && ReachedThroughProc(path.c_str(), true)) return nullptr;
  if (frame->fd < 0 || !ReadFolderNames(frame->fd, &frame->entries)) {
    FolderNotOpened(path, frame->fd < 0 ? error : errno);
    return nullptr;
  }
  // The folder read must be the one examined above, not one swapped in since, and never one of
  // the process file system, however it was reached.
  if (!SameFolder(frame->fd, *frame) || OnProcFileSystem(frame->fd, frame->device)) {
    return nullptr;
  }
  return frame;
}

void PushFolder(FolderWalk& walk, std::unique_ptr<FolderFrame> frame, std::string path) {
  FolderStack& stack = walk.stack;
  stack.push_back(std::move(frame));
  walk.front = std::move(path);
  // Folders far behind the front give their descriptors up: a tree thousands of folders deep
  // must not use up the process's descriptors.
  if (stack.size() > kOpenFolderLimit + 1) {
    stack[stack.size() - 1 - kOpenFolderLimit]->CloseFolder();
  }
}

// Opens the folder below the top of the stack again before the top is left: through ".." of the
// top, or down from the nearest folder still open, each step checked against what was walked.
// A folder that cannot be found again is told as a folder that cannot be opened, and the rest of
// it is not walked.
void ReopenBelowTop(FolderWalk& walk) {
  FolderStack& stack = walk.stack;
  const std::size_t k = stack.size() - 2;
  FolderFrame& folder = *stack[k];
  if (folder.fd >= 0) return;
  const FolderFrame& top = *stack.back();
  if (!top.via_link && top.fd >= 0) {
    int fd = openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && SameFolder(fd, folder)) {
      folder.fd = fd;
      return;
    }
    if (fd >= 0) close(fd);
  }
  std::size_t open_at = k;
  while (open_at > 0 && stack[open_at]->fd < 0) --open_at;
  int fd = stack[open_at]->fd;  // the first folder's descriptor is never given up
  bool own = false;
  for (std::size_t i = open_at + 1; i <= k && fd >= 0; ++i) {
    const FolderFrame& step = *stack[i];
    int next = OpenFolderEntry(fd, step.name, step.anchor, step.via_link);
    if (own) close(fd);
    fd = next;
    own = true;
    if (fd >= 0 && !SameFolder(fd, step)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0 && own) {
    folder.fd = fd;
    return;
  }
  FolderNotOpened(PathOf(walk, k), errno);
  folder.next_entry = folder.entries.size();
  folder.next_deferred = folder.deferred.size();
}

// One entry of the folder on top of the stack: a file is scanned, a folder is entered (or kept
// for later), a link is followed where the location says so.
void WalkEntry(FolderWalk& walk, std::uint32_t mode) {
  FolderFrame& top = *walk.stack.back();
  const std::string& name = top.entries[top.next_entry++];
  std::string path = ChildPath(walk.front, name);
  struct stat st;
  if (fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (CurrentScanState().CurrentLocation != top.here) MakeLocationCurrent(top.here);

  bool via_link = false;
  if (S_ISLNK(st.st_mode)) {
    if (SymlinksMode(top.here) != 2) return;
    std::string target;
    if (!FollowLinkAt(top.fd, name, path, &target, &st)) return;
    path = std::move(target);
    via_link = true;
  }
  if (S_ISDIR(st.st_mode)) {
    if (top.here == nullptr || top.here->SubDirectories == 0) return;
    // A folder reached through a link is walked on its own file system.
    const std::uint64_t device = static_cast<std::uint64_t>(st.st_dev);
    if (!via_link && (top.here->LinkFlags & kLinkCrossFs) == 0 && device != top.walk_device) {
      return;
    }
    if (CurrentProfile().ScanSubDirAtEnd != 0) {
      top.deferred.push_back(DeferredFolder{name, via_link, via_link ? path : std::string()});
      return;
    }
    std::unique_ptr<FolderFrame> sub =
        EnterFolder(&top, path, name, via_link, via_link ? device : top.walk_device, top.here);
    if (sub != nullptr) PushFolder(walk, std::move(sub), std::move(path));
  } else if (S_ISREG(st.st_mode)) {
    ScanFileRef file;
    file.path = path.c_str();
    file.working_fd = walk.working.Get();
    if (!ByTargetPath(path, via_link)) {
      file.folder_fd = top.fd;
      file.name = name.c_str();
      file.follow = via_link;
    }
    const bool location_test = CurrentObjectWalkSettings().location_test;
    ScanFileByRef(file, static_cast<std::uint64_t>(st.st_size), mode,
                  location_test ? kWalkedFileRules : kNamedFileRules);
  }
}

// The next folder kept for the end of the folder on top of the stack, on its own file system.
void WalkDeferred(FolderWalk& walk) {
  FolderFrame& top = *walk.stack.back();
  const DeferredFolder& next = top.deferred[top.next_deferred++];
  std::string path = next.via_link ? next.target : ChildPath(walk.front, next.name);
  struct stat st;
  if (!StatEntry(top, next.name, path, next.via_link, &st) || !S_ISDIR(st.st_mode)) return;
  if (CurrentScanState().CurrentLocation != top.here) MakeLocationCurrent(top.here);
  std::unique_ptr<FolderFrame> sub = EnterFolder(&top, path, next.name, next.via_link,
                                                 static_cast<std::uint64_t>(st.st_dev), top.here);
  if (sub != nullptr) PushFolder(walk, std::move(sub), std::move(path));
}

// Leaves the folder on top: the one below it becomes the front.
void PopFolder(FolderWalk& walk) {
  if (walk.stack.size() > 1) ReopenBelowTop(walk);
  const FolderFrame& top = *walk.stack.back();
  if (walk.stack.size() == 1) {
    walk.stack.pop_back();
    return;
  }
  if (top.via_link) {
    walk.front = PathOf(walk, walk.stack.size() - 2);
  } else {
    walk.front.resize(walk.front.size() - top.name.size() - 1);
    if (walk.front.empty()) walk.front = "/";
  }
  walk.stack.pop_back();
}

// Walks a folder and everything below it without recursion: depth is bounded by memory only.
void WalkFolders(std::unique_ptr<FolderFrame> first, std::uint32_t mode) {
  FolderWalk walk;
  walk.working.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  walk.front = first->anchor;
  walk.stack.push_back(std::move(first));
  while (!walk.stack.empty() && CurrentScanState().GoOn != 0) {
    FolderFrame& top = *walk.stack.back();
    if (top.next_entry < top.entries.size()) {
      WalkEntry(walk, mode);
      continue;
    }
    const bool deferred_walked = CurrentProfile().ScanSubDirAtEnd != 0 && top.here != nullptr &&
                                 top.here->SubDirectories != 0;
    if (deferred_walked && top.next_deferred < top.deferred.size()) {
      WalkDeferred(walk);
      continue;
    }
    PopFolder(walk);
  }
}

}  // namespace

int ScanFile(const char* path, std::uint64_t size, std::uint32_t mode) {
  ScanFileRef file;
  file.path = path;
  return ScanFileByRef(file, size, mode, kNamedFileRules);
}

void ScanDirectory(const char* folder_name, std::uint32_t mode, std::uint64_t device) {
  if (folder_name == nullptr) return;
  WalkScope scope;
  std::string folder = folder_name;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  std::unique_ptr<FolderFrame> first = EnterFolder(nullptr, folder, std::string(), false, device,
                                                   CurrentScanState().CurrentLocation);
  if (first != nullptr) WalkFolders(std::move(first), mode);
}

std::string NamedObjectKindLine(const char* name, mode_t mode) {
  const char* kind = nullptr;
  if (S_ISFIFO(mode)) kind = "a named pipe";
  if (S_ISCHR(mode)) kind = "a character device";
  if (S_ISBLK(mode)) kind = "a block device";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (kind == nullptr || name == nullptr) return std::string();
  return "Object " + EscapeControlChars(name) + " was not scanned: it is " + kind +
         ", not a file or a folder.\n";
}

std::string NamedFileMaskedLine(const char* name) {
  if (name == nullptr) return std::string();
  return "Object " + EscapeControlChars(name) +
         " was not scanned: its name is outside the file masks (-* scans all files).\n";
}

std::string NamedExcludedLine(const char* name, bool file) {
  if (name == nullptr) return std::string();
  const char* reason = nullptr;
  if (IsProcObject(name)) {
    reason = kProcNeverScanned;
  } else if (IsExcludedPath(name) == 1) {
    bool copies = false;
    for (const ActionBlock& block : CurrentProfile().Actions) {
      copies = copies || IsBelowOrAt(name, block.Folder);
    }
    reason = copies ? "it lies in a folder of infected, suspicious or corrupted copies"
                    : "it lies in an excluded folder (-XD)";
  } else if (file && MatchExcludeMasks(name) == 1) {
    reason = "its name matches an exclude mask (-XF)";
  }
  if (reason == nullptr) return std::string();
  return "Object " + EscapeControlChars(name) + " was not scanned: " + reason + ".\n";
}

std::string NamedProcLine(const char* name) {
  // A chain of links that ends in the process file system leads there too, however many links
  // it has.
  if (name == nullptr || (!IsProcObject(name) && !ReachedThroughProc(name, true))) {
    return std::string();
  }
  return "Object " + EscapeControlChars(name) + " was not scanned: " + kProcNeverScanned + ".\n";
}

std::string NamedLinkLine(const char* name) {
  if (name == nullptr) return std::string();
  struct stat target;
  if (stat(name, &target) != 0) {
    return "Object " + EscapeControlChars(name) +
           " was not scanned: it is a symbolic link whose target cannot be reached: " +
           std::strerror(errno) + ".\n";
  }
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    return NamedObjectKindLine(name, target.st_mode);
  }
  return "Object " + EscapeControlChars(name) +
         " was not scanned: it is a symbolic link, and links are not followed (-LL follows "
         "them).\n";
}

int ScanNamedObject(const char* name, std::string* excluded_line) {
  if (name == nullptr) return kNamedNotFound;
  // A named object the exclusions pass over is told with its reason, never passed in silence.
  auto excluded = [excluded_line](const char* path, bool file) {
    std::string line = NamedExcludedLine(path, file);
    if (line.empty()) return false;
    if (excluded_line != nullptr) *excluded_line = std::move(line);
    return true;
  };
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
    const int links = SymlinksMode(location);
    if (links != 1 && links != 2) return kNamedNothing;
    // The link is judged where it lies before its target is: a link of the process file system
    // leads to this process's own files and folders, and so does a chain of links that ends in
    // that file system, however many links it has.
    std::string proc_line = NamedProcLine(name);
    if (!proc_line.empty()) {
      if (excluded_line != nullptr) *excluded_line = std::move(proc_line);
      return kNamedExcluded;
    }
    std::string target;
    struct stat target_st;
    if (!FollowLink(name, &target, &target_st)) return kNamedNothing;
    proc_line = NamedProcLine(target.c_str());
    if (!proc_line.empty()) {
      if (excluded_line != nullptr) *excluded_line = std::move(proc_line);
      return kNamedExcluded;
    }
    // The target is the named object: scanned under the link's location when none holds it.
    if (SelectLocationForPath(target.c_str()) == 0) {
      g_walk->named_root = NormalisedPath(target.c_str());
      g_walk->named_location = state.CurrentLocation;
      MakeLocationCurrent(g_walk->named_location);
    }
    const bool target_file = S_ISREG(target_st.st_mode);
    if ((target_file || S_ISDIR(target_st.st_mode)) && excluded(target.c_str(), target_file)) {
      return kNamedExcluded;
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
  const bool file = S_ISREG(st.st_mode);
  if ((file || S_ISDIR(st.st_mode)) && excluded(name, file)) return kNamedExcluded;
  if (S_ISDIR(st.st_mode)) {
    ScanDirectory(name, ScanModeFromLocation(), static_cast<std::uint64_t>(st.st_dev));
    return kNamedFolder;
  }
  if (S_ISREG(st.st_mode) && !IsProcPath(name)) {
    return ScanFile(name, static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation());
  }
  return kNamedNothing;
}
