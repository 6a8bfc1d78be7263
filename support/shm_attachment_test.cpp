#include "support/shm_attachment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// A private segment of one page, removed when the test ends.
class PrivateSegment {
 public:
  PrivateSegment() : id_(shmget(IPC_PRIVATE, 4096, IPC_CREAT | IPC_EXCL | 0600)) {}
  ~PrivateSegment() {
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  int id() const { return id_; }
  // How many attachments the segment has (-1 when it cannot be read).
  long Attachments() const {
    shmid_ds ds{};
    return shmctl(id_, IPC_STAT, &ds) == 0 ? static_cast<long>(ds.shm_nattch) : -1;
  }

 private:
  int id_;
};

TEST(ShmAttachmentTest, Attach) {
  struct Case {
    const char* name;
    bool real_segment;
    int flags;
    int want;
  };
  const Case cases[] = {
      {.name = "read and write", .real_segment = true, .flags = 0, .want = 0},
      {.name = "read only", .real_segment = true, .flags = SHM_RDONLY, .want = 0},
      {.name = "no such segment", .real_segment = false, .flags = 0, .want = EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSegment segment;
    ASSERT_GE(segment.id(), 0) << std::strerror(errno);
    {
      ShmAttachment a;
      const int got = a.Attach(c.real_segment ? segment.id() : -1, c.flags);
      EXPECT_EQ(got, c.want) << "got " << std::strerror(got);
      EXPECT_EQ(a.Attached(), c.want == 0);
      EXPECT_EQ(segment.Attachments(), c.want == 0 ? 1 : 0);
    }
    EXPECT_EQ(segment.Attachments(), 0) << "still attached after the owner ended";
  }
}

TEST(ShmAttachmentTest, WritesReachEveryAttachment) {
  PrivateSegment segment;
  ASSERT_GE(segment.id(), 0);
  ShmAttachment writer, reader;
  ASSERT_EQ(writer.Attach(segment.id(), 0), 0);
  ASSERT_EQ(reader.Attach(segment.id(), SHM_RDONLY), 0);
  std::memcpy(writer.Get(), "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(reader.Get()), "shared");
  EXPECT_EQ(segment.Attachments(), 2);
  EXPECT_EQ(writer.Detach(), 0);
  EXPECT_FALSE(writer.Attached());
  EXPECT_EQ(writer.Detach(), 0) << "a second Detach has nothing to detach";
  EXPECT_EQ(segment.Attachments(), 1);
}

TEST(ShmAttachmentTest, MoveLeavesTheSourceEmpty) {
  PrivateSegment first, second;
  ASSERT_GE(first.id(), 0);
  ASSERT_GE(second.id(), 0);
  ShmAttachment a;
  ASSERT_EQ(a.Attach(first.id(), 0), 0);
  void* address = a.Get();
  ShmAttachment b(std::move(a));
  EXPECT_FALSE(a.Attached());
  EXPECT_EQ(b.Get(), address);
  ShmAttachment c;
  ASSERT_EQ(c.Attach(second.id(), 0), 0);
  c = std::move(b);
  EXPECT_FALSE(b.Attached());
  EXPECT_EQ(c.Get(), address);
  EXPECT_EQ(first.Attachments(), 1);
  EXPECT_EQ(second.Attachments(), 0) << "the attachment a move assignment replaced stays";
}

}  // namespace
