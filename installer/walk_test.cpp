/*
 * Tests the folder walk, the archive types and the signature helpers on real files in a temporary
 * folder. The fixture supplies the folder, the signed samples and the console text, so the tests
 * can compare messages as well as results. Packages found by a walk come back through a callback
 * that fills a global vector.
 */
#include "installer/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/installer_test_support.h"
#include "testkit/temp_folder.h"
#include "upkeep/signature_tests.h"

namespace {

using installer_test::InstallerTest;
using testkit::FolderNames;

class WalkTest : public InstallerTest {};

TEST(ArchiveTypeTest, OnlyTwoSpellings) {
  struct Case {
    const char* name;
    const char* path;
    int want;
  };
  const Case cases[] = {
      {.name = "zip", .path = "/a/p.zip", .want = kArchiveZip},
      {.name = "ZIP", .path = "P.ZIP", .want = kArchiveZip},
      {.name = "mixed case", .path = "p.Zip", .want = kArchiveNone},
      {.name = "rar", .path = "p.rar", .want = kArchiveRar},
      {.name = "bz2", .path = "p.tar.BZ2", .want = kArchiveBz2},
      {.name = "tgz in a folder name", .path = "/x.tgz/file", .want = kArchiveTgz},
      {.name = "zip wins", .path = "a.rar.zip", .want = kArchiveZip},
      {.name = "none", .path = "readme", .want = kArchiveNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArchiveType(c.path), c.want);
  }
  EXPECT_STREQ(BaseName("/a/b/c.zip"), "c.zip");
  EXPECT_STREQ(BaseName("c.zip"), "c.zip");
}

// The callback type is a plain function pointer and can carry no state, so the paths go into a
// global, which the test clears before it walks.
std::vector<std::string> g_added;
void RecordPackage(const char* path, int /*type*/, int /*signed_flag*/) {
  g_added.emplace_back(path);
}

// The walk deletes t/f and t/a/g and then the empty t/a. The link in t/b is not a regular file, so
// it stays, and t/b stays with it because it is not empty.
TEST_F(WalkTest, DeleteWalkKeepsLinksAndTheirFolders) {
  ASSERT_EQ(mkdir(folder_.Path("t").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.Path("t/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.Path("t/b").c_str(), 0700), 0);
  folder_.Write("t/f", "1");
  folder_.Write("t/a/g", "2");
  folder_.Write("outside", "kept");
  ASSERT_EQ(symlink(folder_.Path("outside").c_str(), folder_.Path("t/b/link").c_str()), 0);
  // The trailing slash exercises the trimming in WalkDir. The folder t itself stays, since only
  // sub-folders are removed.
  WalkDir(folder_.Path("t/").c_str(), 0, kPathDelete);
  EXPECT_EQ(FolderNames(folder_.Path("t")), std::vector<std::string>{"b"});
  EXPECT_EQ(FolderNames(folder_.Path("t/b")), std::vector<std::string>{"link"});
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("outside")), "kept");
}

TEST_F(WalkTest, PackagesAndProfiles) {
  g_added.clear();
  CurrentRunSettings().add_package = RecordPackage;
  ASSERT_EQ(mkdir(folder_.Path("p").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder_.Path("p/q").c_str(), 0700), 0);
  WriteSigned("p/good.zip", "zip bytes");
  // This file has an archive's name but no valid signature, so the walk must leave it out of the
  // list, and with kPathQuietTest without a message.
  folder_.Write("p/bad.zip", std::string(100, 'x'));
  folder_.Write("p/install.prf", "[x]");
  folder_.Write("p/q/install.prf", "[y]");
  WalkDir(folder_.Path("p").c_str(), 0, kPathAddPackage | kPathQuietTest);
  EXPECT_EQ(g_added, std::vector<std::string>{folder_.Path("p/good.zip")});
  EXPECT_EQ(Console(), "");
  WalkDir(folder_.Path("p").c_str(), 0, kPathQuietTest | kPathRememberProfile);
  // The order of a directory listing is not fixed and the profile met last replaces the earlier
  // one, so either path is a right answer.
  const std::string found = CurrentRunSettings().found_profile;
  EXPECT_TRUE(found == folder_.Path("p/install.prf") || found == folder_.Path("p/q/install.prf"))
      << found;
  // Without recursion the sub-folder's profile is never met.
  CurrentRunSettings().recursion = 0;
  CurrentRunSettings().found_profile.clear();
  folder_.Write("p/q/other.tgz", "");
  // With the upper profile gone, only files in q could match, so an empty found_profile proves
  // that q was not entered.
  unlink(folder_.Path("p/install.prf").c_str());
  WalkDir(folder_.Path("p").c_str(), 0, kPathRememberProfile);
  EXPECT_EQ(CurrentRunSettings().found_profile, "");
}

TEST_F(WalkTest, CheckSignedFile) {
  struct Case {
    const char* name;
    std::string path;
    int quiet;
    int want;
    std::string want_console;
  };
  const std::string good = WriteSigned("good", "data");
  const std::string bad = folder_.Write("bad", std::string(200, 'z'));
  // A missing file is reported and yet gives kSignedFileOk, so only the console text sets it apart
  // from a verified one. The two corrupted cases differ in the message alone, not in the result.
  const Case cases[] = {
      {.name = "verified", .path = good, .quiet = 0, .want = kSignedFileOk, .want_console = ""},
      {.name = "missing",
       .path = folder_.Path("none"),
       .quiet = 0,
       .want = kSignedFileOk,
       .want_console = "Can't open file: " + folder_.Path("none") + "\n"},
      {.name = "corrupted",
       .path = bad,
       .quiet = 0,
       .want = kSignedFileCorrupted,
       .want_console = "File " + bad + " was corrupted\n"},
      {.name = "corrupted, quiet",
       .path = bad,
       .quiet = 1,
       .want = kSignedFileCorrupted,
       .want_console = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is restarted for each case, so that want_console holds only that case's
    // messages. The files made before the loop must outlast this, because the cases still open
    // them.
    TearDown();
    SetUp();
    EXPECT_EQ(CheckSignedFile(c.path.c_str(), c.quiet), c.want);
    EXPECT_EQ(Console(), c.want_console);
  }
}

TEST_F(WalkTest, OpenAnyCaseLeavesTheSpellingThatOpened) {
  folder_.Write("kernel.tzb", "k");
  folder_.Write("DAILY.TZB", "d");
  struct Case {
    const char* name;
    const char* given;
    const char* want_name;
    bool want_open;
  };
  // Each file exists in one spelling, so the name left in the buffer shows which attempt found it:
  // "Kernel.TZB" ends as small letters, "daily.tzb" as capitals.
  const Case cases[] = {
      {.name = "as given", .given = "kernel.tzb", .want_name = "kernel.tzb", .want_open = true},
      {.name = "small letters",
       .given = "Kernel.TZB",
       .want_name = "kernel.tzb",
       .want_open = true},
      {.name = "capitals", .given = "daily.tzb", .want_name = "DAILY.TZB", .want_open = true},
      {.name = "none", .given = "Other.tzb", .want_name = "OTHER.TZB", .want_open = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder_.Path(c.given);
    // The function rewrites the path in place, so it gets a fresh writable copy. When no spelling
    // opens, the capitals remain, as in "OTHER.TZB".
    const int fd = OpenAnyCase(path.data(), O_RDONLY, 0);
    EXPECT_EQ(fd >= 0, c.want_open);
    if (fd >= 0) close(fd);
    EXPECT_EQ(path, folder_.Path(c.want_name));
    std::string access_path = folder_.Path(c.given);
    EXPECT_EQ(AccessAnyCase(access_path.data()), c.want_open ? 0 : -1);
    // AccessAnyCase differs on failure: it leaves the spelling it was given, so "Other.tzb" comes
    // back unchanged.
    EXPECT_EQ(access_path, folder_.Path(c.want_open ? c.want_name : c.given));
  }
}

TEST_F(WalkTest, SignLines) {
  const std::string a = WriteSigned("a", "same data");
  const std::string b = folder_.Path("b");
  // A hard link makes b the same file as a, so their sign lines are equal whatever the signing
  // puts into them.
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  const std::string c = WriteSigned("c", "other data");
  folder_.Write("short", "tiny");
  EXPECT_EQ(CompareSignLines(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(CompareSignLines(a.c_str(), c.c_str()), 0);
  // A second file too short for a sign line counts as different (0), while a missing first file
  // gives 2.
  EXPECT_EQ(CompareSignLines(a.c_str(), folder_.Path("short").c_str()), 0);
  EXPECT_EQ(CompareSignLines(folder_.Path("none").c_str(), a.c_str()), 2);
  // The exact match also shows that the short file was passed over without a message.
  EXPECT_EQ(Console(), "I can not get sign from " + folder_.Path("none") + ".\n");
  char line[65];
  std::string path = a;
  // The call asks for 64 bytes, so index 63 checked below is the last byte of the line.
  ASSERT_EQ(ReadSignLine(path.data(), line, 64), 1);
  EXPECT_EQ(std::string(line, 4), "\r\n; ");
  // Where char is signed, 0xAD would read as -83 and never equal 0xADu without the cast.
  EXPECT_EQ(static_cast<unsigned char>(line[63]), 0xADu);
}

}  // namespace
