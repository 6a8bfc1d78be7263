/*
 * The attachment tests use the kernel's own count of attachments to see whether an owner has let
 * go. The segment tests need keys, because ShmSegment finds its segment by key, and they use
 * forked children to make segments whose recorded creator is another process. Segments outlive
 * processes, so the tests remove what they create, and keyed tests also clear their keys before
 * starting.
 */
#include "support/shm_attachment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// A private segment of one page, removed when the test ends.
class PrivateSegment {
 public:
  // IPC_PRIVATE makes a new segment at each call, so these tests cannot meet through a key.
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
    // Without this check a failed shmget would give -1, the same id that the "no such segment"
    // case uses on purpose.
    ASSERT_GE(segment.id(), 0) << std::strerror(errno);
    {
      ShmAttachment a;
      // An id of -1 names no segment, so shmat fails with EINVAL.
      const int got = a.Attach(c.real_segment ? segment.id() : -1, c.flags);
      EXPECT_EQ(got, c.want) << "got " << std::strerror(got);
      EXPECT_EQ(a.Attached(), c.want == 0);
      EXPECT_EQ(segment.Attachments(), c.want == 0 ? 1 : 0);
    }
    // Read after the inner block, once the owner's destructor has run.
    EXPECT_EQ(segment.Attachments(), 0) << "still attached after the owner ended";
  }
}

TEST(ShmAttachmentTest, WritesReachEveryAttachment) {
  PrivateSegment segment;
  ASSERT_GE(segment.id(), 0);
  ShmAttachment writer, reader;
  ASSERT_EQ(writer.Attach(segment.id(), 0), 0);
  ASSERT_EQ(reader.Attach(segment.id(), SHM_RDONLY), 0);
  // Seven bytes are the six letters and the terminator that the string comparison needs.
  std::memcpy(writer.Get(), "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(reader.Get()), "shared");
  EXPECT_EQ(segment.Attachments(), 2);
  EXPECT_EQ(writer.Detach(), 0);
  EXPECT_FALSE(writer.Attached());
  EXPECT_EQ(writer.Detach(), 0) << "a second Detach has nothing to detach";
  // Only the reader is left, so the repeated Detach did not lower the count a second time.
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
  // `c` must detach from the second segment before taking over the first; the two counts below, 1
  // and 0, show both halves.
  c = std::move(b);
  EXPECT_FALSE(b.Attached());
  EXPECT_EQ(c.Get(), address);
  EXPECT_EQ(first.Attachments(), 1);
  EXPECT_EQ(second.Attachments(), 0) << "the attachment a move assignment replaced stays";
}

// A key private to this test process: `n` under the process id.
key_t TestKey(int n) {
  // Process id 0x1234 with n = 5 gives 0x5E123405. Only the low 16 bits of the id and the low 8
  // bits of n are used, so n must stay within 0 to 255 to remain distinct.
  return static_cast<key_t>(0x5E000000u | ((static_cast<std::uint32_t>(getpid()) & 0xFFFFu) << 8) |
                            static_cast<std::uint32_t>(n & 0xFF));
}

bool SegmentUnder(key_t key) { return shmget(key, 0, 0) >= 0; }

void RemoveUnder(key_t key) {
  const int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// IPC_EXCL makes the call fail when the key is already in use, so true means that this process
// created the segment.
bool MakeHere(key_t key) { return shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600) >= 0; }

// Makes a segment under `key` in a child process: a segment this process did not create.
bool MakeInChild(key_t key) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  // The segment stays after the child exits, with the child recorded as its creator.
  if (pid == 0) _exit(MakeHere(key) ? 0 : 1);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ShmSegmentTest, RemovesOnlyWhatThisProcessMade) {
  enum class Before { kMadeHere, kMadeByAnother, kNone };
  enum class Meanwhile { kNothing, kTaken, kTakenAndReplaced };
  struct Case {
    const char* name;
    Before before;
    Meanwhile meanwhile;
    bool want_still_under;
    bool want_left;  // a segment under the key once the owner has ended
  };
  // For a segment made by another process the id matches and only the creator check makes
  // StillUnder false, so it must be left in place.
  const Case cases[] = {
      {"made here and never taken", Before::kMadeHere, Meanwhile::kNothing, true, false},
      {"made here and taken", Before::kMadeHere, Meanwhile::kTaken, false, false},
      {"taken, another process's segment under the key now", Before::kMadeHere,
       Meanwhile::kTakenAndReplaced, false, true},
      {"made by another process", Before::kMadeByAnother, Meanwhile::kNothing, false, true},
      {"nothing under the key", Before::kNone, Meanwhile::kNothing, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TestKey(++n);
    // Process ids are reused, so an earlier run that broke off may have left a segment under this
    // key.
    RemoveUnder(key);
    if (c.before == Before::kMadeHere) {
      ASSERT_TRUE(MakeHere(key)) << std::strerror(errno);
    }
    if (c.before == Before::kMadeByAnother) {
      ASSERT_TRUE(MakeInChild(key));
    }
    {
      ShmSegment segment;
      segment.HoldKey(key);
      // Removing the segment behind the owner's back plays the part of whoever takes it; the owner
      // still holds the old id.
      if (c.meanwhile != Meanwhile::kNothing) RemoveUnder(key);
      if (c.meanwhile == Meanwhile::kTakenAndReplaced) {
        // The key is in use again, but for a segment this process did not make, which the ending
        // owner must leave alone.
        ASSERT_TRUE(MakeInChild(key));
      }
      EXPECT_EQ(segment.StillUnder(key), c.want_still_under);
    }
    EXPECT_EQ(SegmentUnder(key), c.want_left)
        << "got " << SegmentUnder(key) << ", want " << c.want_left << " after the owner ended";
    // Clears the segments that the owner rightly left behind.
    RemoveUnder(key);
  }
}

TEST(ShmSegmentTest, MoveHandsTheRemovalOn) {
  // 100 and 101 stay clear of the numbers 1 to 5 used by the table test.
  const key_t first = TestKey(100);
  const key_t second = TestKey(101);
  RemoveUnder(first);
  RemoveUnder(second);
  ASSERT_TRUE(MakeHere(first));
  ASSERT_TRUE(MakeHere(second));
  ShmSegment a;
  a.HoldKey(first);
  ShmSegment b(std::move(a));
  // The moved-from owner holds -1, so this call must have no effect.
  a.Remove();
  EXPECT_TRUE(SegmentUnder(first)) << "the moved-from owner removed the segment";
  EXPECT_TRUE(b.StillUnder(first));
  ShmSegment c;
  c.HoldKey(second);
  c = std::move(b);
  EXPECT_FALSE(SegmentUnder(second)) << "the segment a move assignment replaced stays";
  EXPECT_TRUE(c.StillUnder(first));
  c.Remove();
  EXPECT_FALSE(SegmentUnder(first));
  // Has nothing to remove when the checks passed, and cleans up when one of the EXPECT checks
  // failed.
  RemoveUnder(first);
  RemoveUnder(second);
}

}  // namespace
