// UniqueFd: a move-only owner of one file descriptor, closed when the owner ends.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd` (-1: holds nothing).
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

  // The descriptor held, or -1.
  int Get() const { return fd_; }
  // True while a descriptor is held.
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; returns it (-1 when none was held).
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor held and reports how: 0 (also when none was held), or the errno of
  // close. EINTR counts as closed (on Linux the descriptor is gone all the same, and it is never
  // closed twice).
  [[nodiscard]] int Close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_ = -1;
};
