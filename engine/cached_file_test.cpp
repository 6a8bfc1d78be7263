/*
 * Drives the page cache through its public calls and checks the outcome from two sides: through
 * the handle, and by reading the file on disk with testkit. The difference between the two views
 * is how the tests tell a dirty page from one that was written back. Reads, writes and seeks share
 * the handle's position, so a test seeks back before it reads what it wrote. Handles are closed
 * before the fixture's TearDown frees the cache. Many sizes and positions are chosen so that an
 * access crosses a 4,096-byte page boundary.
 */
#include "engine/cached_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cached_file_test_support.h"
#include "engine/host_runtime.h"
#include "testkit/temp_folder.h"

namespace {

using cached_file_test::Pattern;

class CachedFileTest : public cached_file_test::FileLayerTest {
 protected:
  // The defaults fit a file that already exists and will be written. A failed open gives
  // CachedNoFile(), not null, so tests compare with that.
  CachedFile* Open(const std::string& path, std::uint32_t access = kHostAccessReadWrite,
                   std::uint32_t disposition = kHostOpenExisting) {
    return CachedFileOpen(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
  }
  // Shrinks the string to the bytes delivered, so a short read shows as a shorter string. A failed
  // call gives "<failed>", which keeps it apart from the empty string of a successful read at the
  // end.
  static std::string Read(CachedFile* file, std::uint32_t count) {
    std::string out(count, '\0');
    std::uint32_t got = 0;
    if (CachedFileRead(file, out.data(), count, &got, nullptr) != 1) return "<failed>";
    out.resize(got);
    return out;
  }
  // True only when the call succeeds and reports the full length, so a partial write counts as a
  // failure.
  static bool Write(CachedFile* file, const std::string& data) {
    std::uint32_t written = 0;
    return CachedFileWrite(file, data.data(), static_cast<std::uint32_t>(data.size()), &written,
                           nullptr) == 1 &&
           written == data.size();
  }
};

TEST_F(CachedFileTest, ReadsAcrossPagesAndStopsAtTheEnd) {
  std::string data = Pattern(10000, 1);
  CachedFile* file = Open(folder_.Write("ten", data), kHostAccessRead);
  ASSERT_NE(file, CachedNoFile());
  EXPECT_EQ(CachedFileSize(file), 10000u);
  struct Case {
    const char* name;
    std::uint32_t position;
    std::uint32_t count;
    std::string want;
  };
  // Position 8190 takes 2 bytes up to the page boundary at 8192 and 8 after it; position 9995
  // leaves only 5 of the 10 bytes asked for. Seeking beyond the size is allowed, and the read
  // there succeeds with 0 bytes.
  const Case cases[] = {
      {"spanning two pages", 8190, 10, data.substr(8190, 10)},
      {"at the end", 10000, 10, ""},
      {"beyond the end", 12000, 10, ""},
      {"cut at the end", 9995, 10, data.substr(9995)},
      {"whole file", 0, 20000, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CachedFileSeek(file, static_cast<std::int32_t>(c.position), nullptr, 0), c.position);
    EXPECT_EQ(Read(file, c.count), c.want);
  }
  EXPECT_EQ(CachedFileClose(file), 1);
}

// Bytes 10000 to 19999 are never written, yet must be zero on disk; the one byte at 20000 makes
// the size 20001. The gap starts inside the page at 8192, covers the page at 12288 and ends inside
// the page at 16384.
TEST_F(CachedFileTest, WritePastTheEndExtendsWithZeroBytes) {
  std::string data = Pattern(10000, 2);
  std::string path = folder_.Write("grow", data);
  CachedFile* file = Open(path);
  ASSERT_NE(file, CachedNoFile());
  ASSERT_EQ(CachedFileSeek(file, 20000, nullptr, 0), 20000u);
  ASSERT_TRUE(Write(file, "Z"));
  EXPECT_EQ(CachedFileSize(file), 20001u);
  EXPECT_EQ(CachedFileClose(file), 1);
  std::string content = testkit::ReadWholeFile(path);
  ASSERT_EQ(content.size(), 20001u);
  EXPECT_EQ(content.back(), 'Z');
  EXPECT_EQ(content.substr(0, 10000), data);
  EXPECT_EQ(content.substr(10000, 10000), std::string(10000, '\0'));
}

TEST_F(CachedFileTest, SecondWriteStaysCachedUntilClose) {
  std::string path = folder_.Write("lazy", std::string(100, 'a'));
  CachedFile* file = Open(path);
  ASSERT_TRUE(Write(file, "first"));
  EXPECT_EQ(testkit::ReadWholeFile(path).substr(0, 5), "first") << "first write not flushed";
  // This write starts at position 5 and stays in a dirty page, so bytes 5 to 10 on disk remain
  // "aaaaaa" until the flush.
  ASSERT_TRUE(Write(file, "second"));
  EXPECT_EQ(testkit::ReadWholeFile(path).substr(5, 6), "aaaaaa");
  EXPECT_EQ(CachedFileFlush(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path).substr(0, 11), "firstsecond");
  EXPECT_EQ(CachedFileClose(file), 1);
}

TEST_F(CachedFileTest, LeastRecentlyUsedPagesAreReusedAndDirtyOnesWrittenBack) {
  std::vector<std::string> paths;
  // Each file needs one page here, so 130 files outnumber the 128 pages. The seed makes the first
  // bytes differ between files, which would expose a page still holding another file's contents.
  for (int i = 0; i < 130; ++i) {
    paths.push_back(folder_.Write("f" + std::to_string(i), Pattern(5000, i)));
  }
  CachedFile* first = Open(paths[0]);
  ASSERT_NE(first, CachedNoFile());
  ASSERT_TRUE(Write(first, "one"));
  ASSERT_TRUE(Write(first, "two"));  // dirty in the cache only
  ASSERT_EQ(testkit::ReadWholeFile(paths[0]).substr(3, 3), Pattern(5000, 0).substr(3, 3));

  std::vector<CachedFile*> others;
  for (int i = 1; i < 130; ++i) {
    CachedFile* file = Open(paths[i], kHostAccessRead);
    ASSERT_NE(file, CachedNoFile());
    EXPECT_EQ(Read(file, 10), Pattern(5000, i).substr(0, 10));
    // The handles stay open because a close releases its pages; closing here would leave free
    // pages and the dirty one would not be reused.
    others.push_back(file);
  }
  // 129 pages were wanted after the dirty one: the cache of 128 reused it, writing it back first.
  EXPECT_EQ(testkit::ReadWholeFile(paths[0]).substr(0, 6), "onetwo");
  // Reading it again fills a page from the host file.
  ASSERT_EQ(CachedFileSeek(first, 0, nullptr, 0), 0u);
  // Bytes 0 to 5 come from the two writes and bytes 6 and 7 from the original contents, so the
  // write-back must have kept both.
  EXPECT_EQ(Read(first, 8), "onetwo" + Pattern(5000, 0).substr(6, 2));
  for (CachedFile* file : others) EXPECT_EQ(CachedFileClose(file), 1);
  EXPECT_EQ(CachedFileClose(first), 1);
}

// The order matters: the reader fills its own page after "x" reached the disk and while "y" is
// only in the writer's page, so it sees "xaa". The disk holds "xya" once the writer is closed.
TEST_F(CachedFileTest, PagesAreKeptPerHandle) {
  std::string path = folder_.Write("shared", std::string(100, 'a'));
  CachedFile* writer = Open(path);
  CachedFile* reader = Open(path, kHostAccessRead);
  ASSERT_NE(writer, CachedNoFile());
  ASSERT_NE(reader, CachedNoFile());
  ASSERT_TRUE(Write(writer, "x"));
  ASSERT_TRUE(Write(writer, "y"));  // not yet on the disk
  EXPECT_EQ(Read(reader, 3), "xaa");
  EXPECT_EQ(CachedFileClose(writer), 1);
  EXPECT_EQ(CachedFileClose(reader), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path).substr(0, 3), "xya");
}

TEST_F(CachedFileTest, Seek) {
  std::string path = folder_.Write("seek", std::string(100, 'a'));
  CachedFile* file = Open(path);
  ASSERT_NE(file, CachedNoFile());
  struct Case {
    const char* name;
    std::int32_t distance;
    std::uint32_t method;
    std::uint32_t want;
  };
  // The rows run in order on one handle and the relative ones build on the position left before:
  // 10, then 10 + 5 = 15, then 15 - 15 = 0. A refused seek must leave the position alone, or the
  // next relative row would miss.
  const Case cases[] = {
      {"from the start", 10, 0, 10},
      {"bit 31 from the start", -1, 0, kCachedFileFailed},
      {"from the position", 5, 1, 15},
      {"below zero from the position", -16, 1, kCachedFileFailed},
      {"back from the position", -15, 1, 0},
      {"from the size", -1, 2, 99},
      {"beyond the size", 50, 2, 150},
      {"unknown method", 0, 3, kCachedFileFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CachedFileSeek(file, c.distance, nullptr, c.method), c.want);
  }
  EXPECT_EQ(CachedFileSize(file), 100u) << "a seek changed the size";
  EXPECT_EQ(CachedFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path).size(), 100u);
}

// The cut falls 904 bytes into the page that starts at 4096, so that page stays in use with a
// shorter valid part. Reading 10 bytes at 4998 then gives 2.
TEST_F(CachedFileTest, SetEndCutsTheFile) {
  std::string data = Pattern(9000, 3);
  std::string path = folder_.Write("cut", data);
  CachedFile* file = Open(path);
  ASSERT_EQ(CachedFileSeek(file, 5000, nullptr, 0), 5000u);
  EXPECT_EQ(CachedFileSetEnd(file), 1);
  EXPECT_EQ(CachedFileSize(file), 5000u);
  EXPECT_EQ(testkit::ReadWholeFile(path), data.substr(0, 5000));
  ASSERT_EQ(CachedFileSeek(file, 4998, nullptr, 0), 4998u);
  EXPECT_EQ(Read(file, 10), data.substr(4998, 2));
  EXPECT_EQ(CachedFileClose(file), 1);
}

TEST_F(CachedFileTest, ExtendingAfterACutReadsZeroBytes) {
  std::string data = Pattern(9000, 6);
  std::string path = folder_.Write("recut", data);
  CachedFile* file = Open(path);
  ASSERT_NE(file, CachedNoFile());
  EXPECT_EQ(Read(file, 9000), data);  // every page cached
  ASSERT_EQ(CachedFileSeek(file, 5000, nullptr, 0), 5000u);
  ASSERT_EQ(CachedFileSetEnd(file), 1);
  ASSERT_EQ(CachedFileSeek(file, 8000, nullptr, 0), 8000u);
  // Byte 8000 lies in the same page as the cut at 5000, and that page was cached with the old
  // contents. Unless its tail is cleared, growing the size to 8001 would expose those bytes again.
  ASSERT_TRUE(Write(file, "Z"));
  ASSERT_EQ(CachedFileSeek(file, 4990, nullptr, 0), 4990u);
  EXPECT_EQ(Read(file, 20), data.substr(4990, 10) + std::string(10, '\0'));
  EXPECT_EQ(CachedFileClose(file), 1);
  std::string content = testkit::ReadWholeFile(path);
  ASSERT_EQ(content.size(), 8001u);
  EXPECT_EQ(content.substr(0, 5000), data.substr(0, 5000));
  EXPECT_EQ(content.substr(5000, 3000), std::string(3000, '\0')) << "old bytes came back";
  EXPECT_EQ(content.back(), 'Z');
}

TEST_F(CachedFileTest, InvalidHandlesFail) {
  char buffer[4];
  // Starts at a non-zero value so that the first check shows a failed read clears the count.
  std::uint32_t n = 5;
  for (CachedFile* bad : {CachedNoFile(), static_cast<CachedFile*>(nullptr)}) {
    EXPECT_EQ(CachedFileRead(bad, buffer, 4, &n, nullptr), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(CachedFileWrite(bad, buffer, 4, &n, nullptr), 0);
    EXPECT_EQ(CachedFileSeek(bad, 0, nullptr, 0), kCachedFileFailed);
    EXPECT_EQ(CachedFileSize(bad), kCachedFileFailed);
    EXPECT_EQ(CachedFileSetEnd(bad), 0);
    EXPECT_EQ(CachedFileFlush(bad), 0);
    EXPECT_EQ(CachedFileClose(bad), 0);
  }
  EXPECT_EQ(Open(folder_.Path("missing")), CachedNoFile());
}

TEST_F(CachedFileTest, CreatedFileAndDelete) {
  std::string path = folder_.Path("new");
  CachedFile* file = Open(path, kHostAccessWrite, kHostCreateTruncate);
  ASSERT_NE(file, CachedNoFile());
  std::string data = Pattern(6000, 4);
  ASSERT_TRUE(Write(file, data));
  ASSERT_EQ(CachedFileSeek(file, 0, nullptr, 0), 0u);
  EXPECT_EQ(Read(file, 6000), data) << "a write-only file must be readable through the cache";
  EXPECT_EQ(CachedFileClose(file), 1);
  EXPECT_EQ(testkit::ReadWholeFile(path), data);
  EXPECT_EQ(CachedFileDelete(path.c_str()), 1);
  // The first delete removed the name, so a second one has to report failure.
  EXPECT_EQ(CachedFileDelete(path.c_str()), 0);
}

TEST_F(CachedFileTest, ImageIsReadOnly) {
  std::string data = Pattern(5000, 5);
  // The image is not copied, so `data` must outlive the handle. The read below takes 6 bytes up to
  // the page boundary at 4096 and 14 after it.
  CachedFile* file = CachedFileOpenImage(data.data(), static_cast<std::uint32_t>(data.size()));
  ASSERT_NE(file, CachedNoFile());
  ASSERT_EQ(CachedFileSeek(file, 4090, nullptr, 0), 4090u);
  EXPECT_EQ(Read(file, 20), data.substr(4090, 20));
  EXPECT_FALSE(Write(file, "x"));
  CachedFileClose(file);
}

}  // namespace
