/*
 * Turns reply messages into bytes and back. The builders fill a ControlReply and hand it to
 * BuildReplyMessage, which writes the status word, then the cured length and the text with its
 * length, each only when its flag is set. ParseReplyMessage takes the same fields in the same
 * order from a buffer, and ReadReplyMessage from a descriptor, so a change of layout has to be
 * made in all three.
 */
#include "protocol/control_reply.h"

#include <cstdint>
#include <cstring>

#include "support/fd_io.h"

namespace {

void AppendWord16(std::string* out, std::uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  out->append(b, 2);
}

void AppendWord32(std::string* out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out->append(b, 4);
}

bool ValidStatusByte(std::uint8_t b) { return (b >= '0' && b <= '8') || b == kReplyQuestion; }

// Checks the first two bytes of a message; kProtocolOk or kReplyMalformed.
int CheckStatusWord(const std::uint8_t* word) {
  if (!ValidStatusByte(word[0])) return kReplyMalformed;
  // An unknown flag could announce a field that the readers would take for part of the text, so it
  // is refused: flags 5 leave 4 after the mask.
  if ((word[1] & ~(kReplyHasText | kReplyHasCuredLength)) != 0) return kReplyMalformed;
  return kProtocolOk;
}

}  // namespace

std::string BuildReplyMessage(const ControlReply& reply) {
  std::string out;
  // The status is the low byte and the flags the high one: class 5 with both flags gives 0x0335,
  // which a little-endian host stores as '5' and 3.
  AppendWord16(&out, static_cast<std::uint16_t>(reply.status | (reply.flags << 8)));
  if ((reply.flags & kReplyHasCuredLength) != 0) AppendWord32(&out, reply.cured_length);
  if ((reply.flags & kReplyHasText) != 0) {
    AppendWord32(&out, static_cast<std::uint32_t>(reply.text.size()));
    out.append(reply.text);
  }
  return out;
}

std::string BuildFinalReply(int result_class, bool with_cured_length, std::uint32_t cured_length,
                            std::string_view text) {
  ControlReply reply;
  // The class has to be 0 to 8: the mask lets 9 through as '9', which CheckStatusWord refuses.
  reply.status = static_cast<std::uint8_t>('0' + (result_class & 0x0F));
  reply.flags = kReplyHasText | (with_cured_length ? kReplyHasCuredLength : 0);
  reply.cured_length = cured_length;
  reply.text.assign(text);
  return BuildReplyMessage(reply);
}

std::string BuildQuestionReply(std::string_view text) {
  ControlReply reply;
  // The flags keep their default, kReplyHasText, so the text is written.
  reply.status = kReplyQuestion;
  reply.text.assign(text);
  return BuildReplyMessage(reply);
}

std::string BuildNotRunReply(std::string_view text) {
  return BuildFinalReply(kReplyClassNotRun, false, 0, text);
}

// `*consumed` stays 0 unless a whole message was parsed; a failure can leave `*out` partly filled.
int ParseReplyMessage(const char* data, std::size_t length, std::uint32_t max_text,
                      ControlReply* out, std::size_t* consumed) {
  *out = ControlReply{};
  *consumed = 0;
  if (length < 2) return kReplyTruncated;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (int code = CheckStatusWord(bytes); code != kProtocolOk) return code;
  out->status = bytes[0];
  out->flags = bytes[1];
  std::size_t p = 2;
  if ((out->flags & kReplyHasCuredLength) != 0) {
    // p never exceeds length, so this unsigned difference cannot wrap.
    if (length - p < 4) return kReplyTruncated;
    std::memcpy(&out->cured_length, data + p, 4);
    p += 4;
  }
  if ((out->flags & kReplyHasText) != 0) {
    if (length - p < 4) return kReplyTruncated;
    std::uint32_t text_length;
    std::memcpy(&text_length, data + p, 4);
    p += 4;
    // Checked before the missing bytes, so that an oversized text is refused at once instead of
    // asking the caller for more.
    if (text_length > max_text) return kReplyTooLong;
    if (length - p < text_length) return kReplyTruncated;
    out->text.assign(data + p, text_length);
    p += text_length;
  }
  *consumed = p;
  return kProtocolOk;
}

int ReadReplyMessage(int fd, std::uint32_t max_text, ControlReply* out) {
  *out = ControlReply{};
  std::uint8_t word[2];
  long n = ReadFull(fd, word, 2);
  if (n < 0) return kReplyReadFailed;
  // An end before the first byte falls between two messages; after one byte it cuts a message off.
  if (n == 0) return kReplyEnded;
  if (n < 2) return kReplyTruncated;
  if (int code = CheckStatusWord(word); code != kProtocolOk) return code;
  out->status = word[0];
  out->flags = word[1];
  auto read_word = [fd](std::uint32_t* value) {
    long got = ReadFull(fd, value, 4);
    if (got < 0) return static_cast<int>(kReplyReadFailed);
    return got < 4 ? static_cast<int>(kReplyTruncated) : static_cast<int>(kProtocolOk);
  };
  if ((out->flags & kReplyHasCuredLength) != 0) {
    if (int code = read_word(&out->cured_length); code != kProtocolOk) return code;
  }
  if ((out->flags & kReplyHasText) != 0) {
    std::uint32_t text_length;
    if (int code = read_word(&text_length); code != kProtocolOk) return code;
    if (text_length > max_text) return kReplyTooLong;
    // The text grows as it arrives, so that a stated length alone reserves no memory.
    constexpr std::size_t kChunk = 64 * 1024;
    while (out->text.size() < text_length) {
      std::size_t want = text_length - out->text.size();
      // A text of 100000 bytes is read as 65536 and then 34464.
      if (want > kChunk) want = kChunk;
      std::size_t at = out->text.size();
      out->text.resize(at + want);
      long got = ReadFull(fd, out->text.data() + at, want);
      if (got < 0) return kReplyReadFailed;
      // Drops the part of the chunk that did not arrive, so a cut-off text holds only bytes that
      // were read.
      out->text.resize(at + static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < want) return kReplyTruncated;
    }
  }
  return kProtocolOk;
}
