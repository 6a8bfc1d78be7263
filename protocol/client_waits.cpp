#include "protocol/client_waits.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

bool StopAsked(const ClientWaits& waits) { return waits.stop != nullptr && *waits.stop != 0; }

// `timeout_ms` from now, cut to the exchange's deadline.
long long EndOf(long long timeout_ms, const ClientWaits& waits) {
  const long long wanted = ClientClockMs() + timeout_ms;
  return waits.deadline_ms != 0 && waits.deadline_ms < wanted ? waits.deadline_ms : wanted;
}

}  // namespace

long long ClientClockMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WaitBounded(int fd, short events, long long timeout_ms, const ClientWaits& waits) {
  const long long deadline = EndOf(timeout_ms, waits);
  for (;;) {
    if (StopAsked(waits)) return ECANCELED;
    const long long left = deadline - ClientClockMs();
    if (left <= 0) return ETIMEDOUT;
    // A second at most, so that a request to stop is seen even when no signal cuts the poll short.
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

int ConnectBounded(int fd, const sockaddr* address, socklen_t length, long long timeout_ms,
                   const ClientWaits& waits) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  const long long deadline = EndOf(timeout_ms, waits);
  int rc = connect(fd, address, length);
  int error = rc == 0 ? 0 : errno;
  // A Unix socket whose listen queue is full refuses at once with EAGAIN instead of waiting:
  // the service is busy, not gone, so the connection is tried again until the time is up.
  while (error == EAGAIN && !StopAsked(waits) && ClientClockMs() < deadline) {
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    rc = connect(fd, address, length);
    error = rc == 0 ? 0 : errno;
  }
  if (error == EAGAIN) error = StopAsked(waits) ? ECANCELED : ETIMEDOUT;
  if (error == EINPROGRESS || error == EINTR) {
    error = WaitBounded(fd, POLLOUT, timeout_ms, waits);
    if (error == 0) {
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error == 0 && fcntl(fd, F_SETFL, flags) != 0) error = errno;
  return error;
}

long ReadBounded(int fd, char* data, std::size_t size, long long timeout_ms,
                 const ClientWaits& waits) {
  for (;;) {
    const int waited = WaitBounded(fd, POLLIN, timeout_ms, waits);
    if (waited != 0) {
      errno = waited;
      return -1;
    }
    const ssize_t n = read(fd, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

int WriteBounded(int fd, const void* data, std::size_t size, long long wait_ms,
                 const ClientWaits& waits) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (StopAsked(waits)) return ECANCELED;
    // A peer that stops reading holds the write no longer than the wait (or the deadline).
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int waited = WaitBounded(fd, POLLOUT, wait_ms, waits);
      if (waited != 0) return waited;
      continue;
    }
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = write(fd, p, size);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      p += w;
      size -= static_cast<std::size_t>(w);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}
