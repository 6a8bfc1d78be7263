#include "daemon/copy_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return fd.Valid() && WriteAll(fd.Get(), text.data(), text.size()) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A copy remembered in one process is known to the others forked with the record, for the same
// unchanged file and folder only, and only while the copy is still there as it was made.
TEST(SharedCopyRecordTest, KnownToOtherProcessesWhileTheCopyIsThere) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.Path("a.com");
  const std::string other = folder.Path("b.com");
  const std::string copy = folder.Path("a.com.copy");
  ASSERT_TRUE(WriteFile(file, "infected"));
  ASSERT_TRUE(WriteFile(other, "infected"));
  ASSERT_TRUE(WriteFile(copy, "infected"));
  SharedCopyRecord record;
  ASSERT_EQ(record.Map(), 0);
  const struct stat source = StatOf(file);
  EXPECT_FALSE(record.Has("/copies", source)) << "known before it was made";
  // Remembered in another process, as a worker would.
  std::fflush(nullptr);
  const pid_t worker = fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    record.Remember("/copies", source, copy);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(worker, &status, 0), worker);

  struct stat changed = source;
  changed.st_mtim.tv_nsec += 1;
  struct Case {
    const char* name;
    std::string folder;
    struct stat source;
    bool want;
  };
  const Case cases[] = {
      {"the same file into the same folder", "/copies", source, true},
      {"into another folder", "/elsewhere", source, false},
      {"another file", "/copies", StatOf(other), false},
      {"the file changed since", "/copies", changed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record.Has(c.folder, c.source), c.want);
  }
  // The copy replaced by another file, then removed: made again.
  const std::string replacement = folder.Path("replacement");
  ASSERT_TRUE(WriteFile(replacement, "infected"));
  ASSERT_EQ(rename(replacement.c_str(), copy.c_str()), 0);
  EXPECT_FALSE(record.Has("/copies", source)) << "another file at the copy's name";
  ASSERT_EQ(unlink(copy.c_str()), 0);
  EXPECT_FALSE(record.Has("/copies", source)) << "the copy was removed";
}

// The record holds the last copies made; the oldest are forgotten first.
TEST(SharedCopyRecordTest, ForgetsTheOldestFirst) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string copy = folder.Path("copy");
  ASSERT_TRUE(WriteFile(copy, "x"));
  SharedCopyRecord record;
  ASSERT_EQ(record.Map(), 0);
  struct stat source = StatOf(copy);
  source.st_size = 1;
  for (std::size_t i = 0; i <= SharedCopyRecord::kEntries; ++i) {
    struct stat each = source;
    each.st_ino = static_cast<ino_t>(1000 + i);
    record.Remember("/copies", each, copy);
  }
  struct stat first = source;
  first.st_ino = 1000;
  struct stat last = source;
  last.st_ino = static_cast<ino_t>(1000 + SharedCopyRecord::kEntries);
  EXPECT_FALSE(record.Has("/copies", first));
  EXPECT_TRUE(record.Has("/copies", last));
}

}  // namespace
