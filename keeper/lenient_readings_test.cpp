/*
 * Checks the lenient readings against tables of small inputs, from the encoding name in a header
 * value to the list of readings a whole body gives. Each decoder is tested beside the predicate
 * that goes with it, so a row shows both whether an input counts as irregular and what it decodes
 * to. The last test runs the same pieces through ForEachLenientReading, where the order and number
 * of readings matter too. Every row carries a name that a failure message shows.
 */
#include "keeper/lenient_readings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LenientReadingsTest, EncodingNamesAsReadersReadThem) {
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  // The NUL row passes its length, 4 + 1 + 2 = 7, because a string built from the pointer alone
  // would stop at the NUL. Its literal is split since "\064" would be read as one octal escape,
  // the digit '4'; "\x7f" is split from "able" because 'a' and 'b' would count as further
  // hexadecimal digits.
  const Case cases[] = {
      {.name = "plain", .value = " base64\n", .want = "base64"},
      {.name = "capitals", .value = "BASE64", .want = "base64"},
      {.name = "comment after", .value = "base64 (x)", .want = "base64"},
      {.name = "comment before", .value = "(c) Quoted-Printable", .want = "quoted-printable"},
      {.name = "nested comment", .value = "(a (b) c)base64", .want = "base64"},
      {.name = "comment glued on", .value = "base64(x)", .want = "base64"},
      {.name = "second word", .value = "base64 x-binary", .want = "base64"},
      {.name = "quoted", .value = "\"base64\"", .want = "base64"},
      {.name = "trailing semicolon", .value = "base64;", .want = "base64"},
      {.name = "folded", .value = "base64\n (folded)", .want = "base64"},
      {.name = "q encoded word", .value = "=?us-ascii?q?base64?=", .want = "base64"},
      {.name = "b encoded word", .value = "=?utf-8?B?YmFzZTY0?=", .want = "base64"},
      {.name = "q word with an escape",
       .value = "=?us-ascii?Q?quoted=2Dprintable?=",
       .want = "quoted-printable"},
      {.name = "unfinished encoded word",
       .value = "=?us-ascii?q?base64",
       .want = "=?us-ascii?q?base64"},
      {.name = "empty", .value = "", .want = ""},
      {.name = "NUL inside",
       .value = std::string("base\0"
                            "64",
                            7),
       .want = "base64"},
      {.name = "control bytes inside",
       .value = "\x01quoted-\x1fprint\x7f"
                "able",
       .want = "quoted-printable"},
      {.name = "only a comment", .value = "(nothing)", .want = ""},
  };
  // An EXPECT failure does not end the loop, so one run reports all failing rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReaderEncodingName(c.value), c.want);
  }
}

// Starts from an empty buffer, so the result holds just what this one call appended, and copies it
// out before the buffer goes away.
std::string Python64(std::string_view raw) {
  TextBuffer out;
  EXPECT_TRUE(PythonBase64Decode(raw, &out));
  return std::string(out.View());
}

std::string PythonQp(std::string_view raw) {
  TextBuffer out;
  EXPECT_TRUE(PythonQuotedPrintableDecode(raw, &out));
  return std::string(out.View());
}

// An irregular body can still decode in full, so the flag and the text are separate expectations:
// "YW*Jj" is irregular and still gives "abc".
TEST(LenientReadingsTest, Base64AsPythonReadsIt) {
  struct Case {
    const char* name;
    std::string raw;
    bool want_irregular;
    std::string want;
  };
  // In "YWJjZA" the last two characters have the values 25 and 0, and 25 * 4 + 0 = 100 is 'd', so
  // a short group of two still yields its byte. The last row has nine characters of the alphabet,
  // two groups and one over, which is what brings the text back.
  const Case cases[] = {
      {.name = "plain", .raw = "YWJj\nZGVm\n", .want_irregular = false, .want = "abcdef"},
      {.name = "padded", .raw = "YWI=\n", .want_irregular = false, .want = "ab"},
      {.name = "junk skipped", .raw = "YW*Jj\n", .want_irregular = true, .want = "abc"},
      {.name = "stops at the padding", .raw = "YQ==YWJj\n", .want_irregular = true, .want = "a"},
      {.name = "short group decoded", .raw = "YWJjZA\n", .want_irregular = true, .want = "abcd"},
      // One character too many cannot be decoded: the text itself, without its line ends.
      {.name = "not base64 at all",
       .raw = "X5O!P%@AP\r\n[4\\PZ\n",
       .want_irregular = true,
       .want = "X5O!P%@AP[4\\PZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Irregular(c.raw), c.want_irregular);
    EXPECT_EQ(Python64(c.raw), c.want);
  }
}

// These inputs show where restarting at the padding differs from stopping there: for
// "WA==\nNU8h\nUA==\n" the Python reading ends after "X", while the grouped one goes on to
// "X5O!P".
TEST(LenientReadingsTest, Base64GroupByGroup) {
  struct Case {
    const char* name;
    std::string raw;
    bool want_padded_inside;
    std::string want;
  };
  // In "Y Q=*=\r\nYg==" the first '=' closes the group that gave 'a', the '*' is skipped, and the
  // second '=' closes an empty group, so "Yg" starts cleanly and gives 'b'. The last row has only
  // a line feed after its padding, which does not count as padded inside.
  const Case cases[] = {
      {.name = "regular", .raw = "YWJj\nZGVm\n", .want_padded_inside = false, .want = "abcdef"},
      {.name = "a padded group a line",
       .raw = "WA==\nNU8h\nUA==\n",
       .want_padded_inside = true,
       .want = "X5O!P"},
      {.name = "short group before the padding",
       .raw = "YWI=YWJj",
       .want_padded_inside = true,
       .want = "ababc"},
      {.name = "junk and blanks skipped",
       .raw = "Y Q=*=\r\nYg==",
       .want_padded_inside = true,
       .want = "ab"},
      {.name = "padding last", .raw = "YWI=\n", .want_padded_inside = false, .want = "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64PaddedInside(c.raw), c.want_padded_inside);
    TextBuffer out;
    EXPECT_TRUE(GroupedBase64Decode(c.raw, &out));
    EXPECT_EQ(std::string(out.View()), c.want);
  }
}

// The pairs of rows around a carriage return matter most: with a line feed right behind it the
// soft break is regular, with other bytes between them the decoder still skips to the line feed
// but the body counts as irregular.
TEST(LenientReadingsTest, QuotedPrintableAsPythonReadsIt) {
  struct Case {
    const char* name;
    std::string raw;
    bool want_irregular;
    std::string want;
  };
  // In the first row "=3D" is 3 * 16 + 13 = 61, an '=' that is data and is not read again as the
  // start of an escape.
  const Case cases[] = {
      {.name = "plain", .raw = "a=3Db=\nc\n", .want_irregular = false, .want = "a=bc\n"},
      {.name = "CR LF soft break", .raw = "ab=\r\ncd", .want_irregular = false, .want = "abcd"},
      {.name = "CR and junk up to the line feed",
       .raw = "ab=\rjunk\ncd",
       .want_irregular = true,
       .want = "abcd"},
      {.name = "blanks after the =", .raw = "ab= \ncd", .want_irregular = true, .want = "ab= \ncd"},
      {.name = "double =", .raw = "a==b", .want_irregular = true, .want = "a=b"},
      {.name = "lower-case digits", .raw = "a=3db", .want_irregular = false, .want = "a=b"},
      {.name = "= at the end", .raw = "ab=", .want_irregular = false, .want = "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedPrintableIrregular(c.raw), c.want_irregular);
    EXPECT_EQ(PythonQp(c.raw), c.want);
  }
}

TEST(LenientReadingsTest, FurtherReadingsOnlyForIrregularBodies) {
  struct Case {
    const char* name;
    std::string raw;
    std::string encoding;
    std::vector<std::string> want;
  };
  // The order in `want` is the order of the calls: lenient decoding, raw bytes, then the groups
  // where padding stands inside. "YQ==YWI=Yw==" splits into "a", "ab" and "c", hence "aabc". The
  // "7bit" row reuses the quoted-printable body to show that the encoding name alone can rule out
  // further readings.
  const Case cases[] = {
      {.name = "regular base64", .raw = "YWJj\n", .encoding = "base64", .want = {}},
      {.name = "irregular base64",
       .raw = "YQ==YWJj\n",
       .encoding = "base64",
       .want = {"a", "YQ==YWJj\n", "aabc"}},
      {.name = "irregular quoted-printable",
       .raw = "a=\rx\nb",
       .encoding = "quoted-printable",
       .want = {"ab", "a=\rx\nb"}},
      {.name = "no encoding", .raw = "a=\rx\nb", .encoding = "7bit", .want = {}},
      {.name = "groups padded one by one, a group a line",
       .raw = "YQ==\nYg==\nYw==\n",
       .encoding = "base64",
       .want = {"a", "YQ==\nYg==\nYw==\n", "abc"}},
      {.name = "groups padded one by one on one line",
       .raw = "YQ==YWI=Yw==\n",
       .encoding = "base64",
       .want = {"a", "YQ==YWI=Yw==\n", "aabc"}},
      {.name = "padding at the end only", .raw = "YWJjZA==\n", .encoding = "base64", .want = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors also catches a reading too many or too few, and an empty `want`
    // means the callback must not run.
    std::vector<std::string> got;
    EXPECT_TRUE(ForEachLenientReading(c.raw, c.encoding,
                                      [&got](TextBuffer data) { got.emplace_back(data.View()); }));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
