/*
 * Each test feeds text through a PromptPipe, calls a prompt, and compares the result with what was
 * printed and, in some tests, with the input left over. The leftover matters because a prompt must
 * use up one line and no more.
 */
#include "support/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/sys_test_prompt.h"

namespace {

using sys_test::PromptPipe;

TEST(ReadKeyTest, Cases) {
  struct Case {
    const char* name;
    std::string input;
    int want;
    std::string want_rest;
  };
  // In "n\r\nx" the "\r" is dropped with the rest of the line, leaving "x".
  const Case cases[] = {
      {"word and line feed", "yes\n", 'y', ""},
      {"next line stays", "yes\nno\n", 'y', "no\n"},
      {"empty line", "\nnext\n", '\n', "next\n"},
      {"no line feed at end", "abc", 'a', ""},
      {"end of input", "", EOF, ""},
      {"carriage return kept with the line", "n\r\nx", 'n', "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptPipe p(c.input);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(ReadKey(), c.want);
    EXPECT_EQ(p.Rest(), c.want_rest);
    EXPECT_EQ(p.Printed(), "");
  }
}

TEST(ConfirmYesNoTest, Answers) {
  struct Case {
    const char* name;
    std::string input;
    int want;
  };
  const Case cases[] = {
      {"y", "y\n", 1},    {"Y", "Y\n", 1},     {"yes", "yes\n", 1},     {"n", "n\n", 0},
      {"enter", "\n", 0}, {"other", "q\n", 0}, {"end of input", "", 0}, {"no line end", "y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptPipe p(c.input);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(ConfirmYesNo("Delete %s?", "a.txt"), c.want);
    EXPECT_EQ(p.Printed(), "Delete a.txt?\n");
  }
}

TEST(ConfirmYesNoTest, PercentInArgumentIsShownAsIs) {
  PromptPipe p("n\n");
  ASSERT_TRUE(p.ok());
  // The "%n" and "%s" arrive as argument text; using the finished question as a format again would
  // interpret them.
  EXPECT_EQ(ConfirmYesNo("Folder %s doesn't exist. Create folder?", "/tmp/100%s%n%d"), 0);
  EXPECT_EQ(p.Printed(), "Folder /tmp/100%s%n%d doesn't exist. Create folder?\n");
}

TEST(ConfirmYesNoTest, LongQuestionIsCut) {
  PromptPipe p("y\n");
  ASSERT_TRUE(p.ok());
  std::string name(2000, 'a');
  EXPECT_EQ(ConfirmYesNo("%s", name.c_str()), 1);
  // The 512-byte buffer holds 511 characters and the terminator; the line feed is written
  // separately after the answer.
  EXPECT_EQ(p.Printed(), std::string(511, 'a') + "\n");
}

TEST(ConfirmYesNoTest, AssumeYesShowsNothing) {
  PromptPipe p("n\n");
  ASSERT_TRUE(p.ok());
  SetAssumeYes(true);
  int got = ConfirmYesNo("Really %s?", "x");
  // The flag is shared by the whole process, so it is cleared before the checks.
  SetAssumeYes(false);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(p.Printed(), "");
  EXPECT_EQ(p.Rest(), "n\n");
}

}  // namespace
