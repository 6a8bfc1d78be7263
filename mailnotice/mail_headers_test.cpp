/*
 * Compares header text character for character with what the two writers append to an empty
 * string. WriteAddressHeader is tried alone for commas, deleted names and the folding limits,
 * first with exact expected texts and then with a long list whose lines are measured. WriteHeaders
 * is then tried for the choice and order of headers, the closing blank line and the returned
 * count.
 */
#include "mailnotice/mail_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The running number makes the names differ and also lengthens them: "user" gives five characters
// up to user9 and six from user10 on.
MailNameList Many(int count, const std::string& stem, std::uint16_t type = kMailTo) {
  MailNameList list;
  for (int i = 0; i < count; ++i) list.push_back({type, stem + std::to_string(i)});
  return list;
}

TEST(MailHeadersTest, AddressHeaderFolding) {
  struct Case {
    const char* name;
    MailNameList names;
    bool commas;
    std::string want;
  };
  const std::string name30(30, 'n');
  const Case cases[] = {
      {.name = "one name", .names = {{kMailTo, "root"}}, .commas = true, .want = "To: root\n"},
      {.name = "commas between, none after the last",
       .names = {{kMailTo, "a"}, {kMailTo, "b"}},
       .commas = true,
       .want = "To: a, b\n"},
      {.name = "no commas",
       .names = {{kMailTo, "a"}, {kMailTo, "b"}},
       .commas = false,
       .want = "To: a b\n"},
      {.name = "deleted names left out",
       .names = {{kMailTo, "a"}, {kMailTo | kMailDeleted, "b"}},
       .commas = true,
       .want = "To: a\n"},
      // "To:" and two names of 30 with comma and blank end at column 66; a third would pass 72.
      {.name = "folded at column 72",
       .names = {{kMailTo, name30}, {kMailTo, name30}, {kMailTo, name30}},
       .commas = true,
       .want = "To: " + name30 + ", " + name30 + ",\n    " + name30 + "\n"},
      // Exactly 72 columns stay on the line: "To:" (3) + blank + 68 characters.
      {.name = "72 columns fit",
       .names = {{kMailTo, std::string(68, 'x')}},
       .commas = false,
       .want = "To: " + std::string(68, 'x') + "\n"},
      // A long first name is not folded while no more than four columns are used.
      {.name = "overlong first name",
       .names = {{kMailTo, std::string(80, 'y')}},
       .commas = false,
       .want = "To: " + std::string(80, 'y') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh string for each case, since the writer appends and would keep the text of the case
    // before.
    std::string got;
    WriteAddressHeader("To:", c.names, c.commas, &got);
    EXPECT_EQ(got, c.want);
  }
}

TEST(MailHeadersTest, LongListFoldsEveryLine) {
  std::string got;
  WriteAddressHeader("Cc:", Many(30, "user"), true, &got);
  std::size_t start = 0;
  int lines = 0;
  // Walks the output line by line; a last line without a line end fails the ASSERT, which also
  // keeps the loop from going on with npos.
  while (start < got.size()) {
    const std::size_t end = got.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 72u) << "line " << lines << ": " << got.substr(start, end - start);
    if (lines > 0) {
      EXPECT_EQ(got.substr(start, 4), "    ");
    }
    start = end + 1;
    ++lines;
  }
  // After "Cc:" each of the first names takes seven columns (blank, five characters, comma), so
  // nine names reach column 66 and a tenth would end at 73. It starts the second line, and the
  // thirty names come to four lines.
  EXPECT_GT(lines, 2);
}

TEST(MailHeadersTest, WriteHeaders) {
  struct Case {
    const char* name;
    MailHeader header;
    std::uint16_t mask;
    const char* want;
    int want_count;
  };
  // The last case asks for kHeaderTo alone: without kHeaderCommas the names are parted by blanks,
  // and without kHeaderBlankLine nothing follows the header.
  const Case cases[] = {
      {.name = "notice",
       .header =
           {.to = {{kMailTo, "root"}}, .subject = "TEZ found infected object", .cc = {}, .bcc = {}},
       .mask = kHeaderAll,
       .want = "To: root\nSubject: TEZ found infected object\n\n",
       .want_count = 2},
      {.name = "order to, subject, cc, bcc",
       .header = {.to = {{kMailTo, "t"}},
                  .subject = "s",
                  .cc = {{kMailCc, "c"}},
                  .bcc = {{kMailBcc, "b"}}},
       .mask = kHeaderAll,
       .want = "To: t\nSubject: s\nCc: c\nBcc: b\n\n",
       .want_count = 4},
      {.name = "nothing present, no blank line",
       .header = {.to = {}, .subject = "", .cc = {}, .bcc = {}},
       .mask = kHeaderAll,
       .want = "",
       .want_count = 0},
      {.name = "mask without subject and blank line",
       .header = {.to = {{kMailTo, "a"}, {kMailTo, "b"}}, .subject = "s", .cc = {}, .bcc = {}},
       .mask = kHeaderTo,
       .want = "To: a b\n",
       .want_count = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_EQ(WriteHeaders(c.header, c.mask, &got), c.want_count);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
