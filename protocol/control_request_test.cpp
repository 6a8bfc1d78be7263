/*
 * Checks the parsing, building, framing and reading of control requests, chiefly with tables whose
 * rows are traced by name so that a failure tells which one broke. Parsing and building run on
 * plain strings and are also checked against each other by round trips. The reading tests write
 * raw bytes into one end of a socket pair and read requests from the other. What ends such a read
 * (an end mark, a pause, the end of the stream or a deadline) follows from the row's bytes, the
 * time limits passed and whether the client end is closed. Writer threads hold just the
 * descriptor's number, so they must be joined before their pair goes.
 */
#include "protocol/control_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol_test_util.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

using protocol_test::Bytes;
using protocol_test::SocketPair;

// Exactly 15 characters: 3 for the month, 2 for the day, 8 for the time and 2 blanks. Its own two
// colons mean that the payload of a request starts after the third colon, not the first.
const std::string kStamp = "Dec 17 12:00:47";

// The payload goes in as given, neither escaped nor ended with a NUL, so a row can hold bad input
// too. With the head "<0>" the payload starts at byte 19 (3 + 15 + 1).
std::string Request(const std::string& head, const std::string& payload) {
  return head + kStamp + ":" + payload;
}

TEST(ParseControlRequestTest, Table) {
  const std::string fe(1, '\xFE');
  const std::string head = "<0>";
  // Fills a request up to the limit: Request(head, "/") takes 20 bytes, which leaves 2028 for the
  // path, so "/" and this path make exactly 2048 bytes and one more "a" makes 2049.
  const std::string longest_path(kMaxRequestBytes - Request(head, "/").size(), 'a');
  struct Case {
    const char* name;
    std::string text;
    int want;
    // The flags and the kind are compared just for the outcomes the loop below lets through; in a
    // row that wants a malformed, too long or several-requests result they are not looked at.
    std::int32_t want_flags;
    PayloadKind want_kind;
    std::vector<std::string> want_objects;
  };
  // C++ halves the backslashes: "/tmp/a\\\\b" is sent with two of them and names a file with one.
  // The flags in the reference rows are sums of bits: "<3>" is 1 + 2 and "<5>" is 1 + 4, so bit 1
  // makes the payload a reference whatever else is set. Key and length are hexadecimal, which is
  // how "ffffffff" comes to be key -1.
  const Case cases[] = {
      {"one path",
       Request(head, "/tmp/a.com"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/tmp/a.com"}},
      {"two paths",
       Request(head, "/tmp/a:/tmp/b"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/tmp/a", "/tmp/b"}},
      {"escaped colon",
       Request(head, "/tmp/a\\:b"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/tmp/a:b"}},
      {"escaped colons and a list",
       Request(head, "/x\\:1\\:2:/y"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/x:1:2", "/y"}},
      {"an escaped backslash is the name's own",
       Request(head, "/tmp/a\\\\b"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/tmp/a\\b"}},
      {"a lone backslash escapes the next character",
       Request(head, "/tmp/a\\b"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/tmp/ab"}},
      {"empty entries skipped",
       Request(head, "::/a::"),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/a"}},
      {"empty payload", Request(head, ""), kProtocolOk, 0, PayloadKind::kObjectList, {}},
      {"terminating NUL",
       Request(head, "/a") + std::string(1, '\0'),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/a"}},
      {"NUL padding",
       Request(head, "/a") + std::string(5, '\0'),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/a"}},
      {"flags 4", Request("<4>", "/a"), kProtocolOk, 4, PayloadKind::kObjectList, {"/a"}},
      {"flags with leading zeros",
       Request("<0004>", "/a"),
       kProtocolOk,
       4,
       PayloadKind::kObjectList,
       {"/a"}},
      {"no flags", Request("", "/a"), kProtocolOk, 0, PayloadKind::kObjectList, {"/a"}},
      {"flags without >", Request("<4", "/a"), kProtocolOk, 4, PayloadKind::kObjectList, {"/a"}},
      {"2048 bytes",
       Request(head, "/" + longest_path),
       kProtocolOk,
       0,
       PayloadKind::kObjectList,
       {"/" + longest_path}},
      {"2049 bytes",
       Request(head, "/" + longest_path + "a"),
       kRequestTooLong,
       0,
       PayloadKind::kObjectList,
       {}},
      {"two colons only", "<0>Dec 17 12:00/a", kRequestMalformed, 0, PayloadKind::kObjectList, {}},
      {"nothing", "", kRequestMalformed, 0, PayloadKind::kObjectList, {}},
      {"flags overflow",
       Request("<99999999999>", "/a"),
       kRequestMalformed,
       0,
       PayloadKind::kObjectList,
       {}},
      {"second request after the NUL",
       Request(head, "/a") + std::string(1, '\0') + Request(head, "/b"),
       kRequestSeveral,
       0,
       PayloadKind::kObjectList,
       {}},
      {"second request glued on",
       Request(head, "/a") + Request(head, "/b"),
       kRequestSeveral,
       0,
       PayloadKind::kObjectList,
       {}},
      {"forwarded command line",
       Request(head, fe + "R|O|" + fe + "/home;"),
       kProtocolOk,
       0,
       PayloadKind::kCommandLine,
       {}},
      {"command line without its end",
       Request(head, fe + "R|O|"),
       kRequestNoCommandEnd,
       0,
       PayloadKind::kCommandLine,
       {}},
      {"shared object",
       Request("<3>", "<1a2b|400|>"),
       kProtocolOk,
       3,
       PayloadKind::kSharedObject,
       {}},
      {"shared object without <",
       Request("<1>", "1a2b|400|>"),
       kRequestNoReference,
       1,
       PayloadKind::kSharedObject,
       {}},
      {"shared object without length",
       Request("<1>", "<1a2b|>"),
       kRequestNoReference,
       1,
       PayloadKind::kSharedObject,
       {}},
      {"shared object key too long",
       Request("<1>", "<123456789|10|>"),
       kRequestNoReference,
       1,
       PayloadKind::kSharedObject,
       {}},
      {"shared object key 0",
       Request("<1>", "<0|10|>"),
       kRequestBadKey,
       1,
       PayloadKind::kSharedObject,
       {}},
      {"shared object key -1",
       Request("<5>", "<ffffffff|10|>"),
       kRequestBadKey,
       5,
       PayloadKind::kSharedObject,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRequest r;
    int got = ParseControlRequest(c.text.data(), c.text.size(), &r);
    EXPECT_EQ(got, c.want) << ProtocolCodeText(got);
    // These four outcomes are reached after the flags have been read and the kind of payload
    // chosen, so both can be compared. The other failures promise nothing about them here.
    if (got != kProtocolOk && got != kRequestNoCommandEnd && got != kRequestNoReference &&
        got != kRequestBadKey) {
      continue;
    }
    EXPECT_EQ(r.flags, c.want_flags);
    EXPECT_EQ(r.kind, c.want_kind);
    // Command line and shared-memory rows that succeed expect an empty list, so this also checks
    // that no names are split out of those payloads.
    if (got == kProtocolOk) {
      EXPECT_EQ(r.time_stamp, kStamp);
      EXPECT_EQ(r.objects, c.want_objects);
    }
  }
}

TEST(ParseControlRequestTest, Payloads) {
  const std::string fe(1, '\xFE');
  ControlRequest r;
  // The objects text must come back raw, with its ";" marks: splitting it into names is left to
  // SplitObjectList with kObjectsTextSeparators.
  std::string text = Request("<0>", fe + "R|O|" + fe + "/home;/tmp;");
  ASSERT_EQ(ParseControlRequest(text.data(), text.size(), &r), kProtocolOk);
  EXPECT_EQ(r.options_text, "R|O|");
  EXPECT_EQ(r.objects_text, "/home;/tmp;");

  // Here 400 is hexadecimal, so the stated length is 1024 bytes. The payload keeps the whole
  // reference, brackets included, beside the parsed fields.
  text = Request("<3>", "<1a2b|400|>");
  ASSERT_EQ(ParseControlRequest(text.data(), text.size(), &r), kProtocolOk);
  EXPECT_EQ(r.key, 0x1a2b);
  EXPECT_EQ(r.data_length, 0x400u);
  EXPECT_EQ(r.payload, "<1a2b|400|>");

  // A null pointer with length 0 must give the same result as an empty text, so the parser may not
  // read through the pointer before it has looked at the length.
  EXPECT_EQ(ParseControlRequest(nullptr, 0, &r), kRequestMalformed);
}

TEST(SplitObjectListTest, Separators) {
  struct Case {
    const char* name;
    const char* list;
    const char* separators;
    std::vector<std::string> want;
  };
  // A backslash takes the next character with it, so separators are recognised from left to right:
  // in /a\\:/b the first backslash escapes the second and the colon does separate. A backslash at
  // the very end has nothing to escape and is dropped, which leaves "/a".
  const Case cases[] = {
      {"semicolons", "/a;/b;", ";", {"/a", "/b"}},
      {"mixed", "/a;/b,/c:/d", ";,:", {"/a", "/b", "/c", "/d"}},
      {"escaped separator", "/a\\;b;/c", ";", {"/a;b", "/c"}},
      {"trailing backslash", "/a\\", ":", {"/a"}},
      {"escaped backslash", "\\\\:/b", ":", {"\\", "/b"}},
      {"escaped backslash before a separator", "/a\\\\:/b", ":", {"/a\\", "/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitObjectList(c.list, c.separators), c.want);
  }
}

// Names holding every separator the lists use, and backslashes, come back whole from both the
// object list and the objects text of a forwarded command line.
TEST(SplitObjectListTest, AnyNameRoundTrips) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
  };
  // The last name reads /d/;:\,\;\: once C++ has halved its backslashes. It puts separators right
  // after backslashes, where escaping the separator but not the backslash before it would split
  // the name or lose a character. The byte 0xFE is also the mark of a forwarded command line, yet
  // inside a name it needs no escape.
  const Case cases[] = {
      {"semicolon", {"/d/sub/q;..", "/d/victim.com"}},
      {"colon", {"/d/a:b", "/d/c"}},
      {"backslashes", {"/d/a\\b", "/d/end\\", "\\\\"}},
      {"comma and blank", {"/d/a,b c"}},
      {"newline and high bytes", {"/d/line\nbreak", "/d/\xFE\xFF"}},
      {"all at once", {"/d/;:\\,\\;\\:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object list is split at ":" alone, so its builder may leave ";" bare. The objects text
    // is split at both, so its builder has to escape both; builder and separators must change
    // together.
    EXPECT_EQ(SplitObjectList(BuildObjectList(c.names), ":"), c.names)
        << "object list " << BuildObjectList(c.names);
    EXPECT_EQ(SplitObjectList(BuildObjectsText(c.names), kObjectsTextSeparators), c.names)
        << "objects text " << BuildObjectsText(c.names);
  }
}

TEST(BuildRequestTest, Forms) {
  EXPECT_EQ(BuildObjectList({"/tmp/a:b", "/c"}), "/tmp/a\\:b:/c");
  EXPECT_EQ(BuildObjectList({"/tmp/a\\b"}), "/tmp/a\\\\b");
  // Every name is closed by its own ";", the last one included. That final mark is what lets the
  // framing see the end of a forwarded command line without a NUL.
  EXPECT_EQ(BuildObjectsText({"/home", "/q;..", "/a:b"}), "/home;/q\\;..;/a\\:b;");
  // A hex escape in a literal swallows all the hex digits that follow it. "R" and "/" are not hex
  // digits, so each escape stays the single byte 0xFE; before a letter from a to f the literal
  // would have to be split.
  EXPECT_EQ(BuildForwardedCommandLine("R|O|", "/home;"), "\xFER|O|\xFE/home;");
  EXPECT_EQ(BuildSharedObjectReference(0x1a2b, 0x400), "<1a2b|400|>");
  // A negative key is printed as its unsigned 32-bit value, so -2 becomes fffffffe, eight digits,
  // the longest a key can be.
  EXPECT_EQ(BuildSharedObjectReference(-2, 0), "<fffffffe|0|>");

  std::string out;
  ASSERT_EQ(BuildControlRequest(4, kStamp, "/tmp/a", false, &out), kProtocolOk);
  EXPECT_EQ(out, "<4>Dec 17 12:00:47:/tmp/a");
  // The stamp passed here has 18 characters and must be cut to 15, or the extra ones would land in
  // front of the colon.
  ASSERT_EQ(BuildControlRequest(0, kStamp + "xyz", "/a", true, &out), kProtocolOk);
  // The length is given because the literal holds a NUL that would otherwise end the string: 3 for
  // the flags, 15 for the stamp, 1 for the colon, 2 for the path and 1 for the NUL make 22.
  EXPECT_EQ(out, std::string("<0>Dec 17 12:00:47:/a\0", 22));

  // The head takes 19 bytes, so this payload of 2029 fills the 2048 exactly. Asking for the NUL as
  // well makes 2049, which shows that the NUL counts towards the limit.
  std::string fits(kMaxRequestBytes - 19, 'p');
  ASSERT_EQ(BuildControlRequest(0, kStamp, fits, false, &out), kProtocolOk);
  EXPECT_EQ(out.size(), kMaxRequestBytes);
  // Kept to prove that a refused build leaves the caller's earlier text as it was, not cleared or
  // half written.
  std::string before = out;
  EXPECT_EQ(BuildControlRequest(0, kStamp, fits, true, &out), kRequestTooLong);
  EXPECT_EQ(out, before);

  // What is built parses back to the same names.
  ASSERT_EQ(BuildControlRequest(0, kStamp, BuildObjectList({"/a:1", "/b"}), true, &out),
            kProtocolOk);
  ControlRequest r;
  ASSERT_EQ(ParseControlRequest(out.data(), out.size(), &r), kProtocolOk);
  EXPECT_EQ(r.objects, (std::vector<std::string>{"/a:1", "/b"}));
}

TEST(FormatRequestTimeStampTest, MatchesCtime) {
  // Both sides of the comparison use the machine's local time, so the test holds in any time zone.
  // Skipping 4 characters drops the weekday and its blank, and the 15 after them stop short of the
  // year.
  const std::time_t times[] = {0, 1700000000, 1781690401, 1765000000};
  for (std::time_t t : times) {
    SCOPED_TRACE(t);
    char buffer[64];
    ASSERT_NE(ctime_r(&t, buffer), nullptr);
    EXPECT_EQ(FormatRequestTimeStamp(t), std::string(buffer + 4, 15));
  }
}

// Each read takes the first request of what the client wrote; the rest waits for the next read.
TEST(ReadControlRequestTest, Table) {
  // Built by count because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const std::string one = Request("<0>", "/a") + nul;
  // 2028 bytes of "x" and the first 20 of the sample, which stop before its "a" and its NUL, make
  // 2048. With no NUL in it, this request is cut off by its length alone.
  const std::string longest = std::string(kMaxRequestBytes - 20, 'x') + one.substr(0, 20);
  struct Case {
    const char* name;
    std::string written;
    bool close_client;
    std::vector<std::string> want;  // the requests read, in order, before the stream's end
  };
  // 4100 bytes come out as 2048, 2048 and 4: a full-length piece is whole at once, while the short
  // rest waits for the end of the stream. In the row that sends nothing and stays open, the 50 ms
  // limit for a first byte ends the read.
  const Case cases[] = {
      {"one request", one, true, {one.substr(0, one.size() - 1)}},
      {"2048 bytes", longest, true, {longest}},
      {"2049 bytes: the last is the next request", longest + "y", true, {longest, "y"}},
      {"4100 bytes",
       std::string(4100, 'x'),
       true,
       {std::string(kMaxRequestBytes, 'x'), std::string(kMaxRequestBytes, 'x'), "xxxx"}},
      {"two requests in one write",
       one + Request("<4>", "/b") + nul,
       true,
       {Request("<0>", "/a"), Request("<4>", "/b")}},
      {"a write padded with NULs",
       one + std::string(100, '\0') + one,
       true,
       {Request("<0>", "/a"), Request("<0>", "/a")}},
      {"nothing sent", "", false, {}},
      {"closed at once", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    ASSERT_TRUE(p.client.Valid());
    if (!c.written.empty()) {
      ASSERT_EQ(WriteAll(p.client.Get(), c.written.data(), c.written.size()), 0);
    }
    // Closing before the first read is fine, since bytes already written to a stream stay
    // readable; the reader meets the end of the stream after them.
    if (c.close_client) p.client.Reset();
    // Lives across the reads of one row, because bytes received beyond a request are kept here for
    // the next call. A fresh string each time would lose the second of two requests sent in one
    // write.
    std::string pending;
    std::vector<std::string> got;
    // The bound keeps a reader that never reports the end from looping forever. No row wants more
    // than three requests, so there is room for the closing kRequestNoData.
    for (int i = 0; i < 8; ++i) {
      std::string request;
      const int code = ReadControlRequest(p.service.Get(), 50, &pending, &request, 30);
      if (code != kProtocolOk) {
        EXPECT_EQ(code, kRequestNoData) << ProtocolCodeText(code);
        break;
      }
      got.push_back(request);
    }
    // Has to stop the test on a mismatch, as the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(got.size(), c.want.size()) << "got " << got.size() << " requests";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.want[i]) << "request " << i << ": got " << got[i].size() << " bytes";
    }
  }
}

TEST(TakeControlRequestTest, Table) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string pending;
    std::string want;
    std::string want_left;
  };
  // The limit is applied before the NUL is looked for further on: with 2048 bytes, "y" and a NUL,
  // the NUL belongs to the next request and stays behind with the "y".
  const Case cases[] = {
      {"ended by its NUL", "<0>a" + nul, "<0>a", ""},
      {"the NULs after it go with it", "<0>a" + nul + nul + nul + "<4>b", "<0>a", "<4>b"},
      {"without NUL", "<0>a:/b", "<0>a:/b", ""},
      {"longer than a request", std::string(kMaxRequestBytes + 3, 'x'),
       std::string(kMaxRequestBytes, 'x'), "xxx"},
      {"a NUL after the 2048th byte", std::string(kMaxRequestBytes, 'x') + "y" + nul,
       std::string(kMaxRequestBytes, 'x'), "y" + nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pending = c.pending;
    const std::string got = TakeControlRequest(&pending);
    EXPECT_EQ(got, c.want) << "got " << got.size() << " bytes";
    EXPECT_EQ(pending, c.want_left) << "left " << pending.size() << " bytes";
  }
}

TEST(ControlRequestFramingTest, Table) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string received;
    RequestFraming want;
  };
  // An object list has no end mark, so its rows without a NUL wait for quiet, escapes or not. In a
  // command line an escaped ";" is part of a name, while after two backslashes it is a real end.
  // Texts that cannot become valid are whole at once: after the flags a stamp and its colon take
  // 16 characters, so 17 without a colon are no head, and "/a" can never grow into a reference.
  const Case cases[] = {
      {.name = "nothing", .received = "", .want = RequestFraming::kIncomplete},
      {.name = "flags cut", .received = "<1", .want = RequestFraming::kWholeWhenQuiet},
      {.name = "time stamp cut",
       .received = "<0>Dec 17 12:0",
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "head without payload",
       .received = Request("<0>", ""),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "head cut, then NUL", .received = "<0>Dec 1" + nul, .want = RequestFraming::kWhole},
      {.name = "path with NUL",
       .received = Request("<0>", "/a") + nul,
       .want = RequestFraming::kWhole},
      {.name = "path without NUL",
       .received = Request("<0>", "/a/b"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "escape waiting for its character",
       .received = Request("<0>", "/a\\"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "escaped backslash",
       .received = Request("<0>", "/a\\\\"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "command line before its end mark",
       .received = Request("<0>", "\xFER|"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "command line after its end mark",
       .received = Request("<0>", "\xFER|\xFE/h;"),
       .want = RequestFraming::kWhole},
      {.name = "command line cut inside a name",
       .received = Request("<0>", "\xFER|\xFE/h;/ho"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "command line cut after a ; of a name",
       .received = Request("<0>", "\xFER|\xFE/h\\;"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "command line after a name ending in a backslash",
       .received = Request("<0>", "\xFER|\xFE/h\\\\;"),
       .want = RequestFraming::kWhole},
      {.name = "command line without objects",
       .received = Request("<0>", "\xFE@=/l|\xFE"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "command line after its last object, without NUL",
       .received = Request("<0>", "\xFE\xFE/h;/tmp/a b;"),
       .want = RequestFraming::kWhole},
      {.name = "reference cut in its key",
       .received = Request("<3>", "<7e0"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "reference cut before its >",
       .received = Request("<3>", "<7e0|64|"),
       .want = RequestFraming::kWholeWhenQuiet},
      {.name = "reference closed",
       .received = Request("<3>", "<7e0|64|>"),
       .want = RequestFraming::kWhole},
      {.name = "reference that cannot be one",
       .received = Request("<1>", "/a"),
       .want = RequestFraming::kWhole},
      {.name = "no request head", .received = "hello", .want = RequestFraming::kWhole},
      {.name = "head too long for its colons",
       .received = "<0>" + std::string(17, 'x'),
       .want = RequestFraming::kWhole},
      {.name = "2048 bytes",
       .received = std::string(kMaxRequestBytes, '<'),
       .want = RequestFraming::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestFraming got = ControlRequestFraming(c.received);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want))
        << "got " << static_cast<int>(got) << ", want " << static_cast<int>(c.want);
  }
}

// Writes `pieces` one after another with `gap_ms` between them, then leaves the connection open
// (or closes it with `close_after`).
// Writes the pieces `gap_ms` apart, then ends the stream: the reader learns that the request is
// over from the end, not from a quiet time that a busy machine can stretch any gap beyond.
void WritePieces(int fd, const std::vector<std::string>& pieces, int gap_ms) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // No wait before the first piece, so the gap lies strictly between pieces. The argument is in
    // microseconds: a gap of 10 ms becomes 10000.
    if (i > 0) usleep(static_cast<useconds_t>(gap_ms) * 1000);
    (void)WriteAll(fd, pieces[i].data(), pieces[i].size());
  }
  // Ends the sending direction without closing the descriptor, which still belongs to the caller's
  // socket pair.
  shutdown(fd, SHUT_WR);
}

// A request written in pieces is read whole, wherever it is cut: the client-mode form with its
// NUL, the mail filter's shared-memory reference without one, and an object list without one.
TEST(ReadControlRequestTest, PiecesAtEveryOffset) {
  struct Case {
    const char* name;
    std::string request;
  };
  // The three rows end in different ways: the command line by its last ";" or its NUL, the
  // reference by "|>", and the object list just by the end of the stream.
  const Case cases[] = {
      {.name = "command line with NUL",
       .request = Request("<0>",
                          "\xFE"
                          "R|\xFE/tmp/dir/a.com;") +
                  std::string(1, '\0')},
      {.name = "shared-memory reference", .request = Request("<3>", "<7e01|1c|>")},
      {.name = "object list without NUL", .request = Request("<0>", "/tmp/dir/a.com")},
  };
  constexpr int kGapMs = 10;
  // Far above the gap even when the writer is not scheduled for a while; the end of the stream,
  // not this time, ends each read.
  constexpr int kQuietMs = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request's text: what comes before its NUL.
    const std::string want = c.request.substr(0, c.request.find('\0'));
    // Starts at 1 and stops before the size, so neither piece is empty. For the row with a NUL,
    // the last cut leaves that NUL alone in the second piece.
    for (std::size_t cut = 1; cut < c.request.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      SocketPair p;
      ASSERT_TRUE(p.client.Valid());
      // The thread gets its own copy of the pieces but only the number of the descriptor, so the
      // pair has to outlive it.
      std::thread writer(WritePieces, p.client.Get(),
                         std::vector<std::string>{c.request.substr(0, cut), c.request.substr(cut)},
                         kGapMs);
      std::string pending;
      std::string got;
      // Nothing between starting the thread and joining it may return early, as an ASSERT would:
      // destroying a thread that is still joinable ends the whole program. The results are
      // therefore checked after the join.
      const int code = ReadControlRequest(p.service.Get(), 60000, &pending, &got, kQuietMs);
      writer.join();
      EXPECT_EQ(code, kProtocolOk) << ProtocolCodeText(code);
      EXPECT_EQ(got, want) << "got " << got.size() << " bytes, want " << want.size();
    }
    // Byte by byte.
    SocketPair p;
    ASSERT_TRUE(p.client.Valid());
    std::vector<std::string> bytes;
    // Makes strings of one character by count, so the NUL at the end of the first row is sent as a
    // byte too.
    for (char ch : c.request) bytes.emplace_back(1, ch);
    std::thread writer(WritePieces, p.client.Get(), bytes, 2);
    std::string pending;
    std::string got;
    const int code = ReadControlRequest(p.service.Get(), 60000, &pending, &got, kQuietMs);
    writer.join();
    EXPECT_EQ(code, kProtocolOk) << ProtocolCodeText(code);
    EXPECT_EQ(got, want) << "byte by byte: got " << got.size() << " bytes";
  }
}

// A request cut short is taken as it came, whether the stream ends or the client pauses: the
// service acts on what one write gave it.
TEST(ReadControlRequestTest, RequestsCutShort) {
  struct Case {
    const char* name;
    std::string written;
    bool close_client;
  };
  // Each request stops where more could still follow, so no end mark helps the reader. The open
  // rows are completed by the 30 ms pause and the closed ones by the end of the stream.
  const Case cases[] = {
      {.name = "stream ends in the head", .written = "<0>Dec 17 1", .close_client = true},
      {.name = "pause in the head", .written = "<0>Dec 17 1", .close_client = false},
      {.name = "stream ends in a reference",
       .written = Request("<1>", "<7e01|1"),
       .close_client = true},
      {.name = "pause before the payload", .written = Request("<0>", ""), .close_client = false},
      {.name = "pause inside a forwarded name",
       .written = Request("<0>", "\xFER|\xFE/tmp/a.c"),
       .close_client = false},
      {.name = "stream ends after a list", .written = Request("<0>", "/a"), .close_client = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    ASSERT_TRUE(p.client.Valid());
    ASSERT_EQ(WriteAll(p.client.Get(), c.written.data(), c.written.size()), 0);
    if (c.close_client) p.client.Reset();
    std::string pending;
    std::string got;
    const int code = ReadControlRequest(p.service.Get(), 100, &pending, &got, 30);
    EXPECT_EQ(code, kProtocolOk) << "got " << ProtocolCodeText(code);
    // The text must come back exactly as written. Finding it incomplete is the parser's task, not
    // the reader's.
    EXPECT_EQ(got, c.written);
  }
}

}  // namespace

namespace {

// A whole request must have come by its deadline, however its bytes trickle in: a byte every few
// milliseconds, never an end mark nor a pause, ends the read once the time is up, with what came
// left unserved; a request whole in time is read as ever.
TEST(ReadControlRequestTest, TrickledRequestEndsAtItsDeadline) {
  constexpr int kGapMs = 20;
  constexpr int kQuietMs = 200;  // far above the gap: the trickle never pauses for it
  constexpr int kWholeMs = 1500;
  struct Case {
    const char* name;
    std::string written;  // written a byte at a time, kGapMs apart
    int want;
  };
  // At 20 ms a byte, the list of 220 bytes needs about 4.4 s and the head of 151 bytes about 3 s,
  // both well past the 1.5 s allowed. The zeros keep the head a possible one, as other text would
  // be whole at once for being malformed. The last row's 22 bytes take about 0.44 s and end with a
  // NUL.
  const Case cases[] = {
      {.name = "a list trickled past the deadline",
       .written = Request("<0>", "/" + std::string(200, 'a')),
       .want = kRequestIncomplete},
      {.name = "a head trickled past the deadline",
       .written = std::string("<") + std::string(150, '0'),
       .want = kRequestIncomplete},
      {.name = "a request whole in time",
       .written = Request("<0>", "/a") + '\0',
       .want = kProtocolOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    ASSERT_TRUE(p.client.Valid());
    std::vector<std::string> bytes;
    for (char ch : c.written) bytes.emplace_back(1, ch);
    const int client = p.client.Get();
    std::thread writer([client, bytes] {
      for (const std::string& b : bytes) {
        // The reading side is shut down while bytes may still be left to send. MSG_NOSIGNAL turns
        // that into a failed send, which ends the thread, where SIGPIPE would by default kill the
        // test program.
        if (send(client, b.data(), b.size(), MSG_NOSIGNAL) != 1) return;
        usleep(kGapMs * 1000);
      }
    });
    // A steady clock does not jump when the system time is set, which could otherwise fake or hide
    // a late return.
    const auto started = std::chrono::steady_clock::now();
    std::string pending;
    std::string got;
    const int code =
        ReadControlRequest(p.service.Get(), 60000, &pending, &got, kQuietMs, nullptr, kWholeMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    // Must come before the join: it makes the writer's next send fail, so the join does not wait
    // for the rest of the trickle, nearly 3 s in the first row.
    shutdown(p.service.Get(), SHUT_RDWR);
    writer.join();
    EXPECT_EQ(code, c.want) << ProtocolCodeText(code);
    // The extra second allows for a busy machine. The bound of 2.5 s still lies below the 3 s and
    // 4.4 s of the slow rows, so a reader that waited for their last byte would fail here.
    EXPECT_LT(took, kWholeMs + 1000) << "the read went on past its deadline";
    // A request that missed its deadline must not be handed over in part, or a caller could act on
    // a cut-off name.
    if (c.want != kProtocolOk) {
      EXPECT_TRUE(got.empty()) << "got " << got;
    }
  }
}

}  // namespace
