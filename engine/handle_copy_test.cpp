/*
 * Copies source files over targets of several kinds and checks the result, the bytes left in the
 * target and the mode of a created file. Each case prepares its own target, takes the identity the
 * copy is to expect, opens a fresh source, copies, closes the source and only then compares. A
 * second test passes unusable handles and paths and checks that the existing target keeps its
 * contents.
 */
#include "engine/handle_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/cached_file.h"
#include "engine/cached_file_test_support.h"

namespace {

using cached_file_test::Pattern;

class HandleCopyTest : public cached_file_test::FileLayerTest {
 protected:
  CachedFile* OpenSource(const std::string& data) {
    return CachedFileOpen(folder_.Write("source", data).c_str(), kHostAccessRead, 0, nullptr,
                          kHostOpenExisting, 0, nullptr);
  }
  // When stat fails, `known` stays false and the result asks only for an existing regular file.
  ExpectedFile IdentityOf(const std::string& path) {
    struct stat st;
    ExpectedFile expected;
    if (stat(path.c_str(), &st) == 0) {
      expected.known = true;
      expected.device = st.st_dev;
      expected.inode = st.st_ino;
    }
    return expected;
  }
};

TEST_F(HandleCopyTest, CopyHandleToFile) {
  // kReplaced makes a file, notes its identity and then renames another over it. The check picks
  // the argument: kNone passes null, kScanned the noted identity, kUnknownIdentity an ExpectedFile
  // with `known` false.
  enum class Target { kMissing, kExisting, kFolder, kReplaced };
  enum class Check { kNone, kScanned, kUnknownIdentity };
  struct Case {
    const char* name;
    std::size_t source_size = 0;
    Target target = Target::kExisting;
    std::string old_contents = "";
    Check check = Check::kNone;
    int want = 1;
    // What the target holds afterwards: the source, then the old bytes past its length.
    bool want_source = true;
    std::string want_tail = "";
  };
  // Longer than any source copied over it: after 4,097 bytes, one more than a piece, 5,903 old
  // bytes must remain.
  const std::string longer = Pattern(10000, 9);
  const Case cases[] = {
      {.name = "created when missing", .source_size = 5000, .target = Target::kMissing},
      {.name = "empty source leaves the file",
       .source_size = 0,
       .old_contents = "keep",
       .want_tail = "keep"},
      {.name = "over a longer file: its tail stays",
       .source_size = 4097,
       .old_contents = longer,
       .want_tail = longer.substr(4097)},
      {.name = "over a shorter file", .source_size = 9000, .old_contents = "short"},
      {.name = "exactly one piece", .source_size = 4096, .old_contents = std::string(4096, 'x')},
      {.name = "the scanned file itself",
       .source_size = 6000,
       .old_contents = longer,
       .check = Check::kScanned,
       .want_tail = longer.substr(6000)},
      {.name = "identity unknown, file exists",
       .source_size = 10,
       .old_contents = "old",
       .check = Check::kUnknownIdentity},
      {.name = "missing file that must be the scanned one",
       .source_size = 10,
       .target = Target::kMissing,
       .check = Check::kUnknownIdentity,
       .want = 0,
       .want_source = false},
      {.name = "another file in the scanned file's place",
       .source_size = 10,
       .target = Target::kReplaced,
       .old_contents = "other",
       .check = Check::kScanned,
       .want = 0,
       .want_source = false,
       .want_tail = "other"},
      {.name = "a folder",
       .source_size = 10,
       .target = Target::kFolder,
       .want = 0,
       .want_source = false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source_data = Pattern(c.source_size, n);
    // A number of its own for each target keeps a file left by an earlier case from standing where
    // kMissing needs none.
    const std::string target = folder_.path() + "/target" + std::to_string(n++);
    ExpectedFile expected;
    switch (c.target) {
      case Target::kMissing:
        break;
      case Target::kExisting:
        folder_.Write(target.substr(folder_.path().size() + 1), c.old_contents);
        expected = IdentityOf(target);
        break;
      case Target::kFolder:
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        break;
      case Target::kReplaced: {
        folder_.Write(target.substr(folder_.path().size() + 1), "scanned");
        expected = IdentityOf(target);
        // Written while the first target still exists, so the two files cannot share an inode; the
        // rename then puts the new inode under the old path.
        const std::string other = folder_.Write("other", c.old_contents);
        ASSERT_EQ(rename(other.c_str(), target.c_str()), 0);
        break;
      }
    }
    // Comes after the switch, to drop the identity that an existing target has just been given.
    if (c.check == Check::kUnknownIdentity) expected = ExpectedFile{};
    CachedFile* source = OpenSource(source_data);
    ASSERT_NE(source, CachedNoFile());
    const int got =
        CopyHandleToFile(source, target.c_str(), c.check == Check::kNone ? nullptr : &expected);
    EXPECT_EQ(CachedFileClose(source), 1);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    // A folder has no contents to compare, so the result is all that is checked.
    if (c.target == Target::kFolder) continue;
    const std::string want = (c.want_source ? source_data : std::string()) + c.want_tail;
    struct stat st;
    // A refused copy with no old bytes means the target was missing, and opening it must not have
    // created it.
    if (!c.want_source && c.want_tail.empty()) {
      EXPECT_NE(stat(target.c_str(), &st), 0) << "no file is made";
      continue;
    }
    EXPECT_EQ(testkit::ReadWholeFile(target), want)
        << "got " << testkit::ReadWholeFile(target).size() << " bytes, want " << want.size();
    if (c.target == Target::kMissing) {
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// `expected` is left out, so these calls would be allowed to create a file; the handle and path
// checks have to refuse them before anything is opened.
TEST_F(HandleCopyTest, InvalidArguments) {
  const std::string target = folder_.Write("target", "old");
  CachedFile* source = OpenSource("new");
  ASSERT_NE(source, CachedNoFile());
  struct Case {
    const char* name;
    CachedFile* from;
    const char* path;
  };
  const Case cases[] = {
      {.name = "no handle", .from = nullptr, .path = target.c_str()},
      {.name = "the invalid handle", .from = CachedNoFile(), .path = target.c_str()},
      {.name = "no path", .from = source, .path = nullptr},
      {.name = "empty path", .from = source, .path = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyHandleToFile(c.from, c.path), 0);
  }
  EXPECT_EQ(CachedFileClose(source), 1);
  EXPECT_EQ(testkit::ReadWholeFile(target), "old");
}

}  // namespace
