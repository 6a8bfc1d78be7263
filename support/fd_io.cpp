#include "support/fd_io.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Hands `length` bytes at `data` to `transfer` (one write or send) until all are taken. 0, or
// the errno of the failing call.
template <typename Transfer>
int TransferAll(const void* data, std::size_t length, Transfer transfer) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = transfer(at, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      // A call that takes nothing would be repeated for ever.
      errno = EIO;
      return EIO;
    }
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, const void* data, std::size_t length) {
  return TransferAll(data, length,
                     [fd](const char* at, std::size_t left) { return ::write(fd, at, left); });
}

int SendAll(int fd, const void* data, std::size_t length) {
  return TransferAll(data, length, [fd](const char* at, std::size_t left) {
    return ::send(fd, at, left, MSG_NOSIGNAL);
  });
}

long ReadFull(int fd, void* data, std::size_t length) {
  char* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}
