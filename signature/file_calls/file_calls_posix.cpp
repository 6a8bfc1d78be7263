// FileOpen, FileRead, FileWrite, FileClose and FileSize (signature/file_calls.h) over POSIX file
// descriptors: the handle is the descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "signature/file_calls.h"

namespace {

// One transfer stays below SSIZE_MAX on a 32-bit system.
size_t ClampTransfer(uint32_t n) { return n > (1u << 30) ? (1u << 30) : n; }

}  // namespace

FileHandle FileOpen(const char* name, uint32_t access, uint32_t /*share_mode*/, void* /*security*/,
                    uint32_t disposition, uint32_t /*attributes*/, FileHandle /*template_file*/) {
  if (name == nullptr) return kNoFile;
  int flags = O_CLOEXEC;
  mode_t mode = 0666;
  if (access == kFileAccessRead) {
    flags |= O_RDONLY;
    mode = 0444;
  } else if (access == kFileAccessWrite) {
    flags |= O_WRONLY;
    mode = 0222;
  } else {
    flags |= O_RDWR;
  }
  switch (disposition) {
    case kFileCreateNew:
      flags |= O_CREAT | O_TRUNC;
      break;
    case kFileCreateAlways:
    case kFileOpenAlways:
      flags |= O_CREAT;
      break;
    case kFileTruncateExisting:
      flags |= O_TRUNC;
      break;
    default:
      break;
  }
  int fd;
  do {
    fd = open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

int FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* done, void* /*reserved*/) {
  if (handle == kNoFile) return 0;
  uint32_t got = 0;
  // Short reads are completed here, so a short count means the end of the file.
  while (got < count) {
    ssize_t n = read(handle, static_cast<char*>(buffer) + got, ClampTransfer(count - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done != nullptr) *done = 0;
      return 0;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (done != nullptr) *done = got;
  return 1;
}

int FileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done,
              void* /*reserved*/) {
  if (handle == kNoFile) return 0;
  uint32_t put = 0;
  while (put < count) {
    ssize_t n = write(handle, static_cast<const char*>(buffer) + put, ClampTransfer(count - put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done != nullptr) *done = 0;
      return 0;
    }
    put += static_cast<uint32_t>(n);
  }
  if (done != nullptr) *done = put;
  return 1;
}

int FileClose(FileHandle handle) {
  if (handle == kNoFile) return 0;
  return close(handle) == 0 ? 1 : 0;
}

uint32_t FileSize(FileHandle handle, uint32_t* high) {
  if (handle == kNoFile) return 0;
  struct stat st;
  if (fstat(handle, &st) != 0) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The high part carries what does not fit in 32 bits, so files over 4 GB are not misread.
  if (high != nullptr) *high = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}
