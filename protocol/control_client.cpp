/*
 * Carries out one request over a Unix socket, in two ways. ConnectControlSocket and SendRequest
 * set no time limit, print the reply text and read answers from a stream;
 * ConnectControlSocketWithin and ExchangeWithin bound their waits, keep the last reply and answer
 * questions with a preset byte. Both ways write the request once, then read messages until one has
 * a status other than kReplyQuestion. SendRequest takes over its descriptor, while ExchangeWithin
 * leaves it open for the caller.
 */
#include "protocol/control_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "support/fd_io.h"
#include "support/prompts.h"
#include "support/unique_fd.h"

namespace {

// One key per question: the rest of the typed line (its newline above all) is not taken as the
// answer to the next question.
int ReadKeyFrom(std::FILE* in) {
  const PromptStreams saved = SetPromptStreams(PromptStreams{in, PromptOut()});
  const int key = ReadKey();
  (void)SetPromptStreams(saved);
  return key;
}

// The address of the control socket at `path` and its length; false when the path does not fit.
bool ControlSocketAddress(const char* path, sockaddr_un* address, socklen_t* length) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path as long as sun_path is refused: with Linux's 108
  // bytes, 107 characters is the limit.
  if (path == nullptr || std::strlen(path) >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path, std::strlen(path) + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path) + 1);
  return true;
}

}  // namespace

int ConnectControlSocket(const char* path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!ControlSocketAddress(path, &address, &length)) return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return -1;
  int rc;
  do {
    rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  return fd.Release();
}

int SendRequest(int fd_in, std::string_view payload, std::FILE* in, std::FILE* out) {
  // Owned from here on, so the caller must not close fd_in, whatever the result.
  UniqueFd fd(fd_in);
  if (!fd.Valid()) return kClientNotSent;
  std::string request;
  if (BuildControlRequest(0, FormatRequestTimeStamp(time(nullptr)), payload, true, &request) !=
      kProtocolOk) {
    return kClientNotSent;
  }
  if (SendAll(fd.Get(), request.data(), request.size()) != 0) return kClientNotSent;
  for (;;) {
    ControlReply reply;
    // A stream that ends before the final message gives no result: the request was not served.
    if (ReadReplyMessage(fd.Get(), kMaxReplyText, &reply) != kProtocolOk) {
      return kClientReplyFailed;
    }
    if (out != nullptr && !reply.text.empty()) {
      std::fwrite(reply.text.data(), 1, reply.text.size(), out);
      // Flushed before a key is read, so the question is visible while the program waits.
      std::fflush(out);
    }
    if (reply.status != kReplyQuestion) return reply.status & 0x0F;
    // Without an input stream, or at its end, 'c' is sent, so the service still gets its answer
    // byte.
    const int key = in != nullptr ? ReadKeyFrom(in) : EOF;
    const unsigned char answer = key == EOF ? 'c' : static_cast<unsigned char>(key);
    if (SendAll(fd.Get(), &answer, 1) != 0) return kClientReplyFailed;
  }
}

int ConnectControlSocketWithin(const char* path, long long timeout_ms, const ClientWaits& waits,
                               UniqueFd* fd, int* error) {
  *error = 0;
  sockaddr_un address;
  socklen_t length = 0;
  if (!ControlSocketAddress(path, &address, &length)) {
    *error = ENAMETOOLONG;
    return kClientNoConnection;
  }
  fd->Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->Valid()) {
    *error = errno;
    return kClientNoSocket;
  }
  *error = ConnectBounded(fd->Get(), reinterpret_cast<const sockaddr*>(&address), length,
                          timeout_ms, waits);
  if (*error != 0) {
    // The reason is already in *error, so closing the socket cannot overwrite it, and the caller
    // gets no half-connected descriptor.
    fd->Reset();
    return kClientNoConnection;
  }
  return kClientConnected;
}

Exchange ExchangeWithin(int fd, std::string_view request, const ExchangeLimits& limits) {
  Exchange out;
  // Keeps the message count and last reply gathered so far; the explicit move avoids a copy, as
  // out is captured by reference.
  auto failed = [&out](int end, int error) {
    out.end = end;
    out.error = error;
    return std::move(out);
  };
  const int written =
      WriteBounded(fd, request.data(), request.size(), limits.write_wait_ms, limits.waits);
  if (written != 0) return failed(kExchangeWriteFailed, written);
  std::string received;
  for (;;) {
    ControlReply reply;
    std::size_t consumed = 0;
    // Parsed before reading, because one block may hold several messages: with one and a half
    // received, the first is handled and erased, and the half waits for the next block.
    const int parsed =
        ParseReplyMessage(received.data(), received.size(), limits.max_text, &reply, &consumed);
    if (parsed == kReplyTruncated) {
      char block[65536];
      const long n = ReadBounded(fd, block, sizeof block, limits.read_timeout_ms, limits.waits);
      if (n < 0) return failed(kExchangeReadFailed, errno);
      // Leftover bytes mean the stream stopped inside a message; an empty buffer means it closed
      // between messages, or before the first.
      if (n == 0) return failed(received.empty() ? kExchangeClosed : kExchangeEndedEarly, 0);
      received.append(block, static_cast<std::size_t>(n));
      continue;
    }
    if (parsed != kProtocolOk) return failed(kExchangeMalformed, parsed);
    received.erase(0, consumed);
    ++out.messages;
    out.last = std::move(reply);
    if (out.last.status != kReplyQuestion) return out;
    const int sent =
        WriteBounded(fd, &limits.question_answer, 1, limits.write_wait_ms, limits.waits);
    if (sent != 0) return failed(kExchangeWriteFailed, sent);
  }
}
