#include "support/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::size_t kCopyBlock = 512;

// Closes `fd`; false when close reports an error (EINTR counts as closed).
bool CloseChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

}  // namespace

ssize_t WriteAll(int fd, const void* buffer, std::size_t count) {
  const char* at = static_cast<const char*>(buffer);
  std::size_t left = count;
  while (left > 0) {
    ssize_t n = write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return n;
    }
    if (n == 0) {
      // A write that makes no progress would repeat for ever.
      errno = EIO;
      return -1;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(count);
}

int CopyFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  // Opened without truncation first: truncating a destination that is the source itself would
  // destroy the data before it is read.
  int out = open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, 0400);
  if (out < 0) {
    close(in);
    return -1;
  }
  bool ok = true;
  struct stat in_st, out_st;
  if (fstat(in, &in_st) != 0 || fstat(out, &out_st) != 0 ||
      (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)) {
    ok = false;
  }
  if (ok && S_ISREG(out_st.st_mode) && ftruncate(out, 0) != 0) ok = false;
  char block[kCopyBlock];
  while (ok) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (WriteAll(out, block, static_cast<std::size_t>(n)) < 0) ok = false;
  }
  if (!CloseChecked(in)) ok = false;
  if (!CloseChecked(out)) ok = false;
  return ok ? 0 : -1;
}
