/*
 * Tests the backup folder's name and the copying of bases, using real files in temporary folders
 * and scripted console answers. The copy tests make the target folder first, then compare the
 * files left in it, the returned bits and the console text.
 */
#include "updater/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/temp_folder.h"
#include "updater/updater_test_support.h"
#include "upkeep/folders.h"

namespace {

using testkit::FolderNames;
using testkit::ReadWholeFile;
using updater_test::ConsoleCapture;

TEST(BackupTest, FolderName) {
  struct Case {
    const char* name;
    UpdaterBaseStatistics statistics;
    const char* want;
  };
  const Case cases[] = {
      {.name = "two digits each, four-digit year",
       .statistics = {.year = 1999, .month = 3, .day = 7, .records = 5},
       .want = "TEZBase07.03.1999,5/"},
      {.name = "large count",
       .statistics = {.year = 2001, .month = 3, .day = 28, .records = 123456},
       .want = "TEZBase28.03.2001,123456/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BackupFolderName(c.statistics), c.want);
  }
}

TEST(BackupTest, CopyBasesListedAndSetFileLast) {
  testkit::TempFolder base;
  base.Write("kernel.tzb", "k");
  base.Write("daily.tzb", "d");
  // One line is commented out and one names no file, so the copy must skip the first and report
  // the second.
  base.Write("tez.set", "kernel.tzb\r\n;skipped.tzb\r\ndaily.tzb\r\nmissing.tzb\r\n");
  ASSERT_EQ(mkdir(base.Path("backup").c_str(), 0700), 0);
  ConsoleCapture console("");
  // The missing base is the one bit set, and it does not stop the set file from being copied.
  EXPECT_EQ(CopyBases(base.path(), "tez.set", base.Path("backup")), kCopyBasesMissing);
  EXPECT_EQ(FolderNames(base.Path("backup")),
            (std::vector<std::string>{"daily.tzb", "kernel.tzb", "tez.set"}));
  EXPECT_NE(console.Text().find("I can't found missing.tzb from tez.set file.\n"),
            std::string::npos);
  EXPECT_EQ(CopyBases(base.path(), "none.set", base.Path("backup")), kCopyBasesNoSetFile);
}

TEST(BackupTest, SecondBackupAsksOnceAndKeeps) {
  testkit::TempFolder base;
  base.Write("kernel.tzb", "new k");
  base.Write("tez.set", "kernel.tzb\r\n");
  ASSERT_EQ(mkdir(base.Path("backup").c_str(), 0700), 0);
  base.Write("backup/kernel.tzb", "old k");
  base.Write("backup/tez.set", "old set");
  ResetOverwriteAnswers();
  // No to the overwrite, yes to "Apply to all?".
  ConsoleCapture console("n\ny\n");
  // Keeping the old files still counts as success: a refused overwrite sets no bit.
  EXPECT_EQ(CopyBases(base.path(), "tez.set", base.Path("backup")), kCopyBasesOk);
  EXPECT_EQ(ReadWholeFile(base.Path("backup/kernel.tzb")), "old k");
  EXPECT_EQ(ReadWholeFile(base.Path("backup/tez.set")), "old set");
  // The whole text is compared, so a second question, for tez.set, would fail the test: the first
  // answer has to carry over.
  EXPECT_EQ(console.Text(), base.Path("kernel.tzb") +
                                " found in destination directory. Overwrite it?\nApply to all?\n");
}

}  // namespace
