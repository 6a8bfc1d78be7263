/*
 * Opens names in a fresh temporary folder through OpenWrittenFile and checks what happened on disk
 * as well as what was returned. The first test puts a file, link, FIFO or folder at the name, then
 * compares the refusal text, the bytes at the name and the bytes of whatever a link led to. The
 * last test moves the link to a folder above the name, where the mode of the folder holding it
 * decides. The two tests between cover a new file's mode and owner, and the errno of a failed
 * open.
 */
#include "support/written_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fd_io.h"
#include "testkit/temp_folder.h"

namespace {

using testkit::ReadWholeFile;
using testkit::TempFolder;

TEST(OpenWrittenFileTest, WritesOnlyNewOrOwnPlainFiles) {
  struct Case {
    const char* name;
    // What is at the name before: "none", "file" (holding "old"), "link" (to a file holding
    // "old"), "dangling" (a link to a missing name), "hardlink" (a second name of a file
    // holding "old"), "fifo", "folder".
    const char* before = "file";
    uid_t file_owner = 0;  // of the file (or the link's target); 0: the test's own user
    // The same value as the default in WriteRule, so a row that leaves it out allows nobody
    // besides the effective user.
    uid_t other_owner = static_cast<uid_t>(-1);
    bool truncate = false;
    // Has no default, so each row must set it: left out, it would be a null pointer, from which
    // the std::string below cannot be built.
    const char* want_why;             // "" when opened
    const char* want_text = "";       // at the name after "new" was written, when opened
    const char* want_target = "old";  // the link's target (or the other name) after
  };
  const Case cases[] = {
      {.name = "missing: created", .before = "none", .want_why = "", .want_text = "new"},
      {.name = "own file appended", .want_why = "", .want_text = "oldnew"},
      {.name = "own file emptied", .truncate = true, .want_why = "", .want_text = "new"},
      {.name = "link to a file", .before = "link", .want_why = "it is a symbolic link"},
      {.name = "link to a missing name",
       .before = "dangling",
       .want_why = "it is a symbolic link",
       .want_target = ""},
      {.name = "second name of a file",
       .before = "hardlink",
       .truncate = true,
       .want_why = "it has more than one link"},
      {.name = "FIFO, never waited on", .before = "fifo", .want_why = "it is not a regular file"},
      {.name = "folder", .before = "folder", .want_why = "it is not a regular file"},
      {.name = "file of another user",
       .file_owner = 1234,
       .truncate = true,
       .want_why = "it is owned by user 1234"},
      {.name = "file of the user allowed",
       .file_owner = 1234,
       .other_owner = 1234,
       .want_why = "",
       .want_text = "oldnew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GTEST_SKIP returns from the whole test, not just from this row. The rows that need root
    // therefore stand last; a row added after them would not run for other users.
    if (c.file_owner != 0 && geteuid() != 0) {
      GTEST_SKIP() << "needs root to give files to other users";
    }
    TempFolder t;
    const std::string path = t.Path("report.txt");
    const std::string target = t.Path("target");
    const std::string before = c.before;
    if (before == "file") {
      t.Write("report.txt", "old");
      ASSERT_EQ(chown(path.c_str(), c.file_owner != 0 ? c.file_owner : geteuid(), getegid()), 0);
    } else if (before == "link" || before == "dangling") {
      // For "dangling" the target is left out, so the link leads to a name that does not exist.
      if (before == "link") t.Write("target", "old");
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    } else if (before == "hardlink") {
      t.Write("target", "old");
      ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
    } else if (before == "fifo") {
      // Nothing reads from this FIFO, so a blocking open for writing would hang the test instead
      // of failing it.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (before == "folder") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    WriteRule rule;
    rule.truncate = c.truncate;
    rule.other_owner = c.other_owner;
    WrittenOpen got = OpenWrittenFile(path, rule);
    EXPECT_EQ(got.why, c.want_why) << "error " << got.error;
    EXPECT_EQ(got.Opened(), std::string(c.want_why).empty());
    if (got.Opened()) {
      // The descriptor starts at offset 0 even when the file kept its bytes. Without this seek
      // "new" would overwrite "old", and the rows wanting "oldnew" would fail.
      ASSERT_EQ(lseek(got.fd.Get(), 0, SEEK_END) >= 0, true);
      ASSERT_EQ(WriteAll(got.fd.Get(), "new", 3), 0);
      got.fd.Reset();
      EXPECT_EQ(ReadWholeFile(path), c.want_text);
    }
    // Leaves the two links and the hard link, the rows with a second name to look at. The hard
    // link row also asks for truncation, so finding "old" there shows that the refusal came before
    // any emptying.
    if (before != "none" && before != "file" && before != "fifo" && before != "folder") {
      struct stat st;
      const bool exists = lstat(target.c_str(), &st) == 0;
      EXPECT_EQ(exists ? ReadWholeFile(target) : std::string(), c.want_target);
      // An open that followed the dangling link could create an empty target, which the text
      // comparison above would take for a missing one.
      EXPECT_EQ(exists, std::string(c.want_target) != "") << "the link's target was made";
    }
  }
}

TEST(OpenWrittenFileTest, NewFileTakesTheModeAskedFor) {
  TempFolder t;
  // A fixed umask makes the result independent of the caller's: 0600 with 022 masked out is still
  // 0600.
  const mode_t old_mask = umask(022);
  WriteRule rule;
  rule.create_mode = 0600;
  WrittenOpen got = OpenWrittenFile(t.Path("new"), rule);
  // Restored before the first ASSERT, which may leave the test early; the umask belongs to the
  // whole process and would otherwise reach later tests.
  umask(old_mask);
  ASSERT_TRUE(got.Opened()) << "error " << got.error;
  struct stat st;
  ASSERT_EQ(fstat(got.fd.Get(), &st), 0);
  // 07777 drops the file type bits but keeps setuid, setgid and sticky, so an unwanted one of
  // those fails too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(OpenWrittenFileTest, MissingFolderGivesTheSystemError) {
  TempFolder t;
  WrittenOpen got = OpenWrittenFile(t.Path("no/such/report"), WriteRule{});
  EXPECT_FALSE(got.Opened());
  EXPECT_EQ(got.error, ENOENT);
  EXPECT_EQ(got.why, "");
}

TEST(OpenWrittenFileTest, FoldersAboveAreReachedWithoutOthersLinks) {
  struct Case {
    const char* name;
    mode_t holder_mode;  // of the folder that holds the link "lnk" to the target folder
    const char* below;   // the written name below lnk
    bool create_folders = false;
    const char* want_why = "";  // "" when opened
  };
  const Case cases[] = {
      {.name = "link in an own folder", .holder_mode = 0755, .below = "r.log", .want_why = ""},
      {.name = "link in a folder others may write",
       .holder_mode = 0777,
       .below = "r.log",
       .want_why = "symbolic link"},
      {.name = "link in a sticky shared folder",
       .holder_mode = 01777,
       .below = "r.log",
       .want_why = "symbolic link"},
      {.name = "folder to be made below such a link",
       .holder_mode = 01777,
       .below = "sub/r.log",
       .create_folders = true,
       .want_why = "symbolic link"},
      {.name = "folder made below an own link",
       .holder_mode = 0755,
       .below = "sub/r.log",
       .create_folders = true,
       .want_why = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    ASSERT_EQ(mkdir(t.Path("target").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(t.Path("holder").c_str(), 0755), 0);
    // mkdir applies the umask, so 0777 could come out as 0755 and the row would then test a folder
    // nobody else may write. chmod sets the mode exactly.
    ASSERT_EQ(chmod(t.Path("holder").c_str(), c.holder_mode), 0);
    ASSERT_EQ(symlink(t.Path("target").c_str(), t.Path("holder/lnk").c_str()), 0);
    WriteRule rule;
    rule.create_folders = c.create_folders;
    WrittenOpen got = OpenWrittenFile(t.Path("holder/lnk/") + c.below, rule);
    const std::string want_why = c.want_why;
    EXPECT_EQ(got.Opened(), want_why.empty()) << got.why << " error " << got.error;
    if (want_why.empty()) {
      // Looked up through the target folder itself, which shows that the link was followed.
      EXPECT_EQ(access((t.Path("target/") + c.below).c_str(), F_OK), 0);
    } else {
      EXPECT_NE(got.why.find(want_why), std::string::npos) << got.why;
      // The target must stay empty, so a refusal has to come before "sub" is made below the link.
      EXPECT_EQ(testkit::FolderNames(t.Path("target")), std::vector<std::string>{});
    }
  }
}

}  // namespace
