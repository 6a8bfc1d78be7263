/*
 * Loops over the system calls until the whole length is moved, the stream ends or a call fails
 * with anything but EINTR. A failure does not tell the caller how many bytes had already gone
 * through.
 */
#include "daemon/unique_fd.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

int WriteFdAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      // Nothing was moved by the interrupted call, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int SendAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

long ReadFull(int fd, void* data, std::size_t length) {
  char* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of stream: without this the loop would never finish.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}
