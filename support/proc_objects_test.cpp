/*
 * Checks how paths and open files are judged by whether the process file system is involved, with
 * real files in a temporary folder and the live /proc. The first two tests expect a kernel that
 * accepts openat2, since the plain openat used otherwise follows the links that must be refused.
 * The last test takes the opposite case: a child process runs under a seccomp filter that refuses
 * openat2, which exercises the fallback without restricting the test process itself.
 */
#include "support/proc_objects.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "gtest/gtest.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

TEST(ProcObjectsTest, ReachedThroughProcWhateverTheName) {
  testkit::TempFolder folder;
  const std::string file = folder.Write("plain", "text");
  ASSERT_EQ(symlink("/proc/self/cwd", folder.Path("to_cwd").c_str()), 0);
  ASSERT_EQ(symlink("/dev/fd/0", folder.Path("to_fd").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), folder.Path("to_plain").c_str()), 0);
  // A link to itself gives ELOOP just as a refused /proc link does; the answer must still be
  // false, because a plain open of it fails too.
  ASSERT_EQ(symlink("loop", folder.Path("loop").c_str()), 0);
  // /proc/self/root leads back to the root folder, so this names the same plain file. The way
  // there makes the answer true, not the place where the file lies.
  const std::string below_cwd = "/proc/self/root" + file;
  struct Case {
    const char* name;
    std::string path;
    bool follow;
    bool want;
  };
  // The cases that name descriptor 0 need a test process whose standard input is open.
  const Case cases[] = {
      {.name = "a plain file", .path = file, .follow = true, .want = false},
      {.name = "a link to a plain file, followed",
       .path = folder.Path("to_plain"),
       .follow = true,
       .want = false},
      {.name = "a loop of links", .path = folder.Path("loop"), .follow = true, .want = false},
      {.name = "/proc itself", .path = "/proc", .follow = false, .want = true},
      {.name = "/dev/fd/0, the link itself", .path = "/dev/fd/0", .follow = false, .want = true},
      {.name = "/proc/self/fd/0, followed",
       .path = "/proc/self/fd/0",
       .follow = true,
       .want = true},
      {.name = "/proc/self/cwd", .path = "/proc/self/cwd", .follow = false, .want = true},
      {.name = "a file below /proc/self/root", .path = below_cwd, .follow = true, .want = true},
      {.name = "a link elsewhere to /proc/self/cwd, itself",
       .path = folder.Path("to_cwd"),
       .follow = false,
       .want = false},
      {.name = "a link elsewhere to /proc/self/cwd, followed",
       .path = folder.Path("to_cwd"),
       .follow = true,
       .want = true},
      {.name = "a link elsewhere to /dev/fd/0, followed",
       .path = folder.Path("to_fd"),
       .follow = true,
       .want = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReachedThroughProc(c.path.c_str(), c.follow), c.want) << c.path;
  }
}

TEST(ProcObjectsTest, OpenWithoutProcLinksRefusesTheirWayOnly) {
  testkit::TempFolder folder;
  const std::string file = folder.Write("plain", "text");
  struct Case {
    const char* name;
    std::string path;
    int want_errno;  // 0: opens
  };
  const Case cases[] = {
      {.name = "a plain file", .path = file, .want_errno = 0},
      {.name = "through /proc/self/root", .path = "/proc/self/root" + file, .want_errno = ELOOP},
      {.name = "through /dev/fd", .path = "/dev/fd/0", .want_errno = ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    UniqueFd fd(OpenWithoutProcLinks(AT_FDCWD, c.path.c_str(), O_RDONLY));
    EXPECT_EQ(fd.Valid() ? 0 : errno, c.want_errno) << c.path;
    if (fd.Valid()) {
      EXPECT_FALSE(OnProcFileSystem(fd.Get()));
    }
  }
  // Lying on /proc is no reason for a refusal: /proc/self resolves as an ordinary link, so the
  // file opens and OnProcFileSystem is what reports it.
  UniqueFd proc(OpenWithoutProcLinks(AT_FDCWD, "/proc/self/status", O_RDONLY));
  ASSERT_TRUE(proc.Valid());
  EXPECT_TRUE(OnProcFileSystem(proc.Get()));
}

// The verdict is kept between calls, so the order of the cases matters: the change to proc and the
// change back must each replace the remembered device and answer.
TEST(ProcObjectsTest, JudgedByDeviceAsTheWalkMeetsThem) {
  testkit::TempFolder folder;
  UniqueFd plain(open(folder.Write("plain", "text").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd proc(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(plain.Valid() && proc.Valid());
  struct stat plain_st {};
  struct stat proc_st {};
  ASSERT_EQ(fstat(plain.Get(), &plain_st), 0);
  ASSERT_EQ(fstat(proc.Get(), &proc_st), 0);
  struct Case {
    const char* name;
    int fd;
    dev_t device;
    bool want;
  };
  // In turns, and each twice in a row: the second asks nothing of the file system.
  const Case cases[] = {
      {"plain", plain.Get(), plain_st.st_dev, false},
      {"plain again", plain.Get(), plain_st.st_dev, false},
      {"proc", proc.Get(), proc_st.st_dev, true},
      {"proc again", proc.Get(), proc_st.st_dev, true},
      {"plain after proc", plain.Get(), plain_st.st_dev, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnProcFileSystem(c.fd, static_cast<std::uint64_t>(c.device)), c.want);
  }
}

// Runs `step` in a child process under a seccomp filter that answers openat2 with `error`, as a
// container's profile answers a call it does not know; returns the child's exit code (90 when
// the filter cannot be installed).
template <typename Step>
int WithOpenAt2Refused(int error, Step step) {
  // A seccomp filter cannot be taken off again, so only a child process gets it.
  const pid_t child = fork();
  if (child == 0) {
    constexpr unsigned kOpenAt2 = 437;  // the same number on i386 and x86_64
    // Loads the call number; a match goes on to the errno answer, anything else skips one
    // instruction and is allowed.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOpenAt2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      _exit(90);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent. An exit status keeps
    // 8 bits, so `step` must return 0 to 255, and not 90.
    _exit(step());
  }
  int status = 0;
  // The failed fork is tested first, as waitpid(-1) would wait for any child. A child ended by a
  // signal gives -1 as well.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProcObjectsTest, OpenAt2RefusedFallsBackToOpenAt) {
  testkit::TempFolder folder;
  const std::string file = folder.Write("plain", "text");
  for (int error : {ENOSYS, EPERM, EACCES, EINVAL}) {
    SCOPED_TRACE(error);
    const int got = WithOpenAt2Refused(error, [&file]() {
      // A plain file opens, more than once; a missing one gives its own error; /proc is still
      // told from what opens.
      for (int i = 0; i < 3; ++i) {
        // With no verdict yet, the first round has both the call and the probe of the root folder
        // refused; later rounds go straight to openat.
        UniqueFd fd(OpenWithoutProcLinks(AT_FDCWD, file.c_str(), O_RDONLY));
        if (!fd.Valid()) return 1;
      }
      // The errno seen here must come from openat, not from the filter.
      if (OpenWithoutProcLinks(AT_FDCWD, (file + ".none").c_str(), O_RDONLY) >= 0 ||
          errno != ENOENT) {
        return 2;
      }
      UniqueFd proc(OpenWithoutProcLinks(AT_FDCWD, "/proc", O_PATH));
      if (!proc.Valid() || !OnProcFileSystem(proc.Get())) return 3;
      return 0;
    });
    // The skip leaves the whole test, the remaining error codes included.
    if (got == 90) GTEST_SKIP() << "seccomp filters cannot be installed here";
    EXPECT_EQ(got, 0);
  }
}

}  // namespace
