/*
 * Checks the ini handling from the single line up to the saved file. The parser, the section
 * reader and the text rewrite run through tables of cases in memory, with each row's name put into
 * the trace so that a failure tells which row broke. The last test works on real files in a
 * temporary folder, and looks at the content, the mode and the return code of a save.
 */
#include "updater/updater_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testkit/temp_folder.h"

namespace {

// The slot starts as "old" in each row, so a wanted "old" shows that it was left alone, not
// emptied. "SetFiles=x" must give 0 because the key has to be followed by blanks or "=", not by
// more letters. Blanks after the value stay part of it.
TEST(UpdaterIniTest, GetKeyValue) {
  struct Case {
    const char* name;
    const char* line;
    int want;
    const char* want_slot;
  };
  const Case cases[] = {
      {.name = "value", .line = "SetFile=a.set", .want = 1, .want_slot = "a.set"},
      {.name = "case and blanks", .line = "setfile =  a.set  ", .want = 1, .want_slot = "a.set  "},
      {.name = "empty value keeps the slot", .line = "SetFile=", .want = 1, .want_slot = "old"},
      {.name = "other key", .line = "SetFiles=x", .want = 0, .want_slot = "old"},
      {.name = "no equals", .line = "SetFile x", .want = 0, .want_slot = "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string slot = "old";
    EXPECT_EQ(GetKeyValue("SetFile", c.line, &slot), c.want);
    EXPECT_EQ(slot, c.want_slot);
  }
}

TEST(UpdaterIniTest, ReadIniKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* want_set;
    const char* want_base;
  };
  // Both slots start empty, which counts as unset. In "first non-empty wins" the bare "SetFile="
  // leaves the slot empty, "second" fills it and "third" then finds it taken. The CRLF row shows
  // that the CR does not get into the value.
  const Case cases[] = {
      {.name = "both",
       .text = "[Configuration]\r\nSetFile=a.set\r\nBasePath=/b\r\n",
       .want_set = "a.set",
       .want_base = "/b"},
      {.name = "first non-empty wins",
       .text = "[Configuration]\nSetFile=\nSetFile=second\nSetFile=third\n",
       .want_set = "second",
       .want_base = ""},
      {.name = "blanks around equals",
       .text = "[configuration]\n  BasePath = /x y\n",
       .want_set = "",
       .want_base = "/x y"},
      {.name = "only in TEZ32",
       .text = "[TEZ32]\nSetFile=no\n[Other]\nBasePath=no\n",
       .want_set = "",
       .want_base = ""},
      {.name = "before any section",
       .text = "SetFile=no\n[Configuration]\n",
       .want_set = "",
       .want_base = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string set_file;
    std::string base_path;
    ReadIniKeys(c.text, &set_file, &base_path);
    EXPECT_EQ(set_file, c.want_set);
    EXPECT_EQ(base_path, c.want_base);
  }
}

TEST(UpdaterIniTest, RewriteIniKey) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The CRLF row fixes where line ends change: lines up to and including the key become LF, while
  // "BasePath=/b\r\n" behind it keeps its CR. The last row has no final newline, so one must be
  // added before the new key or the two lines would run together.
  const Case cases[] = {
      {.name = "empty file", .text = "", .want = "[Configuration]\nSetFile=new.set\n"},
      {.name = "no section",
       .text = "[TEZ32]\r\nDefaultProfile=a\r\n",
       .want = "[TEZ32]\nDefaultProfile=a\n\n[Configuration]\nSetFile=new.set\n"},
      {.name = "key replaced, rest unchanged",
       .text = "[TEZ32]\r\nA=1\r\n[Configuration]\r\nSETFILE=old\r\nBasePath=/b\r\n",
       .want = "[TEZ32]\nA=1\n\n[Configuration]\nSetFile=new.set\nBasePath=/b\r\n"},
      {.name = "key added before the next section",
       .text = "[Configuration]\nBasePath=/b\n[TEZ32]\nA=1\n",
       .want = "[Configuration]\nBasePath=/b\nSetFile=new.set\n\n[TEZ32]\nA=1\n"},
      {.name = "key added at the end of the last section",
       .text = "[Configuration]\nBasePath=/b",
       .want = "[Configuration]\nBasePath=/b\nSetFile=new.set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RewriteIniKey(c.text, "[Configuration]", "SetFile=", "new.set"), c.want);
  }
}

TEST(UpdaterIniTest, SaveKeepsModeAndAddsExtension) {
  testkit::TempFolder folder;
  const std::string path = folder.Write("TezUnix.ini", "[Configuration]\nSetFile=A.SET\n");
  // 0640 differs from the 0644 of a new file, so the mode check below can tell a kept mode from
  // the default one.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(SaveSetFileKey(path, "a.set"), kIniSaved);
  EXPECT_EQ(testkit::ReadWholeFile(path), "[Configuration]\nSetFile=a.set\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(SaveSetFileKey(folder.Path("Other"), "b.set"), kIniSaved);
  EXPECT_EQ(testkit::ReadWholeFile(folder.Path("Other.ini")), "[Configuration]\nSetFile=b.set\n");
  // The folder "none" does not exist, and a save does not create it.
  EXPECT_EQ(SaveSetFileKey(folder.Path("none/x.ini"), "b.set"), kIniSaveNotOpened);
}

}  // namespace
