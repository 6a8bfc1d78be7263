/*
 * Makes, empties and removes private work folders, and copies files with the overwrite questions
 * that go before a copy. PrepareWorkFolder builds on WorkFolder, whose removal runs through
 * RemoveTreeAt and works by descriptor and entry name rather than by full path. CopyIntoFolder
 * settles its own question first, then that of AskOverwriteOlder, and only then calls
 * CopyFileRange; ReplaceFile calls it without asking. The answer about older files is kept in two
 * globals for the whole process, while the answer about existing files belongs to the caller.
 */
#include "upkeep/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "reporting/messages.h"
#include "support/atomic_file.h"
#include "support/fd_io.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/prompts.h"
#include "support/text_helpers.h"

namespace {

constexpr std::size_t kCopyBufferStep = 10000;
constexpr std::size_t kCopyBufferLargest = 60000;
constexpr mode_t kNewCopyMode = 0600;
constexpr const char* kProbeName = "firstfile";

// Paths pass through here before they enter a message or question, so that control characters in a
// file name do not reach the terminal raw.
std::string Shown(const char* text) { return EscapeControlChars(text); }

// The folder and last component of `path` ("." for a bare name).
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "a/b" gives {"a", "b"} and "/b" gives {"/", "b"}; without the special case the latter's folder
  // would be empty. "a/" gives an empty name, which CopyFileRange refuses.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The names in the folder open as `fd` (without "." and ".."); the descriptor stays open.
int ListFolder(int fd, std::vector<std::string>* names) {
  // closedir also closes the descriptor it was given, so the listing runs on a duplicate and the
  // caller's stays usable.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    close(copy);
    return error;
  }
  // A duplicate shares its read position with the original, so a folder that was listed before
  // would otherwise continue at its end and seem empty.
  rewinddir(dir);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return 0;
}

// Shared by all calls of AskOverwriteOlder: the answer is reused only while the flag is true, and
// ResetOverwriteAnswers puts both back.
bool g_older_apply_to_all = false;
int g_older_answer = kAnswerCopy;

}  // namespace

std::size_t GetTempDir(char* buffer, std::size_t size, const std::string& home) {
  return GetTempFolder(size, buffer, nullptr, home);
}

// Works depth first, since a folder can only be removed once it is empty. The names are collected
// before anything is deleted, so deletions do not disturb a running listing. Each level of nesting
// holds one descriptor open until its subtree is done.
int RemoveTreeAt(int folder_fd) {
  std::vector<std::string> names;
  int first_error = ListFolder(folder_fd, &names);
  for (const std::string& name : names) {
    struct stat st;
    // Examines the entry itself: a link to a folder counts as a link and is unlinked below, and
    // its target is not entered.
    if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int error = 0;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the time since the check above: if the entry has become a link by now,
      // the open fails instead of leading out of the tree.
      UniqueFd sub(
          openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.Valid()) {
        error = errno;
      } else {
        error = RemoveTreeAt(sub.Get());
        // An error from inside the subfolder is kept in preference to this one, which would mostly
        // say only that the folder is not empty.
        if (unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0 && error == 0) error = errno;
      }
    } else if (unlinkat(folder_fd, name.c_str(), 0) != 0) {
      error = errno;
    }
    // ENOENT does not count as a failure, because an entry that is already gone is what the
    // removal wants.
    if (error != 0 && error != ENOENT && first_error == 0) first_error = error;
  }
  return first_error;
}

// A destructor has no way to return the error; an owner that needs it calls Remove itself first,
// after which this does nothing.
WorkFolder::~WorkFolder() { (void)Remove(); }

// exchange leaves the source's strings definitely empty, which a plain string move does not
// promise.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())),
      fd_(std::move(other.fd_)),
      parent_fd_(std::move(other.parent_fd_)),
      name_(std::exchange(other.name_, std::string())) {}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  // Without this check, assigning an object to itself would delete the very folder it should keep.
  if (this != &other) {
    (void)Remove();
    path_ = std::exchange(other.path_, std::string());
    fd_ = std::move(other.fd_);
    parent_fd_ = std::move(other.parent_fd_);
    name_ = std::exchange(other.name_, std::string());
  }
  return *this;
}

// A folder already held is removed first, so one object can be used again. The new path, name and
// descriptors stay in locals until the last step has worked, which is why a failed call leaves the
// object holding nothing.
int WorkFolder::Create(const std::string& parent, const std::string& prefix,
                       const std::function<void(const std::string&)>& before_made) {
  (void)Remove();
  // A "/" in the prefix would make the new folder somewhere other than directly in `parent`.
  if (parent.empty() || prefix.empty() || prefix.find('/') != std::string::npos) return EINVAL;
  UniqueFd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.Valid()) return errno;
  std::string pattern = parent;
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  std::string path;
  if (!before_made) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the six X's in place, so it needs a writable, terminated buffer.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return errno;
    path = buffer.data();
  } else {
    // The name is told before the folder is made: mkdtemp's own choice, made by hand.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name that is already taken leads to another try, and the 101st such collision gives
    // up with EEXIST. Other mkdir errors end the loop at once.
    for (int tries = 0;; ++tries) {
      unsigned char random[6] = {};
      if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EIO;
      path = pattern.substr(0, pattern.size() - 6);
      // sizeof counts the terminator, so the divisor is 62: byte 61 gives '9' and byte 62 starts
      // again at 'a'.
      for (unsigned char byte : random) path += kLetters[byte % (sizeof kLetters - 1)];
      before_made(path);
      if (mkdir(path.c_str(), 0700) == 0) break;
      if (errno != EEXIST || tries >= 100) return errno;
    }
  }
  std::string name = path.substr(path.rfind('/') + 1);
  UniqueFd fd(
      openat(parent_fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    // Saved first, because the unlinkat that follows may change errno.
    const int error = errno;
    (void)unlinkat(parent_fd.Get(), name.c_str(), AT_REMOVEDIR);
    return error;
  }
  path_ = std::move(path);
  name_ = std::move(name);
  fd_ = std::move(fd);
  parent_fd_ = std::move(parent_fd);
  return 0;
}

int WorkFolder::Empty() { return fd_.Valid() ? RemoveTreeAt(fd_.Get()) : 0; }

// The descriptors and names are dropped even when a removal failed, so a second call returns 0 and
// does not try again. The folder's own entry is removed through the parent's descriptor, which
// must therefore stay open until after unlinkat.
int WorkFolder::Remove() {
  if (!fd_.Valid()) return 0;
  int error = Empty();
  if (unlinkat(parent_fd_.Get(), name_.c_str(), AT_REMOVEDIR) != 0 && error == 0) error = errno;
  fd_.Reset();
  parent_fd_.Reset();
  path_.clear();
  name_.clear();
  return error;
}

// Goes from the temp folder to the work folder to the write test, and stops at the first that
// fails. A null prefix becomes "", which Create refuses with EINVAL, so the result is
// kWorkFolderFailed.
int PrepareWorkFolder(const char* temp_folder, const char* prefix, WorkFolder* work,
                      const std::function<void(const std::string&)>& before_made) {
  if (CreateFolderPath(temp_folder, kCreateFolderNoQuestion) == kFolderFailed) {
    (void)ReportMessage(0, "Error on creating %s. Program will be closed.\n",
                        Shown(temp_folder).c_str());
    return kWorkFolderFailed;
  }
  if (work->Create(temp_folder, prefix != nullptr ? prefix : "", before_made) != 0) {
    return kWorkFolderFailed;
  }
  // The write test runs inside the private folder: a fixed name in a shared folder could be a
  // link planted by someone else.
  UniqueFd probe(
      openat(work->Fd(), kProbeName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!probe.Valid()) {
    (void)ReportMessage(0,
                        "Error on creating file in temp directory(%s). Access denyed. Action "
                        "will be closed.\n",
                        Shown(temp_folder).c_str());
    (void)work->Remove();
    // 2 + 4 = 6. The work folder has just been removed again, so `work` holds nothing despite the
    // "created" bit.
    return kWorkFolderCreated + kWorkFolderNotWritable;
  }
  probe.Reset();
  (void)unlinkat(work->Fd(), kProbeName, 0);
  return kWorkFolderCreated;
}

// AT_REMOVEDIR refuses a folder that still has entries, so nothing inside `folder` can be lost
// here; the caller just gets 1.
int RemoveFolder(const char* base, const char* folder) {
  if (base == nullptr || folder == nullptr) return 1;
  UniqueFd base_fd(open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.Valid()) return 1;
  std::string name = folder;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return unlinkat(base_fd.Get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : 1;
}

// "a/b" removes "a" if it is empty. "/b" leaves an empty text and does nothing. rmdir refuses a
// folder with entries, and the caller is not told.
void RemoveParentFolder(const char* path) {
  if (path == nullptr) return;
  std::string folder = path;
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.resize(slash);
  if (!folder.empty()) (void)rmdir(folder.c_str());
}

// Each size is tried by a real allocation that is freed again at the end of its round, so the
// result is a size and not a reserved block. For 25000 it tries 10000, 20000 and 30000 and returns
// 30000.
std::size_t CopyBufferSize(std::size_t wanted) {
  std::size_t usable = 0;
  for (std::size_t size = kCopyBufferStep; size <= kCopyBufferLargest; size += kCopyBufferStep) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) return usable;
    usable = size;
    if (size >= wanted) return size;
  }
  return usable;
}

// Data goes to a temporary file until Commit, so every return before that leaves the destination
// untouched. The temporary file is made in the destination's own folder because a rename cannot
// cross file systems.
int CopyFileRange(const char* source, const char* destination, int mode, off_t offset) {
  if (source == nullptr || destination == nullptr) return kCopySourceFailed;
  UniqueFd in(open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in.Valid()) return kCopySourceFailed;
  const auto [folder, name] = SplitPath(destination);
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.Valid() || name.empty()) return kCopyCreateFailed;
  AtomicFileWriter writer;
  if (writer.Begin(folder_fd.Get(), ".tzcopy.") != kAtomicFileOk) return kCopyCreateFailed;
  struct stat in_st;
  struct stat out_st;
  if (fstat(writer.Fd(), &out_st) != 0 || fstat(in.Get(), &in_st) != 0) return kCopyStatusFailed;

  off_t length = in_st.st_size;
  if (mode == kCopyFromOffset) {
    // Offset 4 in a file of 10 bytes leaves 6 to copy. An offset of 10 or 99 leaves 0, and the
    // seek then stops at the end of the file.
    length = offset < in_st.st_size ? in_st.st_size - offset : 0;
    if (offset > 0 &&
        lseek(in.Get(), offset < in_st.st_size ? offset : in_st.st_size, SEEK_SET) < 0) {
      return kCopyDestinationFailed;
    }
  }
  // An empty source still gets a 10000 byte buffer, so 0 here means that memory ran out.
  const std::size_t buffer_size = CopyBufferSize(static_cast<std::size_t>(length));
  if (buffer_size == 0) return kCopyDestinationFailed;
  std::vector<char> buffer(buffer_size);
  off_t left = length;
  while (left > 0) {
    const std::size_t want =
        static_cast<std::size_t>(left < static_cast<off_t>(buffer_size) ? left : buffer_size);
    const long got = ReadFull(in.Get(), buffer.data(), want);
    // A source that shrank while it was copied is not a whole copy.
    if (got <= 0) return kCopyDestinationFailed;
    if (writer.Write(buffer.data(), static_cast<std::size_t>(got)) != kAtomicFileOk) {
      return kCopyDestinationFailed;
    }
    // Counts what was really read, not what was asked for. The total was fixed when the source was
    // examined, so bytes appended during the copy are left out.
    left -= got;
  }
  // Closed before the commit, so that an error at this point still leaves the old destination in
  // place.
  if (in.Close() != 0) return kCopySourceCloseFailed;
  if (writer.Commit(name.c_str(), AtomicCommit::kReplace, kNewCopyMode) != kAtomicFileOk) {
    return kCopyDestinationFailed;
  }
  return kCopyOk;
}

int AskOverwriteOlder(const char* source, const char* destination) {
  struct stat src;
  struct stat dst;
  if (source == nullptr || destination == nullptr || stat(source, &src) != 0 ||
      stat(destination, &dst) != 0) {
    return kAnswerCopy;
  }
  // Must come before the time check: one file under two names has equal times, which would
  // otherwise mean copying it onto itself.
  if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return kAnswerKeep;
  // Compares whole seconds, and equal times count as not older.
  if (src.st_mtime >= dst.st_mtime) return kAnswerCopy;
  if (g_older_apply_to_all) return g_older_answer;
  g_older_answer = ConfirmYesNo("%s older then %s. Overwrite it?", Shown(source).c_str(),
                                Shown(destination).c_str()) != 0
                       ? kAnswerCopy
                       : kAnswerKeep;
  // Only a yes here makes the stored answer last; after a no, the next older file is asked about
  // again.
  if (ConfirmYesNo("Apply to all?") != 0) g_older_apply_to_all = true;
  return g_older_answer;
}

void ResetOverwriteAnswers() {
  g_older_apply_to_all = false;
  g_older_answer = kAnswerCopy;
}

// Two separate decisions can each keep the existing file: the caller's answer for files that
// exist, then the process-wide one for files newer than the source. One file may thus bring up to
// four questions. A kept file returns 0 like a copied one. The caller passes the same two
// variables for each file of a run, or "Apply to all?" has no effect.
int CopyIntoFolder(const char* file, const char* folder, int* apply_to_all, int* answer) {
  if (file == nullptr || folder == nullptr) return 1;
  std::string destination = folder;
  if (destination.empty() || destination.back() != '/') destination += '/';
  const char* slash = std::strrchr(file, '/');
  destination += slash != nullptr ? slash + 1 : file;
  const bool exists = access(destination.c_str(), F_OK) == 0;
  if (exists && *apply_to_all == 0) {
    *answer = kAnswerCopy;
    if (ConfirmYesNo("%s found in destination directory. Overwrite it?", Shown(file).c_str()) ==
        0) {
      *answer = kAnswerKeep;
    }
    if (ConfirmYesNo("Apply to all?") != 0) *apply_to_all = 1;
  }
  if (exists && *answer != kAnswerCopy) return 0;
  // For a destination that does not exist this gives kAnswerCopy without a question, so new files
  // go straight to the copy.
  if (AskOverwriteOlder(file, destination.c_str()) != kAnswerCopy) return 0;
  if (CopyFileRange(file, destination.c_str(), kCopyWhole, 0) != kCopyOk) {
    (void)ReportMessage(0, "I cannot copy %s to %s.\n", Shown(file).c_str(),
                        Shown(destination.c_str()).c_str());
    return 1;
  }
  return 0;
}

// Overwrites without any question, even when the destination is newer.
int ReplaceFile(const char* source, const char* destination) {
  if (CopyFileRange(source, destination, kCopyWhole, 0) != kCopyOk) {
    (void)ReportMessage(0, "I cannot copy %s to %s.\n", Shown(source).c_str(),
                        Shown(destination).c_str());
    return -1;
  }
  (void)ReportMessage(0, "Copied file %s to %s.\n", Shown(source).c_str(),
                      Shown(destination).c_str());
  return 0;
}
