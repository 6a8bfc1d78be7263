#include "scandriver/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "reporting/questions.h"
#include "reporting/report.h"
#include "support/atomic_file.h"
#include "support/config_search.h"
#include "support/effective_ids.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/unique_fd.h"
#include "support/written_file.h"

namespace {

constexpr std::size_t kCopyBlock = 65536;
constexpr mode_t kQuarantineFolderMode = 0700;
constexpr mode_t kCopyMode = 0400;
constexpr std::string_view kCopyTempPrefix = ".tezcopy.";

// The last copy made, so that a backup and a plain copy of the same object, or one copy per
// infected entry of the same archive, do not each leave another file.
struct LastCopy {
  bool valid = false;
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
};
LastCopy g_last_copy;

// The file whose last asked-for copy into the folder (as the profile names it) was not made.
struct FailedCopy {
  bool valid = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string folder;
};
FailedCopy g_failed_copy;

// Copies stopped being made because the folder could not be made or used (not because they were
// declined): every later copy is one that failed.
bool g_copy_folder_failed = false;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameAsLastCopy(const std::string& folder, const struct stat& st) {
  return g_last_copy.valid && g_last_copy.folder == folder && g_last_copy.device == st.st_dev &&
         g_last_copy.inode == st.st_ino && g_last_copy.size == st.st_size &&
         SameTime(g_last_copy.mtime, st.st_mtim) && SameTime(g_last_copy.ctime, st.st_ctim);
}

void RememberCopy(const std::string& folder, const struct stat& st) {
  g_last_copy.valid = true;
  g_last_copy.folder = folder;
  g_last_copy.device = st.st_dev;
  g_last_copy.inode = st.st_ino;
  g_last_copy.size = st.st_size;
  g_last_copy.mtime = st.st_mtim;
  g_last_copy.ctime = st.st_ctim;
}

// Copies the whole source and checks the copy holds as many bytes as the source has: a copy is
// only complete when nothing of the file is missing from it.
bool CopyContents(int source_fd, AtomicFileWriter& copy) {
  std::vector<char> block(kCopyBlock);
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(source_fd, block.data(), block.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (copy.Write(block.data(), static_cast<std::size_t>(n)) != kAtomicFileOk) return false;
    offset += n;
  }
  struct stat source, written;
  return fstat(source_fd, &source) == 0 && fstat(copy.Fd(), &written) == 0 &&
         source.st_size == offset && written.st_size == offset;
}

// Opens (creating with mode 0700 when missing) the folder `name` below `parent_fd`, never through
// a symbolic link. -1 when it cannot.
int OpenOrMakeSubfolder(int parent_fd, const std::string& name) {
  int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent_fd, name.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdirat(parent_fd, name.c_str(), kQuarantineFolderMode) != 0 && errno != EEXIST) return -1;
  return openat(parent_fd, name.c_str(), flags);
}

// Opens the folder `path` for copies (made, mode 0700, with the folders above it when `create`
// says so), reached without a link that a user could have put on the way, and used only when it
// belongs to root or to the process's effective user and nobody else may write it: a user who
// made it first, or could empty it, would have the copies. -1 with `*why` set when it is
// refused, or with errno when it cannot be opened.
int OpenCopyFolder(const std::string& path, bool create, std::string* why) {
  UniqueFd folder = OpenFolderWithoutUserLinks(path, create, kQuarantineFolderMode, why);
  if (!folder.Valid()) return -1;
  UniqueFd fd(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return -1;
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = "it is owned by user " + std::to_string(st.st_uid);
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "others may write it";
    return -1;
  }
  return fd.Release();
}

bool ScannerTexts() { return CurrentQuarantineSettings().scanner_texts; }

// A sentence of the command-line scanner: to the report and on the console.
void ScannerNotice(const std::string& text) {
  ReportLine(text.c_str());
  (void)ConsolePrint(text.c_str());
}

void FolderNotCreated(const std::string& folder, const std::string& current) {
  ScannerNotice("Folder " + EscapeControlChars(folder.c_str()) +
                " for infected (suspicious) files didn't create. Current directory " +
                EscapeControlChars(current.c_str()) + ".\n");
}

void FileWillNotCopy(const std::string& source) {
  ScannerNotice("Infected (suspicious) file " + EscapeControlChars(source.c_str()) +
                " will not copy.\n");
}

std::string CurrentDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
}

int AutomaticAnswer() {
  const ScanState& state = CurrentScanState();
  return state.DaemonMode != 0 ? 1 : state.NoQuestions;
}

// The quarantine folder's path: absolute as given, else below the program folder.
std::string QuarantinePath(const char* folder) {
  std::string path = folder != nullptr ? folder : "";
  if (path.empty() || path[0] != '/') {
    const std::string& base = CurrentProgramFolders().program;
    // Without a known program folder a relative name has nowhere to be below.
    if (base.empty()) return std::string();
    path = base + "/" + path;
  }
  CleanPath(path);
  return path;
}

// Tells why the copy folder `path` is not used.
void CopyFolderRefused(const std::string& path, const std::string& why) {
  ReportActionNotice(EscapeControlChars(path.c_str()) + " is not used: " + why + ".");
}

// Opens the quarantine folder, asking about a missing one. -1 when there is none to copy into.
int OpenQuarantineFolder(const std::string& path) {
  QuarantineState& q = CurrentQuarantineState();
  std::string why;
  int fd = OpenCopyFolder(path, false, &why);
  if (fd < 0 && !why.empty()) CopyFolderRefused(path, why);
  if (fd >= 0 || !why.empty() || !q.AskQuarantineFolder) return fd;
  int answer = AskUser("Folder for infected (suspicious) files doesn't exist.\nCreate folder?",
                       kAskKindYesNo, AutomaticAnswer());
  if (answer == kAskYes) {
    fd = OpenCopyFolder(path, true, &why);
    if (fd >= 0) return fd;
    if (!why.empty()) CopyFolderRefused(path, why);
    g_copy_folder_failed = true;
    if (ScannerTexts()) {
      FolderNotCreated(path, CurrentDirectory());
    } else {
      (void)AskUser("Folder for infected (suspicious) files was not created.", kAskKindMessage,
                    AutomaticAnswer());
    }
  } else {
    q.AskQuarantineFolder = 0;
  }
  // Copies never go to the current or the program folder instead: without a quarantine folder
  // none are made, so there is nothing to ask about that.
  if (ScannerTexts()) {
    ScannerNotice("All infected (suspicious) files will not copy\n");
  } else {
    (void)AskUser("Infected (suspicious) files will not copy", kAskKindMessage, AutomaticAnswer());
  }
  q.QuarantineCopyEnabled = 0;
  return -1;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A descriptor of its own for the file behind `fd`, when it is the regular file `expected` (when
// known). -1 otherwise.
int DuplicateScannedFile(int fd, const FileIdentity* expected, struct stat* st) {
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return -1;
  bool check = expected != nullptr && expected->known;
  if (fstat(copy.Get(), st) != 0 || !S_ISREG(st->st_mode) ||
      (check && (static_cast<std::uint64_t>(st->st_dev) != expected->device ||
                 static_cast<std::uint64_t>(st->st_ino) != expected->inode))) {
    return -1;
  }
  return copy.Release();
}

void CopyFailed(const std::string& source, const std::string& folder) {
  ReportActionNotice("Infected (suspicious) file " + EscapeControlChars(source.c_str()) +
                     " was not copied to " + EscapeControlChars(folder.c_str()) + ".");
}

}  // namespace

QuarantineSettings& CurrentQuarantineSettings() {
  static QuarantineSettings settings;
  return settings;
}

QuarantineState& CurrentQuarantineState() {
  static QuarantineState state;
  return state;
}

void ResetQuarantineState() {
  CurrentQuarantineState() = QuarantineState{};
  g_last_copy = LastCopy{};
  g_failed_copy = FailedCopy{};
  g_copy_folder_failed = false;
}

std::string NothingDoneText(const char* name) {
  return "Nothing was done to infected (suspicious) file " +
         EscapeControlChars(name != nullptr ? name : "") + ".";
}

bool CopyOfFileFailed(const FileIdentity& identity, const char* folder) {
  return identity.known && g_failed_copy.valid && g_failed_copy.device == identity.device &&
         g_failed_copy.inode == identity.inode &&
         g_failed_copy.folder == (folder != nullptr ? folder : "");
}

void ReportActionNotice(const std::string& sentence) {
  ConsolePrint((sentence + "\n").c_str());
  ReportPrintf(0, "%s%c\n", sentence.c_str(), LineEndChar());
}

int CopyDescriptorInto(int source_fd, int folder_fd, const char* base_name, int max_suffix,
                       std::string* made_name) {
  if (source_fd < 0 || folder_fd < 0 || base_name == nullptr || base_name[0] == '\0' ||
      std::strchr(base_name, '/') != nullptr) {
    return -1;
  }
  AtomicFileWriter copy;
  if (copy.Begin(folder_fd, kCopyTempPrefix) != kAtomicFileOk) return -1;
  if (!CopyContents(source_fd, copy)) return -1;
  // Synced and renamed without replacing: a name that is taken moves the copy on to the next one.
  for (int suffix = 0; suffix <= max_suffix; ++suffix) {
    std::string name = base_name;
    if (suffix > 0) name += "." + std::to_string(suffix);
    const int committed = copy.Commit(name.c_str(), AtomicCommit::kNoReplace, kCopyMode);
    if (committed == kAtomicFileOk) {
      if (made_name != nullptr) *made_name = name;
      return 0;
    }
    if (committed != kAtomicFileExists) break;
  }
  return -1;
}

int CopyWholeFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  UniqueFd in(open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.Valid()) return -1;
  std::string dest = destination;
  std::size_t slash = dest.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : dest.substr(0, slash));
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.Valid()) return -1;
  return CopyDescriptorInto(in.Get(), folder_fd.Get(), base.c_str(), 0, nullptr);
}

int OpenScannedFile(const char* path, const FileIdentity* expected, struct stat* st_out) {
  if (path == nullptr || path[0] == '\0') return -1;
  bool check = expected != nullptr && expected->known;
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!check) flags |= O_NOFOLLOW;
  UniqueFd fd(open(path, flags));
  if (!fd.Valid()) return -1;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (check && (static_cast<std::uint64_t>(st.st_dev) != expected->device ||
                 static_cast<std::uint64_t>(st.st_ino) != expected->inode))) {
    return -1;
  }
  if (st_out != nullptr) *st_out = st;
  return fd.Release();
}

namespace {

// CopyToQuarantine, without remembering a failure.
int CopyObject(const char* name, const char* folder, int with_path, int nesting,
               const FileIdentity* expected) {
  QuarantineState& q = CurrentQuarantineState();
  if (name == nullptr) return 0;

  std::string source = name;
  if (nesting > 0) {
    std::size_t length = CurrentScanState().TopLevelNameLength;
    if (length > 0 && length < source.size()) source.resize(length);
  }
  if (!q.QuarantineCopyEnabled) {
    if (ScannerTexts()) FileWillNotCopy(source);
    return g_copy_folder_failed ? 0 : kCopyDeclined;
  }
  std::string quarantine = QuarantinePath(folder);
  if (quarantine.empty()) {
    CopyFailed(source, folder != nullptr ? folder : "");
    return 0;
  }
  std::string copy_key = quarantine + (with_path != 0 ? "\n+path" : "");

  // The file the walk is scanning is read through the walk's descriptor (its path is not walked
  // again: a folder on it may have been swapped since) and placed by its whole path.
  const ScanState& state = CurrentScanState();
  const bool walked = !state.TopLevelPath.empty() && state.TopLevelFd >= 0;
  const std::string whole = walked ? state.TopLevelPath : source;

  // The source is opened before anything else, so that what is copied is the file scanned.
  struct stat st;
  UniqueFd source_fd(walked ? DuplicateScannedFile(state.TopLevelFd, expected, &st)
                            : OpenScannedFile(source.c_str(), expected, &st));
  if (!source_fd.Valid()) {
    CopyFailed(source, quarantine);
    return 0;
  }
  if (SameAsLastCopy(copy_key, st)) return 1;

  // From here on only the folder is reached by name: the copy may be written with other ids than
  // those the file was opened with.
  const QuarantineSettings& settings = CurrentQuarantineSettings();
  EffectiveIds copier;
  if (settings.own_ids && geteuid() != settings.uid &&
      copier.Take(settings.uid, settings.gid, settings.groups) != 0) {
    CopyFailed(source, quarantine);
    return 0;
  }
  // Made already, by another process of the program.
  if (settings.record != nullptr && settings.record->Has(copy_key, st)) {
    RememberCopy(copy_key, st);
    return 1;
  }
  UniqueFd folder_fd(OpenQuarantineFolder(quarantine));
  if (!folder_fd.Valid()) {
    source_fd.Reset();
    if (q.QuarantineCopyEnabled) {
      CopyFailed(source, quarantine);
    } else if (ScannerTexts()) {
      FileWillNotCopy(source);
    }
    return q.QuarantineCopyEnabled || g_copy_folder_failed ? 0 : kCopyDeclined;
  }
  // Infected files never land among the program's own files.
  if (SameFile(folder_fd.Get(), CurrentProgramFolders().program)) {
    CopyFailed(source, quarantine);
    return 0;
  }

  std::string absolute = AbsoluteInWorkingFolder(whole);
  CleanPath(absolute);
  std::size_t last_slash = absolute.rfind('/');
  std::string base = last_slash == std::string::npos ? absolute : absolute.substr(last_slash + 1);
  if (base.empty() || base == "." || base == "..") base = "unnamed";

  bool ok = true;
  std::string current = quarantine;
  if (with_path != 0 && last_slash != std::string::npos) {
    std::string kept = absolute.substr(0, last_slash);
    std::size_t at = 0;
    while (ok && at <= kept.size()) {
      std::size_t slash = kept.find('/', at);
      if (slash == std::string::npos) slash = kept.size();
      std::string component = kept.substr(at, slash - at);
      at = slash + 1;
      // Components that would stay in place or climb out of the quarantine folder are dropped.
      if (component.empty() || component == "." || component == "..") continue;
      folder_fd.Reset(OpenOrMakeSubfolder(folder_fd.Get(), component));
      if (!folder_fd.Valid()) {
        ok = false;
        if (ScannerTexts()) {
          FolderNotCreated(current + "/" + component, current);
          FileWillNotCopy(source);
          return 0;
        }
      }
      current += "/" + component;
    }
  }
  std::string made;
  if (ok) {
    ok = CopyDescriptorInto(source_fd.Get(), folder_fd.Get(), base.c_str(), kMaxCopySuffix,
                            &made) == 0;
  }
  if (ok && settings.record != nullptr) {
    settings.record->Remember(copy_key, st, current + "/" + made);
  }
  folder_fd.Reset();
  source_fd.Reset();
  if (!ok) {
    CopyFailed(source, quarantine);
    return 0;
  }
  RememberCopy(copy_key, st);
  return 1;
}

}  // namespace

int CopyToQuarantine(const char* name, const char* folder, int with_path, int nesting,
                     const FileIdentity* expected) {
  const int made = CopyObject(name, folder, with_path, nesting, expected);
  if (expected != nullptr && expected->known) {
    if (made == 1 || made == kCopyDeclined) {
      if (CopyOfFileFailed(*expected, folder)) g_failed_copy = FailedCopy{};
    } else {
      g_failed_copy = FailedCopy{true, expected->device, expected->inode, folder ? folder : ""};
    }
  }
  return made;
}
