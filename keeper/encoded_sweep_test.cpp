/*
 * Checks the sweeps that find base64, quoted-printable and uuencoded content in raw mail text.
 * Helpers build encoded input from two known plain texts, a sweep hands each decoded unit to a
 * callback, and the collected units are held against what the case wants. SweepEncodedContent
 * reads a whole text and can be told which ranges are already decoded, while SweepEncodedBlocks
 * works on bytes that are not text and reads only what a header block introduces. The cases sit in
 * tables whose names go into the trace, so a failure tells which input broke.
 */
#include "keeper/encoded_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keeper/mime_codecs.h"
#include "keeper/mime_reading.h"

namespace {

// `data` in base64, lines of `width` characters ending in `eol`.
std::string B64(std::string_view data, std::size_t width = 76, std::string_view eol = "\n") {
  TextBuffer in, out;
  (void)AppendView(&in, data);
  (void)Base64Encode(in, &out);
  // Line feeds in the encoder's output are dropped first, so the wrapping depends on `width`
  // alone: 88 characters at width 20 give four full lines and one of 8, each followed by `eol`.
  std::string flat;
  for (const char c : out.View()) {
    if (c != '\n') flat += c;
  }
  std::string lines;
  for (std::size_t i = 0; i < flat.size(); i += width) {
    lines += flat.substr(i, width);
    lines += eol;
  }
  return lines;
}

// 66 bytes, a multiple of three, so its base64 is 88 characters without padding. A case that needs
// padding adds a byte: 67 bytes give 92 characters ending in two equals signs.
const std::string kFile = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$a test file, long enough to be content";
// 58 bytes, one more than a multiple of three, so its base64 is 80 characters and ends in padding.
const std::string kOther = "another file, which follows the first one in the same text";

// The uuencoded form of "Cat" with its begin and end lines as given.
std::string Uu(std::string_view begin, std::string_view end) {
  // The length character # stands for three bytes (35 - 32), the four characters after it carry
  // "Cat", and the lone backquote is a line of length zero, which ends the data.
  return std::string(begin) + "\n#0V%T\n`\n" + std::string(end) + "\n";
}

// `data` in base64 groups of `bytes` bytes each padded on its own, each followed by `eol`.
std::string Grouped(std::string_view data, std::size_t bytes, std::string_view eol) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += bytes) {
    // Each piece is encoded alone, so one byte gives two characters and two equals signs, two
    // bytes give three and one. The line feed B64 puts at the end is taken off below. `bytes` must
    // stay at 57 or less: 57 bytes fill the 76 columns, and a longer group would keep a line feed
    // inside.
    std::string group = B64(data.substr(i, bytes));
    group.pop_back();
    out += group;
    out += eol;
  }
  return out;
}

// Works out the wanted bytes for cases whose base64 was not made from a readable text.
std::string Decoded(std::string_view base64) {
  TextBuffer out;
  (void)Base64Decode(base64, &out);
  return std::string(out.View());
}

std::string Crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The carriage return is added whatever stands before the line feed, so the input must have
    // bare line feeds; CR LF would become CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Keeps the units in the order the sweep delivers them and drops their ranges. A sweep that
// reports failure fails the test but does not stop it, so the units got so far are still returned
// and compared.
std::vector<std::string> Swept(std::string_view text, const SweptKnown& known = {}) {
  std::vector<std::string> got;
  const bool ok = SweepEncodedContent(text, known, [&](TextBuffer data, std::size_t, std::size_t) {
    got.emplace_back(data.View());
    return true;
  });
  EXPECT_TRUE(ok);
  return got;
}

// No range is known to the sweep here, so content may be wanted more than once: quoted-printable
// named by its header is wanted twice, while escapes in a body that no such header names are
// wanted once.
TEST(EncodedSweepTest, FindsEncodedContentWhereverItStands) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::string head = "From: a@example.org\nContent-Type: multipart/mixed; boundary=x\n\n";
  // Some expectations rest on counts of characters. The two short base64 lines have 20 and 24,
  // whole groups of four, so their 15 and 18 decoded bytes can simply be joined. "Hello" has 5,
  // which shifts the grouping of the base64 after it: read together they give other bytes, and the
  // file is wanted as a second unit.
  const Case cases[] = {
      {.name = "nothing encoded", .text = head + "Hello,\nsee you.\n", .want = {}},
      {.name = "short words alone on lines", .text = "Hello\nThanks\nBob\n", .want = {}},
      {.name = "base64 in the preamble",
       .text = head + B64(kFile) + "--b\nContent-Type: text/plain\n\nhi\n--b--\n",
       .want = {kFile}},
      {.name = "base64 after junk in a body, 20 wide",
       .text = head + "--b\n\nsome junk here\n" + B64(kFile, 20) + "--b--\n",
       .want = {kFile}},
      {.name = "base64 in the epilogue",
       .text = head + "--b\n\nhi\n--b--\n" + B64(kFile, 64),
       .want = {kFile}},
      {.name = "a delimiter line splits a run",
       .text = B64(kFile) + "--b junk\n" + B64(kOther),
       .want = {kFile, kOther}},
      {.name = "padding ends a run, and the groups are read one by one too",
       .text = B64(kFile + "!") + B64(kOther),
       .want = {kFile + "!", kOther, kFile + "!" + kOther}},
      {.name = "groups padded one by one, a group a line",
       .text = "Here:\n" + Grouped(kFile, 1, "\n"),
       .want = {kFile}},
      {.name = "quoted-printable escapes are no padded groups",
       .text = "a=3Db=3Dcdefghijklmnopqrstuvwxyz=3D\nmore=3Dletters=20here\n",
       .want = {"a=b=cdefghijklmnopqrstuvwxyz=\nmore=letters here"}},
      {.name = "short lines of base64 alone are joined into one unit",
       .text = "a1b2c3d4e5f6a7b8c9d0\n  subject one\nf0e1d2c3b4a5968778695a4b\n  subject two\n",
       .want = {Decoded("a1b2c3d4e5f6a7b8c9d0") + Decoded("f0e1d2c3b4a5968778695a4b")}},
      {.name = "CR LF line ends", .text = "x y\r\n" + B64(kFile, 76, "\r\n"), .want = {kFile}},
      {.name = "LF CR line ends", .text = "x y\n\r" + B64(kFile, 76, "\n\r"), .want = {kFile}},
      {.name = "CR CR LF line ends",
       .text = "x y\r\r\n" + B64(kFile, 40, "\r\r\n"),
       .want = {kFile}},
      {.name = "a word and an empty line before base64",
       .text = "Hello\n\n" + B64(kFile),
       .want = {Decoded("Hello\n\n" + B64(kFile)), kFile}},
      {.name = "uuencode, begin in capitals",
       .text = "text\n" + Uu("BEGIN 644 cat.txt", "END"),
       .want = {"Cat"}},
      {.name = "uuencode, any mode word, indented",
       .text = Uu("  Begin rw-r", "end"),
       .want = {"Cat"}},
      {.name = "begin as part of a word is no uuencode",
       .text = "beginning\nbegins here\n",
       .want = {}},
      {.name = "uuencode, bare begin in capitals", .text = Uu("BEGIN", "end"), .want = {"Cat"}},
      {.name = "uuencode, begin and a blank", .text = Uu("begin ", "end"), .want = {"Cat"}},
      {.name = "uuencode, begin at byte 1023 of a long line",
       .text = std::string(1023, 'x') + Uu("begin 644 cat.txt", "end"),
       .want = {"Cat"}},
      {.name = "uuencode, begin at byte 254 of a long line",
       .text = std::string(254, '.') + Uu("begin 644 cat.txt", "end"),
       .want = {"Cat"}},
      {.name = "transfer encoding named in a body, junk in the base64",
       .text = "--b\nContent-Type: text/plain\n\nLook:\nX-Content-Transfer-Encoding: base64\n\n*" +
               B64(kFile) + "--b--\n",
       .want = {kFile}},
      {.name = "a name that holds base64",
       .text = "Content-Transfer-Encoding: x-base64url\n\n" + B64(kFile, 76, "!\n"),
       .want = {kFile}},
      {.name = "quoted-printable escapes in a body",
       .text = head + "--b\nContent-Type: text/plain\n\nab=3Dcd=\nef\n--b--\n",
       .want = {"ab=cdef"}},
      {.name = "quoted-printable named by its header",
       .text = "Content-Transfer-Encoding: quoted-printable\n\nab=3Dc\n",
       .want = {"ab=c", "ab=c"}},
      {.name = "quoted-printable named by a field with junk glued before its name",
       .text = "Look:\nzzContent-Transfer-Encoding: quoted-printable\n\nab=3Dc\n",
       .want = {"ab=c", "ab=c"}},
      {.name = "quoted-printable named on a continuation line",
       .text = "Look:\nContent-Transfer-Encoding:\n quoted-printable\n\nab=3Dc\n",
       .want = {"ab=c", "ab=c"}},
      {.name = "escapes in the headers only",
       .text = "Subject: =?utf-8?q?=C3=A9t=C3=A9?=\n\nplain text\n",
       .want = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> got = Swept(c.text);
    // The whole lists are compared, so an extra, missing, repeated or reordered unit fails. EXPECT
    // lets the remaining cases run.
    EXPECT_EQ(got, c.want) << "got " << got.size() << " units, want " << c.want.size();
  }
}

TEST(EncodedSweepTest, GroupsPaddedOneByOneSeveralOnALine) {
  for (const std::size_t size : {1, 2}) {
    SCOPED_TRACE(size);
    const std::vector<std::string> got = Swept("Here:\n" + Grouped(kFile, size, "") + "\nBye.\n");
    // With size 1 the line holds 66 groups ending in two equals signs, with size 2 it holds 33
    // ending in one. Only the file's presence is asked for, so other readings of the same line do
    // not fail the test.
    EXPECT_NE(std::find(got.begin(), got.end(), kFile), got.end());
  }
}

TEST(EncodedSweepTest, RangesReadBeforeAreNotDecodedAgain) {
  const std::string body = B64(kFile);
  const std::string text = "Content-Transfer-Encoding: base64\n\n" + body + "\n";
  SweptKnown known;
  // The text is 35 bytes of header and empty line, 90 of body and one more line feed, so the body
  // starts at 126 - 90 - 1 = 35.
  known.base64.insert(TrimmedRange(text, text.size() - body.size() - 1, text.size()));
  struct Case {
    const char* name;
    SweptKnown known;
    std::size_t want;
  };
  // One known range has to silence both readings of the body, the free run and the one named by
  // the header, so the count must fall from 2 to 0 and not to 1.
  const Case cases[] = {
      {.name = "nothing known: the run and the named body", .known = {}, .want = 2},
      {.name = "the body known", .known = known, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Swept(text, c.known).size(), c.want);
  }
}

// ReadMimeLeaves decodes the message, KnownSweptRanges turns that reading into known ranges, and
// the sweep must then find nothing new. All three calls take the same string, because ranges are
// positions in it.
TEST(EncodedSweepTest, OrdinaryMailIsNotDecodedTwice) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The encoded word in the Subject holds escapes too, so these cases also show that escapes in a
  // header give no unit.
  const std::string head = "From: a@example.org\nSubject: =?utf-8?q?caf=C3=A9?=\n";
  const std::string attachment =
      "Content-Type: application/octet-stream; name=\"a.bin\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      B64(kFile + kOther + kFile);
  const std::string qp =
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Gr=C3=BC=C3=9Fe,\nsee the file.=\n\n";
  const std::string both = head + "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n" + qp +
                           "--b\n" + attachment + "--b--\n";
  const Case cases[] = {
      {.name = "a base64 message", .text = head + attachment},
      {.name = "a quoted-printable message", .text = head + qp},
      {.name = "text and an attachment", .text = both},
      {.name = "CR LF line ends", .text = Crlf(both)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeReading reading;
    // Without a reading there are no ranges to hand to the sweep, so a failure ends the test here.
    ASSERT_TRUE(ReadMimeLeaves(c.text, ReadingLimits{}, &reading));
    const std::vector<std::string> got = Swept(c.text, KnownSweptRanges(c.text, reading));
    EXPECT_TRUE(got.empty()) << "got " << got.size() << " units, the first "
                             << (got.empty() ? "" : got.front());
  }
}

TEST(EncodedSweepTest, InBytesThatAreNotTextOnlyHeaderBlocksAreRead) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  std::string binary;
  // Eight rounds of all 256 byte values, so NUL, CR, LF and the letters all occur. The line feed
  // added afterwards lets whatever is appended next begin on a line of its own.
  for (int i = 0; i < 2048; ++i) binary += static_cast<char>(i % 256);
  binary += "\n";
  const std::string octet = "Content-Type: application/octet-stream; name=\"v.com\"\n";
  // Base64 with no header block is wanted here as nothing, though the other sweep would decode it.
  // The value may follow on a continuation line, even past a line that holds one blank, but a
  // truly empty line ends the header, and what comes after it is no value.
  const Case cases[] = {
      {.name = "no header block", .text = binary + binary, .want = {}},
      {.name = "base64 without a header block is left alone",
       .text = binary + B64(kFile) + binary,
       .want = {}},
      {.name = "a header block and base64 after binary bytes",
       .text = binary + octet + "Content-Transfer-Encoding: base64\n\n" + B64(kFile),
       .want = {kFile}},
      {.name = "in capitals, with binary bytes after its body",
       .text = binary + "CONTENT-TRANSFER-ENCODING: BASE64\n\n" + B64(kFile) + "--b\n" + binary,
       .want = {kFile}},
      {.name = "two blocks, quoted-printable then X- field, CR LF line ends",
       .text = binary + Crlf("Content-Transfer-Encoding: quoted-printable\n\nab=3Dc\n--b\n") +
               binary + Crlf("X-Content-Transfer-Encoding: base64\n\n" + B64(kOther)),
       .want = {"ab=c", kOther}},
      {.name = "junk glued before the field's name",
       .text = binary + octet + "<zzContent-Transfer-Encoding: base64\n\n" + B64(kFile),
       .want = {kFile}},
      {.name = "junk after the field's name, a word before base64",
       .text = binary + "Content-Transfer-Encodingzz: x base64\n\n" + B64(kFile),
       .want = {kFile}},
      {.name = "the value on a continuation line, after a line of blanks",
       .text = binary + octet + "Content-Transfer-Encoding:\n \n\tbase64\n\n" + B64(kFile),
       .want = {kFile}},
      {.name = "quoted-printable on a continuation line, CR LF line ends",
       .text = binary + Crlf("Content-Transfer-Encoding:\n quoted-printable\n\nab=3Dc\n"),
       .want = {"ab=c"}},
      {.name = "an empty line ends the field: no value",
       .text = binary + "Content-Transfer-Encoding:\n\n base64\n\n" + B64(kFile),
       .want = {}},
      {.name = "the field's name in the binary bytes, no block",
       .text = binary + "x-transfer-encoding" + binary + "-TRANSFER-ENCODING",
       .want = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // This sweep takes no known ranges. ASSERT ends the test at the first case whose sweep reports
    // failure, so later cases are then not run.
    ASSERT_TRUE(SweepEncodedBlocks(c.text, [&](TextBuffer data, std::size_t, std::size_t) {
      got.emplace_back(data.View());
      return true;
    }));
    EXPECT_EQ(got, c.want) << "got " << got.size() << " units, want " << c.want.size();
  }
}

TEST(EncodedSweepTest, RangesOfTheUnits) {
  const std::string text = "junk line\n" + B64(kFile) + "--b\n";
  std::vector<std::pair<std::size_t, std::size_t>> got;
  ASSERT_TRUE(SweepEncodedContent(text, {}, [&](TextBuffer, std::size_t begin, std::size_t end) {
    got.emplace_back(begin, end);
    return true;
  }));
  // The range counts bytes of the source text, not of the decoded data, and its end is exclusive.
  // "junk line" and its line feed take 10 bytes, and the 90 bytes of base64 lose only their last
  // line feed, giving 10 to 99; the line feed between the two base64 lines stays inside.
  const std::vector<std::pair<std::size_t, std::size_t>> want = {{10, 10 + B64(kFile).size() - 1}};
  EXPECT_EQ(got, want);
}

}  // namespace
