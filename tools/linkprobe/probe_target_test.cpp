#include "tools/linkprobe/probe_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProbeTargetTest, ParseTarget) {
  struct Case {
    const char* name;
    const char* text;
    int want_kind;
    // These defaults equal what ParseTarget leaves behind for an empty target, so a row names only
    // the outputs that differ from them. Plain host rows rely on this for the empty path and port
    // -1.
    const char* want_host = "";
    const char* want_path = "";
    int want_port = -1;
  };
  const Case cases[] = {
      {.name = "empty", .text = "", .want_kind = kTargetEmpty},
      {.name = "plain host",
       .text = "example.org",
       .want_kind = kTargetHost,
       .want_host = "example.org"},
      {.name = "plain host not split at a colon",
       .text = "example.org:8080",
       .want_kind = kTargetHost,
       .want_host = "example.org:8080"},
      {.name = "http without port",
       .text = "http://example.org/a/b",
       .want_kind = kTargetUrl,
       .want_host = "example.org",
       .want_path = "/a/b",
       .want_port = 80},
      {.name = "http with port",
       .text = "http://example.org:8080/x",
       .want_kind = kTargetUrl,
       .want_host = "example.org",
       .want_path = "/x",
       .want_port = 8080},
      {.name = "http without path",
       .text = "http://h",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_port = 80},
      {.name = "http prefix alone is a plain host",
       .text = "http://",
       .want_kind = kTargetHost,
       .want_host = "http://"},
      {.name = "ftp",
       .text = "ftp://files.example.org/pub",
       .want_kind = kTargetUrl,
       .want_host = "files.example.org",
       .want_path = "/pub",
       .want_port = 21},
      {.name = "ftp of seven characters",
       .text = "ftp://h",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_port = 21},
      {.name = "ftp prefix alone is a plain host",
       .text = "ftp://",
       .want_kind = kTargetHost,
       .want_host = "ftp://"},
      {.name = "port zero unusable",
       .text = "http://h:0/",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_path = "/",
       .want_port = 0},
      {.name = "port too large unusable",
       .text = "http://h:65536",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_port = 0},
      {.name = "port not a number",
       .text = "http://h:http",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_port = 0},
      {.name = "largest port",
       .text = "ftp://h:65535",
       .want_kind = kTargetUrl,
       .want_host = "h",
       .want_port = 65535},
      {.name = "https is a plain host",
       .text = "https://h",
       .want_kind = kTargetHost,
       .want_host = "https://h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start with values that no row expects, so an output that ParseTarget forgets to
    // reset shows up, above all in the empty row, where it returns early.
    std::string host = "junk";
    std::string path = "junk";
    int port = 12345;
    EXPECT_EQ(ParseTarget(c.text, &host, &path, &port), c.want_kind);
    EXPECT_EQ(host, c.want_host);
    EXPECT_EQ(path, c.want_path);
    EXPECT_EQ(port, c.want_port);
  }
}

// The slash is searched in the whole text before the host is cut, so 2000 characters still give a
// URL, with the host shortened to 1023.
TEST(ProbeTargetTest, LongHostCut) {
  std::string host;
  std::string path;
  int port = 0;
  EXPECT_EQ(ParseTarget("http://" + std::string(2000, 'h') + "/", &host, &path, &port), kTargetUrl);
  EXPECT_EQ(host.size(), kMaxHostLength);
}

TEST(ProbeTargetTest, TrimTarget) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // nullptr: nothing left
  };
  // The two ends are trimmed by different sets: a line feed is dropped at the end but kept in
  // front. In "blanks only" the first search stops at the carriage return, index 3, and only the
  // second one finds nothing.
  const Case cases[] = {
      {.name = "empty", .text = "", .want = nullptr},
      {.name = "blanks only", .text = " \t \r\n", .want = nullptr},
      {.name = "line end", .text = "http://h/\r\n", .want = "http://h/"},
      {.name = "leading blanks and tabs", .text = " \thost", .want = "host"},
      {.name = "leading line end kept", .text = "\nhost", .want = "\nhost"},
      {.name = "inner blanks kept", .text = " a b \t", .want = "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = TrimTarget(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << "got \"" << got.value_or("") << "\"";
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.want);
    }
  }
}

TEST(ProbeTargetTest, FindOptionValue) {
  // The strings own the bytes that argv points into, so the vector must not change once the
  // pointers are taken. "-u" appears twice to show that the earlier one wins.
  std::vector<std::string> storage = {"linkprobe", "-d",    "-u=http://h/", "-t=5",
                                      "-u=second", "-pfoo", "-r="};
  // No null pointer closes this array; FindOptionValue stops at argc, so it needs none.
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  struct Case {
    const char* name;
    const char* option;
    const char* want;  // nullptr: absent
  };
  // "-d", "-pfoo" and "-r=" all give an empty value: the text after "-p" is dropped because no '='
  // follows, and a caller cannot tell the three forms apart. Only a missing option gives nothing.
  const Case cases[] = {
      {.name = "flag without value", .option = "-d", .want = ""},
      {.name = "first of two", .option = "-u", .want = "http://h/"},
      {.name = "number", .option = "-t", .want = "5"},
      {.name = "no equals sign: empty", .option = "-p", .want = ""},
      {.name = "empty after equals", .option = "-r", .want = ""},
      {.name = "absent", .option = "-f", .want = nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got =
        FindOptionValue(static_cast<int>(argv.size()), argv.data(), c.option);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got.value_or("(absent)"), c.want);
    }
  }
}

TEST(ProbeTargetTest, NumbersOfTheCommandLine) {
  struct Case {
    const char* name;
    const char* text;
    int want_port;     // -1: refused
    int want_timeout;  // with the default 20
  };
  // Each text is read both ways, because TimeoutFromOption parses with ParsePort and then applies
  // its own limit. So "300" is a good port but falls back to 20 seconds, while "0" is refused by
  // both.
  const Case cases[] = {
      {.name = "zero", .text = "0", .want_port = -1, .want_timeout = 20},
      {.name = "one", .text = "1", .want_port = 1, .want_timeout = 1},
      {.name = "299", .text = "299", .want_port = 299, .want_timeout = 299},
      {.name = "300", .text = "300", .want_port = 300, .want_timeout = 20},
      {.name = "65535", .text = "65535", .want_port = 65535, .want_timeout = 20},
      {.name = "65536", .text = "65536", .want_port = -1, .want_timeout = 20},
      {.name = "negative", .text = "-5", .want_port = -1, .want_timeout = 20},
      {.name = "trailing junk", .text = "80x", .want_port = -1, .want_timeout = 20},
      {.name = "empty", .text = "", .want_port = -1, .want_timeout = 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ParsePort never returns less than 1, so -1 can only mean refused.
    EXPECT_EQ(ParsePort(c.text).value_or(-1), c.want_port);
    // No row has the text "20", so a result of 20 always shows the fallback.
    EXPECT_EQ(TimeoutFromOption(std::string(c.text), 20), c.want_timeout);
  }
  // An absent option takes the early return, unlike the empty text in the table, which reaches
  // ParsePort; both end at the default.
  EXPECT_EQ(TimeoutFromOption(std::nullopt, 20), 20);
}

TEST(ProbeTargetTest, IsEmptyText) {
  EXPECT_TRUE(IsEmptyText(""));
  EXPECT_TRUE(IsEmptyText(" \t\r\n"));
  // The leading blank is passed over and the scan stops at the 'x'.
  EXPECT_FALSE(IsEmptyText(" x "));
}

}  // namespace
