// UniqueFd: a move-only owner of one file descriptor, closed when the owner ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all `length` bytes, looping over short writes and EINTR. Returns 0, or the errno of the
// failed write.
int WriteFdAll(int fd, const void* data, std::size_t length);
// The same on a socket without raising SIGPIPE when the peer has gone (the errno is then EPIPE).
int SendAll(int fd, const void* data, std::size_t length);
// Reads exactly `length` bytes, looping over short reads and EINTR. Returns the number read (less
// than `length` only at the end of the stream), or -1 with errno set.
long ReadFull(int fd, void* data, std::size_t length);
