// Waits with time limits for a client of the service (or of any peer reached through a descriptor):
// each wait ends at its own time limit, at the end of the whole exchange, or at once when the
// client is asked to stop, whichever comes first.
#pragma once

#include <sys/socket.h>

#include <csignal>
#include <cstddef>

// What bounds every wait besides its own time limit.
struct ClientWaits {
  long long deadline_ms = 0;  // the end of the whole exchange on ClientClockMs (0: none)
  const volatile std::sig_atomic_t* stop = nullptr;  // once set, every wait ends with ECANCELED
};

// The monotonic clock of the deadlines, in milliseconds.
[[nodiscard]] long long ClientClockMs();

// Connects `fd` to `address` within `timeout_ms`. A Unix socket whose listen queue is full is tried
// again until then. Returns 0 or an errno (ETIMEDOUT, ECANCELED when asked to stop); `fd` keeps
// its own blocking mode.
[[nodiscard]] int ConnectBounded(int fd, const sockaddr* address, socklen_t length,
                                 long long timeout_ms, const ClientWaits& waits);
// Waits up to `timeout_ms` until `fd` has one of `events` (poll's). Returns 0 or an errno.
[[nodiscard]] int WaitBounded(int fd, short events, long long timeout_ms, const ClientWaits& waits);
// Reads what is there (at most `size` bytes) once `fd` is readable, waiting up to `timeout_ms`.
// Returns the count (0 at the end of the stream), or -1 with errno set.
[[nodiscard]] long ReadBounded(int fd, char* data, std::size_t size, long long timeout_ms,
                               const ClientWaits& waits);
// Writes all bytes to a socket (no SIGPIPE) or a pipe, each wait for room at most `wait_ms`.
// Returns 0 or an errno.
[[nodiscard]] int WriteBounded(int fd, const void* data, std::size_t size, long long wait_ms,
                               const ClientWaits& waits);
