// Fuzz target: the request parser, the object-list splitter and the reply parser on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/control_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ControlRequest request;
  int code = ParseControlRequest(text, size, &request);
  if (code == kProtocolOk && request.kind == PayloadKind::kObjectList) {
    // A list rebuilt from its names splits into the same names.
    if (SplitObjectList(BuildObjectList(request.objects), ":") != request.objects) std::abort();
  }
  (void)SplitObjectList(std::string(text, size), ";:,");
  ControlReply reply;
  std::size_t consumed = 0;
  if (ParseReplyMessage(text, size, 4096, &reply, &consumed) == kProtocolOk) {
    if (consumed > size) std::abort();
    if (BuildReplyMessage(reply) != std::string(text, consumed)) std::abort();
  }
  return 0;
}
