/*
 * Runs CopyFile on real files in a temporary folder and checks its return code, the bytes at the
 * destination and what a refused copy leaves untouched. A table covers plain copies and paths that
 * cannot be opened. Separate tests cover the mode of a new file, a source copied onto itself and a
 * symbolic link at the destination. Each case builds its own folder, so none sees files left by
 * another.
 */
#include "support/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testkit/temp_folder.h"

namespace {

using testkit::ReadWholeFile;
using testkit::TempFolder;

TEST(CopyFileTest, Cases) {
  struct Case {
    const char* name;
    std::string source_text;  // "-": no source file
    const char* existing;     // text already at the destination, or null
    const char* destination;  // relative to the test folder
    int want;
    std::string want_text;  // at the destination afterwards ("-": no file)
  };
  // 1553 bytes: three full blocks of 512 and a last read of 17.
  const std::string big(512 * 3 + 17, 'z');
  const Case cases[] = {
      {"new destination", "hello", nullptr, "out", 0, "hello"},
      {"empty source", "", nullptr, "out", 0, ""},
      {"several blocks", big, nullptr, "out", 0, big},
      {"exact block", std::string(512, 'b'), nullptr, "out", 0, std::string(512, 'b')},
      {"onto existing longer file", "new", "old old old", "out", 0, "new"},
      {"missing source", "-", nullptr, "out", -1, "-"},
      {"missing destination folder", "x", nullptr, "nofolder/out", -1, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    std::string source = t.Path("src");
    if (c.source_text != "-") t.Write("src", c.source_text);
    if (c.existing != nullptr) t.Write(c.destination, c.existing);
    std::string destination = t.Path(c.destination);
    EXPECT_EQ(CopyFile(source.c_str(), destination.c_str()), c.want);
    if (c.want_text == "-") {
      // CopyFile opens the source before the destination, so a missing source leaves no empty file
      // behind.
      EXPECT_NE(access(destination.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(ReadWholeFile(destination), c.want_text);
    }
  }
}

TEST(CopyFileTest, NewDestinationHasMode0400) {
  TempFolder t;
  t.Write("src", "abc");
  // The mask is set so that the mode does not depend on the caller's: 0400 & ~022 is 0400. It is
  // put back before the assertion, which may leave the test.
  mode_t old_mask = umask(022);
  int got = CopyFile(t.Path("src").c_str(), t.Path("dst").c_str());
  umask(old_mask);
  ASSERT_EQ(got, 0);
  struct stat st;
  ASSERT_EQ(stat(t.Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

TEST(CopyFileTest, OntoItselfKeepsTheData) {
  TempFolder t;
  t.Write("same", "precious");
  // The link's target is relative and resolves in the link's own folder, so both names reach one
  // file.
  ASSERT_EQ(symlink("same", t.Path("alias").c_str()), 0);
  EXPECT_EQ(CopyFile(t.Path("same").c_str(), t.Path("same").c_str()), -1);
  EXPECT_EQ(CopyFile(t.Path("same").c_str(), t.Path("alias").c_str()), -1);
  EXPECT_EQ(ReadWholeFile(t.Path("same")), "precious");
}

TEST(CopyFileTest, NeverWritesThroughALink) {
  TempFolder t;
  t.Write("src", "copied");
  t.Write("kept", "precious");
  ASSERT_EQ(symlink(t.Path("kept").c_str(), t.Path("dst").c_str()), 0);
  EXPECT_EQ(CopyFile(t.Path("src").c_str(), t.Path("dst").c_str()), -1);
  EXPECT_EQ(ReadWholeFile(t.Path("kept")), "precious");
}

}  // namespace
