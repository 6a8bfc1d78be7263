/*
 * Builds real files, links and FIFOs in temporary folders, gives them owners and modes, and checks
 * whether OpenTrustedFile accepts them and what reason it gives. Tests that hand files or folders
 * to another user need root and are skipped otherwise. The check walks up to the root folder, so
 * the folders above the temporary one are judged too and must pass for a case to be trusted.
 */
#include "support/trusted_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testkit/temp_folder.h"

namespace {

using testkit::TempFolder;

TEST(OpenTrustedFileTest, JudgesTheFileItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  // The defaults describe a trusted file, so a row names only what it changes.
  struct Case {
    const char* name;
    uid_t file_owner = 0;
    mode_t file_mode = 0644;
    uid_t folder_owner = 0;
    mode_t folder_mode = 0755;
    mode_t outer_mode = 0700;   // the folder above the file's folder
    const char* kind = "file";  // "file", "link" (to a root-owned file), "fifo", "none"
    uid_t other_owner = 0;
    const char* want_why;  // "" trusted; otherwise a part of the reason
    bool want_missing = false;
  };
  // A folder may belong to root or to the file's own owner: user 1234's folder is refused for
  // root's file but accepted for a file of 1234. Mode 01777 is refused on the file's own folder,
  // where others could add a name, but passes one level up, where the sticky bit keeps them from
  // moving the folder below.
  const Case cases[] = {
      {.name = "root's file in root's folders", .want_why = ""},
      {.name = "link to a root-owned file", .kind = "link", .want_why = "it is a symbolic link"},
      {.name = "FIFO, never waited on", .kind = "fifo", .want_why = "it is not a regular file"},
      {.name = "missing", .kind = "none", .want_why = "", .want_missing = true},
      {.name = "file of another user",
       .file_owner = 1234,
       .want_why = "it is owned by user 1234, not by root"},
      {.name = "file of the user allowed",
       .file_owner = 1234,
       .folder_owner = 1234,
       .other_owner = 1234,
       .want_why = ""},
      {.name = "group can write the file",
       .file_mode = 0664,
       .want_why = "group or others can write to it"},
      {.name = "root's file in a user's folder",
       .folder_owner = 1234,
       .want_why = "belongs to user 1234"},
      {.name = "root's file in a folder all can write",
       .folder_mode = 0777,
       .want_why = "can be written by others"},
      {.name = "root's file in a sticky folder all can write",
       .folder_mode = 01777,
       .want_why = "can be written by others"},
      {.name = "sticky folder all can write higher up", .outer_mode = 01777, .want_why = ""},
      {.name = "folder all can write higher up, not sticky",
       .outer_mode = 0777,
       .want_why = "can be written by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const std::string outer = t.Path("outer");
    const std::string folder = outer + "/in";
    ASSERT_EQ(mkdir(outer.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/TezUnix.ini";
    const std::string kind = c.kind;
    if (kind == "file") {
      std::ofstream(path) << "[Configuration]\n";
      ASSERT_EQ(chown(path.c_str(), c.file_owner, 0), 0);
      ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    } else if (kind == "link") {
      std::ofstream(t.Path("target")) << "user text";
      // The target would pass by owner and mode, so the link alone is the ground for refusal.
      ASSERT_EQ(chmod(t.Path("target").c_str(), 0444), 0);
      ASSERT_EQ(symlink(t.Path("target").c_str(), path.c_str()), 0);
    } else if (kind == "fifo") {
      // No one writes to this FIFO, so a plain blocking open for reading would hang the test here.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    // Modes are set with chmod because the umask cuts those given to mkdir: under 022, 0777 would
    // become 0755 and the case would test nothing.
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chmod(outer.c_str(), c.outer_mode), 0);

    TrustedOpen got = OpenTrustedFile(path, TrustRule{.other_owner = c.other_owner});
    const std::string want = c.want_why;
    if (want.empty() && !c.want_missing) {
      EXPECT_TRUE(got.Trusted()) << "got why: " << got.why;
      // Reading the first byte of the file shows that the descriptor returned is usable and stands
      // at the start.
      char byte = 0;
      EXPECT_EQ(read(got.fd.Get(), &byte, 1), 1);
      EXPECT_EQ(byte, '[');
    } else {
      EXPECT_FALSE(got.Trusted());
      EXPECT_EQ(got.Missing(), c.want_missing) << "got why: " << got.why;
      // An empty `want` is found in whatever text there is; for the missing file it is Missing()
      // that demands an empty reason.
      EXPECT_NE(got.why.find(want), std::string::npos) << "got why: " << got.why;
    }
  }
}

TEST(OpenTrustedFileTest, MessageNamesFileAndReason) {
  EXPECT_EQ(NotTrustedText("/x/TezUnix.ini", "it is a symbolic link"),
            "/x/TezUnix.ini is not used: it is a symbolic link.\n");
}

TEST(OpenTrustedFileTest, FolderMessageNamesTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  TempFolder t;
  const std::string folder = t.Path("user");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/tez.set") << "kernel.tzb\n";
  ASSERT_EQ(chown(folder.c_str(), 1234, 1234), 0);
  TrustedOpen got = OpenTrustedFile(folder + "/tez.set", TrustRule{});
  // The folder's name is read back through /proc/self/fd, so it equals this path only if the
  // temporary path has no symbolic links in it.
  EXPECT_EQ(got.why, "the folder " + folder + " belongs to user 1234");
}

}  // namespace
