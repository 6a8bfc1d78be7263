/*
 * Runs the descriptor-backed file calls on real files and checks the table that registration
 * fills. The cases pin creation modes, truncation, transfer counts and the results for kNoFile, a
 * missing file and a failed read. Tests that touch the disk each build their own TempFolder, and
 * output values start nonzero where a test must show that a call wrote them or left them alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "signature/file_calls.h"
#include "signature/test_support.h"

namespace {

TEST(FileCallsPosix, OpenMissingFileForReadingFails) {
  testkit::TempFolder dir;
  EXPECT_EQ(FileOpen(dir.Path("missing").c_str(), kFileAccessRead, 0, nullptr, kFileOpenExisting, 0,
                     kNoFile),
            kNoFile);
}

TEST(FileCallsPosix, CreatesWithModeOfAccess) {
  testkit::TempFolder dir;
  // The umask belongs to the whole process and trims the mode given to open, so it is pinned here
  // and put back at the end. With 022, 0666 becomes 0644 and 0222 becomes 0200, while 0444 loses
  // nothing.
  mode_t old = umask(022);
  struct Case {
    const char* name;
    uint32_t access;
    uint32_t disposition;
    mode_t want_mode;
  };
  const Case cases[] = {
      {"write_create_new", kFileAccessWrite, kFileCreateNew, 0222 & ~022},
      {"read_open_always", kFileAccessRead, kFileOpenAlways, 0444},
      {"rw_create_always", 0xC0000000u, kFileCreateAlways, 0666 & ~022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Path(c.name);
    FileHandle h = FileOpen(path.c_str(), c.access, 0, nullptr, c.disposition, 0, kNoFile);
    ASSERT_NE(h, kNoFile);
    EXPECT_EQ(FileClose(h), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.want_mode) << "got " << std::oct << (st.st_mode & 0777);
  }
  umask(old);
}

// Each file exists with five bytes before it is opened. Only the dispositions that map to O_TRUNC
// empty it, so kFileCreateNew gives size 0 while kFileCreateAlways keeps all 5.
TEST(FileCallsPosix, DispositionsTruncateOrKeep) {
  testkit::TempFolder dir;
  struct Case {
    const char* name;
    uint32_t disposition;
    uint32_t want_size;
  };
  const Case cases[] = {
      {"create_new_truncates", kFileCreateNew, 0},
      {"create_always_keeps", kFileCreateAlways, 5},
      {"open_existing_keeps", kFileOpenExisting, 5},
      {"open_always_keeps", kFileOpenAlways, 5},
      {"truncate_existing", kFileTruncateExisting, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Path(c.name);
    ASSERT_TRUE(WriteBytes(path, {1, 2, 3, 4, 5}));
    // Both access bits together equal neither single code, so FileOpen falls through to O_RDWR.
    FileHandle h = FileOpen(path.c_str(), 0xC0000000u, 0, nullptr, c.disposition, 0, kNoFile);
    ASSERT_NE(h, kNoFile);
    uint32_t high = 7;
    EXPECT_EQ(FileSize(h, &high), c.want_size);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(FileClose(h), 1);
  }
}

TEST(FileCallsPosix, ReadsWritesAndSizes) {
  testkit::TempFolder dir;
  std::string path = dir.Path("data");
  // 70000 does not fit in 16 bits; a count cut to that width would show up as 4464.
  std::vector<uint8_t> data = Filler(70000);
  FileHandle w = FileOpen(path.c_str(), kFileAccessWrite, 0, nullptr, kFileCreateNew, 0, kNoFile);
  ASSERT_NE(w, kNoFile);
  uint32_t done = 0;
  EXPECT_EQ(FileWrite(w, data.data(), static_cast<uint32_t>(data.size()), &done, nullptr), 1);
  EXPECT_EQ(done, 70000u);
  ASSERT_EQ(FileClose(w), 1);

  FileHandle r = FileOpen(path.c_str(), kFileAccessRead, 0, nullptr, kFileOpenExisting, 0, kNoFile);
  ASSERT_NE(r, kNoFile);
  uint32_t high = 9;
  EXPECT_EQ(FileSize(r, &high), 70000u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(FileSize(r, nullptr), 70000u);
  std::vector<uint8_t> back(80000);
  // Asking for more than the file holds makes FileRead loop until read returns 0, which still
  // counts as success.
  EXPECT_EQ(FileRead(r, back.data(), 80000, &done, nullptr), 1);
  EXPECT_EQ(done, 70000u);
  back.resize(done);
  EXPECT_EQ(back, data);
  // At the end of the file: success with nothing read.
  done = 5;
  EXPECT_EQ(FileRead(r, back.data(), 10, &done, nullptr), 1);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FileClose(r), 1);
}

TEST(FileCallsPosix, NoFileHandle) {
  uint32_t done = 42;
  uint8_t b[4] = {};
  EXPECT_EQ(FileRead(kNoFile, b, 4, &done, nullptr), 0);
  EXPECT_EQ(done, 42u) << "bytes done must stay untouched for handle -1";
  EXPECT_EQ(FileWrite(kNoFile, b, 4, &done, nullptr), 0);
  EXPECT_EQ(done, 42u);
  EXPECT_EQ(FileClose(kNoFile), 0);
  EXPECT_EQ(FileSize(kNoFile, nullptr), 0u);
}

TEST(FileCallsPosix, ReadFailureReportsZeroDone) {
  testkit::TempFolder dir;
  std::string path = dir.Path("w");
  FileHandle w = FileOpen(path.c_str(), kFileAccessWrite, 0, nullptr, kFileCreateNew, 0, kNoFile);
  ASSERT_NE(w, kNoFile);
  uint8_t b[4];
  uint32_t done = 3;
  // The descriptor is valid but write-only, so read itself fails and done is zeroed, unlike the
  // early return for kNoFile.
  EXPECT_EQ(FileRead(w, b, 4, &done, nullptr), 0) << "reading a write-only handle must fail";
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FileClose(w), 1);
  // Nothing may open a file between the two closes, or the descriptor number could be reused and
  // the second close would succeed.
  EXPECT_EQ(FileClose(w), 0) << "closing twice must fail";
}

TEST(FileCallsPosix, RegisterFillsTableInOrder) {
  EXPECT_EQ(RegisterFileCalls(), 1);
  const FileCallTable& t = ProgramFileCalls();
  EXPECT_EQ(t.open, &FileOpen);
  EXPECT_EQ(t.close, &FileClose);
  EXPECT_EQ(t.read, &FileRead);
  EXPECT_EQ(t.write, &FileWrite);
  EXPECT_EQ(t.size, &FileSize);
}

}  // namespace
