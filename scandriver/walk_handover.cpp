#include "scandriver/walk_handover.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "engine/kept_original.h"
#include "engine/object_file.h"
#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/actions.h"
#include "scandriver/object_walk.h"
#include "scandriver/quarantine.h"
#include "support/paths.h"
#include "support/proc_objects.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kMaxShownName = kScanObjectNameSize - 1;
// How much of the path's start a shortened name keeps (less, to end at a "/").
constexpr std::size_t kShownHead = 120;
constexpr std::string_view kGapMarker = "/...";

std::int32_t CallEngine(ScanObject* object) {
  EngineProcessFn process = CurrentObjectWalkSettings().process;
  return process != nullptr ? process(object) : EngineProcessObject(object);
}

const char* ActionTempFolder() {
  const char* folder = CurrentObjectWalkSettings().temp_folder;
  return folder != nullptr ? folder : HostPrivateTempFolder();
}

// The infected, suspicious and corrupted action blocks for a top-level file after its scan: the
// file is `path`, its name in the working folder (the folder the walk holds), `whole` its whole
// path.
void ApplyActionBlocks(const ScanObject& object, const char* path, const char* whole,
                       const FileIdentity& identity) {
  constexpr std::uint32_t kAnyBlock = ScanResultFlags::kInfected | ScanResultFlags::kSuspicious |
                                      ScanResultFlags::kWarning | ScanResultFlags::kCorrupted;
  if ((object.result & kAnyBlock) == 0) return;
  if (!InfectedFileActionsApply(object.result, whole, ActionTempFolder())) return;
  const Profile& profile = CurrentProfile();
  auto apply = [&](int block) {
    const ActionBlock& actions = profile.Actions[block];
    // A file whose asked-for copy was not made is left as it is, its name included.
    if (actions.Copy != 0 && CopyOfFileFailed(identity, actions.Folder)) {
      if (actions.ChModTo != -1 || !OwnerMeansNone(actions.ChownTo) || actions.ChangeExt != 0) {
        ReportActionNotice(NothingDoneText(object.name));
      }
      return;
    }
    ApplyInfectedFileActions(path, actions.ChModTo, actions.ChownTo, actions.ChangeExt,
                             actions.NewExtension, &identity, object.name);
  };
  if ((object.result & ScanResultFlags::kInfected) != 0) apply(kActionInfected);
  if ((object.result & (ScanResultFlags::kSuspicious | ScanResultFlags::kWarning)) != 0) {
    apply(kActionSuspicious);
  }
  if ((object.result & ScanResultFlags::kCorrupted) != 0) apply(kActionCorrupted);
}

// A file that cannot be opened is an I/O error with a status line, never a clean file.
void CannotOpenFile(const std::string& shown, int error) {
  IncrementStatistic(kStatFiles);
  CountWalkIoError();
  // The command-line scanner calls every object it cannot open an I/O error.
  const bool denied = (error == EACCES || error == EPERM) && !CurrentCallbackVariant().scanner;
  WalkStatusLine(shown.c_str(), denied ? kStatusAccessDenied : kStatusIoError);
}

// A descriptor of the folder `path` lies in, and the name of the file in it. Invalid when the
// folder does not open. O_PATH: a folder that may only be passed through still holds the file.
UniqueFd OpenContainingFolder(const std::string& path, std::string* base) {
  const std::size_t slash = path.rfind('/');
  std::string folder;
  if (slash == std::string::npos) {
    *base = path;
    folder = ".";
  } else {
    *base = path.substr(slash + 1);
    folder = slash == 0 ? "/" : path.substr(0, slash);
  }
  return UniqueFd(OpenWithoutProcLinks(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY));
}

// A file the process file system leads to is never scanned, and is no error either: it is one of
// the scanning process's own descriptors, folders or files reached under another name. `fd` is
// what the open gave (-1, with errno, when it failed).
bool RefusedAsProc(int fd, const std::string& path) {
  if (fd >= 0) {
    struct stat st;
    return fstat(fd, &st) == 0 && OnProcFileSystem(fd, static_cast<std::uint64_t>(st.st_dev));
  }
  return errno == ELOOP && ReachedThroughProc(path.c_str(), true);
}

// The whole path in absolute form when the working folder tells it (copies are placed by it). The
// working folder and the path are always joined by a "/", so that under the root the name reads
// "//name": the entry filters and the quarantine are handed that form.
std::string AbsoluteJoinedBySlash(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> folder(PATH_MAX);
  if (getcwd(folder.data(), folder.size()) == nullptr) return path;
  return std::string(folder.data()) + "/" + path;
}

// Tells a copy of the file's original that a cure left beside it (the program was killed in the
// cure, or the original could not be written back or removed), each time the file is met, until
// the two have been compared and the copy removed. Anything else at that name is no kept
// original and is not told. True when one was told.
bool TellKeptOriginal(int folder_fd, const std::string& base, const std::string& whole,
                      const std::string& shown) {
  const std::string kept = FindKeptOriginal(folder_fd, base);
  if (kept.empty()) return false;
  const std::size_t slash = whole.rfind('/');
  const std::string where = slash == std::string::npos ? kept : whole.substr(0, slash + 1) + kept;
  const std::string status = kCureNotEnded + EscapeControlChars(where.c_str());
  WalkStatusLine(shown.c_str(), status.c_str());
  return true;
}

}  // namespace

void CountWalkIoError() {
  IncrementStatistic(kStatIoErrors);
  ScanState& state = CurrentScanState();
  if (state.ForcedResult == kResultClean) state.ForcedResult = kResultStopped;
}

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

namespace {

// Publishes the top-level file in the scan state while the engine scans it, and takes it back
// on every way out.
class TopLevelFileScope {
 public:
  TopLevelFileScope(const FileIdentity& identity, std::string absolute, bool shortened, int fd,
                    int program_working_fd) {
    ScanState& state = CurrentScanState();
    state.TopLevelIdentity = identity;
    state.TopLevelPath = std::move(absolute);
    state.TopLevelShortened = shortened;
    state.TopLevelFd = fd;
    state.ProgramWorkingFd = program_working_fd;
    TopLevelFileExpected() = ExpectedFile{true, identity.device, identity.inode};
  }
  ~TopLevelFileScope() {
    TopLevelFileExpected() = ExpectedFile{};
    ForgetTopLevelFile(CurrentScanState());
  }
  TopLevelFileScope(const TopLevelFileScope&) = delete;
  TopLevelFileScope& operator=(const TopLevelFileScope&) = delete;
};

}  // namespace

int ScanFileByRef(const ScanFileRef& file, std::uint64_t size, std::uint32_t mode,
                  const EntryNameRules& rules) {
  if (file.path == nullptr) return 0;
  if (MatchExcludeMasks(file.path) == 1) return 0;
  const std::string whole = file.path;
  // A path that does not fit the ScanObject name is shown shortened.
  const bool shortened = whole.size() > kMaxWalkPath;
  const std::string shown = ShortenedObjectName(whole);

  // The file is reached from a descriptor of its folder from here on (the walk's own, or one
  // opened now for a file named by its path): the engine reads, cures and deletes it by its name
  // in that folder, and the actions afterwards go through the same folder, so that a folder or
  // link swapped in on the path since cannot send any of them elsewhere.
  UniqueFd own_folder;
  int folder_fd = file.folder_fd;
  std::string base;
  if (file.name != nullptr) {
    base = file.name;
  } else {
    own_folder = OpenContainingFolder(whole, &base);
    const int error = errno;
    if (RefusedAsProc(own_folder.Get(), whole)) return 0;
    if (!own_folder.Valid()) {
      CannotOpenFile(shown, error);
      return 0;
    }
    folder_fd = own_folder.Get();
  }

  // The file is opened once before the engine sees it: a file that cannot be opened is an I/O
  // error, never a clean file, and what the engine is given must be a regular file (a FIFO
  // swapped in would block it). The identity taken here guards the actions afterwards.
  const int follow = file.follow ? 0 : O_NOFOLLOW;
  UniqueFd fd(OpenWithoutProcLinks(folder_fd, base.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
  if (!fd.Valid()) {
    const int error = errno;
    if (RefusedAsProc(-1, whole)) return 0;
    CannotOpenFile(shown, error);
    return 0;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (OnProcFileSystem(fd.Get(), static_cast<std::uint64_t>(st.st_dev))) return 0;
  if (static_cast<std::uint64_t>(st.st_size) > kLargestScannedFile) {
    // Not scanned, so never clean; told for what it is, not as a read failure.
    IncrementStatistic(kStatFiles);
    CountWalkIoError();
    WalkStatusLine(shown.c_str(), kStatusTooLarge);
    return 0;
  }

  // The kept original of a cure not ended is the only whole original of its file: it is neither
  // scanned nor acted on, and its file tells where it lies. Named alone, it is told as not scanned.
  if (IsKeptOriginalBesideItsFile(folder_fd, base)) {
    if (file.name == nullptr) {
      IncrementStatistic(kStatFiles);
      CountWalkIoError();
      WalkStatusLine(shown.c_str(), kStatusKeptOriginal);
    }
    return 0;
  }
  const bool kept_told = TellKeptOriginal(folder_fd, base, whole, shown);

  ScanObject object;
  std::memset(&object, 0, sizeof object);
  std::snprintf(object.name, sizeof object.name, "%s", shown.c_str());
  object.object_type = kObjectFile;
  object.mode = mode;
  object.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  object.temporary_path = base.c_str();
  object.file_mode = static_cast<std::uint32_t>(st.st_mode);
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.known = true;

  // Taken while the working folder is still the caller's: copies are placed by it.
  std::string absolute = AbsoluteJoinedBySlash(whole);
  const std::string actions_path = shortened ? absolute : whole;
  WorkingFolderScope in_folder(folder_fd, file.working_fd);
  if (!in_folder.ok()) {
    CannotOpenFile(shown, errno);
    return 0;
  }
  TopLevelFileScope published(identity, std::move(absolute), shortened, fd.Get(),
                              in_folder.previous());
  CurrentScanState().TopLevelNameLength = std::strlen(object.name);

  HostSettings& host = HostConfig();
  const bool memory_files = host.use_memory_files;
  const std::int32_t limit = CurrentProfile().LimitForMemFiles;
  if (limit != -1 && size > static_cast<std::uint64_t>(static_cast<std::uint32_t>(limit)) * 1024u) {
    host.use_memory_files = false;
  }
  SetEntryNameRules(rules);
  std::int32_t result = CallEngine(&object);
  host.use_memory_files = memory_files;
  CurrentScanState().TopLevelNameLength = 0;
  // A cure that failed and could not put the original back leaves it beside the file.
  if ((object.result & ScanResultFlags::kDisinfectFailed) != 0 && !kept_told) {
    (void)TellKeptOriginal(folder_fd, base, whole, shown);
  }

  if (object.archive_nesting == 0) {
    ApplyActionBlocks(object, base.c_str(), actions_path.c_str(), identity);
  }
  return result;
}

std::string ShortenedObjectName(const std::string& path) {
  if (path.size() <= kMaxShownName) return path;
  std::string head = path.substr(0, kShownHead);
  const std::size_t head_slash = head.rfind('/');
  if (head_slash != std::string::npos && head_slash > 0) head.resize(head_slash);
  const std::size_t tail_room = kMaxShownName - head.size() - kGapMarker.size();
  std::size_t tail_start = path.size() - tail_room;
  // The tail begins at a "/" so that it shows whole names; a file name never passes 255
  // characters, so one is always found.
  const std::size_t slash = path.find('/', tail_start);
  if (slash != std::string::npos) tail_start = slash;
  return head + std::string(kGapMarker) + path.substr(tail_start);
}

WorkingFolderScope::WorkingFolderScope(int folder_fd, int working_fd) {
  int back = working_fd;
  if (back < 0) {
    // O_PATH: the folder the process works in need not be readable to be returned to.
    saved_.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    back = saved_.Get();
  }
  if (back < 0 || fchdir(folder_fd) != 0) return;
  back_ = back;
}

WorkingFolderScope::~WorkingFolderScope() {
  if (back_ >= 0) (void)fchdir(back_);
}
