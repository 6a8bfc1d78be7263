#include "keeper/wire_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

volatile std::sig_atomic_t keeper_stop_requested = 0;

namespace {

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long a write to a peer waits for room when no check deadline is set.
constexpr int kWriteWaitS = 300;

// The end of the whole check in MonotonicMs terms; 0 while there is none.
long long g_check_deadline_ms = 0;

// `wanted` cut to the check's deadline.
long long Bounded(long long wanted) {
  return g_check_deadline_ms != 0 && g_check_deadline_ms < wanted ? g_check_deadline_ms : wanted;
}

// Waits for `events` on `fd` until the deadline; a signal that asks to stop ends the wait.
int WaitFor(int fd, short events, int timeout_s) {
  const long long deadline = Bounded(MonotonicMs() + static_cast<long long>(timeout_s) * 1000);
  for (;;) {
    if (keeper_stop_requested) return ECANCELED;
    const long long left = deadline - MonotonicMs();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

void StartCheckDeadline(int timeout_s) {
  g_check_deadline_ms =
      timeout_s > 0 ? MonotonicMs() + static_cast<long long>(timeout_s) * 1000 : 0;
}

bool CheckDeadlinePassed() {
  return g_check_deadline_ms != 0 && MonotonicMs() >= g_check_deadline_ms;
}

int ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeout_s) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  const long long deadline = Bounded(MonotonicMs() + static_cast<long long>(timeout_s) * 1000);
  int rc = connect(fd, address, length);
  int error = rc == 0 ? 0 : errno;
  // A Unix socket whose listen queue is full refuses at once with EAGAIN instead of waiting:
  // the service is busy, not gone, so the connection is tried again until the time is up.
  while (error == EAGAIN && !keeper_stop_requested && MonotonicMs() < deadline) {
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    rc = connect(fd, address, length);
    error = rc == 0 ? 0 : errno;
  }
  if (error == EAGAIN) error = keeper_stop_requested ? ECANCELED : ETIMEDOUT;
  if (error == EINPROGRESS || error == EINTR) {
    error = WaitFor(fd, POLLOUT, timeout_s);
    if (error == 0) {
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error == 0 && fcntl(fd, F_SETFL, flags) != 0) error = errno;
  return error;
}

int WaitReadable(int fd, int timeout_s) { return WaitFor(fd, POLLIN, timeout_s); }

long ReadWithin(int fd, char* data, std::size_t size, int timeout_s) {
  for (;;) {
    const int waited = WaitReadable(fd, timeout_s);
    if (waited != 0) {
      errno = waited;
      return -1;
    }
    const ssize_t n = read(fd, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

int WriteWhole(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (keeper_stop_requested) return ECANCELED;
    // A peer that stops reading holds the write no longer than the check's deadline.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int waited = WaitFor(fd, POLLOUT, kWriteWaitS);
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

int WireReader::Fill() {
  char block[65536];
  const long n = ReadWithin(fd_, block, sizeof block, timeout_s_);
  if (n > 0) pending_.append(block, static_cast<std::size_t>(n));
  return n > 0 ? 1 : static_cast<int>(n);
}

int WireReader::ReadLine(std::string* line, std::size_t max) {
  line->clear();
  for (;;) {
    const std::size_t feed = pending_.find('\n');
    if (feed != std::string::npos && feed <= max) {
      line->assign(pending_, 0, feed);
      pending_.erase(0, feed + 1);
      return 1;
    }
    if (pending_.size() >= max) {
      line->assign(pending_, 0, max);
      pending_.erase(0, max);
      return 1;
    }
    const int got = Fill();
    if (got < 0) return -1;
    if (got == 0) {
      if (pending_.empty()) return 0;
      *line = std::move(pending_);
      pending_.clear();
      return 1;
    }
  }
}

int WireReader::ReadExact(std::size_t count, std::string* out) {
  out->clear();
  while (pending_.size() < count) {
    const int got = Fill();
    if (got <= 0) return got;
  }
  out->assign(pending_, 0, count);
  pending_.erase(0, count);
  return 1;
}
