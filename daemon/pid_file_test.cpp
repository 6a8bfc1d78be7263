/*
 * Checks the pid file's lock, its opening rules and its parsing on real files, and the signalling
 * of a process named by pid. Ownership of the lock is tested across processes: children try to
 * take it, hold it until killed, or close their inherited copy, while the parent probes from
 * outside. Tests that fork reap their children, and a child reports through its exit code or a
 * pipe.
 */
#include "daemon/pid_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "daemon/daemon_test_util.h"
#include "daemon/process_search.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::NoChildLeft;
using daemon_test::RunInChild;
using daemon_test::WaitFor;
using testkit::ReadWholeFile;
using testkit::TempFolder;

TEST(PidFileTest, WritesAndHoldsTheLock) {
  TempFolder folder;
  std::string path = folder.Path("TezPid");
  PidFile pid_file;
  ASSERT_EQ(pid_file.Acquire(path.c_str(), 4321), kPidFileOk);
  EXPECT_TRUE(pid_file.Held());
  EXPECT_EQ(ReadWholeFile(path), "4321\n");
  EXPECT_EQ(ReadPidFile(path.c_str()), 4321);
  EXPECT_TRUE(PidFileLocked(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Created with 0644 less the umask, so the write bits of group and others must be clear.
  EXPECT_EQ(st.st_mode & 0022, 0u) << "writable by others";

  // A second instance is refused, in this process and in another, and changes nothing.
  PidFile second;
  // flock ties a lock to one opening of the file, so a second opening conflicts even within the
  // same process.
  EXPECT_EQ(second.Acquire(path.c_str(), 99), kPidFileLocked);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(RunInChild([&path] {
              PidFile other;
              return other.Acquire(path.c_str(), 77);
            }),
            kPidFileLocked);
  // Holds because Acquire truncates only after it has the lock; the refused callers never got that
  // far.
  EXPECT_EQ(ReadWholeFile(path), "4321\n");

  pid_file.Release(true);
  EXPECT_FALSE(pid_file.Held());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "pid file left behind";
  // The path is gone by now, so this creates and locks a new file.
  EXPECT_EQ(second.Acquire(path.c_str(), 99), kPidFileOk);
  second.Release(true);
  EXPECT_TRUE(NoChildLeft());
}

TEST(PidFileTest, OpeningRules) {
  struct Case {
    const char* name;
    void (*prepare)(const TempFolder& folder, const std::string& path);
    int want;
    std::string want_content;  // of the path afterwards ("-": not a readable file)
    std::string want_target;   // of the folder's file "target" afterwards
  };
  // The code shows which step refused. A link or a folder already fails in open, the folder
  // because it cannot be opened for writing; the hard link and the fifo do open and are then
  // turned down by the fstat check.
  const Case cases[] = {
      {"new file", [](const TempFolder&, const std::string&) {}, kPidFileOk, "99\n", "-"},
      {"longer old content is truncated",
       [](const TempFolder& f, const std::string&) { f.Write("TezPid", "1234567890\nold tail\n"); },
       kPidFileOk, "99\n", "-"},
      {"symbolic link not followed",
       [](const TempFolder& f, const std::string& path) {
         f.Write("target", "keep\n");
         symlink(f.Path("target").c_str(), path.c_str());
       },
       kPidFileOpenFailed, "keep\n", "keep\n"},
      {"dangling symbolic link not followed",
       [](const TempFolder& f, const std::string& path) {
         // Following this link with O_CREAT would create the target; O_NOFOLLOW makes open fail
         // instead.
         symlink(f.Path("target").c_str(), path.c_str());
       },
       kPidFileOpenFailed, "-", "-"},
      {"hard link refused",
       [](const TempFolder& f, const std::string& path) {
         f.Write("target", "keep\n");
         // The file now has two names, so its link count is 2 and Acquire refuses it before the
         // truncation that would empty "target".
         link(f.Path("target").c_str(), path.c_str());
       },
       kPidFileNotRegular, "keep\n", "keep\n"},
      {"folder refused",
       [](const TempFolder&, const std::string& path) { mkdir(path.c_str(), 0700); },
       kPidFileOpenFailed, "", "-"},
      {"fifo refused",
       [](const TempFolder&, const std::string& path) { mkfifo(path.c_str(), 0600); },
       kPidFileNotRegular, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string path = folder.Path("TezPid");
    c.prepare(folder, path);
    PidFile pid_file;
    int got = pid_file.Acquire(path.c_str(), 99);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(pid_file.Held(), got == kPidFileOk);
    struct stat st;
    // lstat looks at the path itself, so a link, a folder or a fifo there is skipped and only a
    // regular file is read. The symbolic link row is therefore judged by its target.
    if (c.want_content != "-" && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(ReadWholeFile(path), c.want_content);
    }
    if (c.want_target != "-") {
      EXPECT_EQ(ReadWholeFile(folder.Path("target")), c.want_target);
    }
    // After a refusal nothing is held, so this removes nothing and the prepared entry stays for
    // the folder's own cleanup.
    pid_file.Release(true);
  }
}

TEST(PidFileTest, KilledHolderLeavesNothingThatStopsTheNextStart) {
  TempFolder folder;
  std::string path = folder.Path("TezPid");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    PidFile pid_file;
    char byte = pid_file.Acquire(path.c_str(), getpid()) == kPidFileOk ? 'y' : 'n';
    // Sent only after Acquire has returned, so the parent's checks cannot run before the lock is
    // taken.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // With the parent's writing end closed, a child that dies without writing gives end of file, and
  // the read returns 0 where it would otherwise block.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');
  EXPECT_TRUE(PidFileLocked(path.c_str()));
  EXPECT_EQ(ReadPidFile(path.c_str()), holder);
  kill(holder, SIGKILL);
  // kill does not wait for the process to end. Once it is reaped its descriptors are closed, and
  // the lock has gone with them.
  WaitFor(holder);
  EXPECT_FALSE(PidFileLocked(path.c_str()));
  PidFile next;
  // The killed holder's file is still there with its old number; Acquire takes it over and
  // truncates it.
  EXPECT_EQ(next.Acquire(path.c_str(), 555), kPidFileOk);
  EXPECT_EQ(ReadWholeFile(path), "555\n");
  next.Release(true);
}

TEST(PidFileTest, ChildClosesWithoutReleasingTheParentsLock) {
  TempFolder folder;
  std::string path = folder.Path("TezPid");
  PidFile pid_file;
  ASSERT_EQ(pid_file.Acquire(path.c_str(), getpid()), kPidFileOk);
  EXPECT_EQ(RunInChild([&pid_file, &path] {
              pid_file.CloseInChild();
              // The probe opens the file anew, so it reports the parent's lock. Had CloseInChild
              // unlocked, the shared lock would be gone and the child would return 1.
              return PidFileLocked(path.c_str()) ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(PidFileLocked(path.c_str()));
  EXPECT_TRUE(pid_file.Held());
  pid_file.Release(true);
  // False here because the file was removed and can no longer be opened.
  EXPECT_FALSE(PidFileLocked(path.c_str()));
}

TEST(ReadPidFileTest, Contents) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    pid_t want;
  };
  // Reading stops at the first character that is no digit, so "12345\nold tail" gives 12345 and
  // "-5" has no digits at all. Of the eleven nines ten are read, and the digit left over refuses
  // the number.
  const Case cases[] = {
      {"pid and line feed", "99\n", 99},
      {"leading blanks", "  4242", 4242},
      {"old tail after the line", "12345\nold tail", 12345},
      {"pid 1 refused", "1\n", 0},
      {"pid 0", "0\n", 0},
      {"negative", "-5\n", 0},
      {"not a number", "abc\n", 0},
      {"empty", "", 0},
      {"too many digits", "99999999999\n", 0},
      {"no file", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string path = folder.Path("TezPid");
    if (c.content != nullptr) folder.Write("TezPid", c.content);
    EXPECT_EQ(ReadPidFile(path.c_str()), c.want);
  }
  TempFolder folder;
  folder.Write("target", "4242\n");
  std::string link_path = folder.Path("TezPid");
  ASSERT_EQ(symlink(folder.Path("target").c_str(), link_path.c_str()), 0);
  EXPECT_EQ(ReadPidFile(link_path.c_str()), 0) << "symbolic link followed";
  EXPECT_FALSE(PidFileLocked(link_path.c_str()));
}

TEST(RemovePidFileTest, RemovesAndReports) {
  TempFolder folder;
  std::string path = folder.Write("TezPid", "12\n");
  EXPECT_EQ(RemovePidFile(path.c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(RemovePidFile(path.c_str()), ENOENT);
}

// -k: the pid from the file is signalled only when it is above 1 and runs this program.
TEST(SignalServiceProcessTest, OnlyThisProgram) {
  struct stat self;
  // The identity that the pids below are compared with, taken from the running test program
  // itself.
  ASSERT_EQ(ProcessExecutable("/proc", 0, &self), 0);

  std::fflush(nullptr);
  pid_t same_program = fork();
  ASSERT_GE(same_program, 0);
  if (same_program == 0) {
    pause();
    _exit(0);
  }
  pid_t other_program = fork();
  ASSERT_GE(other_program, 0);
  if (other_program == 0) {
    // Thirty seconds is longer than the test needs, and the process still ends by itself if the
    // test stops early.
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the exec has happened the child still runs this program.
  struct stat other_exe {};
  // Looks up to 200 times, 10 ms apart, for an inode other than this program's; without the wait
  // the row "another program" could still match and be signalled.
  for (int i = 0; i < 200; ++i) {
    if (ProcessExecutable("/proc", other_program, &other_exe) == 0 &&
        other_exe.st_ino != self.st_ino)
      break;
    usleep(10000);
  }
  ASSERT_NE(other_exe.st_ino, self.st_ino);
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  // Reaped, so that the number no longer names a process; until then it would remain as a zombie.
  WaitFor(gone);

  struct Case {
    const char* name;
    pid_t pid;
    int want;
  };
  const Case cases[] = {
      {"pid 0", 0, kSignalBadPid},
      {"pid 1", 1, kSignalBadPid},
      {"negative pid", -1, kSignalBadPid},
      {"another program", other_program, kSignalNotThisProgram},
      {"no such process", gone, kSignalNotThisProgram},
      {"this program", same_program, kSignalSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignalServiceProcess("/proc", c.pid, self, SIGTERM), c.want);
  }
  // The child installs no handler, so dying of SIGTERM proves that the signal was really delivered
  // and not merely reported as sent.
  int status = WaitFor(same_program);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  // The other program was not touched.
  EXPECT_EQ(waitpid(other_program, &status, WNOHANG), 0);
  kill(other_program, SIGKILL);
  WaitFor(other_program);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
