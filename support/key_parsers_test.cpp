/*
 * Checks each key parser with tables of lines, comparing the return value, the stored value and,
 * where it matters, the read status. Every case starts from a known old value, so a line that must
 * change nothing is told apart from one that stores something. The later tests concentrate on
 * limits: the longest value accepted, the first one refused, and the room of the destination
 * field. MatchKey, on which the parsers rest, is also tested directly.
 */
#include "support/key_parsers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shared by the switch and digit tables. The start value is what the field holds before the call,
// so a rejected line must give it back as the wanted value.
struct ByteCase {
  const char* name;
  const char* line;
  std::uint8_t start;
  int want_result;
  std::uint8_t want_value;
  std::uint8_t want_status;
};

TEST(KeyParsersTest, BoolKey) {
  // Rejected values still return 1, because the key did match; only the status 16 tells them from
  // accepted ones. A return of 0 is kept for lines that are not this key's.
  const ByteCase cases[] = {
      {"yes", "Memory=Yes", 0, 1, 1, 0},
      {"lower case key and value", "memory=yes", 0, 1, 1, 0},
      {"blanks around equals", "Memory = Yes", 0, 1, 1, 0},
      {"no", "Memory=No", 1, 1, 0, 0},
      {"none", "Memory=NONE", 1, 1, 0, 0},
      {"digit rejected", "Memory=1", 0, 1, 0, 16},
      {"other word rejected", "Memory=maybe", 1, 1, 1, 16},
      {"empty rejected", "Memory=", 1, 1, 1, 16},
      {"trailing text rejected", "Memory=Yess", 0, 1, 0, 16},
      {"other key", "MemoryX=Yes", 0, 0, 0, 0},
      {"no equals", "Memory Yes", 0, 0, 0, 0},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The status byte outlives a call, so without this reset a 16 from one case would leak into
    // the next.
    ReadStatus() = 0;
    std::uint8_t value = c.start;
    EXPECT_EQ(ParseBoolKey("Memory", c.line, &value), c.want_result);
    EXPECT_EQ(value, c.want_value) << "line " << c.line;
    EXPECT_EQ(ReadStatus(), c.want_status) << "line " << c.line;
  }
}

// Each case names its key and bits, since several keys share one byte. The start value often has
// bits of a neighbouring key set, which must survive the call.
struct FlagCase {
  const char* name;
  const char* key;
  const char* line;
  std::uint8_t bits;
  std::uint8_t start;
  std::uint8_t want_value;
  std::uint8_t want_status;
};

TEST(KeyParsersTest, FlagKey) {
  // Example for "Symlinks=2 keeps CrossFs": start 5 is binary 101; clearing bits 0 and 1 leaves 4,
  // and adding 2 gives 6. In "UseSysLog=3 rejected" the shifted value is 6 and the plain one 3,
  // and both reach outside bit 1.
  const FlagCase cases[] = {
      {"Report = Yes sets bit 0", "Report", "Report = Yes", 1, 0, 1, 0},
      {"Report=yes", "Report", "Report=yes", 1, 2, 3, 0},
      {"Report=1 replaces bit 0", "Report", "Report=1", 1, 2, 3, 0},
      {"Report=0 clears bit 0 only", "Report", "Report=0", 1, 3, 2, 0},
      {"Report=maybe keeps the bit", "Report", "Report=maybe", 1, 1, 1, 16},
      {"UseSysLog=1 leaves Report off", "UseSysLog", "UseSysLog=1", 2, 0, 2, 0},
      {"UseSysLog=2 as its own bit", "UseSysLog", "UseSysLog=2", 2, 1, 3, 0},
      {"UseSysLog=3 rejected", "UseSysLog", "UseSysLog=3", 2, 1, 1, 16},
      {"UseSysLog=No", "UseSysLog", "UseSysLog=No", 2, 3, 1, 0},
      {"CrossFs=1 keeps Symlinks bits", "CrossFs", "CrossFs=1", 4, 3, 7, 0},
      {"CrossFs=0 keeps Symlinks bits", "CrossFs", "CrossFs=0", 4, 7, 3, 0},
      {"CrossFs=4", "CrossFs", "CrossFs=4", 4, 2, 6, 0},
      {"CrossFs=2 rejected", "CrossFs", "CrossFs=2", 4, 5, 5, 16},
      {"Symlinks=3", "Symlinks", "Symlinks=3", 3, 4, 7, 0},
      {"Symlinks=2 keeps CrossFs", "Symlinks", "Symlinks=2", 3, 5, 6, 0},
      {"Symlinks=0", "Symlinks", "Symlinks=0", 3, 7, 4, 0},
      {"Symlinks=4 rejected", "Symlinks", "Symlinks=4", 3, 1, 1, 16},
      {"Symlinks=Yes", "Symlinks", "Symlinks= Yes", 3, 4, 7, 0},
      {"two digits rejected", "Symlinks", "Symlinks=11", 3, 0, 0, 16},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadStatus() = 0;
    std::uint8_t value = c.start;
    EXPECT_EQ(ParseFlagKey(c.key, c.line, &value, c.bits), 1);
    EXPECT_EQ(value, c.want_value) << "line " << c.line << " from " << int(c.start);
    EXPECT_EQ(ReadStatus(), c.want_status) << "line " << c.line;
  }
  // A line of another key returns 0 and must leave the byte alone.
  std::uint8_t value = 5;
  EXPECT_EQ(ParseFlagKey("CrossFs", "Symlinks=1", &value, 4), 0);
  EXPECT_EQ(value, 5);
}

TEST(KeyParsersTest, DigitKey) {
  // The wanted status is 0 throughout, because this parser drops a bad value without reporting it.
  // A blank before "=" is accepted by MatchKey, but one after it makes the value longer than one
  // digit.
  const ByteCase cases[] = {
      {"digit", "FileMask=2", 0, 1, 2, 0},
      {"highest", "FileMask=3", 0, 1, 3, 0},
      {"above highest", "FileMask=4", 1, 1, 1, 0},
      {"blank after equals", "FileMask= 2", 1, 1, 1, 0},
      {"blank before equals", "FileMask =2", 1, 1, 2, 0},
      {"two characters", "FileMask=22", 1, 1, 1, 0},
      {"empty", "FileMask=", 1, 1, 1, 0},
      {"letter", "FileMask=a", 1, 1, 1, 0},
      {"other key", "FileMasks=2", 1, 0, 1, 0},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadStatus() = 0;
    std::uint8_t value = c.start;
    // The highest digit is 3, so "FileMask=4" must keep the start value.
    EXPECT_EQ(ParseDigitKey("FileMask", c.line, &value, 3), c.want_result);
    EXPECT_EQ(value, c.want_value) << "line " << c.line;
    EXPECT_EQ(ReadStatus(), c.want_status);
  }
}

// With the maximum 01777, which is 1023, the octal values 4755 (2541) and 2755 (1517) are refused,
// while 1777 is just allowed. "2147483648" passes the digit reader and fails at the maximum; the
// twenty nines are already stopped at the tenth digit.
TEST(KeyParsersTest, NumberKey) {
  struct Case {
    const char* name;
    const char* line;
    const char* format;
    std::int64_t maximum;
    std::int32_t want_value;
    std::int32_t want_result;
  } const cases[] = {
      {"No", "ChModTo=No", "%lo", 01777, -1, -1},
      {"no prefix", "ChModTo=nothing", "%lo", 01777, -1, -1},
      {"octal", "ChModTo=755", "%lo", 01777, 493, 493},
      {"octal zero", "ChModTo=0", "%lo", 01777, 0, 0},
      {"x in value", "ChModTo=7x5", "%lo", 01777, 77, -1},
      {"not octal", "ChModTo=789", "%lo", 01777, 77, -1},
      {"negative octal", "ChModTo=-5", "%lo", 01777, 77, -1},
      {"set-user-id", "ChModTo=4755", "%lo", 01777, 77, -1},
      {"set-group-id", "ChModTo=2755", "%lo", 01777, 77, -1},
      {"sticky allowed", "ChModTo=1777", "%lo", 01777, 01777, 01777},
      {"hex letters", "ChModTo=abc", "%lo", 01777, 77, -1},
      {"blank after equals", "ChModTo= 755", "%lo", 01777, 77, -1},
      {"empty", "ChModTo=", "%lo", 01777, 77, -1},
      {"decimal", "ChModTo=123", "%ld", INT32_MAX, 123, 123},
      {"negative decimal", "ChModTo=-1", "%ld", INT32_MAX, -1, -1},
      {"lone minus", "ChModTo=-", "%ld", INT32_MAX, 77, -1},
      {"hex in decimal", "ChModTo=12a", "%ld", INT32_MAX, 77, -1},
      {"largest", "ChModTo=2147483647", "%ld", INT32_MAX, INT32_MAX, INT32_MAX},
      {"overflow", "ChModTo=2147483648", "%ld", INT32_MAX, 77, -1},
      {"huge", "ChModTo=99999999999999999999", "%ld", INT32_MAX, 77, -1},
      {"%d format", "ChModTo=90", "%d", INT32_MAX, 90, 90},
      {"other key", "ChModToX=1", "%ld", INT32_MAX, 77, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is -1 for "No", for a real -1 and for a rejected value, so the result alone
    // cannot tell them apart. The field can: it still holds 77 only after a rejection or a foreign
    // key.
    std::int32_t value = 77;
    std::int32_t result = ParseNumberKey("ChModTo", c.line, &value, c.format, INT32_MIN, c.maximum);
    EXPECT_EQ(value, c.want_value) << "line " << c.line;
    EXPECT_EQ(result, c.want_result) << "line " << c.line;
  }
}

TEST(KeyParsersTest, StringKey) {
  struct Case {
    const char* name;
    const char* line;
    int want_result;
    const char* want;  // null: still null
  } const cases[] = {
      {"value", "ReportFileName=scan.log", 1, "scan.log"},
      {"blanks skipped", "ReportFileName =  scan.log", 1, "scan.log"},
      {"empty keeps old", "ReportFileName=", 1, "old"},
      {"blanks only keep old", "ReportFileName=   ", 1, "old"},
      {"inner blanks kept", "ReportFileName=a b", 1, "a b"},
      {"other key", "ReportFileNames=x", 0, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text must come from the heap, because ParseStringKey frees it when it stores a new
    // one.
    char* text = strdup("old");
    EXPECT_EQ(ParseStringKey("ReportFileName", c.line, &text), c.want_result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.want);
    // Frees whichever text the pointer holds now, the old one or its replacement.
    std::free(text);
  }
}

TEST(KeyParsersTest, StringKeyMax) {
  // The limit counts the value alone, not the key and "=". The overlong line goes first, so that
  // "old" can be seen to survive before the accepted line replaces it.
  std::string at_limit = "UserReportName=" + std::string(511, 'a');
  std::string over = "UserReportName=" + std::string(512, 'a');
  char* text = strdup("old");
  EXPECT_EQ(ParseStringKeyMax("UserReportName", over.c_str(), &text, 511), 0);
  EXPECT_STREQ(text, "old");
  EXPECT_EQ(ParseStringKeyMax("UserReportName", at_limit.c_str(), &text, 511), 1);
  EXPECT_EQ(std::strlen(text), 511u);
  std::free(text);
}

TEST(KeyParsersTest, TextKey) {
  struct Case {
    const char* name;
    std::string line;
    int want_result;
    std::string want;
  } const cases[] = {
      {"value", "ChownTo=nobody", 1, "nobody"},
      {"blanks skipped", "ChownTo = nobody", 1, "nobody"},
      {"empty keeps old", "ChownTo=", 1, "old"},
      {"at limit", "ChownTo=" + std::string(40, 'u'), 1, std::string(40, 'u')},
      {"over limit refused", "ChownTo=" + std::string(41, 'u'), 0, "old"},
      {"far over limit refused", "ChownTo=" + std::string(5000, 'u'), 0, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 40 characters and the terminator. The array overload takes the size 41 from the type, so the
    // call passes only the limit.
    char field[41];
    std::strcpy(field, "old");
    EXPECT_EQ(ParseTextKey("ChownTo", c.line.c_str(), field, 40), c.want_result);
    EXPECT_EQ(std::string(field), c.want);
  }
  // The field's room bounds the copy even when the limit is larger.
  char small[8] = "old";
  // Eight characters would need nine bytes, so they are refused although the limit is 40. The
  // seven characters tried next fill the field exactly.
  EXPECT_EQ(ParseTextKey("ChownTo", "ChownTo=12345678", small, sizeof small, 40), 0);
  EXPECT_STREQ(small, "old");
  EXPECT_EQ(ParseTextKey("ChownTo", "ChownTo=1234567", small, sizeof small, 40), 1);
  EXPECT_STREQ(small, "1234567");
}

TEST(KeyParsersTest, MatchKey) {
  // A tab counts as a blank before "=", and the blank after "=" stays in the returned value.
  EXPECT_STREQ(MatchKey("Report", "report\t = x"), " x");
  EXPECT_EQ(MatchKey("Report", "ReportFileName=x"), nullptr);
  // The line ends inside the key; the comparison stops at its terminator and reports a difference.
  EXPECT_EQ(MatchKey("Report", "Repo"), nullptr);
  // An empty key is refused outright; otherwise it would match a line that starts with "=".
  EXPECT_EQ(MatchKey("", "=x"), nullptr);
}

}  // namespace
