/*
 * Allows one service per pid file by an flock on the open file, not by the file's existence.
 * Acquire locks before it truncates and writes, so a refused caller leaves the holder's number
 * intact. The free functions open the path anew to read the number or probe the lock.
 */
#include "daemon/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// Opens `path` without following a link at its last component and checks that it is a regular file
// of one link, so that neither a symbolic nor a hard link can point the service at another file.
int OpenPlainFile(const char* path, int flags, int* code) {
  UniqueFd fd(open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd.Valid()) {
    *code = kPidFileOpenFailed;
    return -1;
  }
  struct stat st;
  // Checked on the open descriptor, so the answer holds for the very file used later, whatever the
  // path names by then.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *code = kPidFileNotRegular;
    return -1;
  }
  *code = kPidFileOk;
  return fd.Release();
}

}  // namespace

PidFile::~PidFile() { std::free(path_); }

PidFile::PidFile(PidFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, nullptr)) {}

PidFile& PidFile::operator=(PidFile&& other) noexcept {
  if (this != &other) {
    std::free(path_);
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, nullptr);
  }
  return *this;
}

int PidFile::Acquire(const char* path, pid_t pid) {
  Release(false);
  int code;
  UniqueFd fd(OpenPlainFile(path, O_RDWR | O_CREAT, &code));
  if (!fd.Valid()) return code;
  int locked;
  do {
    locked = flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? kPidFileLocked : kPidFileOpenFailed;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
  // Truncated, so that no tail of an older, longer pid stays behind the new one.
  if (ftruncate(fd.Get(), 0) != 0 || lseek(fd.Get(), 0, SEEK_SET) != 0 ||
      WriteAll(fd.Get(), text, static_cast<std::size_t>(n)) != 0) {
    return kPidFileWriteFailed;
  }
  path_ = strdup(path);
  // fd_ is still unset here, so the local descriptor closes and Held() stays false.
  if (path_ == nullptr) return kPidFileWriteFailed;
  fd_ = std::move(fd);
  return kPidFileOk;
}

void PidFile::Release(bool remove) {
  if (fd_.Valid()) {
    // Removed before the close: afterwards another service could own the path and would lose its
    // file.
    if (remove && path_ != nullptr) unlink(path_);
    fd_.Reset();
  }
  std::free(path_);
  path_ = nullptr;
}

void PidFile::CloseInChild() {
  // The lock belongs to the open file shared with the parent; LOCK_UN here would drop it for both.
  fd_.Reset();
  std::free(path_);
  path_ = nullptr;
}

pid_t ReadPidFile(const char* path) {
  int code;
  UniqueFd fd(OpenPlainFile(path, O_RDONLY, &code));
  if (!fd.Valid()) return 0;
  char text[32];
  long n = ReadFull(fd.Get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  std::int64_t value = 0;
  int digits = 0;
  // Ten digits cannot overflow 64 bits; an eleventh is left unread and refused below.
  while (*p >= '0' && *p <= '9' && digits < 10) {
    value = value * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || (*p >= '0' && *p <= '9') || value <= 1 || value > 0x3FFFFFFF) return 0;
  return static_cast<pid_t>(value);
}

bool PidFileLocked(const char* path) {
  int code;
  UniqueFd fd(OpenPlainFile(path, O_RDONLY, &code));
  if (!fd.Valid()) return false;
  // Only an exclusive holder refuses a shared lock, so probes do not mistake each other for a
  // service.
  if (flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

int RemovePidFile(const char* path) { return unlink(path) == 0 ? 0 : errno; }
