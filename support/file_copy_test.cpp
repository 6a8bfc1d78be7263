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

TEST(WriteAllTest, WholeBufferThroughPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data(3000, 'q');
  EXPECT_EQ(WriteAll(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  std::string got;
  char block[1024];
  ssize_t n;
  while ((n = read(fds[0], block, sizeof block)) > 0)
    got.append(block, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, data);
}

TEST(WriteAllTest, FailingWriteGivesNegativeResult) {
  EXPECT_LT(WriteAll(-1, "x", 1), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_LT(WriteAll(fds[0], "x", 1), 0);  // the read end
  close(fds[0]);
  close(fds[1]);
}

TEST(CopyFileTest, Cases) {
  struct Case {
    const char* name;
    std::string source_text;  // "-": no source file
    const char* existing;     // text already at the destination, or null
    const char* destination;  // relative to the test folder
    int want;
    std::string want_text;  // at the destination afterwards ("-": no file)
  };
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
      EXPECT_NE(access(destination.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(ReadWholeFile(destination), c.want_text);
    }
  }
}

TEST(CopyFileTest, NewDestinationHasMode0400) {
  TempFolder t;
  t.Write("src", "abc");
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
  ASSERT_EQ(symlink("same", t.Path("alias").c_str()), 0);
  EXPECT_EQ(CopyFile(t.Path("same").c_str(), t.Path("same").c_str()), -1);
  EXPECT_EQ(CopyFile(t.Path("same").c_str(), t.Path("alias").c_str()), -1);
  EXPECT_EQ(ReadWholeFile(t.Path("same")), "precious");
}

}  // namespace
