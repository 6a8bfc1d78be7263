/*
 * Checks the reply format from both sides: exact bytes from the builders, error codes from the
 * buffer parser, and whole conversations read from a socket. The first and third tests also
 * rebuild what they parsed and compare it with the input, which catches a field that is read but
 * lost. The stream tests write to the service end of a SocketPair and read from the client end.
 */
#include "protocol/control_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol_test_util.h"
#include "support/fd_io.h"

namespace {

using protocol_test::Bytes;
using protocol_test::SocketPair;

TEST(ReplyTest, BuildsByteExactMessages) {
  struct Case {
    const char* name;
    std::string built;
    std::string want;
  };
  // The expected bytes are those of a little-endian host. In the cured row, '5' and flags 3 come
  // first, then 0x1234 as 34 12 00 00, then the text length 1 and the text.
  const Case cases[] = {
      {"clean, no text", BuildFinalReply(0, false, 0, ""), Bytes({'0', 1, 0, 0, 0, 0})},
      {"infected with lines", BuildFinalReply(4, false, 0, "/a\tinfected\r\n"),
       Bytes({'4', 1, 13, 0, 0, 0}) + "/a\tinfected\r\n"},
      {"cured object waiting", BuildFinalReply(5, true, 0x1234, "x"),
       Bytes({'5', 3, 0x34, 0x12, 0, 0, 1, 0, 0, 0}) + "x"},
      {"question", BuildQuestionReply("Disinfect?"), Bytes({'?', 1, 10, 0, 0, 0}) + "Disinfect?"},
      {"fork failure", BuildNotRunReply("Error in fork. Virus scan was canceled\n"),
       Bytes({'1', 1, 39, 0, 0, 0}) + "Error in fork. Virus scan was canceled\n"},
      {"malformed request", BuildNotRunReply(ProtocolCodeText(kRequestMalformed)),
       Bytes({'1', 1, 22, 0, 0, 0}) + "Error in args format.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.want);
    ControlReply parsed;
    std::size_t consumed = 0;
    ASSERT_EQ(ParseReplyMessage(c.built.data(), c.built.size(), kMaxReplyText, &parsed, &consumed),
              kProtocolOk);
    // The whole buffer has to be used up, so a parser that stops before the text's end fails here.
    EXPECT_EQ(consumed, c.built.size());
    EXPECT_EQ(BuildReplyMessage(parsed), c.built) << "round trip";
  }
  // The status word is the low 16 bits of 0x130 + class (0x200 with a cured length), host order.
  std::string word = BuildFinalReply(5, true, 0, "");
  std::uint16_t value;
  std::memcpy(&value, word.data(), 2);
  // Class 5 gives 0x130 + 5 = 0x135, and the cured length flag adds 0x200.
  EXPECT_EQ(value, 0x335);
}

TEST(ReplyTest, ParseErrors) {
  // Laid out as 2 status bytes, 4 of cured length, 4 of text length and 4 of text; the cuts below
  // fall inside these fields. Four bytes, for example, end halfway through the cured length.
  const std::string good = BuildFinalReply(5, true, 7, "text");
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t max_text;
    int want;
  };
  const Case cases[] = {
      {"empty", "", kMaxReplyText, kReplyTruncated},
      {"status only", good.substr(0, 2), kMaxReplyText, kReplyTruncated},
      {"inside the cured length", good.substr(0, 4), kMaxReplyText, kReplyTruncated},
      {"inside the text", good.substr(0, good.size() - 1), kMaxReplyText, kReplyTruncated},
      {"unknown status byte", Bytes({'9', 1, 0, 0, 0, 0}), kMaxReplyText, kReplyMalformed},
      {"unknown flag", Bytes({'0', 5, 0, 0, 0, 0}), kMaxReplyText, kReplyMalformed},
      {"text over the limit", good, 3, kReplyTooLong},
      {"huge stated length", Bytes({'0', 1, 0xff, 0xff, 0xff, 0xff}), kMaxReplyText, kReplyTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlReply parsed;
    // Starts at a value other than 0, so that the check below proves the parser cleared it on
    // failure.
    std::size_t consumed = 99;
    EXPECT_EQ(ParseReplyMessage(c.bytes.data(), c.bytes.size(), c.max_text, &parsed, &consumed),
              c.want);
    EXPECT_EQ(consumed, 0u);
  }
}

TEST(ReplyTest, ReadsFromAStream) {
  struct Case {
    const char* name;
    std::string stream;
    // The codes of successive reads from one stream, in order; a failing code comes last.
    std::vector<int> want_codes;
  };
  const std::string question = BuildQuestionReply("Delete?");
  const std::string final_reply = BuildFinalReply(4, false, 0, "/a\tinfected\r\n");
  const Case cases[] = {
      {"question then final", question + final_reply, {kProtocolOk, kProtocolOk, kReplyEnded}},
      {"ends before any status", "", {kReplyEnded}},
      {"ends inside the status", final_reply.substr(0, 1), {kReplyTruncated}},
      {"ends inside the text", final_reply.substr(0, final_reply.size() - 2), {kReplyTruncated}},
      {"bad status", Bytes({'x', 1}), {kReplyMalformed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    ASSERT_EQ(WriteAll(p.service.Get(), c.stream.data(), c.stream.size()), 0);
    // Closes the writing end, so that the reader meets the end of the stream after the last byte
    // instead of waiting for more.
    p.service.Reset();
    std::string rebuilt;
    for (int want : c.want_codes) {
      ControlReply reply;
      int got = ReadReplyMessage(p.client.Get(), kMaxReplyText, &reply);
      ASSERT_EQ(got, want) << ProtocolCodeText(got);
      if (got == kProtocolOk) rebuilt += BuildReplyMessage(reply);
    }
    // Only a stream that ends between messages can be rebuilt in full; the others stop at a broken
    // message.
    if (c.want_codes.back() == kReplyEnded) {
      EXPECT_EQ(rebuilt, c.stream);
    }
  }
}

TEST(ReplyTest, LongTextArrivesWhole) {
  SocketPair p;
  // 48 chunks of 64 KiB and 17 bytes more, so the reader's loop also has to handle a short last
  // chunk.
  std::string text(3 * 1024 * 1024 + 17, '\0');
  // The period of 26 does not divide the chunk size, so a chunk that is repeated or put in the
  // wrong place shows up as a difference.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const std::string message = BuildFinalReply(0, false, 0, text);
  // Written from a second thread, since a message this long can fill the socket's buffer and block
  // the writer until the reader takes some of it.
  std::thread writer([&] { (void)WriteAll(p.service.Get(), message.data(), message.size()); });
  ControlReply reply;
  int got = ReadReplyMessage(p.client.Get(), kMaxReplyText, &reply);
  writer.join();
  ASSERT_EQ(got, kProtocolOk);
  // Compares inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of text.
  EXPECT_TRUE(reply.text == text) << "got " << reply.text.size() << " bytes, want " << text.size();
}

}  // namespace
