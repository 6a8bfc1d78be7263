#include "engine/kept_original.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/handle_copy.h"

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

std::string KeptOriginalName(const std::string& name) { return name + kKeptOriginalSuffix; }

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
  if (name_.empty() || kept_name_.size() > NAME_MAX) return false;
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
  // The copy is written without a name and named only once whole, so that a kill while it is
  // written leaves nothing, and never over a copy an earlier cure left: that may be the only
  // whole original there is.
  bool named = false;
  UniqueFd copy(openat(folder_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!copy.Valid()) {
    // A file system without unnamed files: the copy is made under its name at once.
    if (errno != EOPNOTSUPP && errno != EISDIR) return false;
    copy.Reset(openat(folder_.Get(), kept_name_.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.Valid()) return false;
    named = true;
  }
  const bool whole = CopyBytes(original.Get(), copy.Get(), size_) && fsync(copy.Get()) == 0;
  if (whole && !named) named = NameCopy(copy.Get());
  if (!whole || !named || (fsync(folder_.Get()) != 0 && errno != EBADF)) {
    copy_ = std::move(copy);
    if (named) Drop();
    copy_.Reset();
    return false;
  }
  copy_ = std::move(copy);
  return true;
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
    copy_.Reset();
    return false;
  }
  Drop();
  return cured;
}

bool KeptOriginal::Restore() {
  UniqueFd file(openat(folder_.Get(), name_.c_str(), kOpenFlags | O_WRONLY));
  struct stat st {};
  return file.Valid() && IsFile(file.Get(), device_, inode_, &st) &&
         CopyBytes(copy_.Get(), file.Get(), size_) && ftruncate(file.Get(), size_) == 0 &&
         fsync(file.Get()) == 0;
}

void KeptOriginal::Drop() {
  if (!Held()) return;
  // Only the copy made here goes: the folder may be another user's, who may have put something
  // else under its name since.
  struct stat made {};
  struct stat named {};
  if (fstat(copy_.Get(), &made) == 0 &&
      fstatat(folder_.Get(), kept_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    (void)unlinkat(folder_.Get(), kept_name_.c_str(), 0);
  }
  copy_.Reset();
  folder_.Reset();
}
