// Fuzz target: any bytes from a check server read as reply lines and counted data.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keeper/part_check.h"
#include "keeper/wire_io.h"
#include "support/fd_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is written before anything is read, so it has to fit in the socket's buffer or
  // the write would block for good.
  if (size > 60000) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  if (WriteAll(fds[1], data, size) != 0) std::abort();
  // With the writing end closed, the reader meets the end of the stream instead of waiting out its
  // 5 seconds.
  close(fds[1]);
  WireReader reader(fds[0], 5);
  std::string line;
  std::size_t consumed = 0;
  for (;;) {
    const int got = reader.ReadLine(&line, 500);
    if (got < 0) std::abort();
    if (got == 0) break;
    if (line.size() > 500) std::abort();
    // Dropped line feeds are not counted: "ab\n" adds 2 of its 3 bytes, so the total may stay
    // below `size` but never pass it.
    consumed += line.size();
    long long code = 0, length = 0;
    if (ParseReplyNumbers(line, &code, &length) == 2 && code == 404 && length >= 0 &&
        static_cast<unsigned long long>(length) <= kMaxPeerLength) {
      std::string bytes;
      const int exact = reader.ReadExact(static_cast<std::size_t>(length), &bytes);
      if (exact < 0) std::abort();
      if (exact == 1 && bytes.size() != static_cast<std::size_t>(length)) std::abort();
      if (exact == 0) break;
      consumed += bytes.size();
    }
    if (consumed > size) std::abort();
  }
  close(fds[0]);
  return 0;
}
