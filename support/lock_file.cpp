#include "support/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kLockFileMode = 0600;
// The pause between tries grows up to this, so a long wait costs little and a short one ends soon.
constexpr long kLongestPauseMs = 100;

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(long ms) {
  timespec pause{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// True when the owner of a folder or file is root or this user: nobody else has handed it to us.
bool OwnedSafely(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

}  // namespace

int LockFile::Fail(int code, int error) {
  fd_.Reset();
  error_ = error;
  return code;
}

int LockFile::Acquire(const std::string& folder, const std::string& name, LockMode mode,
                      int wait_ms) {
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.Valid()) return Fail(kLockFailed, errno);
  return Acquire(folder_fd.Get(), name, mode, wait_ms);
}

int LockFile::Acquire(int folder_fd, const std::string& name, LockMode mode, int wait_ms) {
  fd_.Reset();
  error_ = 0;
  struct stat folder {};
  if (fstat(folder_fd, &folder) != 0) return Fail(kLockFailed, errno);
  if (!S_ISDIR(folder.st_mode) || !OwnedSafely(folder) || (folder.st_mode & 022) != 0) {
    return Fail(kLockUnsafeFolder, EPERM);
  }
  // Read-write even for the shared lock: the file is only ever opened by its owner.
  fd_.Reset(openat(folder_fd, name.c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                   kLockFileMode));
  if (!fd_.Valid()) {
    const int error = errno;
    if (error == ELOOP) return Fail(kLockUnsafeFile, error);
    if (error == EACCES || error == EPERM || error == EROFS) return Fail(kLockNoAccess, error);
    return Fail(kLockFailed, error);
  }
  struct stat file {};
  if (fstat(fd_.Get(), &file) != 0) return Fail(kLockFailed, errno);
  // A file that others may open is a file others may lock.
  if (!S_ISREG(file.st_mode) || !OwnedSafely(file) || (file.st_mode & 077) != 0 ||
      file.st_nlink != 1) {
    return Fail(kLockUnsafeFile, EPERM);
  }
  const int operation = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const long deadline = NowMs() + (wait_ms > 0 ? wait_ms : 0);
  long pause = 5;
  for (;;) {
    if (flock(fd_.Get(), operation) == 0) return kLockOk;
    if (errno != EWOULDBLOCK && errno != EINTR) return Fail(kLockFailed, errno);
    const long left = deadline - NowMs();
    if (left <= 0) return Fail(kLockTimedOut, EWOULDBLOCK);
    PauseMs(pause < left ? pause : left);
    if (pause < kLongestPauseMs) pause *= 2;
  }
}

std::string LockFailureText(int code, int error, const std::string& path, int wait_ms) {
  switch (code) {
    case kLockUnsafeFolder:
      return "Lock file " + path + " refused: its folder may be written by other users.\n";
    case kLockUnsafeFile:
      return "Lock file " + path +
             " refused: it is a link, not a regular file, or other users may open it.\n";
    case kLockTimedOut:
      return "Lock file " + path + " is still held by another run after " +
             std::to_string((wait_ms + 999) / 1000) + " s; giving up.\n";
    default:
      return "Lock file " + path + " cannot be taken: " + std::strerror(error) + ".\n";
  }
}
