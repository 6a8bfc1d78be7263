#include "support/proc_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  ASSERT_EQ(symlink("loop", folder.Path("loop").c_str()), 0);
  const std::string below_cwd = "/proc/self/root" + file;
  struct Case {
    const char* name;
    std::string path;
    bool follow;
    bool want;
  };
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
  UniqueFd proc(OpenWithoutProcLinks(AT_FDCWD, "/proc/self/status", O_RDONLY));
  ASSERT_TRUE(proc.Valid());
  EXPECT_TRUE(OnProcFileSystem(proc.Get()));
}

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

}  // namespace
