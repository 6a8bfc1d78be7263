#include "engine/kept_original.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/handle_copy.h"
#include "engine/host_temp.h"

namespace {

constexpr std::size_t kCopyPiece = 64 * 1024;

// The file is opened by its name in a folder others may write: never through a link, and
// without waiting on a FIFO or taking a terminal put in its place (what opens is checked after).
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Copies `length` bytes from the start of `from` over the start of `to`.
bool CopyBytes(int from, int to, off_t length) {
  std::vector<char> buffer(kCopyPiece);
  char* piece = buffer.data();
  off_t at = 0;
  while (at < length) {
    const std::size_t want = length - at < static_cast<off_t>(kCopyPiece)
                                 ? static_cast<std::size_t>(length - at)
                                 : kCopyPiece;
    ssize_t got = pread(from, piece, want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      ssize_t put = pwrite(to, piece + done, static_cast<std::size_t>(got) - done,
                           at + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    at += got;
  }
  return true;
}

bool IsFile(int fd, std::uint64_t device, std::uint64_t inode, struct stat* st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode) &&
         static_cast<std::uint64_t>(st->st_dev) == device &&
         static_cast<std::uint64_t>(st->st_ino) == inode;
}

}  // namespace

std::string KeptOriginalName(const std::string& name, int other) {
  std::string kept = name + kKeptOriginalSuffix;
  if (other != 0) kept += "." + std::to_string(other);
  return kept;
}

bool IsKeptOriginal(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == 0600 &&
         (st.st_uid == geteuid() || st.st_uid == 0);
}

std::string FindKeptOriginal(int folder_fd, const std::string& name) {
  for (int other = 0; other <= kOtherKeptNames; ++other) {
    const std::string kept = KeptOriginalName(name, other);
    if (kept.size() > NAME_MAX) break;
    struct stat st {};
    if (fstatat(folder_fd, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsKeptOriginal(st)) {
      return kept;
    }
  }
  return {};
}

bool IsKeptOriginalBesideItsFile(int folder_fd, const std::string& name) {
  // The kept name, or one of the others beside it (".TezKept.1" to ".TezKept.9").
  const std::string suffix = kKeptOriginalSuffix;
  std::size_t end = name.size();
  if (end >= 2 && name[end - 2] == '.' && name[end - 1] >= '1' &&
      name[end - 1] <= static_cast<char>('0' + kOtherKeptNames)) {
    end -= 2;
  }
  if (end <= suffix.size() || name.compare(end - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string file = name.substr(0, end - suffix.size());
  struct stat kept {};
  struct stat st {};
  return fstatat(folder_fd, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsKeptOriginal(kept) && fstatat(folder_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

namespace {

// An unnamed file for a copy in the folder `folder_fd`; -1 with errno when the folder cannot
// hold one.
int UnnamedFile(int folder_fd) {
  return openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

}  // namespace

KeptOriginal::~KeptOriginal() {
  if (Held()) (void)Finish(false);
}

bool KeptOriginal::Keep(const char* path, const ExpectedFile& expected) {
  if (Held() || path == nullptr || path[0] == '\0') return false;
  const std::string named_path = path;
  const std::size_t slash = named_path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : named_path.substr(0, slash));
  name_ = slash == std::string::npos ? named_path : named_path.substr(slash + 1);
  kept_name_ = KeptOriginalName(name_);
  named_ = false;
  if (name_.empty()) return false;
  // Read access lets the new name be synced too; a folder that may only be passed through still
  // holds the copy.
  folder_.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.Valid()) folder_.Reset(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.Valid()) return false;
  UniqueFd original(openat(folder_.Get(), name_.c_str(), kOpenFlags | O_RDONLY));
  struct stat st {};
  if (!original.Valid() || fstat(original.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  if (expected.known && (device_ != expected.device || inode_ != expected.inode)) return false;
  size_ = st.st_size;
  // A kept original at the kept name or one of the others is an earlier cure's, and may be the
  // only whole original there is: this cure waits until it has been dealt with. Anything else
  // there (another's file, a link, a folder) is left alone, and the copy takes the next free name.
  if (!FindKeptOriginal(folder_.Get(), name_).empty()) return false;
  bool name_free = kept_name_.size() <= NAME_MAX;
  struct stat there {};
  if (name_free && fstatat(folder_.Get(), kept_name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    name_free = false;
  }
  // The copy is written without a name and named only once whole, so that a kill while it is
  // written leaves nothing, and never over what is at its name.
  UniqueFd copy(UnnamedFile(folder_.Get()));
  bool in_folder = copy.Valid();
  if (!copy.Valid() && name_free && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without unnamed files: the copy is made under its name at once.
    copy.Reset(openat(folder_.Get(), kept_name_.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    named_ = in_folder = copy.Valid();
  }
  if (!copy.Valid()) {
    // A folder the process may not write, or one without unnamed files whose kept name is
    // taken: the copy goes, unnamed, to the program's private temporary folder.
    const char* own = HostPrivateTempFolder();
    if (own == nullptr) return false;
    UniqueFd own_folder(open(own, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!own_folder.Valid()) return false;
    copy.Reset(UnnamedFile(own_folder.Get()));
    if (!copy.Valid()) return false;
  }
  // Mode 0600 whatever the umask: that is part of what marks the copy as a kept original.
  const bool whole = fchmod(copy.Get(), 0600) == 0 &&
                     CopyBytes(original.Get(), copy.Get(), size_) && fsync(copy.Get()) == 0;
  copy_ = std::move(copy);
  // Named beside the file before its first byte changes, so that a kill leaves the original
  // there: the kept name, or the next of the others that is free (a name taken since stays
  // another's). Only a name too long for any of them leaves the copy unnamed.
  if (whole && !named_ && in_folder) NameUnnamedCopy();
  if (!whole || (named_ && fsync(folder_.Get()) != 0 && errno != EBADF)) {
    (void)Drop();
    copy_.Reset();
    return false;
  }
  return true;
}

void KeptOriginal::NameUnnamedCopy() {
  if (named_) return;
  for (int other = 0; other <= kOtherKeptNames && !named_; ++other) {
    const std::string name = KeptOriginalName(name_, other);
    if (name.size() > NAME_MAX) break;
    std::string saved = kept_name_;
    kept_name_ = name;
    named_ = NameCopy(copy_.Get());
    if (!named_) kept_name_ = saved;
  }
  if (named_) (void)fsync(folder_.Get());
}

bool KeptOriginal::NameCopy(int fd) {
  if (linkat(fd, "", folder_.Get(), kept_name_.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Naming a file by its descriptor alone may need a privilege the process lacks: the same link
  // through the process's own descriptor folder.
  char own[64];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, own, folder_.Get(), kept_name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool KeptOriginal::Finish(bool cured) {
  if (!Held()) return false;
  if (cured) {
    UniqueFd file(openat(folder_.Get(), name_.c_str(), kOpenFlags | O_RDONLY));
    struct stat st {};
    cured = file.Valid() && IsFile(file.Get(), device_, inode_, &st) && fsync(file.Get()) == 0;
  }
  if (!cured && !Restore()) {
    // The file holds neither version for sure: the whole original stays beside it.
    NameUnnamedCopy();
    copy_.Reset();
    folder_.Reset();
    return false;
  }
  // A copy that cannot be removed stays beside the cured file: the file counts as not cured,
  // and the copy is told.
  return Drop() && cured;
}

bool KeptOriginal::Restore() {
  UniqueFd file(openat(folder_.Get(), name_.c_str(), kOpenFlags | O_WRONLY));
  struct stat st {};
  return file.Valid() && IsFile(file.Get(), device_, inode_, &st) &&
         CopyBytes(copy_.Get(), file.Get(), size_) && ftruncate(file.Get(), size_) == 0 &&
         fsync(file.Get()) == 0;
}

bool KeptOriginal::Drop() {
  if (!Held()) return true;
  bool gone = true;
  if (named_) {
    // Only the copy made here goes: the folder may be another user's, who may have put
    // something else under its name since.
    struct stat made {};
    struct stat named {};
    if (fstat(copy_.Get(), &made) != 0) {
      gone = false;
    } else if (fstatat(folder_.Get(), kept_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      gone = errno == ENOENT;
    } else if (made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
      gone = unlinkat(folder_.Get(), kept_name_.c_str(), 0) == 0 || errno == ENOENT;
    }
  }
  named_ = false;
  copy_.Reset();
  folder_.Reset();
  return gone;
}
