// Fuzz target: the request framing and parser, the object-list splitter and the reply parser on
// any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/control_reply.h"
#include "protocol/control_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ControlRequest request;
  int code = ParseControlRequest(text, size, &request);
  if (code == kProtocolOk && request.kind == PayloadKind::kObjectList) {
    // A list rebuilt from its names splits into the same names.
    if (SplitObjectList(BuildObjectList(request.objects), ":") != request.objects) std::abort();
  }
  (void)SplitObjectList(std::string(text, size), ";:,");
  // Every prefix of what a client sends is framed; once a NUL has arrived the request is whole.
  const std::string_view all(text, size < kMaxRequestBytes + 1 ? size : kMaxRequestBytes + 1);
  bool nul_seen = false;
  for (std::size_t n = 0; n <= all.size(); ++n) {
    if (n > 0 && all[n - 1] == '\0') nul_seen = true;
    const RequestFraming framing = ControlRequestFraming(all.substr(0, n));
    if (nul_seen && framing != RequestFraming::kWhole) std::abort();
  }
  ControlReply reply;
  std::size_t consumed = 0;
  if (ParseReplyMessage(text, size, 4096, &reply, &consumed) == kProtocolOk) {
    if (consumed > size) std::abort();
    if (BuildReplyMessage(reply) != std::string(text, consumed)) std::abort();
  }
  return 0;
}
