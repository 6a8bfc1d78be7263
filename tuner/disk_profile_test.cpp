/*
 * Exercises the on-disk snapshot functions and the load messages against real files in a temporary
 * folder. The snapshot tests write a file, remember it, change it as another program would, and
 * then ask whether it counts as changed. The snapshots sit in one map shared by the whole process
 * and keyed by path, so remembering a path again replaces what was known of it. The last test
 * hands result codes to ProfileLoadProblem and looks for the reason and the path in its text.
 */
#include "tuner/disk_profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/temp_folder.h"

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the bytes can be read back by the next call. Truncating keeps the inode of an existing file.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(DiskProfileTest, ChangedOnDiskOnlyForTheFileRemembered) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.path() + "/a.prf";
  const std::string other = folder.path() + "/b.prf";
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing and get the path as
    // their argument.
    void (*change)(const std::string& path);  // what another program does after the load
    bool other_path = false;                  // the save goes to another file
    bool want;
  } const cases[] = {
      {.name = "untouched", .change = [](const std::string&) {}, .want = false},
      {.name = "written in place",
       .change = [](const std::string& p) { WriteFile(p, "[Report]\nAppend=No\n"); },
       .want = true},
      {.name = "replaced by rename",
       .change =
           [](const std::string& p) {
             // Renaming a second file over the first gives the path a new inode as well as a new
             // text. A failing ASSERT_EQ leaves only the lambda, which therefore has to return
             // void.
             WriteFile(p + ".new", "[Report]\nAppend=No\n");
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
           },
       .want = true},
      // Only the text counts: stamps, modes and inodes change without a change of the profile.
      {.name = "same text renamed into place",
       .change =
           [](const std::string& p) {
             // These are the bytes the loop wrote before, under another inode; inodes are compared
             // only when a text could not be read.
             WriteFile(p + ".new", "[Report]\nAppend=Yes\n");
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
           },
       .want = false},
      {.name = "touched",
       .change =
           [](const std::string& p) {
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
           },
       .want = false},
      {.name = "mode changed",
       .change = [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0640), 0); },
       .want = false},
      {.name = "same length, other text",
       .change = [](const std::string& p) { WriteFile(p, "[Report]\nAppend=Ye!\n"); },
       .want = true},
      {.name = "removed", .change = [](const std::string& p) { unlink(p.c_str()); }, .want = true},
      {.name = "another file",
       .change = [](const std::string& p) { WriteFile(p, "x\n"); },
       .other_path = true,
       .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases alter or remove the same file, so the starting text and its snapshot are set up
    // anew for each.
    WriteFile(path, "[Report]\nAppend=Yes\n");
    RememberProfileOnDisk(path);
    c.change(path);
    // The other path is never remembered, so the answer for it is false whatever is on disk.
    bool got = ProfileChangedOnDisk(c.other_path ? other : path);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

TEST(DiskProfileTest, EveryFileReadOrWrittenIsKept) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string first = folder.path() + "/first.prf";
  const std::string copy = folder.path() + "/copy.prf";
  WriteFile(first, "[Report]\nAppend=Yes\n");
  WriteFile(copy, "[Report]\nAppend=Yes\n");
  // Loaded first, then saved as another name: the first file is still known.
  RememberProfileOnDisk(first);
  RememberProfileOnDisk(copy);
  // Only the first file changes, so a snapshot kept for just the latest path would miss it.
  WriteFile(first, "[Report]\nAppend=No\n");
  EXPECT_TRUE(ProfileChangedOnDisk(first));
  EXPECT_FALSE(ProfileChangedOnDisk(copy));
  // Written again by the editor: its new text is the one kept.
  RememberProfileOnDisk(first);
  EXPECT_FALSE(ProfileChangedOnDisk(first));
}

TEST(DiskProfileTest, LoadProblemsAreTold) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string large = folder.path() + "/large.prf";
  // The comma expression creates the file first and then yields its name; truncate extends it to
  // 17 MB, past the 16 MB limit, without writing that much data.
  ASSERT_EQ(truncate((WriteFile(large, "x"), large).c_str(), 17 * 1024 * 1024), 0);
  const std::string small = folder.path() + "/small.prf";
  WriteFile(small, "x");
  struct Case {
    const char* name;
    int rc;
    std::string path;
    const char* want;  // in the message; null: no message
  } const cases[] = {
      {.name = "read", .rc = 0, .path = small, .want = nullptr},
      {.name = "value refused", .rc = 16, .path = small, .want = nullptr},
      {.name = "not there", .rc = 4, .path = small, .want = nullptr},
      {.name = "over 16 MB", .rc = 2, .path = large, .want = "File too large"},
      {.name = "no memory", .rc = 2, .path = small, .want = "no memory"},
      {.name = "read failed", .rc = 8, .path = small, .want = "reading it failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases with code 2 take the same branch, where only the size found on disk decides
    // between the two messages.
    std::string got = ProfileLoadProblem(c.rc, c.path);
    if (c.want == nullptr) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << "got \"" << got << "\", want " << c.want;
      EXPECT_NE(got.find(c.path), std::string::npos) << got;
    }
  }
}

}  // namespace
