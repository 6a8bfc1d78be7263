// The reply messages the service writes back on its control socket.
//
// A reply message is a 2-byte status word (result class or question, and flags), optional lengths,
// and a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/protocol_codes.h"

// Bits of a status word's flags byte.
constexpr std::uint8_t kReplyHasText = 0x01;
constexpr std::uint8_t kReplyHasCuredLength = 0x02;
constexpr std::uint8_t kReplyQuestion = '?';
// The class of a request that was not run; the reply's text says why.
constexpr int kReplyClassNotRun = 1;
// The longest text ReadReplyMessage accepts by default.
constexpr std::uint32_t kMaxReplyText = 64u * 1024 * 1024;

// One reply message.
struct ControlReply {
  std::uint8_t status = '0';  // "0" + result class, or "?" for a question
  std::uint8_t flags = kReplyHasText;
  std::uint32_t cured_length = 0;  // with kReplyHasCuredLength
  std::string text;                // with kReplyHasText
};

// The bytes of one message: the status word (host order), the lengths its flags announce, the text.
std::string BuildReplyMessage(const ControlReply& reply);
// The final message of a request: class 0 to 8, the cured length when `with_cured_length`.
std::string BuildFinalReply(int result_class, bool with_cured_length, std::uint32_t cured_length,
                            std::string_view text);
// A question; the client answers with one byte.
std::string BuildQuestionReply(std::string_view text);
// The final message of a request that was not run: class 1 and the text saying why.
std::string BuildNotRunReply(std::string_view text);

// Parses one message from the front of `data`. Returns kProtocolOk with `*consumed` set,
// kReplyTruncated when more bytes are needed, kReplyMalformed or kReplyTooLong.
[[nodiscard]] int ParseReplyMessage(const char* data, std::size_t length, std::uint32_t max_text,
                                    ControlReply* out, std::size_t* consumed);
// Reads one message from a connection. Returns kProtocolOk, kReplyEnded (no byte before the end),
// kReplyTruncated, kReplyMalformed, kReplyTooLong or kReplyReadFailed.
[[nodiscard]] int ReadReplyMessage(int fd, std::uint32_t max_text, ControlReply* out);
