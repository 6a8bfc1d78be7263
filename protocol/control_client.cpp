#include "protocol/control_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstddef>
#include <cstring>
#include <string>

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

}  // namespace

int ConnectControlSocket(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return -1;
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path) + 1);
  int rc;
  do {
    rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  return fd.Release();
}

int SendRequest(int fd_in, std::string_view payload, std::FILE* in, std::FILE* out) {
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
      std::fflush(out);
    }
    if (reply.status != kReplyQuestion) return reply.status & 0x0F;
    const int key = in != nullptr ? ReadKeyFrom(in) : EOF;
    const unsigned char answer = key == EOF ? 'c' : static_cast<unsigned char>(key);
    if (SendAll(fd.Get(), &answer, 1) != 0) return kClientReplyFailed;
  }
}
