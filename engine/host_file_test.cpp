/*
 * Checks the host file calls on three kinds of file: real files in a temporary folder, memory
 * files, and byte images handed in directly. Each test gets a fresh folder and known settings from
 * the fixture, then drives the calls through short open, write and read helpers. A call reaches a
 * memory file when memory files are switched on and its name was registered first; otherwise the
 * same calls go to the disk. The settings and the list of memory file nodes are process-wide, so
 * tests reset the settings and delete the names they registered.
 */
#include "engine/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/host_runtime.h"
#include "engine/memory_file.h"
#include "testkit/temp_folder.h"

namespace {

class HostFileTest : public ::testing::Test {
 protected:
  // Without a folder every path would be wrong, so the test stops here. Running as a daemon keeps
  // HostAlloc's failure message off the console.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    HostConfig() = HostSettings{false, -1, true, true};
  }
  // Puts back the values the settings block starts with, because the block outlives the fixture
  // and the next test in the process reads it.
  void TearDown() override { HostConfig() = HostSettings{false, -1, false, true}; }

  HostFileHandle Open(const std::string& path, std::uint32_t access, std::uint32_t disposition) {
    return HostFileOpen(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
  }
  static std::uint32_t Write(HostFileHandle file, const std::string& data) {
    std::uint32_t written = 0;
    // A failed write returns 0xFFFFFFFF, which no test here writes as a count, so failure stays
    // distinct from a successful write of 0 bytes.
    if (HostFileWrite(file, data.data(), static_cast<std::uint32_t>(data.size()), &written,
                      nullptr) != 1) {
      return 0xFFFFFFFF;
    }
    return written;
  }
  static std::string Read(HostFileHandle file, std::uint32_t count) {
    std::string out(count, '\0');
    std::uint32_t got = 0;
    // Failure gives the marker text while end of file gives an empty string, so a test can tell
    // the two apart.
    if (HostFileRead(file, out.data(), count, &got, nullptr) != 1) return "<failed>";
    out.resize(got);
    return out;
  }
  // Registers a temporary name in the folder as HostTempFileName would.
  std::string RegisteredName(const char* leaf) {
    std::string path = folder_.Path(leaf);
    // EXPECT is used because gtest's ASSERT macros return without a value and don't compile in a
    // function that returns a string.
    EXPECT_NE(MemoryFileRegister(path.c_str()), nullptr);
    return path;
  }

  testkit::TempFolder folder_;
};

TEST_F(HostFileTest, AccessAndDisposition) {
  struct Case {
    const char* name;
    bool exists;
    std::uint32_t access;
    std::uint32_t disposition;
    bool want_open;
    std::uint32_t want_size;  // after the open
    unsigned want_mode;       // permission bits of a created file, 0 when not created
  };
  // The rows pin the disposition numbers: 1 creates or empties, 2 creates but keeps existing
  // bytes, 3 needs an existing file, 4 opens or creates, 5 empties an existing file only, and 9 is
  // refused. A created file gets owner bits to match its access, so read-only gives 0400.
  const Case cases[] = {
      {"create read-write", false, kHostAccessReadWrite, 1, true, 0, 0600},
      {"create read-only", false, kHostAccessRead, 1, true, 0, 0400},
      {"create write-only", false, kHostAccessWrite, 2, true, 0, 0200},
      {"create truncates", true, kHostAccessReadWrite, 1, true, 0, 0},
      {"create-keep keeps", true, kHostAccessReadWrite, 2, true, 5, 0},
      {"open-always keeps", true, kHostAccessReadWrite, 4, true, 5, 0},
      {"open-always creates", false, kHostAccessReadWrite, 4, true, 0, 0600},
      {"open existing", true, kHostAccessRead, 3, true, 5, 0},
      {"open missing", false, kHostAccessRead, 3, false, 0, 0},
      {"truncate existing", true, kHostAccessWrite, 5, true, 0, 0},
      {"truncate missing", false, kHostAccessWrite, 5, false, 0, 0},
      {"unknown disposition", true, kHostAccessRead, 9, false, 0, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name per row keeps a file left by one case from changing whether the next one finds
    // its file.
    std::string path = folder_.Path("f" + std::to_string(index++));
    // The folder helper takes a leaf name, so the folder and the slash after it are cut off:
    // folder plus "/f3" becomes "f3".
    if (c.exists) folder_.Write(path.substr(folder_.path().size() + 1), "12345");
    HostFileHandle file = Open(path, c.access, c.disposition);
    ASSERT_EQ(HostFileValid(file), c.want_open);
    // A refused open leaves no handle to measure or close.
    if (!c.want_open) continue;
    EXPECT_EQ(HostFileSize(file, nullptr), c.want_size);
    EXPECT_EQ(HostFileClose(file), 1);
    if (c.want_mode != 0) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.want_mode) << "mode got " << std::oct << (st.st_mode & 0777);
    }
  }
}

TEST_F(HostFileTest, BadHandlesFail) {
  char buffer[4];
  // Both outputs start non-zero, so the later checks for 0 prove that the failing calls cleared
  // them.
  std::uint32_t n = 7;
  std::uint32_t high = 9;
  // Two different values count as no file, the one HostNoFile returns and null, and each call must
  // refuse both.
  for (HostFileHandle bad : {HostNoFile(), static_cast<HostFileHandle>(nullptr)}) {
    EXPECT_EQ(HostFileRead(bad, buffer, 4, &n, nullptr), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(HostFileWrite(bad, buffer, 4, &n, nullptr), 0);
    EXPECT_EQ(HostFileSeek(bad, 0, nullptr, 0), kHostSeekFailed);
    EXPECT_EQ(HostFileSetEnd(bad), 0);
    // The size of a bad handle is 0, the same as for an empty file, so the size alone does not
    // reveal an error.
    EXPECT_EQ(HostFileSize(bad, &high), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(HostFileClose(bad), 0);
  }
  EXPECT_FALSE(HostFileValid(Open("", kHostAccessRead, 3)));
  EXPECT_FALSE(HostFileValid(HostFileOpen(nullptr, kHostAccessRead, 0, nullptr, 3, 0, nullptr)));
}

TEST_F(HostFileTest, ReadWriteAndZeroCount) {
  HostFileHandle file = Open(folder_.Path("rw"), kHostAccessReadWrite, 1);
  ASSERT_TRUE(HostFileValid(file));
  EXPECT_EQ(Write(file, "hello world"), 11u);
  EXPECT_EQ(Write(file, ""), 0u);
  // The writes left the position at 11; going back to 6 leaves "world", so a request for 100 bytes
  // succeeds with 5.
  EXPECT_EQ(HostFileSeek(file, 6, nullptr, 0), 6u);
  EXPECT_EQ(Read(file, 0), "");
  EXPECT_EQ(Read(file, 100), "world");
  // At the end of the file a read still succeeds and delivers no bytes.
  EXPECT_EQ(Read(file, 100), "");
  EXPECT_EQ(HostFileClose(file), 1);
}

TEST_F(HostFileTest, SeekPastTheEndFillsZeroBytes) {
  struct Case {
    const char* name;
    std::int32_t distance;
    std::uint32_t method;
    std::uint32_t want_position;
    std::uint32_t want_size;
  };
  // Every file starts with 10 bytes, and method 0 counts from the start, 1 from the current
  // position, 2 from the end. Three past the end gives 13 and the file grows to 13; eleven before
  // the end would be -1, so the seek fails and the size stays 10.
  const Case cases[] = {
      {"from start past end", 15, 0, 15, 15},
      {"from start inside", 4, 0, 4, 10},
      {"from current past end", 7, 1, 12, 12},
      {"from end forward", 3, 2, 13, 13},
      {"from end back", -4, 2, 6, 10},
      {"before the start", -11, 2, kHostSeekFailed, 10},
      {"unknown method", 0, 3, kHostSeekFailed, 10},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string leaf = "s" + std::to_string(index++);
    std::string path = folder_.Write(leaf, "0123456789");
    HostFileHandle file = Open(path, kHostAccessReadWrite, 3);
    ASSERT_TRUE(HostFileValid(file));
    // A relative seek needs a known starting point: 5 plus the distance 7 gives the expected 12.
    if (c.method == 1) {
      ASSERT_EQ(HostFileSeek(file, 5, nullptr, 0), 5u);
    }
    EXPECT_EQ(HostFileSeek(file, c.distance, nullptr, c.method), c.want_position);
    EXPECT_EQ(HostFileSize(file, nullptr), c.want_size);
    EXPECT_EQ(HostFileClose(file), 1);
    std::string content = testkit::ReadWholeFile(path);
    // This must stop the test on a mismatch, since substr(10) throws when the content is shorter
    // than 10 bytes. The subtraction below likewise needs each expected size to be at least 10.
    ASSERT_EQ(content.size(), c.want_size);
    EXPECT_EQ(content.substr(0, 10), "0123456789");
    EXPECT_EQ(content.substr(10), std::string(c.want_size - 10, '\0')) << "gap not zero bytes";
  }
}

TEST_F(HostFileTest, SeekPastTheEndOfAReadOnlyFileFails) {
  std::string path = folder_.Write("ro", "0123456789");
  HostFileHandle file = Open(path, kHostAccessRead, 3);
  ASSERT_TRUE(HostFileValid(file));
  ASSERT_EQ(HostFileSeek(file, 3, nullptr, 0), 3u);
  // Going past the end means growing the file, which a read-only handle cannot do. The position
  // must stay at 3, so the next two bytes are "34".
  EXPECT_EQ(HostFileSeek(file, 15, nullptr, 0), kHostSeekFailed);
  EXPECT_EQ(Read(file, 2), "34") << "position moved by a failed seek";
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path), "0123456789");
}

TEST_F(HostFileTest, SetEndCutsTheFile) {
  std::string path = folder_.Write("cut", "0123456789");
  HostFileHandle file = Open(path, kHostAccessReadWrite, 3);
  ASSERT_EQ(HostFileSeek(file, 4, nullptr, 0), 4u);
  // The cut happens at the current position, so the seek to 4 decides that "0123" remains.
  EXPECT_EQ(HostFileSetEnd(file), 1);
  EXPECT_EQ(HostFileSize(file, nullptr), 4u);
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path), "0123");
}

TEST_F(HostFileTest, DeleteAndAttributes) {
  std::string path = folder_.Write("del", "x");
  EXPECT_EQ(HostFileExists(path.c_str()), 1);
  EXPECT_TRUE(S_ISREG(HostFileMode(path.c_str())));
  // On a disk file the attributes are simply its mode bits; a missing file has mode 0, as checked
  // after the delete.
  EXPECT_EQ(HostGetAttributes(path.c_str()), HostFileMode(path.c_str()));
  EXPECT_EQ(HostSetAttributes(path.c_str(), 0), 1);
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
  EXPECT_EQ(HostFileExists(path.c_str()), 0);
  EXPECT_EQ(HostFileMode(path.c_str()), 0u);
  // Deleting a name that is already gone reports failure.
  EXPECT_EQ(HostFileDelete(path.c_str()), 0);
  // The arbitrary start value shows that the failing call leaves its output alone.
  std::uint32_t spc = 11;
  EXPECT_EQ(HostGetDiskFreeSpace(folder_.path().c_str(), &spc, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(spc, 11u);
}

TEST_F(HostFileTest, FullPathName) {
  struct Case {
    const char* name;
    const char* path;
    std::uint32_t size;
    std::uint32_t want_length;
    const char* want_file_part;
  };
  // The returned length leaves out the terminating zero, but the buffer must hold it: "abc" fits a
  // size of 4, while "abcd" needs 5 and gives 0.
  const Case cases[] = {
      {"folder and name", "/var/bases/tez.set", 64, 18, "tez.set"},
      {"no slash", "tez.set", 64, 7, "tez.set"},
      {"trailing slash", "/var/", 64, 5, ""},
      {"exactly fits", "abc", 4, 3, "abc"},
      {"too long", "abcd", 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    char* file_part = nullptr;
    EXPECT_EQ(HostFullPathName(c.path, c.size, buffer, &file_part), c.want_length);
    // The file part is set even when the path does not fit; it then points to an empty string, so
    // callers can read it after a failure.
    ASSERT_NE(file_part, nullptr);
    EXPECT_STREQ(file_part, c.want_file_part);
    // After a failure the buffer's content is not promised, so it is compared only on success.
    if (c.want_length != 0) {
      EXPECT_STREQ(buffer, c.path);
    }
  }
}

TEST_F(HostFileTest, UnregisteredNameGoesToDiskWithMemoryFilesOn) {
  // Switching memory files on is not enough by itself: this name was never registered, so its
  // bytes land on the disk.
  HostConfig().use_memory_files = true;
  std::string path = folder_.Path("plain");
  HostFileHandle file = Open(path, kHostAccessReadWrite, 1);
  ASSERT_TRUE(HostFileValid(file));
  EXPECT_EQ(Write(file, "abc"), 3u);
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path), "abc");
}

TEST_F(HostFileTest, MemoryFileGrowsByBlocksAndReadsBack) {
  HostConfig().use_memory_files = true;
  std::string path = RegisteredName("m1");
  HostFileHandle file = Open(path, kHostAccessReadWrite, 1);
  ASSERT_TRUE(HostFileValid(file));
  std::string data(20000, '\0');
  // Neighbouring bytes differ, so data shifted by one position would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  EXPECT_EQ(Write(file, data), 20000u);
  MemoryFileNode* node = MemoryFileFind(path.c_str());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->size, 20000u);
  // The capacity grows in whole blocks, so 20,000 bytes take two, while the size counts just the
  // bytes written.
  EXPECT_EQ(node->capacity, 2 * kMemoryFileBlockSize);
  EXPECT_EQ(HostFileSeek(file, 0, nullptr, 0), 0u);
  EXPECT_EQ(Read(file, 30000), data);
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path), "") << "memory file written to the disk";

  // Reopened (any disposition): the data is kept.
  file = Open(path, kHostAccessRead, 1);
  ASSERT_TRUE(HostFileValid(file));
  EXPECT_EQ(HostFileSize(file, nullptr), 20000u);
  // The new handle starts at position 0, although the first one had read to the end.
  EXPECT_EQ(Read(file, 5), data.substr(0, 5));
  EXPECT_EQ(HostFileClose(file), 1);
  // The attribute calls do not see memory files and answer 0 for both the query and the change;
  // the delete below does reach the node.
  EXPECT_EQ(HostGetAttributes(path.c_str()), 0u);
  EXPECT_EQ(HostSetAttributes(path.c_str(), 0), 0);
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
  EXPECT_EQ(MemoryFileFind(path.c_str()), nullptr);
}

TEST_F(HostFileTest, MemoryFileLimit) {
  struct Case {
    const char* name;
    std::int32_t max_kb;
    std::uint32_t count;
    bool want_ok;
  };
  // A limit of 16 KB is 16 * 1024 = 16,384 bytes, so 16,385 is refused. The 8 KB rows show that
  // the limit goes by bytes and not by blocks, as one block is larger than that.
  const Case cases[] = {
      {"one block fits", 16, 16384, true},    {"one byte over", 16, 16385, false},
      {"no limit", -1, 40000, true},          {"under a small limit", 8, 8192, true},
      {"over a small limit", 8, 8193, false},
  };
  HostConfig().use_memory_files = true;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostConfig().mem_files_max_kb = c.max_kb;
    std::string path = RegisteredName(("lim" + std::to_string(index++)).c_str());
    HostFileHandle file = Open(path, kHostAccessReadWrite, 1);
    ASSERT_TRUE(HostFileValid(file));
    std::uint32_t written = 0;
    std::string data(c.count, 'x');
    EXPECT_EQ(HostFileWrite(file, data.data(), c.count, &written, nullptr) == 1, c.want_ok);
    // A write over the limit is refused as a whole: nothing is stored and the file stays empty,
    // with no partial write up to the limit.
    EXPECT_EQ(written, c.want_ok ? c.count : 0);
    EXPECT_EQ(HostFileSize(file, nullptr), c.want_ok ? c.count : 0);
    EXPECT_EQ(HostFileClose(file), 1);
    // Closing keeps a memory file's data, so each case has to delete its node or it would stay in
    // the process-wide list.
    EXPECT_EQ(HostFileDelete(path.c_str()), 1);
  }
}

TEST_F(HostFileTest, MemoryFileSeek) {
  HostConfig().use_memory_files = true;
  HostConfig().mem_files_max_kb = 16;
  std::string path = RegisteredName("ms");
  HostFileHandle file = Open(path, kHostAccessReadWrite, 1);
  ASSERT_TRUE(HostFileValid(file));
  EXPECT_EQ(Write(file, "abc"), 3u);
  // Past the limit: fails and the position stays.
  EXPECT_EQ(HostFileSeek(file, 16385, nullptr, 0), kHostSeekFailed);
  // A distance of 0 from the current position moves nothing and returns where the handle stands.
  EXPECT_EQ(HostFileSeek(file, 0, nullptr, 1), 3u);
  // Past the end: the gap reads as zero bytes.
  EXPECT_EQ(HostFileSeek(file, 8, nullptr, 0), 8u);
  // The seek itself grew the file from 3 to 8 bytes; no write was needed.
  EXPECT_EQ(HostFileSize(file, nullptr), 8u);
  EXPECT_EQ(HostFileSeek(file, -8, nullptr, 2), 0u);
  // The explicit length of 8 is needed, as a string built from the literal alone would stop at the
  // first zero byte.
  EXPECT_EQ(Read(file, 100), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(HostFileSeek(file, -1, nullptr, 0), kHostSeekFailed);
  EXPECT_EQ(HostFileSeek(file, 2, nullptr, 0), 2u);
  EXPECT_EQ(HostFileSetEnd(file), 1);
  EXPECT_EQ(HostFileSize(file, nullptr), 2u);
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
}

TEST_F(HostFileTest, MemoryFilePositionBeyondTheSizeFails) {
  HostConfig().use_memory_files = true;
  std::string path = RegisteredName("beyond");
  HostFileHandle cutter = Open(path, kHostAccessReadWrite, 1);
  // Both handles share one node and so one size, but each keeps its own position.
  HostFileHandle reader = Open(path, kHostAccessReadWrite, 3);
  ASSERT_TRUE(HostFileValid(cutter));
  ASSERT_TRUE(HostFileValid(reader));
  EXPECT_EQ(Write(cutter, "0123456789"), 10u);
  EXPECT_EQ(HostFileSeek(reader, 8, nullptr, 0), 8u);
  EXPECT_EQ(HostFileSeek(cutter, 2, nullptr, 0), 2u);
  EXPECT_EQ(HostFileSetEnd(cutter), 1);
  // The other handle now stands beyond the size: reads and writes there fail.
  EXPECT_EQ(Read(reader, 4), "<failed>");
  // The write does not fill the gap between the size 2 and the position 8 as a seek would; it
  // fails and the size stays 2.
  EXPECT_EQ(Write(reader, "x"), 0xFFFFFFFFu);
  EXPECT_EQ(HostFileSize(reader, nullptr), 2u);
  EXPECT_EQ(HostFileClose(cutter), 1);
  EXPECT_EQ(HostFileClose(reader), 1);
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
}

TEST_F(HostFileTest, MemoryFileDeletedWhileOpenLivesUntilItsLastClose) {
  HostConfig().use_memory_files = true;
  std::string path = RegisteredName("open-del");
  HostFileHandle first = Open(path, kHostAccessReadWrite, 1);
  HostFileHandle second = Open(path, kHostAccessRead, 3);
  ASSERT_TRUE(HostFileValid(first));
  ASSERT_TRUE(HostFileValid(second));
  EXPECT_EQ(Write(first, "data"), 4u);
  // The name disappears from the list at once, while the node's memory must stay until the second
  // handle is closed.
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
  EXPECT_EQ(MemoryFileFind(path.c_str()), nullptr);
  // The handles still work on the orphaned node (a sanitizer build checks no freed memory is read).
  EXPECT_EQ(Read(second, 10), "data");
  EXPECT_EQ(HostFileClose(first), 1);
  // The first close must not release the node, since this handle still reads from it.
  EXPECT_EQ(HostFileSeek(second, 0, nullptr, 0), 0u);
  EXPECT_EQ(Read(second, 10), "data");
  EXPECT_EQ(HostFileClose(second), 1);
}

TEST_F(HostFileTest, DeleteRemovesEveryNodeOfAName) {
  std::string path = folder_.Path("twice");
  // Appending does not look for an existing node, so the same name now stands in the list twice.
  ASSERT_NE(MemoryFileAppend(path.c_str()), nullptr);
  ASSERT_NE(MemoryFileAppend(path.c_str()), nullptr);
  // Counted relative to the present number, so nodes that other tests left behind do not matter.
  int before = MemoryFileCount();
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
  EXPECT_EQ(MemoryFileCount(), before - 2);
  EXPECT_FALSE(MemoryFileRegistered(path.c_str()));
}

TEST_F(HostFileTest, RegisteredNameOnDiskIsNeverReachedThroughALink) {
  HostConfig().use_memory_files = false;
  std::string target = folder_.Write("target", "secret");
  std::string path = RegisteredName("linked");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  // Disposition 1 would empty the target if the open followed the link, so the open must fail and
  // the target keep "secret".
  HostFileHandle file = Open(path, kHostAccessReadWrite, 1);
  EXPECT_FALSE(HostFileValid(file));
  // Runs only when the expectation above has failed, so that the handle is not leaked.
  if (HostFileValid(file)) HostFileClose(file);
  EXPECT_EQ(testkit::ReadWholeFile(target), "secret");
  EXPECT_EQ(HostFileDelete(path.c_str()), 1);
}

TEST_F(HostFileTest, ImageReadsTheGivenBytes) {
  const char bytes[] = "0123456789";
  // The array holds 11 bytes with its terminating zero; passing 10 keeps that zero out of the
  // image.
  HostFileHandle file = HostFileOpenImage(bytes, 10);
  ASSERT_TRUE(HostFileValid(file));
  EXPECT_EQ(HostFileSize(file, nullptr), 10u);
  EXPECT_EQ(HostFileSeek(file, -3, nullptr, 2), 7u);
  EXPECT_EQ(Read(file, 10), "789");
  // An image cannot grow, so a seek past its end fails, and writing and cutting are refused too.
  EXPECT_EQ(HostFileSeek(file, 11, nullptr, 0), kHostSeekFailed);
  EXPECT_EQ(Write(file, "x"), 0xFFFFFFFFu);
  EXPECT_EQ(HostFileSetEnd(file), 0);
  EXPECT_EQ(HostFileClose(file), 1);
}

TEST_F(HostFileTest, ReadWholeFile) {
  std::string path = folder_.Write("whole", "base bytes");
  HostFileImage image{};
  ASSERT_EQ(HostReadWholeFile(path.c_str(), 1000, &image), kHostReadOk);
  ASSERT_NE(image.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data), image.size), "base bytes");
  // One zero byte follows the data without being counted in the size, so the content can be used
  // as a C string.
  EXPECT_EQ(image.data[image.size], 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(image.inode, static_cast<std::uint64_t>(st.st_ino));
  // Freeing also clears the pointer, which lets the same image be reused by the cases below.
  HostFreeFileImage(&image);
  EXPECT_EQ(image.data, nullptr);

  struct Case {
    const char* name;
    std::string path;
    std::uint32_t max;
    std::int32_t want;
  };
  // The limit is inclusive: the file has 10 bytes, so 10 is accepted and 9 is too small. A folder
  // counts as a file that cannot be opened.
  const Case cases[] = {
      {"too large", path, 9, kHostReadTooLarge},
      {"exactly the limit", path, 10, kHostReadOk},
      {"missing", folder_.Path("none"), 1000, kHostReadCannotOpen},
      {"a folder", folder_.path(), 1000, kHostReadCannotOpen},
      {"empty path", "", 1000, kHostReadCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostReadWholeFile(c.path.c_str(), c.max, &image), c.want);
    // Called after failed reads as well, so the free has to accept the image that a failed read
    // leaves.
    HostFreeFileImage(&image);
  }
}

}  // namespace
