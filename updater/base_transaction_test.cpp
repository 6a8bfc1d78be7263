/*
 * Exercises transactions, recovery and the folder lock on real temporary folders. The fixture
 * holds the lock for the whole test, as the transaction requires, and starts from two installed
 * files. Commit and abandon are judged by file contents and the folder listing, so stray staging
 * files show up as failures. Interrupted builds by hand the state a killed commit leaves, and the
 * recovery test runs it in both directions.
 */
#include "updater/base_transaction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/temp_folder.h"

namespace {

using testkit::FolderNames;
using testkit::ReadWholeFile;

class BaseTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    folder_.Write("a.tzb", "old a");
    folder_.Write("tez.set", "old set");
    // 0640 differs from the 0644 given to new files, so the commit test can tell an inherited mode
    // from the default one.
    ASSERT_EQ(chmod(folder_.Path("a.tzb").c_str(), 0640), 0);
    ASSERT_EQ(lock_.Lock(folder_.path()), 0);
  }
  testkit::TempFolder folder_;
  BaseFolderLock lock_;
};

// Covers two replaced files and a new one in a single commit: a.tzb must keep its 0640, while
// b.tzb, which had no predecessor, gets 0644.
TEST_F(BaseTransactionTest, CommitReplacesWholeAndKeepsModes) {
  BaseTransaction tx;
  ASSERT_EQ(tx.Begin(lock_.Fd(), lock_.Path()), kBaseTxOk);
  ASSERT_EQ(tx.StageBytes("a.tzb", "new a"), kBaseTxOk);
  ASSERT_EQ(tx.StageBytes("b.tzb", "new b"), kBaseTxOk);
  ASSERT_EQ(tx.StageBytes("tez.set", "new set"), kBaseTxOk);
  EXPECT_EQ(ReadWholeFile(tx.StagedPath("b.tzb")), "new b");
  // Nothing is visible before the commit.
  EXPECT_EQ(ReadWholeFile(folder_.Path("a.tzb")), "old a");
  ASSERT_EQ(tx.Commit(), kBaseTxOk);
  EXPECT_EQ(ReadWholeFile(folder_.Path("a.tzb")), "new a");
  EXPECT_EQ(ReadWholeFile(folder_.Path("b.tzb")), "new b");
  EXPECT_EQ(ReadWholeFile(folder_.Path("tez.set")), "new set");
  struct stat st;
  ASSERT_EQ(stat(folder_.Path("a.tzb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(folder_.Path("b.tzb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The exact listing proves that the record and the staging folder are gone; only the lock file
  // stays beside the installed set.
  EXPECT_EQ(FolderNames(folder_.path()),
            (std::vector<std::string>{".tzlock", "a.tzb", "b.tzb", "tez.set"}));
}

TEST_F(BaseTransactionTest, AbandonLeavesNothing) {
  {
    // The inner scope ends without a Commit, so the destructor has to do the cleaning. The two
    // refused names must not disturb what was staged before them.
    BaseTransaction tx;
    ASSERT_EQ(tx.Begin(lock_.Fd(), lock_.Path()), kBaseTxOk);
    ASSERT_EQ(tx.StageBytes("a.tzb", "new a"), kBaseTxOk);
    EXPECT_EQ(tx.StageBytes("../x", "bad"), kBaseTxBadName);
    EXPECT_EQ(tx.StageBytes("sub/x", "bad"), kBaseTxBadName);
  }
  EXPECT_EQ(ReadWholeFile(folder_.Path("a.tzb")), "old a");
  EXPECT_EQ(FolderNames(folder_.path()), (std::vector<std::string>{".tzlock", "a.tzb", "tez.set"}));
}

// An interrupted commit as a killed run leaves it: the record, the staging folder with the new
// files still to move, and the replaced files linked aside.
void Interrupted(const testkit::TempFolder& folder, const char* state, bool a_moved) {
  const std::string stage = folder.Path(".tzstage.test01");
  ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((stage + "/new").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((stage + "/old").c_str(), 0700), 0);
  // Linked before any rename, so old keeps the former contents even when a_moved replaces the name
  // in the base folder.
  ASSERT_EQ(link(folder.Path("a.tzb").c_str(), (stage + "/old/a.tzb").c_str()), 0);
  ASSERT_EQ(link(folder.Path("tez.set").c_str(), (stage + "/old/tez.set").c_str()), 0);
  folder.Write(".tzstage.test01/new/a.tzb", "new a");
  folder.Write(".tzstage.test01/new/b.tzb", "new b");
  folder.Write(".tzstage.test01/new/tez.set", "new set");
  // Stops the commit after two of three renames: a.tzb and b.tzb are in place, while tez.set still
  // waits in new.
  if (a_moved) {
    ASSERT_EQ(rename((stage + "/new/a.tzb").c_str(), folder.Path("a.tzb").c_str()), 0);
    ASSERT_EQ(rename((stage + "/new/b.tzb").c_str(), folder.Path("b.tzb").c_str()), 0);
  }
  folder.Write(".tzcommit", std::string("TZCOMMIT1\n") + state +
                                "\n.tzstage.test01\n1 a.tzb\n0 b.tzb\n1 tez.set\n");
  // Imitates a temporary file of the atomic writer, which recovery must remove without taking it
  // for the record.
  folder.Write(".tzcommit.Ab12Cd", "partial");
}

TEST_F(BaseTransactionTest, Recovery) {
  struct Case {
    const char* name;
    const char* state;
    bool moved;
    const char* want_a;
    const char* want_b;  // "" for none
    const char* want_set;
  };
  // Forward cases must end with the new set and back cases with the old one, however far the
  // renames got. In "back, nothing moved" the base file and its link share an inode and b.tzb is
  // absent from the base folder, so undoing has to accept both.
  const Case cases[] = {
      {.name = "forward, nothing moved",
       .state = "forward",
       .moved = false,
       .want_a = "new a",
       .want_b = "new b",
       .want_set = "new set"},
      {.name = "forward, half moved",
       .state = "forward",
       .moved = true,
       .want_a = "new a",
       .want_b = "new b",
       .want_set = "new set"},
      {.name = "back, half moved",
       .state = "back",
       .moved = true,
       .want_a = "old a",
       .want_b = "",
       .want_set = "old set"},
      {.name = "back, nothing moved",
       .state = "back",
       .moved = false,
       .want_a = "old a",
       .want_b = "",
       .want_set = "old set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the starting set, because each case leaves its own result in the shared folder.
    folder_.Write("a.tzb", "old a");
    folder_.Write("tez.set", "old set");
    unlink(folder_.Path("b.tzb").c_str());
    Interrupted(folder_, c.state, c.moved);
    ASSERT_EQ(RecoverBaseFolder(lock_.Fd()), kBaseTxOk);
    EXPECT_EQ(ReadWholeFile(folder_.Path("a.tzb")), c.want_a);
    EXPECT_EQ(ReadWholeFile(folder_.Path("b.tzb")), c.want_b);
    EXPECT_EQ(ReadWholeFile(folder_.Path("tez.set")), c.want_set);
    for (const std::string& name : FolderNames(folder_.path())) {
      // The lock file is the one dot name allowed to remain; a record, staging folder or temporary
      // file would fail the check.
      if (name == kBaseLockName) continue;
      EXPECT_NE(name[0], '.') << "left behind: " << name;
    }
  }
}

TEST_F(BaseTransactionTest, UnreadableRecordTouchesNothing) {
  // The first record names a stage without the required prefix; the second has a valid stage but
  // an entry with a slash. Both must be refused before a file is moved.
  folder_.Write(".tzcommit", "TZCOMMIT1\nforward\n../elsewhere\n1 a.tzb\n");
  EXPECT_EQ(RecoverBaseFolder(lock_.Fd()), kBaseTxRecordBad);
  EXPECT_EQ(ReadWholeFile(folder_.Path("a.tzb")), "old a");
  folder_.Write(".tzcommit", "TZCOMMIT1\nforward\n.tzstage.x\n1 ../a\n");
  EXPECT_EQ(RecoverBaseFolder(lock_.Fd()), kBaseTxRecordBad);
}

TEST(BaseFolderLockTest, SecondLockWaitsForTheFirst) {
  testkit::TempFolder folder;
  BaseFolderLock first;
  ASSERT_EQ(first.Lock(folder.path()), kLockOk);
  // A second updater waits for the first, and not for ever.
  BaseFolderLock second;
  // The first holder never lets go during these 100 ms, so the wait must end in a timeout; after
  // Unlock the same call succeeds.
  EXPECT_EQ(second.Lock(folder.path(), 100), kLockTimedOut);
  first.Unlock();
  EXPECT_EQ(second.Lock(folder.path(), 100), kLockOk);
  BaseFolderLock missing;
  EXPECT_EQ(missing.Lock(folder.Path("none")), kLockFailed);
}

// A lock on the folder itself, which anyone who can open the folder may take, stops nothing.
TEST(BaseFolderLockTest, FolderFlockDoesNotStall) {
  testkit::TempFolder folder;
  const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // This lock sits on the folder's own inode, whereas BaseFolderLock locks a file inside it, so
  // the two do not meet.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  BaseFolderLock lock;
  EXPECT_EQ(lock.Lock(folder.path(), 100), kLockOk);
  close(fd);
}

}  // namespace
