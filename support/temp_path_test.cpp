/*
 * Checks TempPath against a real file system: a test sets up a TestFolder, lets an owner act on a
 * name in it and looks with Exists() at what is left on disk. The first three tests walk tables of
 * cases, with a new folder and a trace for each case; the others follow one scenario each. Where
 * the effect of a destructor is checked, the owner sits in an inner block, so that the look at the
 * disk comes after it has run.
 */
#include "support/temp_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "testkit/temp_folder.h"

namespace {

using TestFolder = testkit::TempFolder;

// lstat does not follow links, so a dangling symbolic link still counts as existing. Any failure
// of lstat reads as "not there".
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(TempPathTest, RemovedAtScopeEndUnlessKept) {
  enum class End { kScope, kKeep, kRemove };
  struct Case {
    const char* name;
    End end;
    bool want_exists;
  };
  const Case cases[] = {
      {.name = "scope end removes", .end = End::kScope, .want_exists = false},
      {.name = "kept stays", .end = End::kKeep, .want_exists = true},
      {.name = "removed early", .end = End::kRemove, .want_exists = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder t;
    const std::string path = t.Write("file", "data");
    {
      TempPath temp(path);
      EXPECT_TRUE(temp.Held());
      if (c.end == End::kKeep) {
        EXPECT_EQ(temp.Keep(), path);
      }
      if (c.end == End::kRemove) {
        EXPECT_EQ(temp.Remove(), 0);
        EXPECT_FALSE(Exists(path)) << "still there right after Remove";
      }
      if (c.end != End::kScope) {
        EXPECT_FALSE(temp.Held());
      }
    }
    // The destructor has run by now in all three cases; after Keep() or Remove() it found an empty
    // path and left the disk alone.
    EXPECT_EQ(Exists(path), c.want_exists);
  }
}

TEST(TempPathTest, RemoveReports) {
  struct Case {
    const char* name;
    bool folder = false;  // a folder, not a file, at the path
    bool gone = false;    // nothing at the path
    int want;
  };
  // EISDIR is what Linux gives for unlink on a folder; POSIX names EPERM, so the last row is tied
  // to Linux.
  const Case cases[] = {
      {.name = "file", .want = 0},
      {.name = "already gone", .gone = true, .want = 0},
      {.name = "a folder is never removed", .folder = true, .want = EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder t;
    const std::string path = t.Path("x");
    if (c.folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    if (!c.folder && !c.gone) t.Write("x", "data");
    TempPath temp(path);
    const int got = temp.Remove();
    EXPECT_EQ(got, c.want) << "got " << std::strerror(got) << ", want " << std::strerror(c.want);
    EXPECT_FALSE(temp.Held());
    EXPECT_EQ(Exists(path), c.folder);
  }
}

TEST(TempPathTest, CreateFile) {
  struct Case {
    const char* name;
    const char* pattern;  // below the test folder
    int want;
  };
  // "t.XXXXX" has one X too few: its last six characters are ".XXXXX", so CreateFile refuses it
  // before touching the disk. The third pattern passes that check and fails in mkostemp.
  const Case cases[] = {
      {.name = "made", .pattern = "t.XXXXXX", .want = 0},
      {.name = "no placeholder", .pattern = "t.XXXXX", .want = EINVAL},
      {.name = "missing folder", .pattern = "none/t.XXXXXX", .want = ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder t;
    std::string made;
    {
      TempPath temp;
      UniqueFd fd;
      // With no mask the 0600 checked below must come from the creation itself; under a mask of
      // 077 a file asked for with 0666 would show 0600 too. The mask belongs to the whole process,
      // so it is put back straight after the call.
      const mode_t old_mask = umask(0);
      const int got = TempPath::CreateFile(t.Path(c.pattern), &temp, &fd);
      umask(old_mask);
      EXPECT_EQ(got, c.want) << "got " << std::strerror(got);
      EXPECT_EQ(temp.Held(), c.want == 0);
      EXPECT_EQ(fd.Valid(), c.want == 0);
      if (c.want != 0) continue;
      // Copied, because temp and its name are gone when the look after the block needs it.
      made = temp.Path();
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      EXPECT_EQ(made.rfind(t.Path("t."), 0), 0u) << made;
      // The placeholder was replaced (the random part may itself hold an "X").
      EXPECT_NE(made, t.Path(c.pattern)) << made;
      EXPECT_EQ(made.size(), t.Path(c.pattern).size()) << made;
      struct stat st;
      ASSERT_EQ(fstat(fd.Get(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_NE(fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_TRUE(Exists(made));
    }
    EXPECT_FALSE(Exists(made)) << made << " left behind";
  }
}

TEST(TempPathTest, MoveLeavesTheSourceEmpty) {
  TestFolder t;
  const std::string first = t.Write("first", "1");
  const std::string second = t.Write("second", "2");
  // Declared outside the block so that it outlives b and c and can still be asked to remove after
  // the file is gone.
  TempPath a(first);
  {
    TempPath b(std::move(a));
    EXPECT_FALSE(a.Held());
    EXPECT_EQ(b.Path(), first);
    TempPath c(second);
    c = std::move(b);
    EXPECT_FALSE(b.Held());
    EXPECT_FALSE(Exists(second)) << "the name a move assignment replaced was not removed";
    EXPECT_TRUE(Exists(first));
  }
  EXPECT_FALSE(Exists(first));
  EXPECT_EQ(a.Remove(), 0);  // the emptied source has nothing to remove
}

// A name inside a folder descriptor is removed there, even after the caller closed its descriptor
// and while the working folder is elsewhere.
TEST(TempPathTest, NameInsideAFolder) {
  TestFolder t;
  ASSERT_EQ(mkdir(t.Path("in").c_str(), 0700), 0);
  t.Write("in/name", "data");
  t.Write("name", "same name in the parent");
  {
    int folder = open(t.Path("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    TempPath temp(folder, "name");
    // From here only the duplicate made by the constructor refers to the folder, and the move
    // below has to carry it along with the name.
    close(folder);
    TempPath moved(std::move(temp));
  }
  EXPECT_FALSE(Exists(t.Path("in/name")));
  EXPECT_TRUE(Exists(t.Path("name"))) << "a name outside the folder was removed";
}

TEST(TempPathTest, NameInsideAnUnusableFolderIsLeftAlone) {
  TestFolder t;
  const std::string path = t.Write("name", "data");
  // Duplicating -1 fails, so folder_ stays invalid and Remove() returns EBADF without calling
  // unlinkat. The check matters for absolute paths as well: unlinkat ignores the descriptor for
  // those and would delete the file.
  TempPath temp(-1, path);
  EXPECT_EQ(temp.Remove(), EBADF);
  EXPECT_TRUE(Exists(path));
}

}  // namespace
