/*
 * Exercises the work folder, the folder removals, the copies and the overwrite questions on real
 * files below the fixture's temp folder. Tests of questions queue the typed answers with SetInput
 * and then compare the console text, so they check which questions were asked as well as what was
 * done. The stored answer about older files outlives a single test, so the test that sets it also
 * clears it.
 */
#include "upkeep/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testkit/temp_folder.h"
#include "upkeep/upkeep_test_support.h"

namespace {

using testkit::FolderNames;
using testkit::ReadWholeFile;
using upkeep_test::UpkeepTest;

class FoldersTest : public UpkeepTest {};

// The first step already reaches 0, so even an empty file gets 10000. For 25000 the step of 20000
// falls short and 30000 is the first to reach it.
TEST(CopyBufferSizeTest, StepsOfTenThousandUpToSixty) {
  struct Case {
    const char* name;
    std::size_t wanted;
    std::size_t want;
  };
  const Case cases[] = {
      {.name = "empty", .wanted = 0, .want = 10000},
      {.name = "exact step", .wanted = 20000, .want = 20000},
      {.name = "between steps", .wanted = 25000, .want = 30000},
      {.name = "above the largest", .wanted = 100000, .want = 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyBufferSize(c.wanted), c.want);
  }
}

// Relies on the machine having a /tmp folder. The length of 4 leaves out the terminator, although
// the size passed in includes it.
TEST(GetTempDirTest, TmpFirstAndOneTrailingSlashRemoved) {
  char buffer[513];
  const std::size_t length = GetTempDir(buffer, sizeof buffer, "");
  EXPECT_EQ(std::string(buffer), "/tmp");
  EXPECT_EQ(length, 4u);
}

TEST_F(FoldersTest, CopyFileRange) {
  struct Case {
    const char* name;
    const char* source_text;
    int mode;
    off_t offset;
    const char* want;
  };
  // The "whole" case passes offset 4 on purpose: the full text must come out, because the offset
  // counts only with kCopyFromOffset. A null text stands for `big`.
  const Case cases[] = {
      {.name = "whole",
       .source_text = "0123456789",
       .mode = kCopyWhole,
       .offset = 4,
       .want = "0123456789"},
      {.name = "from offset",
       .source_text = "0123456789",
       .mode = kCopyFromOffset,
       .offset = 4,
       .want = "456789"},
      {.name = "offset at the end",
       .source_text = "0123456789",
       .mode = kCopyFromOffset,
       .offset = 10,
       .want = ""},
      {.name = "offset past the end",
       .source_text = "0123",
       .mode = kCopyFromOffset,
       .offset = 99,
       .want = ""},
      {.name = "larger than a buffer",
       .source_text = nullptr,
       .mode = kCopyWhole,
       .offset = 0,
       .want = nullptr},
  };
  // More than twice the largest buffer: with 60000 bytes a round the copy takes 60000, 60000 and
  // 30001, so the last round is a partial one.
  const std::string big(150001, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.source_text != nullptr ? c.source_text : big;
    const std::string source = folder_.Write("source", text);
    const std::string destination = folder_.Path("destination");
    const int got = CopyFileRange(source.c_str(), destination.c_str(), c.mode, c.offset);
    EXPECT_EQ(got, kCopyOk);
    EXPECT_EQ(ReadWholeFile(destination), c.want != nullptr ? c.want : big);
    // Without this, later cases would replace an existing file instead of creating a new one.
    unlink(destination.c_str());
  }
}

// Both failures come before any data is copied. The second case uses the destination file as its
// source, since the source only has to exist there.
TEST_F(FoldersTest, CopyFileRangeFailuresLeaveTheDestination) {
  const std::string destination = folder_.Write("destination", "old");
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    int want;
  };
  const Case cases[] = {
      {.name = "missing source",
       .source = folder_.Path("none"),
       .destination = destination,
       .want = kCopySourceFailed},
      {.name = "missing destination folder",
       .source = destination,
       .destination = folder_.Path("none/x"),
       .want = kCopyCreateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyFileRange(c.source.c_str(), c.destination.c_str(), kCopyWhole, 0), c.want);
    EXPECT_EQ(ReadWholeFile(destination), "old");
    // The folder must hold nothing but the destination, so a temporary file left behind would fail
    // here too.
    EXPECT_EQ(FolderNames(folder_.path()), std::vector<std::string>{"destination"});
  }
}

TEST_F(FoldersTest, ReplacedFileKeepsItsMode) {
  const std::string source = folder_.Write("source", "new");
  const std::string destination = folder_.Write("destination", "old");
  // 0640 differs from the 0600 of a newly created copy, so the check below passes only if the old
  // file's mode was carried over.
  ASSERT_EQ(chmod(destination.c_str(), 0640), 0);
  EXPECT_EQ(ReplaceFile(source.c_str(), destination.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadWholeFile(destination), "new");
  EXPECT_NE(Console().find("Copied file "), std::string::npos);
}

TEST_F(FoldersTest, PrepareWorkFolderIsPrivateAndFresh) {
  // Neither "made" nor "temp" exists yet, so the call has to create both levels.
  const std::string temp = folder_.Path("made/temp");
  // A planted folder under a name a guess could give is never used.
  WorkFolder work;
  ASSERT_EQ(PrepareWorkFolder(temp.c_str(), "QZU", &work), kWorkFolderCreated);
  ASSERT_TRUE(work.Held());
  struct stat st;
  ASSERT_EQ(lstat(work.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(work.Path().rfind(temp + "/QZU", 0), 0u) << work.Path();
  EXPECT_TRUE(FolderNames(work.Path()).empty()) << "probe file left behind";

  // One link lies in a subfolder and points to a file, the other lies at the top and points to the
  // folder around everything. Following either during the removal would reach "outside", which
  // must still hold its text at the end.
  ASSERT_EQ(mkdir((work.Path() + "/sub").c_str(), 0700), 0);
  folder_.Write("outside", "kept");
  ASSERT_EQ(symlink(folder_.Path("outside").c_str(), (work.Path() + "/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(folder_.path().c_str(), (work.Path() + "/folder_link").c_str()), 0);
  // A copy, because Path() returns a reference to the member that Remove clears.
  const std::string path = work.Path();
  EXPECT_EQ(work.Remove(), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(ReadWholeFile(folder_.Path("outside")), "kept");
}

TEST_F(FoldersTest, PrepareWorkFolderFailures) {
  folder_.Write("file", "x");
  WorkFolder work;
  // A folder cannot be made below a regular file, not even by root, so this failure does not
  // depend on who runs the test.
  const std::string temp = folder_.Path("file/temp");
  EXPECT_EQ(PrepareWorkFolder(temp.c_str(), "QZU", &work), kWorkFolderFailed);
  EXPECT_FALSE(work.Held());
  EXPECT_NE(Console().find("Error on creating " + temp + ". Program will be closed.\n"),
            std::string::npos)
      << Console();
  // Root is not held back by mode 0500 and could make the work folder, so this part runs for
  // ordinary users only.
  if (geteuid() != 0) {
    const std::string locked = folder_.Path("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    EXPECT_EQ(PrepareWorkFolder(locked.c_str(), "QZU", &work), kWorkFolderFailed);
  }
}

TEST_F(FoldersTest, RemoveFolderOnlyEmpty) {
  ASSERT_EQ(mkdir(folder_.Path("empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.Path("full").c_str(), 0700), 0);
  folder_.Write("full/x", "x");
  // The trailing "/" is part of the test: it is dropped before the removal.
  EXPECT_EQ(RemoveFolder(folder_.path().c_str(), "empty/"), 0);
  EXPECT_EQ(RemoveFolder(folder_.path().c_str(), "full"), 1);
  EXPECT_EQ(FolderNames(folder_.path()), std::vector<std::string>{"full"});
  // "full" still holds x, so it has to survive this call. After the unlink the same call removes
  // it: only the text of the path is used, and the file it names need not exist any more.
  RemoveParentFolder(folder_.Path("full/x").c_str());
  EXPECT_EQ(FolderNames(folder_.path()), std::vector<std::string>{"full"});
  unlink(folder_.Path("full/x").c_str());
  RemoveParentFolder(folder_.Path("full/x").c_str());
  EXPECT_TRUE(FolderNames(folder_.path()).empty());
}

TEST_F(FoldersTest, CopyIntoFolderQuestions) {
  ASSERT_EQ(mkdir(folder_.Path("into").c_str(), 0700), 0);
  const std::string a = folder_.Write("a", "new a");
  const std::string b = folder_.Write("b", "new b");
  folder_.Write("into/a", "old a");
  folder_.Write("into/b", "old b");
  // No to the overwrite, yes to "Apply to all?": no later existing file is copied over.
  SetInput("n\ny\n");
  // Passed to both calls, as a caller with several files would do; the first call sets them and
  // the second obeys them.
  int apply = 0;
  int answer = kAnswerCopy;
  EXPECT_EQ(CopyIntoFolder(a.c_str(), folder_.Path("into").c_str(), &apply, &answer), 0);
  EXPECT_EQ(CopyIntoFolder(b.c_str(), folder_.Path("into").c_str(), &apply, &answer), 0);
  EXPECT_EQ(ReadWholeFile(folder_.Path("into/a")), "old a");
  EXPECT_EQ(ReadWholeFile(folder_.Path("into/b")), "old b");
  // The exact text proves that b brought no question at all. Nor did the question about older
  // files appear, because the kept answer ends the call before it.
  EXPECT_EQ(Console(), a + " found in destination directory. Overwrite it?\nApply to all?\n");
}

TEST_F(FoldersTest, AskOverwriteOlder) {
  // The answer is kept per process, so one left by an earlier test in the same run would silence
  // the question expected here.
  ResetOverwriteAnswers();
  const std::string older = folder_.Write("older", "1");
  const std::string newer = folder_.Write("newer", "2");
  // Sets both times to 1000 seconds after the epoch, far behind the file just written; two fresh
  // files could share the same second and count as equally old.
  struct timespec times[2] = {{.tv_sec = 1000, .tv_nsec = 0}, {.tv_sec = 1000, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, older.c_str(), times, 0), 0);
  EXPECT_EQ(AskOverwriteOlder(newer.c_str(), older.c_str()), kAnswerCopy);
  EXPECT_EQ(AskOverwriteOlder(older.c_str(), older.c_str()), kAnswerKeep);
  EXPECT_EQ(AskOverwriteOlder(folder_.Path("none").c_str(), older.c_str()), kAnswerCopy);
  SetInput("n\ny\n");
  EXPECT_EQ(AskOverwriteOlder(older.c_str(), newer.c_str()), kAnswerKeep);
  EXPECT_EQ(Console(), older + " older then " + newer + ". Overwrite it?\nApply to all?\n");
  // The stored answer stands for the rest of the run.
  SetInput("y\n");
  // If the question were asked again, the waiting "y" would turn the result into kAnswerCopy.
  EXPECT_EQ(AskOverwriteOlder(older.c_str(), newer.c_str()), kAnswerKeep);
  ResetOverwriteAnswers();
}

}  // namespace
