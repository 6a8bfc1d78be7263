// A stand-in for the system log in tests: a datagram socket bound at a path of the test's own.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace sys_test {

// Binds a Unix datagram socket at `path` (ok() false when that fails) and hands out the messages
// sent to it.
class SysLogSink {
 public:
  explicit SysLogSink(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd.Valid() || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    fd_ = std::move(fd);
  }
  bool ok() const { return fd_.Valid(); }
  // The next message waiting, or "" when none is.
  std::string Next() {
    char buffer[2048];
    const ssize_t n = recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Every message waiting, in the order sent.
  std::vector<std::string> All() {
    std::vector<std::string> messages;
    for (std::string m = Next(); !m.empty(); m = Next()) messages.push_back(m);
    return messages;
  }

 private:
  UniqueFd fd_;
};

}  // namespace sys_test
