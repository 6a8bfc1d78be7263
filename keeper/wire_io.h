// Descriptor waits with time limits in seconds for the filter's peers (the service's socket, a
// check server, a mailer's pipe), cut short at the check's deadline and when the filter is asked to
// stop.
#pragma once

#include <sys/socket.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "protocol/client_waits.h"

// Set by the filter's signal handlers; every wait below gives up when it is set.
extern volatile std::sig_atomic_t keeper_stop_requested;

// Starts the one deadline of the whole check: every wait below ends at most `timeout_s` seconds
// from now (0: no deadline). CheckDeadlinePassed tells whether a wait ended because of it.
void StartCheckDeadline(int timeout_s);
[[nodiscard]] bool CheckDeadlinePassed();
// The bounds of every wait of the check: its deadline and the request to stop.
[[nodiscard]] ClientWaits CheckWaits();

// How long a write to a peer waits for room when no check deadline is set.
constexpr long long kPeerWriteWaitMs = 300 * 1000;

// Longest length a peer may announce for an answer or cured data.
constexpr std::size_t kMaxPeerLength = 64u * 1024 * 1024;

// Connects `fd` to `address` within `timeout_s` seconds. Returns 0 or an errno (ETIMEDOUT,
// ECANCELED when asked to stop).
[[nodiscard]] int ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeout_s);
// Reads what is there (at most `size` bytes) once `fd` is readable. Returns the count (0 at the
// end of the stream), or -1 with errno set.
[[nodiscard]] long ReadWithin(int fd, char* data, std::size_t size, int timeout_s);
// Writes all bytes (no SIGPIPE). Returns 0 or an errno.
[[nodiscard]] int WriteWhole(int fd, const void* data, std::size_t size);

// A buffered reader of lines and counted bytes from a peer.
class WireReader {
 public:
  WireReader(int fd, int timeout_s) : fd_(fd), timeout_s_(timeout_s) {}
  // Reads a line of at most `max` bytes up to a line feed (dropped) or the end of the stream.
  // Returns 1 with `*line` filled, 0 at the end of the stream before any byte, -1 on an error.
  int ReadLine(std::string* line, std::size_t max);
  // Reads exactly `count` bytes. Returns 1, 0 when the stream ended first, -1 on an error.
  int ReadExact(std::size_t count, std::string* out);

 private:
  int Fill();
  int fd_;
  int timeout_s_;
  std::string pending_;
};
