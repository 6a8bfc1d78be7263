/*
 * Runs LockFile against real files in temporary folders: first the checks that come before
 * locking, then the waiting, then the freeing of a lock and the access of another user. Competing
 * holders are either two LockFile objects in one process or a forked child. A child reports
 * through its exit status, since a failed expectation in it would not reach the parent's results.
 */
#include "support/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "testkit/temp_folder.h"

namespace {

using TestFolder = testkit::TempFolder;

// Serves as both user and group id of the child; it must not be root's, or the access checks would
// not apply.
constexpr uid_t kOtherUser = 65534;

// The monotonic clock is not moved when the system time is set, so differences between two calls
// are true waits.
long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(LockFileTest, FolderAndFileChecks) {
  // What stands at the lock file's path before Acquire runs.
  enum class Before { kNothing, kFile, kLink, kFifo, kFolder, kHardLink };
  struct Case {
    const char* name;
    mode_t folder_mode = 0755;
    Before before = Before::kNothing;
    mode_t file_mode = 0600;
    int want;
  };
  // Fields left out keep the defaults of Case. The folder row wants kLockFailed and not
  // kLockUnsafeFile, because opening a folder for writing fails before the file's type is looked
  // at.
  const Case cases[] = {
      {.name = "new lock file", .want = kLockOk},
      {.name = "lock file there", .before = Before::kFile, .want = kLockOk},
      {.name = "folder anyone can write", .folder_mode = 0777, .want = kLockUnsafeFolder},
      {.name = "folder its group can write", .folder_mode = 0775, .want = kLockUnsafeFolder},
      {.name = "lock file others may open",
       .before = Before::kFile,
       .file_mode = 0644,
       .want = kLockUnsafeFile},
      {.name = "symbolic link", .before = Before::kLink, .want = kLockUnsafeFile},
      {.name = "second hard link", .before = Before::kHardLink, .want = kLockUnsafeFile},
      {.name = "fifo", .before = Before::kFifo, .want = kLockUnsafeFile},
      {.name = "folder", .before = Before::kFolder, .want = kLockFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    const std::string folder = temp.Path("base");
    const std::string lock = folder + "/.lock";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string target = temp.Write("target", "");
    // The link rows share this file. With mode 0600 it passes the mode check, so a refusal can
    // come only from the link itself.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    switch (c.before) {
      case Before::kNothing:
        break;
      case Before::kFile:
        temp.Write("base/.lock", "");
        ASSERT_EQ(chmod(lock.c_str(), c.file_mode), 0);
        break;
      case Before::kLink:
        ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
        break;
      case Before::kHardLink:
        ASSERT_EQ(link(target.c_str(), lock.c_str()), 0);
        break;
      case Before::kFifo:
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        break;
      case Before::kFolder:
        ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
        break;
    }
    // Set by chmod, because the umask could strip bits from a mode given to mkdir, and set last,
    // when the folder's content is in place.
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    LockFile file;
    const int got = file.Acquire(folder, ".lock", LockMode::kExclusive, 0);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    EXPECT_EQ(file.Held(), c.want == kLockOk);
    if (c.want == kLockOk) {
      struct stat st {};
      ASSERT_EQ(lstat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

TEST(LockFileTest, WaitsAreBounded) {
  struct Case {
    const char* name;
    LockMode held;
    LockMode wanted;
    int want;
  };
  const Case cases[] = {
      {"shared beside shared", LockMode::kShared, LockMode::kShared, kLockOk},
      {"shared behind exclusive", LockMode::kExclusive, LockMode::kShared, kLockTimedOut},
      {"exclusive behind shared", LockMode::kShared, LockMode::kExclusive, kLockTimedOut},
      {"exclusive behind exclusive", LockMode::kExclusive, LockMode::kExclusive, kLockTimedOut},
  };
  constexpr int kWaitMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    // Two objects in one process do compete: flock ties a lock to the opening of the file, and
    // each Acquire opens it anew.
    LockFile holder;
    ASSERT_EQ(holder.Acquire(temp.path(), ".lock", c.held, 0), kLockOk);
    LockFile waiter;
    const long start = NowMs();
    const int got = waiter.Acquire(temp.path(), ".lock", c.wanted, kWaitMs);
    const long waited = NowMs() - start;
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    if (c.want == kLockTimedOut) {
      EXPECT_GE(waited, kWaitMs);
      // The upper bound is wide, so that a slow machine does not fail the test; it only has to
      // show that the wait ends.
      EXPECT_LT(waited, 30000) << "the wait did not end";
      // The message rounds up to whole seconds: (300 + 999) / 1000 is 1.
      EXPECT_NE(LockFailureText(got, waiter.Error(), temp.Path(".lock"), kWaitMs)
                    .find("still held by another run after 1 s"),
                std::string::npos);
    }
  }
}

TEST(LockFileTest, FreedLockIsTakenWithinTheWait) {
  TestFolder temp;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, which runs no destructors, so the lock is freed by the
    // system closing the file when the process ends.
    LockFile holder;
    if (holder.Acquire(temp.path(), ".lock", LockMode::kExclusive, 0) != kLockOk) _exit(1);
    (void)!write(ready[1], "x", 1);
    usleep(200 * 1000);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  LockFile waiter;
  EXPECT_EQ(waiter.Acquire(temp.path(), ".lock", LockMode::kShared, 30000), kLockOk);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another user can neither take the lock nor make the lock file in root's folder.
TEST(LockFileTest, OtherUserCannotTakeRootsLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* name;
    bool lock_file_there;
  };
  const Case cases[] = {{"lock file there", true}, {"lock file absent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    // The other user may enter the folder but not write in it.
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    if (c.lock_file_there) {
      // Leaves the lock file behind but gives up the lock at the end of this block, so the child
      // meets a file that nobody holds.
      LockFile made;
      ASSERT_EQ(made.Acquire(temp.path(), ".lock", LockMode::kShared, 0), kLockOk);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since a process that is no longer root may not change it. Setting
      // all three ids leaves no way back. The exit codes 100 and 101 lie above the LockFileCode
      // values, so they can't be taken for a result of Acquire.
      if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        _exit(100);
      }
      // The plain way: open the file for reading and flock it.
      const int fd = open(temp.Path(".lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0) _exit(101);
      LockFile other;
      // Both rows end in kLockNoAccess: an existing file has mode 0600 and belongs to root, and an
      // absent one can't be made in root's folder.
      _exit(other.Acquire(temp.path(), ".lock", LockMode::kShared, 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kLockNoAccess) << "got " << WEXITSTATUS(status);
    // Root must still get the lock at once, with no wait, after the other user's tries.
    LockFile root;
    EXPECT_EQ(root.Acquire(temp.path(), ".lock", LockMode::kExclusive, 0), kLockOk);
  }
}

}  // namespace
