/*
 * Moves whole buffers through descriptors, going on after short transfers and interrupted calls.
 * WriteAll and SendAll share the loop in TransferAll, while SendAllWithin has its own, which waits
 * in poll under a time limit. The senders return 0 or an errno value; ReadFull returns a count or
 * -1, and ReadRegularFile only success or failure.
 */
#include "support/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/unique_fd.h"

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
  // With MSG_NOSIGNAL a closed peer gives EPIPE as the result instead of raising SIGPIPE.
  return TransferAll(data, length, [fd](const char* at, std::size_t left) {
    return ::send(fd, at, left, MSG_NOSIGNAL);
  });
}

// `stall_ms` limits the time without progress, not the whole transfer: with 1000, a peer that
// takes some bytes every 900 ms is never timed out.
int SendAllWithin(int fd, const void* data, std::size_t length, int stall_ms) {
  auto now_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const char* at = static_cast<const char*>(data);
  std::int64_t give_up = now_ms() + stall_ms;
  while (length > 0) {
    const ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += n;
      length -= static_cast<std::size_t>(n);
      give_up = now_ms() + stall_ms;
      continue;
    }
    if (n == 0) {
      errno = EIO;
      return EIO;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const std::int64_t left = give_up - now_ms();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return ETIMEDOUT;
    }
    pollfd p{fd, POLLOUT, 0};
    // A timeout or a signal just leads to another send; if that still finds no room, the time left
    // is worked out anew and ETIMEDOUT ends the loop once it is used up.
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

// A count below `length` means the end of input came first. On -1 the number of bytes already read
// is lost.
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

bool ReadRegularFile(const std::string& path, std::string* bytes, std::uint64_t limit,
                     int open_flags) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > limit) {
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // The file can grow after fstat, so the limit is checked again for each block. On this failure
    // `bytes` keeps what was read so far.
    if (bytes->size() + static_cast<std::uint64_t>(n) > limit) return false;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}
