/*
 * Tests publishing and taking against real System V segments of the running kernel. Each test gets
 * its keys from the fixture, which clears them beforehand and afterwards fails the test if a
 * segment is still there. Tests that need a damaged object build a raw segment with a header of
 * their choice, since the publishing functions write only matching headers. Several tests switch
 * to other users in a child or take as uid 0, so the suite has to run as root.
 */
#include "protocol/shared_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::RemoveSegment;
using daemon_test::SegmentExists;
using daemon_test::TestKey;

// The key numbers of the tests do not overlap (0 to 4, 10, 20 to 25, 40 and 41, 60 to 63), so no
// test depends on what another did with a segment.
class SharedObjectTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The check comes before the removal: a leak fails the test that caused it but does not reach
    // the next one.
    for (std::int32_t key : used_) {
      EXPECT_FALSE(SegmentExists(key)) << "segment left under key " << std::hex << key;
      RemoveSegment(key);
    }
  }
  // Removes what an aborted earlier run may have left, as creation is exclusive and would
  // otherwise fail with kSharedObjectExists.
  std::int32_t Key(int n) {
    std::int32_t key = TestKey(n);
    RemoveSegment(key);
    used_.push_back(key);
    return key;
  }
  // Gives an all-zero structure when there is no segment, so the size and mode expectations fail
  // instead of reading garbage.
  static shmid_ds Stat(std::int32_t key) {
    shmid_ds ds{};
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id >= 0) shmctl(id, IPC_STAT, &ds);
    return ds;
  }
  // A raw segment of `size` bytes whose header states `data_length`.
  static int MakeRaw(std::int32_t key, std::size_t size, std::uint32_t data_length) {
    // The size is used as given, without the rounding of SharedObjectSegmentSize, so a test can
    // put the segment's end close to the header's length. Returns -1 when the segment cannot be
    // created.
    int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) return -1;
    void* addr = shmat(id, nullptr, 0);
    SharedObjectHeader h{};
    h.data_length = data_length;
    h.key = key;
    std::memcpy(addr, &h, sizeof h);
    shmdt(addr);
    return id;
  }

 private:
  std::vector<std::int32_t> used_;
};

// The values sit at the page edge: 4064 + 32 is exactly 4096, and one byte more needs a second
// page. The largest length gives a size above 32 bits, which shows that the sum does not wrap.
TEST_F(SharedObjectTest, SegmentSizes) {
  struct Case {
    std::uint32_t header_length;
    std::uint64_t want;
  };
  const Case cases[] = {
      {0, 4096}, {256, 4096}, {4064, 4096}, {4065, 8192}, {0xFFFFFFFFu, 0x100001000ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_length);
    EXPECT_EQ(SharedObjectSegmentSize(c.header_length), c.want);
  }
}

TEST_F(SharedObjectTest, PublishAndTakeRoundTrip) {
  struct Case {
    const char* name;
    std::string data;
    std::string trailer;
    // The length the header must state: the data plus 256 whenever there is a version text,
    // however short that text is.
    std::uint32_t want_header_length;
    std::uint64_t want_size;
  };
  const std::string version =
      "Vexilor for Linux (Daemon) build 135.3, built on Dec 17 2026 at 12:00:00 \n";
  const Case cases[] = {
      {"small", "hello", "", 5, 4096},
      {"empty", "", "", 0, 4096},
      {"over a page", std::string(5000, 'z'), "", 5000, 8192},
      {"version text only", "", version, 256, 4096},
      {"cured data and version text", "CURED", version, 5 + 256, 4096},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t key = Key(n++);
    // A null owner leaves the segment with this process, so the take below passes with getuid() as
    // owner.
    ASSERT_EQ(SharedObjectPublish(key, c.data, c.trailer, nullptr), kProtocolOk);
    shmid_ds ds = Stat(key);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_segsz, c.want_size);
    // Exclusive: a second object under the same key is refused and the first stays intact.
    EXPECT_EQ(SharedObjectPublish(key, "other", "", nullptr), kSharedObjectExists);
    std::string got;
    ASSERT_EQ(SharedObjectTake(key, c.want_header_length, getuid(), true, &got), kProtocolOk);
    ASSERT_EQ(got.size(), c.want_header_length);
    EXPECT_EQ(got.substr(0, c.data.size()), c.data) << "the data comes first, never covered";
    if (!c.trailer.empty()) {
      // Building the string from a C pointer stops at the NUL after the version text, so the
      // unused rest of the 256 bytes is left out of the comparison.
      EXPECT_EQ(std::string(got.c_str() + c.data.size()), c.trailer);
    }
    EXPECT_FALSE(SegmentExists(key));
  }
}

// Handing over changes the owner but not the creator, so afterwards root is refused as a taker
// while the new owner is accepted, because a creator of 0 is allowed.
TEST_F(SharedObjectTest, HandedToTheClient) {
  std::int32_t key = Key(10);
  SharedObjectOwner client{4242, 4343};
  ASSERT_EQ(SharedObjectPublish(key, "data", "", &client), kProtocolOk);
  shmid_ds ds = Stat(key);
  EXPECT_EQ(ds.shm_perm.uid, 4242u);
  EXPECT_EQ(ds.shm_perm.gid, 4343u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  std::string got;
  // Root is not the owner any more: refused, and left alone.
  EXPECT_EQ(SharedObjectTake(key, 4, 0, true, &got), kSharedObjectForeign);
  EXPECT_TRUE(SegmentExists(key));
  // The client takes it: it owns it, and root made it.
  int status = daemon_test::RunInChild([key] {
    // The group is changed first, while the process still has the right to do so; after setresuid
    // it would be refused. It runs in a child because the test process could not become root
    // again.
    if (setresgid(4343, 4343, 4343) != 0 || setresuid(4242, 4242, 4242) != 0) return 10;
    std::string data;
    int code = SharedObjectTake(key, 4, 4242, true, &data);
    // A failed take shows up as 20 plus its code, for example 41 for kSharedObjectForeign, which
    // keeps it apart from the 10 of a failed user change.
    return code == kProtocolOk && data == "data" ? 0 : 20 + code;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(SegmentExists(key));
}

TEST_F(SharedObjectTest, RefusedSegments) {
  struct Case {
    const char* name;
    // Returns 0 when the segment stands ready; kProtocolOk is 0 too, so a publishing result can be
    // passed on as it is.
    int (*make)(std::int32_t key);
    std::uint32_t stated;
    int want;
    bool want_left;
  };
  const Case cases[] = {
      {"another user's segment",
       [](std::int32_t key) {
         // Made by another user in a child, so that owner and creator are that user.
         return daemon_test::RunInChild([key] {
           if (setresuid(5151, 5151, 5151) != 0) return 1;
           return SharedObjectPublish(key, "secret", "", nullptr);
         });
       },
       6, kSharedObjectForeign, true},
      {"given to another user by root",
       [](std::int32_t key) {
         // Here the creator is root, as the taker is, but the owner is 5151: being the creator
         // alone does not entitle anyone to take.
         SharedObjectOwner other{5151, 5151};
         return SharedObjectPublish(key, "secret", "", &other);
       },
       6, kSharedObjectForeign, true},
      {"smaller than stated",
       [](std::int32_t key) { return SharedObjectPublish(key, "abc", "", nullptr); }, 5000,
       kSharedObjectTooSmall, false},
      {"header states more than the segment holds",
       [](std::int32_t key) { return MakeRaw(key, 64, 100) >= 0 ? 0 : 1; }, 10,
       kSharedObjectTooSmall, false},
      {"segment smaller than a header",
       [](std::int32_t key) {
         return shmget(static_cast<key_t>(key), 8, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1;
       },
       0, kSharedObjectTooSmall, false},
      {"no segment", [](std::int32_t) { return 0; }, 0, kSharedObjectMissing, false},
  };
  int n = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t key = Key(n++);
    ASSERT_EQ(c.make(key), 0);
    // Filled beforehand to prove that a refused take empties the string.
    std::string got = "unchanged";
    EXPECT_EQ(SharedObjectTake(key, c.stated, 0, true, &got), c.want);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(SegmentExists(key), c.want_left);
    // Clears the foreign segments that were rightly left alone, which TearDown would otherwise
    // report as leaks.
    RemoveSegment(key);
  }
  std::string got;
  EXPECT_EQ(SharedObjectTake(0, 0, 0, true, &got), kRequestBadKey);
  EXPECT_EQ(SharedObjectTake(-1, 0, 0, true, &got), kRequestBadKey);
  EXPECT_EQ(SharedObjectPublish(0, "x", "", nullptr), kRequestBadKey);
}

// A taker's length limit refuses a large object before anything is copied, whether the request
// states the length or only the segment's header does; the refused segment is removed.
TEST_F(SharedObjectTest, LengthLimit) {
  struct Case {
    const char* name;
    std::uint32_t header_length;
    std::uint32_t stated;
    std::uint64_t max_length;
    int want;
  };
  const Case cases[] = {
      {.name = "stated above the limit",
       .header_length = 8000,
       .stated = 8000,
       .max_length = 4096,
       .want = kSharedObjectTooLarge},
      {.name = "header above the limit",
       .header_length = 8000,
       .stated = 10,
       .max_length = 4096,
       .want = kSharedObjectTooLarge},
      {.name = "at the limit",
       .header_length = 8000,
       .stated = 8000,
       .max_length = 8000,
       .want = kProtocolOk},
      {.name = "no limit",
       .header_length = 8000,
       .stated = 8000,
       .max_length = kAnySharedObjectLength,
       .want = kProtocolOk},
  };
  int n = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t key = Key(n++);
    // The segment has 8032 bytes, enough for 8000 + 28, so the limit is the only possible reason
    // for a refusal.
    ASSERT_GE(MakeRaw(key, c.header_length + 32, c.header_length), 0);
    std::string got;
    const int code = SharedObjectTake(key, c.stated, getuid(), true, &got, c.max_length);
    EXPECT_EQ(code, c.want) << "got " << ProtocolCodeText(code) << ", want "
                            << ProtocolCodeText(c.want);
    // The size follows the header's length, not the stated one. A limit equal to the length is
    // still accepted.
    EXPECT_EQ(got.size(), c.want == kProtocolOk ? c.header_length : 0u);
    EXPECT_FALSE(SegmentExists(key));
  }
}

TEST_F(SharedObjectTest, ThroughDescriptors) {
  testkit::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::string data(10000, '\0');
  // The pattern goes through all 256 byte values before it repeats, so shifted or lost bytes
  // change the content.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string source = folder.Write("source", data);
  std::int32_t key = Key(40);
  {
    UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(SharedObjectPublishFromFd(key, in.Get(), 10000, "", nullptr), kProtocolOk);
  }
  std::string copy = folder.Path("copy");
  {
    // The inner block closes the descriptor before the copy is read back by name.
    UniqueFd out(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    std::uint32_t length = 0;
    ASSERT_EQ(SharedObjectTakeToFd(key, 10000, 0, true, out.Get(), &length), kProtocolOk);
    EXPECT_EQ(length, 10000u);
  }
  EXPECT_TRUE(testkit::ReadWholeFile(copy) == data);

  // A source shorter than stated leaves no segment behind.
  std::int32_t key2 = Key(41);
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // The file has 10000 of the 20000 bytes asked for, so the read ends early after the segment was
  // already created, and the failure path has to remove it.
  EXPECT_EQ(SharedObjectPublishFromFd(key2, in.Get(), 20000, "", nullptr),
            kSharedObjectSourceFailed);
  EXPECT_FALSE(SegmentExists(key2));
}

}  // namespace
