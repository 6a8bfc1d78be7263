/*
 * Checks who closes a descriptor, and when, as a UniqueFd ends, moves, releases, resets or closes.
 * Each test keeps the raw number and asks the system whether it is still open, since the owner's
 * own state cannot show a leak.
 */
#include "support/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

// F_GETFD fails on a number that is not open. The answer holds only until another open reuses the
// number.
bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosedWhenTheOwnerEnds) {
  int raw = -1;
  {
    UniqueFd fd(OpenNull());
    raw = fd.Get();
    ASSERT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw)) << "descriptor " << raw << " still open after its owner ended";
}

TEST(UniqueFdTest, MoveLeavesTheSourceEmpty) {
  UniqueFd a(OpenNull());
  const int raw = a.Get();
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.Valid());
  EXPECT_EQ(a.Get(), -1);
  EXPECT_EQ(b.Get(), raw);
  UniqueFd c(OpenNull());
  const int replaced = c.Get();
  // Assignment must close the descriptor `c` held before taking over the one from `b`.
  c = std::move(b);
  EXPECT_FALSE(b.Valid());
  EXPECT_EQ(c.Get(), raw);
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_FALSE(IsOpen(replaced)) << "the descriptor a move assignment replaced stays open";
}

TEST(UniqueFdTest, ReleaseKeepsTheDescriptorOpen) {
  int raw = -1;
  {
    UniqueFd fd(OpenNull());
    raw = fd.Release();
    EXPECT_FALSE(fd.Valid());
  }
  EXPECT_TRUE(IsOpen(raw));
  // After Release no owner is left to close it.
  close(raw);
}

TEST(UniqueFdTest, ResetClosesTheOldDescriptor) {
  UniqueFd fd(OpenNull());
  const int first = fd.Get();
  const int second = OpenNull();
  fd.Reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(fd.Get(), second);
  fd.Reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(fd.Valid());
}

TEST(UniqueFdTest, CloseReportsAndEmpties) {
  struct Case {
    const char* name;
    bool open;  // holds an open descriptor, else a number that is not open
    int want;
  };
  const Case cases[] = {
      {.name = "open descriptor", .open = true, .want = 0},
      {.name = "descriptor not open", .open = false, .want = EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int raw = OpenNull();
    // The owner then holds a stale number, for which close gives EBADF. Close empties the owner
    // even so, and neither a second Close nor the destructor touches the number again.
    if (!c.open) close(raw);
    UniqueFd fd(raw);
    EXPECT_EQ(fd.Close(), c.want);
    EXPECT_FALSE(fd.Valid());
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_EQ(fd.Close(), 0) << "a second Close has nothing to close";
  }
}

}  // namespace
