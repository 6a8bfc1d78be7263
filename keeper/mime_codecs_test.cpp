#include "keeper/mime_codecs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TextBuffer Buffer(const std::string& text) {
  TextBuffer b;
  EXPECT_TRUE(AppendView(&b, text));
  return b;
}

std::string Coded(int (*codec)(const TextBuffer&, TextBuffer*), const std::string& in, int* rc) {
  TextBuffer out;
  *rc = codec(Buffer(in), &out);
  return std::string(out.View());
}

int Base64DecodeOnly(const TextBuffer& in, TextBuffer* out) { return Base64Decode(in, out); }

TEST(MimeCodecsTest, Base64Encode) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    int want_rc;
  };
  const Case cases[] = {
      {.name = "empty", .in = "", .want = "", .want_rc = 0},
      {.name = "one byte", .in = "a", .want = "YQ==\n", .want_rc = 1},
      {.name = "two bytes", .in = "ab", .want = "YWI=\n", .want_rc = 1},
      {.name = "full group", .in = "abc", .want = "YWJj\n", .want_rc = 1},
      {.name = "57 bytes",
       .in = std::string(57, '\0'),
       .want = std::string(73, 'A') + "\n" + "AAA\n",
       .want_rc = 1},
      {.name = "line ends exactly",
       .in = std::string(219, '\0'),
       .want = std::string(73, 'A') + "\n" + std::string(73, 'A') + "\n" + std::string(73, 'A') +
               "\n" + std::string(73, 'A') + "\n",
       .want_rc = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    EXPECT_EQ(Coded(Base64Encode, c.in, &rc), c.want);
    EXPECT_EQ(rc, c.want_rc);
  }
}

TEST(MimeCodecsTest, Base64Decode) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    int want_rc;
    bool want_bad = false;
  };
  const Case cases[] = {
      {.name = "empty", .in = "", .want = "", .want_rc = 0},
      {.name = "lines and padding", .in = "YWJj\r\nZA==\n", .want = "abcd", .want_rc = 1},
      {.name = "three left", .in = "YWI", .want = "ab", .want_rc = 1},
      {.name = "one left gives nothing", .in = "YWJjZ", .want = "abc", .want_rc = 1},
      {.name = "bad byte skipped, rest decoded",
       .in = "YW*Jj",
       .want = "abc",
       .want_rc = 0,
       .want_bad = true},
      {.name = "blanks and tabs", .in = " Y W\tJ j ", .want = "abc", .want_rc = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer out;
    bool bad = false;
    EXPECT_EQ(Base64Decode(Buffer(c.in), &out, &bad), c.want_rc);
    EXPECT_EQ(std::string(out.View()), c.want);
    EXPECT_EQ(bad, c.want_bad);
  }
}

TEST(MimeCodecsTest, Base64RoundTrip) {
  std::string all;
  for (int i = 0; i < 1000; ++i) all.push_back(static_cast<char>(i * 31 + 7));
  for (std::size_t n : {1u, 2u, 3u, 56u, 57u, 58u, 1000u}) {
    SCOPED_TRACE(n);
    int rc = 0;
    const std::string encoded = Coded(Base64Encode, all.substr(0, n), &rc);
    EXPECT_EQ(Coded(Base64DecodeOnly, encoded, &rc), all.substr(0, n));
  }
}

TEST(MimeCodecsTest, QuotedPrintableEncode) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {.name = "equals", .in = "a=b", .want = "a=3Db"},
      {.name = "blank before line end", .in = "x \n", .want = "x=20\n"},
      {.name = "tab before line end", .in = "x\t\n", .want = "x=09\n"},
      {.name = "blank inside", .in = "a b\n", .want = "a b\n"},
      {.name = "high and control bytes", .in = "\xe9\x01\x7f", .want = "=E9=01=7F"},
      {.name = "carriage return", .in = "a\r\nb", .want = "a=0D\nb"},
      {.name = "soft break at 72",
       .in = std::string(100, 'a'),
       .want = std::string(72, 'a') + "=\n" + std::string(28, 'a')},
      {.name = "no break before a line end",
       .in = std::string(72, 'a') + "\nb",
       .want = std::string(72, 'a') + "\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 0;
    EXPECT_EQ(Coded(QuotedPrintableEncode, c.in, &rc), c.want);
  }
}

TEST(MimeCodecsTest, QuotedPrintableDecode) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {.name = "hex", .in = "a=3Db=e9", .want = "a=b\xe9"},
      {.name = "soft break", .in = "ab=\ncd", .want = "abcd"},
      {.name = "soft break with CR", .in = "ab=\r\ncd", .want = "abcd"},
      {.name = "no hex digits", .in = "=ZZx", .want = std::string("\0x", 2)},
      {.name = "one hex digit", .in = "=4Gx", .want = "\x04x"},
      {.name = "equals at the end", .in = "ab=", .want = "ab="},
      {.name = "equals before the last byte", .in = "ab=4", .want = "ab=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 0;
    EXPECT_EQ(Coded(QuotedPrintableDecode, c.in, &rc), c.want);
  }
}

TEST(MimeCodecsTest, QuotedPrintableRoundTrip) {
  std::string all;
  for (int i = 0; i < 2000; ++i) all.push_back(static_cast<char>(i % 7 == 0 ? '\n' : i * 13));
  int rc = 0;
  const std::string encoded = Coded(QuotedPrintableEncode, all, &rc);
  EXPECT_EQ(Coded(QuotedPrintableDecode, encoded, &rc), all);
  for (const std::string_view line : {std::string_view(encoded)}) {
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find('\n', start);
      if (end == std::string_view::npos) end = line.size();
      EXPECT_LE(end - start, 76u) << "line of " << end - start << " characters";
      start = end + 1;
    }
  }
}

}  // namespace
