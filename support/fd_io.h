// Whole reads and writes on descriptors: loops over short transfers and interrupted calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

// Writes all `length` bytes to `fd`, going on after short writes and EINTR. Returns 0, or the
// errno of the write that failed (errno is also left set); a write that makes no progress gives
// EIO rather than looping for ever.
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t length);
// The same on a socket without raising SIGPIPE when the peer has gone (the code is then EPIPE).
[[nodiscard]] int SendAll(int fd, const void* data, std::size_t length);
// As SendAll, but gives up with ETIMEDOUT once the peer has taken nothing for `stall_ms`
// milliseconds: a peer that stops reading holds the writer no longer than that after the last
// byte it took. The descriptor's own blocking mode and send time-out do not matter.
[[nodiscard]] int SendAllWithin(int fd, const void* data, std::size_t length, int stall_ms);
// Reads exactly `length` bytes, going on after short reads and EINTR. Returns the number read
// (less than `length` only at the end of the stream), or -1 with errno set.
[[nodiscard]] long ReadFull(int fd, void* data, std::size_t length);

// Reads the regular file `path` whole into `*bytes` (opened read-only with `open_flags` added,
// read to its end); false when it cannot be opened or read, is no regular file, or holds more
// than `limit` bytes.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::string* bytes,
                                   std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                                   int open_flags = 0);
