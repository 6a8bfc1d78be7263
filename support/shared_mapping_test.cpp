/*
 * These tests check ownership from outside the class, by asking the kernel whether a page is still
 * mapped after a move, a release or the end of the owner. Others check the sizes accepted, the
 * zero fill, and that a forked child writes to the same memory as its parent.
 */
#include "support/shared_mapping.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// True when the page at `address` is mapped in this process.
bool Mapped(void* address) {
  unsigned char residency;
  // mincore fails for an unmapped page; the address must lie on a page boundary, as the start of a
  // mapping does.
  return mincore(address, 1, &residency) == 0;
}

TEST(SharedMappingTest, Map) {
  struct Case {
    const char* name;
    std::size_t size;
    int want;
  };
  const Case cases[] = {
      {.name = "one page", .size = 4096, .want = 0},
      {.name = "part of a page", .size = 510, .want = 0},
      {.name = "several pages", .size = 3 * 4096 + 1, .want = 0},
      {.name = "nothing", .size = 0, .want = EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMapping m;
    const int got = m.Map(c.size);
    EXPECT_EQ(got, c.want) << "got " << std::strerror(got);
    if (c.want != 0) {
      EXPECT_EQ(m.Get(), nullptr);
      EXPECT_EQ(m.Size(), 0u);
      continue;
    }
    ASSERT_NE(m.Get(), nullptr);
    // Size reports the bytes asked for, not whole pages: 510 stays 510.
    EXPECT_EQ(m.Size(), c.size);
    const unsigned char* bytes = static_cast<const unsigned char*>(m.Get());
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < c.size; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "a new mapping is not zeroed";
  }
}

// What a forked child writes is what the parent reads: the mapping is shared, not copied.
TEST(SharedMappingTest, SharedAcrossFork) {
  SharedMapping m;
  ASSERT_EQ(m.Map(4096), 0);
  // volatile makes the compiler read memory again after the fork instead of reusing the 1 stored
  // before it.
  volatile int* value = static_cast<volatile int*>(m.Get());
  *value = 1;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    *value = 42;
    // _exit ends the child at once, without running the test framework's remaining work a second
    // time.
    _exit(0);
  }
  int status = 0;
  // Waiting first ensures that the child's write is done before the value is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(*value, 42);
}

TEST(SharedMappingTest, UnmappedWhenTheOwnerEnds) {
  void* address = nullptr;
  {
    SharedMapping m;
    ASSERT_EQ(m.Map(4096), 0);
    address = m.Get();
    ASSERT_TRUE(Mapped(address));
  }
  EXPECT_FALSE(Mapped(address));
}

TEST(SharedMappingTest, MoveLeavesTheSourceEmpty) {
  SharedMapping a;
  ASSERT_EQ(a.Map(4096), 0);
  void* address = a.Get();
  SharedMapping b(std::move(a));
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(b.Get(), address);
  SharedMapping c;
  // A different size from the first mapping lets the later check show that the size moved along
  // with the address.
  ASSERT_EQ(c.Map(8192), 0);
  void* replaced = c.Get();
  c = std::move(b);
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(c.Get(), address);
  EXPECT_EQ(c.Size(), 4096u);
  EXPECT_TRUE(Mapped(address));
  EXPECT_FALSE(Mapped(replaced)) << "the mapping a move assignment replaced stays mapped";
}

TEST(SharedMappingTest, ReleasedMappingStaysUntilAdopted) {
  SharedMapping a;
  ASSERT_EQ(a.Map(4096), 0);
  void* address = a.Release();
  EXPECT_EQ(a.Get(), nullptr);
  // Reset on the emptied owner must do nothing, or the released mapping would be lost here.
  a.Reset();
  ASSERT_TRUE(Mapped(address)) << "Release unmapped";
  { SharedMapping adopted(address, 4096); }
  EXPECT_FALSE(Mapped(address)) << "the adopting owner did not unmap";
}

}  // namespace
