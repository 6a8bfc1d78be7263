/*
 * Checks the splitting, sorting, joining and filtering of recipient lists with tables of cases.
 * Names turns a list into one string, so a single comparison covers the names, their order and
 * their types. The functions that change a list in place work on a copy, because the tables are
 * constant.
 */
#include "mailnotice/mail_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The type is printed as its number: "[root/4]" is a Cc name, since kMailCc is 4, and "[root/1]" a
// To name.
std::string Names(const MailNameList& list) {
  std::string out;
  for (const MailName& name : list) out += "[" + name.name + "/" + std::to_string(name.type) + "]";
  return out;
}

TEST(MailNamesTest, ExtractNames) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {.name = "empty", .text = "", .want = ""},
      {.name = "blanks and commas only", .text = " ,\t, ", .want = ""},
      {.name = "one name", .text = "root", .want = "[root/4]"},
      {.name = "separators", .text = "a, b\tc ,d", .want = "[a/4][b/4][c/4][d/4]"},
      {.name = "comment dropped, bracketed address kept",
       .text = "(The Admin) <admin@example.org>",
       .want = "[<admin@example.org>/4]"},
      {.name = "nested comment", .text = "(a (b) c) x", .want = "[x/4]"},
      {.name = "word ends before a comment", .text = "x(comment)y", .want = "[x/4][y/4]"},
      {.name = "angle address with blanks", .text = "<a b> c", .want = "[<a b>/4][c/4]"},
      {.name = "unclosed angle address", .text = "<a b", .want = "[<a b/4]"},
      {.name = "unclosed comment", .text = "(a b", .want = ""},
  };
  // The names are extracted as Cc, not as the default To, so the type in the result shows that the
  // argument was used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(ExtractNames(c.text, kMailCc)), c.want) << "text: " << c.text;
  }
}

// The printed type tells which of several equal names survived: from x as To, X as Cc and x as Bcc
// the result is "[x/1]", the entry that stood first.
TEST(MailNamesTest, ElideNames) {
  struct Case {
    const char* name;
    MailNameList list;
    const char* want;
  };
  const Case cases[] = {
      {.name = "empty", .list = {}, .want = ""},
      {.name = "sorted without regard to case",
       .list = {{kMailTo, "b"}, {kMailTo, "A"}, {kMailTo, "c"}},
       .want = "[A/1][b/1][c/1]"},
      {.name = "to and cc equal apart from case: the first kept",
       .list = {{kMailTo, "Root"}, {kMailCc, "root"}},
       .want = "[Root/1]"},
      {.name = "three of one name",
       .list = {{kMailTo, "x"}, {kMailCc, "X"}, {kMailBcc, "x"}},
       .want = "[x/1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailNameList list = c.list;
    ElideNames(&list);
    EXPECT_EQ(Names(list), c.want);
  }
}

TEST(MailNamesTest, JoinAndCount) {
  // The third name carries a type bit and the deleted flag together. JoinNames looks at the type
  // bits alone and still lists it for kMailTo, while CountNames leaves it out.
  const MailNameList list = {{kMailTo, "a"}, {kMailCc, "b"}, {kMailTo | kMailDeleted, "c"}};
  struct Case {
    const char* name;
    std::uint16_t mask;
    const char* want;
  };
  const Case cases[] = {
      {.name = "every type", .mask = 0, .want = "a b c"},
      {.name = "to only", .mask = kMailTo, .want = "a c"},
      {.name = "commas", .mask = kMailCommas, .want = "a, b, c"},
      {.name = "cc with commas", .mask = kMailCc | kMailCommas, .want = "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JoinNames(list, c.mask), c.want);
  }
  EXPECT_EQ(CountNames(list), 2) << "a deleted name is not counted";
}

// The test looks at the first character alone, so "a-b" stays. The count and the remaining list
// are checked separately: a wrong count would not show in the list, nor a wrong removal in the
// count.
TEST(MailNamesTest, OptionLikeNamesDropped) {
  struct Case {
    const char* name;
    MailNameList list;
    int want_dropped;
    const char* want;
  };
  const Case cases[] = {
      {.name = "none", .list = {{kMailTo, "root"}}, .want_dropped = 0, .want = "[root/1]"},
      {.name = "option dropped",
       .list = {{kMailTo, "-oQ/tmp"}, {kMailCc, "root"}},
       .want_dropped = 1,
       .want = "[root/4]"},
      {.name = "all dropped",
       .list = {{kMailTo, "-C/x"}, {kMailCc, "-X"}},
       .want_dropped = 2,
       .want = ""},
      {.name = "a dash inside is kept",
       .list = {{kMailTo, "a-b"}},
       .want_dropped = 0,
       .want = "[a-b/1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailNameList list = c.list;
    EXPECT_EQ(DropOptionNames(&list), c.want_dropped);
    EXPECT_EQ(Names(list), c.want);
  }
}

}  // namespace
