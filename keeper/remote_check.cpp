/*
 * One check is one dialogue over a TCP connection, and each step waits for the reply to the one
 * before. After the greeting (100) come AUTH, then CHECK with the length and the data, whose reply
 * (400) carries the result, then GETANSWER, and GETCURED for a cured part alone. A single reader
 * takes the replies in order. A failure at any step before QUIT ends the check with
 * kRemoteCheckFailed.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keeper/check_class.h"
#include "keeper/filter_log.h"
#include "keeper/part_check.h"
#include "keeper/wire_io.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kMaxWireLine = 500;

// Takes an IPv4 address as written, or else the first one a name lookup gives. On failure errno is
// set for the caller's log.
bool ResolveServer(const std::string& server, long port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  // Checked before the cast to 16 bits, which would turn 65561 into port 25.
  if (port <= 0 || port > 65535) {
    errno = EINVAL;
    return false;
  }
  out->sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, server.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo reports failure by its return value, so errno is set by hand.
  if (getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    errno = EHOSTUNREACH;
    return false;
  }
  out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// The reason of the last failure, for the log: the system's text, or what the peer did.
const char* Reason(int error) { return error != 0 ? std::strerror(error) : "protocol error"; }

// Reads a reply line and its two numbers. False when the line cannot be read (`*error` the
// errno) or lacks two numbers (`*error` 0: a protocol fault).
bool ReadNumbers(WireReader* reader, long long* code, long long* value, int* error) {
  std::string line;
  const int got = reader->ReadLine(&line, kMaxWireLine);
  // A negative count is a read error with its errno; zero means the peer closed, which is reported
  // as a reset connection.
  if (got <= 0) {
    *error = got < 0 ? errno : ECONNRESET;
    return false;
  }
  if (ParseReplyNumbers(line, code, value) < 2) {
    *error = 0;
    return false;
  }
  return true;
}

// GETANSWER or GETCURED: the command, "404 <length>", then exactly that many bytes.
bool Fetch(int fd, WireReader* reader, const char* command, TextBuffer* out, int* error) {
  *error = WriteWhole(fd, command, std::strlen(command));
  if (*error != 0) return false;
  long long code = 0, length = 0;
  if (!ReadNumbers(reader, &code, &length, error)) return false;
  // The length comes from the peer, so it is checked before the cast and before anything is read:
  // a negative one would become a huge size.
  if (code != 404 || length < 0 || static_cast<unsigned long long>(length) > kMaxPeerLength) {
    *error = 0;
    return false;
  }
  std::string data;
  const int got = reader->ReadExact(static_cast<std::size_t>(length), &data);
  if (got <= 0) {
    *error = got < 0 ? errno : ECONNRESET;
    return false;
  }
  return AppendView(out, data);
}

}  // namespace

// "400 4" gives 2, "100 ready" gives 1 and "ready" gives 0. A number too large for long long
// counts as not found. When the first is missing, `second` is not written, so callers set it
// beforehand.
int ParseReplyNumbers(const std::string& line, long long* first, long long* second) {
  const char* p = line.c_str();
  char* end = nullptr;
  errno = 0;
  *first = std::strtoll(p, &end, 10);
  if (end == p || errno != 0) return 0;
  p = end;
  *second = std::strtoll(p, &end, 10);
  if (end == p || errno != 0) return 1;
  return 2;
}

int RemoteCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& s) {
  if (data.Length() <= 1) return kResultClean;
  sockaddr_in address{};
  UniqueFd fd;
  int error = 0;
  bool connected = ResolveServer(s.server, s.port, &address);
  if (!connected) error = errno;
  if (connected) {
    fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    error = fd.Valid() ? ConnectWithin(fd.Get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof address, s.connect_timeout)
                       : errno;
    connected = error == 0;
    // The dialogue is short lines each way: sent at once, not held for the peer's acknowledgement.
    const int on = 1;
    if (connected) (void)setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  WireReader reader(fd.Get(), s.read_timeout);
  if (connected) {
    std::string line;
    const int got = reader.ReadLine(&line, kMaxWireLine);
    long long code = 0, unused = 0;
    // The greeting needs its code alone; a second number is optional. Any other greeting is logged
    // as a refused connection.
    connected = got > 0 && ParseReplyNumbers(line, &code, &unused) >= 1 && code == 100;
    if (!connected) error = got < 0 ? errno : ECONNREFUSED;
  }
  if (!connected) {
    LogError("Connection error (May be invalid connection parameters?) %s", std::strerror(error));
    return kRemoteCheckFailed;
  }
  const char auth[] = "AUTH user\n";
  // The size less one leaves out the closing NUL, which is not part of the command.
  error = WriteWhole(fd.Get(), auth, sizeof auth - 1);
  std::string line;
  long long number = -1, unused = 0;
  const int got = error == 0 ? reader.ReadLine(&line, kMaxWireLine) : -1;
  if (got <= 0 || ParseReplyNumbers(line, &number, &unused) < 1 || number < 0) {
    if (got <= 0 && error == 0) error = got < 0 ? errno : ECONNRESET;
    LogError("Audentification error (May be invalid user name?) %s", Reason(error));
    return kRemoteCheckFailed;
  }
  char check[64];
  std::snprintf(check, sizeof check, "CHECK %ld\n", static_cast<long>(data.Length()));
  long long code = 0, result = -1;
  // Each step runs only if the one before succeeded, so `error` keeps the first failure. The
  // length goes ahead of the data to tell the server where the data ends.
  bool ok =
      (error = WriteWhole(fd.Get(), check, std::strlen(check))) == 0 &&
      (error = WriteWhole(fd.Get(), data.Data(), static_cast<std::size_t>(data.Length()))) == 0 &&
      ReadNumbers(&reader, &code, &result, &error);
  if (ok && code != 400) {
    LogError("code=%lld", code);
    ok = false;
    error = 0;
  }
  if (!ok) {
    LogError("Remote check error %s", Reason(error));
    return kRemoteCheckFailed;
  }
  if (!Fetch(fd.Get(), &reader, "GETANSWER\n", answer, &error)) {
    LogError("Remote protocol error %s", Reason(error));
    return kRemoteCheckFailed;
  }
  // Checked before the result is narrowed to int: 4294967301 would otherwise become 5, a cured
  // part.
  const bool in_range = result >= -1000 && result <= 1000;
  // If the cured bytes cannot be fetched the whole check fails, although the result is already
  // known.
  if (in_range && VerdictOfClass(static_cast<int>(result)) == ClassVerdict::kCured &&
      !Fetch(fd.Get(), &reader, "GETCURED\n", cured, &error)) {
    LogError("Remote protocol error %s", Reason(error));
    return kRemoteCheckFailed;
  }
  (void)WriteWhole(fd.Get(), "QUIT\n", 5);
  // A result in range is returned even if it is no known class; IsFinalCheckClass tells callers
  // whether they can act on it.
  if (!in_range) return kRemoteCheckFailed;
  return static_cast<int>(result);
}
