/*
 * Pins down the results of a set of text helpers: splitting, list comparison, replacing owned
 * strings, escaping and matching words. Larger tests walk a local table and put the case's name in
 * a scoped trace, so that a failure tells which row broke. Results allocated by a helper are
 * released here with std::free, so the tests also show what the caller owns.
 */
#include "support/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The first call hands over the text and later ones a null pointer, so the place reached lives in
// `cursor` alone. The text is copied to give NextToken a writable buffer that ends in NUL.
std::vector<std::string> Tokens(std::string text, const char* separators, bool escape) {
  std::vector<std::string> out;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char* cursor = nullptr;
  for (char* t = NextToken(buffer.data(), separators, &cursor, escape); t != nullptr;
       t = NextToken(nullptr, separators, &cursor, escape)) {
    out.emplace_back(t);
    // Keeps a tokenizer that never reports the end from hanging the test; the cases here need
    // three tokens at most.
    if (out.size() > 100) break;
  }
  EXPECT_EQ(cursor, nullptr);
  return out;
}

TEST(TextHelpersTest, NextToken) {
  // With `escape` on, a backslash shields the next separator but stays in the token: a\;b;c gives
  // a\;b and c, and with it off a\, b and c.
  struct Case {
    const char* name;
    std::string text;
    const char* separators;
    bool escape;
    std::vector<std::string> want;
  } const cases[] = {
      {"CR LF runs", "a\r\n\r\nb", "\r\n", false, {"a", "b"}},
      {"leading and trailing separators", ";;a;b;;", ";", false, {"a", "b"}},
      {"only separators", ";;;", ";", false, {}},
      {"empty", "", ";", false, {}},
      {"escaped separator", "a\\;b;c", ";", true, {"a\\;b", "c"}},
      {"escape off", "a\\;b;c", ";", false, {"a\\", "b", "c"}},
      {"backslash at end", "a\\", ";", true, {"a\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokens(c.text, c.separators, c.escape), c.want);
  }
  char* cursor = nullptr;
  EXPECT_EQ(NextToken(nullptr, ";", &cursor, false), nullptr);
  EXPECT_EQ(NextToken(nullptr, ";", nullptr, false), nullptr);
}

TEST(TextHelpersTest, SplitList) {
  char text[] = " a;b  c;";
  char** items = nullptr;
  ASSERT_EQ(SplitList(text, "; ", &items), 3);
  EXPECT_STREQ(items[0], "a");
  EXPECT_STREQ(items[1], "b");
  EXPECT_STREQ(items[2], "c");
  // One free releases the result; the items are not freed one by one.
  std::free(items);
  char empty[] = ";;";
  ASSERT_EQ(SplitList(empty, ";", &items), 0);
  // Even with no items there is an array for the caller to free.
  EXPECT_NE(items, nullptr);
  std::free(items);
}

TEST(TextHelpersTest, CompareLists) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    const char* separators;
    // 0 for the same items in whatever order, else 1. Looking up one list's items in the other is
    // not enough: both items of a;a are found in a;b, yet b is left over, so that pair is tested
    // both ways round.
    int want;
  } const cases[] = {
      {"same order", "a;b", "a;b", ";", 0},
      {"other order", "a;b", "b;a", ";", 0},
      {"repeated item against another", "a;a", "a;b", ";", 1},
      {"another against repeated item", "a;b", "a;a", ";", 1},
      {"subset", "a", "a;b", ";", 1},
      {"both null", nullptr, nullptr, ";", 0},
      {"one null", "a", nullptr, ";", 1},
      {"null and empty", nullptr, "", ";", 1},
      {"both empty", "", "", ";", 0},
      {"mixed separators", "*.txt *.cmd", "*.cmd;*.txt", ";: ,", 0},
      {"case matters", "A", "a", ";", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareLists(c.a, c.b, c.separators), c.want);
  }
}

TEST(TextHelpersTest, ReplaceString) {
  // Allocated, since ReplaceString frees the old text when its last argument is false.
  char* old_text = strdup("old");
  char* copy = ReplaceString(old_text, "new", false);  // frees old_text
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "new");
  // The new copy must be made before the old text is freed. After the call `copy` is gone and only
  // `again` may be used.
  char* again = ReplaceString(copy, copy, false);  // the new text may be the old one
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "new");
  char* kept = ReplaceString(again, "other", true);
  EXPECT_STREQ(again, "new");
  EXPECT_STREQ(kept, "other");
  EXPECT_EQ(ReplaceString(nullptr, nullptr, false), nullptr);
  std::free(again);
  std::free(kept);
}

TEST(TextHelpersTest, IsCharInSet) {
  EXPECT_EQ(IsCharInSet(';', ";: "), 1);
  EXPECT_EQ(IsCharInSet('x', ";: "), 0);
  // The NUL that ends the set is not a member of it, though strchr would find it.
  EXPECT_EQ(IsCharInSet('\0', ";"), 0);
  EXPECT_EQ(IsCharInSet('a', nullptr), 0);
}

TEST(TextHelpersTest, BackslashesRoundTrip) {
  struct Case {
    const char* name;
    const char* text;
    const char* set;
    const char* want_escaped;  // null: no copy
  } const cases[] = {
      {"colon and backslash", "a:b\\c", ":", "a\\:b\\\\c"},
      {"nothing to escape", "abc", ":", "abc"},
      {"empty", "", ":", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* escaped = EscapeChars(c.text, c.set);
    if (c.want_escaped == nullptr) {
      EXPECT_EQ(escaped, nullptr);
      continue;
    }
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped, c.want_escaped);
    RemoveBackslashes(escaped);
    // RemoveBackslashes drops even a backslash that was itself escaped, so the trip loses those of
    // the original: a:b\c is escaped to a\:b\\c and comes back as a:bc.
    std::string want(c.text);
    std::erase(want, '\\');
    EXPECT_EQ(std::string(escaped), want);
    std::free(escaped);
  }
}

TEST(TextHelpersTest, EscapeControlChars) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  };
  // Well-formed UTF-8 stays, except controls such as C2 9B (U+009B); bytes that form no valid
  // character are escaped one by one, so C0 AF gives \xC0\xAF. The 0xFE literal is split because a
  // hex escape takes in every hex digit after it, and the b would become part of it.
  const Case cases[] = {
      {.name = "null", .text = nullptr, .want = ""},
      {.name = "plain", .text = "/home/a.com", .want = "/home/a.com"},
      {.name = "tab, newline, DEL", .text = "a\tb\nc\x7f", .want = "a\\x09b\\x0Ac\\x7F"},
      {.name = "a backslash", .text = "a\\b", .want = "a\\x5Cb"},
      // A name that spells an escape must not read like a name holding the escaped byte.
      {.name = "a spelled escape", .text = "a\\x0AFAKE", .want = "a\\x5Cx0AFAKE"},
      {.name = "a real newline", .text = "a\nFAKE", .want = "a\\x0AFAKE"},
      {.name = "high bytes kept", .text = "\xC3\xA9", .want = "\xC3\xA9"},
      {.name = "four-byte character kept", .text = "\xF0\x9F\x98\x80", .want = "\xF0\x9F\x98\x80"},
      {.name = "report mark 0xFE",
       .text = "a\xFE"
               "b",
       .want = "a\\xFEb"},
      {.name = "lone continuation byte", .text = "\x80z", .want = "\\x80z"},
      {.name = "cut sequence", .text = "\xC3", .want = "\\xC3"},
      {.name = "overlong slash", .text = "\xC0\xAF", .want = "\\xC0\\xAF"},
      {.name = "surrogate", .text = "\xED\xA0\x80", .want = "\\xED\\xA0\\x80"},
      {.name = "C1 control", .text = "\xC2\x9B", .want = "\\xC2\\x9B"},
      {.name = "Latin-1 byte", .text = "caf\xE9", .want = "caf\\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = EscapeControlChars(c.text);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

// The escaping of texts escaped once already: a backslash stays, NUL bytes are escaped too.
TEST(TextHelpersTest, EscapeControlBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Escaping the backslash here would turn an earlier pass's \x0A into \x5Cx0A. Rows with a NUL
  // pass the length, since a string built from the bare literal would stop there.
  const Case cases[] = {
      {.name = "plain", .text = " Virus.A ", .want = " Virus.A "},
      {.name = "NUL inside", .text = std::string("A\0B", 3), .want = "A\\x00B"},
      {.name = "ESC and BEL", .text = "\x1B[2J\x07", .want = "\\x1B[2J\\x07"},
      {.name = "a report's escape kept", .text = "a\\x0AFAKE", .want = "a\\x0AFAKE"},
      {.name = "UTF-8 kept", .text = "caf\xC3\xA9", .want = "caf\xC3\xA9"},
      {.name = "0xFF", .text = "a\xFF", .want = "a\\xFF"},
      {.name = "sequence cut by the end", .text = "a\xC3", .want = "a\\xC3"},
      {.name = "sequence cut by a NUL", .text = std::string("\xC3\0", 2), .want = "\\xC3\\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlBytes(c.text), c.want);
  }
}

// Letter case ignored byte by byte, with the length of each text counted whole.
TEST(TextHelpersTest, StartsWithNoCaseAndEqualsNoCase) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view prefix;
    bool want_starts;
    bool want_equal;
  };
  using namespace std::string_view_literals;
  // C4 and E4 differ by 0x20, just as A and a do, but must stay distinct. The sv suffix keeps the
  // full length of a literal with a NUL inside; without it a\0b and a\0c would both be read as a.
  const Case cases[] = {
      {"same case", "Content-Type: x", "Content-Type:", true, false},
      {"other case", "CONTENT-type: x", "content-TYPE:", true, false},
      {"equal but for case", "Base64", "BASE64", true, true},
      {"text shorter than the prefix", "No", "None", false, false},
      {"empty prefix", "abc", "", true, false},
      {"both empty", "", "", true, true},
      {"last letter differs", "[Commo]", "[Commoz]", false, false},
      {"not letters", "a-b", "a_b", false, false},
      {"bytes above 127 not folded", "\xC4x", "\xE4x", false, false},
      {"a NUL inside is compared", "a\0b"sv, "a\0B"sv, true, true},
      {"past a NUL inside", "a\0b"sv, "a\0c"sv, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.want_starts);
    EXPECT_EQ(EqualsNoCase(c.text, c.prefix), c.want_equal);
  }
}

// Words of two dashes: what is a long option, the first such argument, and how it is refused.
TEST(TextHelpersTest, DoubleDashWords) {
  struct Case {
    const char* name;
    std::vector<const char*> argv;  // the program name first
    const char* want_first;         // null: none
  };
  const Case cases[] = {
      {"none", {"p", "-a", "x"}, nullptr},
      {"a long option", {"p", "-a", "--help", "--x"}, "--help"},
      {"two dashes alone", {"p", "x", "--"}, "--"},
      {"one dash", {"p", "-"}, nullptr},
      {"the program name is not looked at", {"--p"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector has no null pointer after its last word, unlike the argv of main, so the search
    // must stop by the count.
    const char* got = FirstDoubleDashArgument(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_STREQ(got, c.want_first);
  }
  EXPECT_TRUE(IsLongOption("--help"));
  EXPECT_TRUE(IsLongOption("---"));
  // Two dashes alone are found by FirstDoubleDashArgument but are no long option: something must
  // follow them, and a third dash will do.
  EXPECT_FALSE(IsLongOption("--"));
  EXPECT_FALSE(IsLongOption("-h"));
  // The argument is escaped on its way into the message, so a newline in it cannot break the line
  // in two.
  EXPECT_EQ(NotAnOptionText("--a\nb"), "--a\\x0Ab is not an option.\n");
}

// Items split at any of the separators, empty ones dropped; blanks and tabs trimmed at both ends.
TEST(TextHelpersTest, SplitItemsAndTrimBlanks) {
  struct Case {
    const char* name;
    const char* text;
    const char* separators;
    std::vector<std::string> want;
  };
  // Each separator character splits by itself, so CR LF leaves an empty item in between, which is
  // dropped: one\r\ntwo\n gives two items.
  const Case cases[] = {
      {"null", nullptr, ";", {}},
      {"empty", "", ";", {}},
      {"empty items dropped", ";a;;b c;", "; ", {"a", "b", "c"}},
      {"lines", "one\r\ntwo\n", "\r\n", {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitItems(c.text, c.separators), c.want);
  }
  EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("x"), "x");
}

}  // namespace
