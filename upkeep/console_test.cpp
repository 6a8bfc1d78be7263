/*
 * Checks the console functions by comparing the exact text they write, with key input and the
 * assume-yes switch set through the fixture. Tests with several runs renew the fixture in between,
 * because the expected text is the whole console content of one run. The letter-case functions
 * touch no console and are tested without the fixture.
 */
#include "upkeep/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/prompts.h"
#include "upkeep/upkeep_test_support.h"

namespace {

using upkeep_test::UpkeepTest;

class ConsoleTest : public UpkeepTest {};

TEST_F(ConsoleTest, AskChoice) {
  // The defaults let a row name just the fields that matter to it.
  struct Case {
    const char* name;
    bool assume_yes = false;
    const char* keys = "";
    int want = 0;
    const char* want_console = "";
  };
  const Case cases[] = {
      {.name = "assume yes: default, nothing shown",
       .assume_yes = true,
       .keys = "n\n",
       .want = 'c',
       .want_console = ""},
      {.name = "key read", .keys = "r\n", .want = 'r', .want_console = "Install 50%?\n"},
      {.name = "end of input", .keys = "", .want = EOF, .want_console = "Install 50%?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand so that input, assume-yes and console text of one row do not reach the next.
    TearDown();
    SetUp();
    SetInput(c.keys);
    SetAssumeYes(c.assume_yes);
    // The doubled percent sign is formatted to a single one, which must then be written as plain
    // text.
    const int got = AskChoice('c', "Install %d%%?", 50);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    EXPECT_EQ(Console(), c.want_console);
  }
}

TEST_F(ConsoleTest, ShowMessageAndWait) {
  SetInput("x\n");
  ShowMessageAndWait("Ini-file is not loaded.", 1);
  EXPECT_EQ(Console(), "\nIni-file is not loaded.\nPress any key to continue\n");
  TearDown();
  SetUp();
  ShowMessageAndWait("Antiviral bases not found.", 0);
  EXPECT_EQ(Console(), "\nAntiviral bases not found.\n");
}

TEST_F(ConsoleTest, BannerBoxLinesAreCentredIn55) {
  PrintBannerBox("Updater", "Version 3.0  build 135.3");
  const std::string text = Console();
  const std::string border = "+" + std::string(55, '-') + "+";
  ASSERT_EQ(text.rfind("\n" + border + "\r\n", 0), 0u) << text;
  // 17 characters of text leave 38 spaces, 19 on each side.
  EXPECT_NE(
      text.find("|" + std::string(19, ' ') + "Vexilor for Linux" + std::string(19, ' ') + "|\r\n"),
      std::string::npos)
      << text;
  // 7 characters leave 48, 24 on each side.
  EXPECT_NE(text.find("|" + std::string(24, ' ') + "Updater" + std::string(24, ' ') + "|\r\n"),
            std::string::npos)
      << text;
  // The date changes with the build, so just the fixed start is compared.
  EXPECT_NE(text.find("(Built on "), std::string::npos);
  // The last line is as long as the border plus CR and LF.
  EXPECT_EQ(text.substr(text.size() - border.size() - 2), border + "\r\n");
}

TEST_F(ConsoleTest, UsageWaitsUnlessToldNot) {
  struct Case {
    const char* name;
    int help;
    bool assume_yes;
    const char* want;
  };
  // 1 and 3 differ in the bit of value 2, which alone must stop the wait.
  const Case cases[] = {
      {.name = "waits",
       .help = 1,
       .assume_yes = false,
       .want = "usage\nPress Enter to finish...\n"},
      {.name = "help bit 1", .help = 3, .assume_yes = false, .want = "usage\n"},
      {.name = "assume yes", .help = 1, .assume_yes = true, .want = "usage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    SetAssumeYes(c.assume_yes);
    PrintUsageAndWait("usage\n", c.help);
    EXPECT_EQ(Console(), c.want);
  }
}

TEST(LetterCaseTest, OnlyAsciiLettersChange) {
  struct Case {
    const char* name;
    const char* text;
    const char* want_lower;
    const char* want_upper;
  };
  const Case cases[] = {
      {.name = "mixed",
       .text = "Kernel.TZB",
       .want_lower = "kernel.tzb",
       .want_upper = "KERNEL.TZB"},
      {.name = "digits and signs",
       .text = "a1-B_2/\xC4",
       .want_lower = "a1-b_2/\xC4",
       .want_upper = "A1-B_2/\xC4"},
      {.name = "empty", .text = "", .want_lower = "", .want_upper = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies, because the functions write into the text they are given and string literals must
    // not be changed.
    std::string lower = c.text;
    std::string upper = c.text;
    EXPECT_STREQ(LowerCaseInPlace(lower.data()), c.want_lower);
    EXPECT_STREQ(UpperCaseInPlace(upper.data()), c.want_upper);
  }
  EXPECT_EQ(LowerCaseInPlace(nullptr), nullptr);
}

}  // namespace
