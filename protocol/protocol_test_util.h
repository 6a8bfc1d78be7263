// Helpers of the control protocol's tests: byte strings written as numbers and a connected pair of
// stream sockets standing for a client and the service.
#pragma once

#include <sys/socket.h>

#include <initializer_list>
#include <string>

#include "support/unique_fd.h"

namespace protocol_test {

// The bytes `values`, each taken as one char.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A connected pair of stream sockets: `client` and `service` (both invalid when none was had).
class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      client.Reset(fds[0]);
      service.Reset(fds[1]);
    }
  }
  UniqueFd client;
  UniqueFd service;
};

}  // namespace protocol_test
