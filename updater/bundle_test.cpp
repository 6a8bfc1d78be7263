/*
 * Checks the bundle parser through a table of texts, each result flattened by Names into one
 * string so that order, count and both fields are compared at once.
 */
#include "updater/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Names(const std::vector<BundleEntry>& entries) {
  std::string text;
  for (const BundleEntry& e : entries) text += e.name + "|" + e.sign_text + ";";
  return text;
}

TEST(BundleTest, ParseBundle) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {.name = "entries",
       .text = "[bases]\r\na=kernel.tzb,SIGN1,100\r\nb= x.tzb , SIGN2 ,5\r\n",
       .want = "kernel.tzb|SIGN1;x.tzb |SIGN2 ;"},
      {.name = "capital header and longer header",
       .text = "[BASES]\na=k,S,1\n[bases]more\nb=l,T,2\n",
       .want = "k|S;l|T;"},
      {.name = "other section ends it",
       .text = "[bases]\na=k,S,1\n[other]\nb=l,T,2\n",
       .want = "k|S;"},
      {.name = "outside any section", .text = "a=k,S,1\n", .want = ""},
      {.name = "comments and lines without equals",
       .text = "[bases]\n;a=k,S,1\n  nothing here\n",
       .want = ""},
      {.name = "last equals", .text = "[bases]\na=b=k,S,1\n", .want = "k|S;"},
      {.name = "empty fields", .text = "[bases]\na=,S,1\nb=k,,1\nc=k\n", .want = ""},
      {.name = "leading blanks of the line", .text = "   [bases]\n   a=k,S\n", .want = "k|S;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(ParseBundle(c.text)), c.want);
  }
}

}  // namespace
