/*
 * The fixture builds a temporary tree with an executable "real/Prog" and a link "bin/Prog" to it,
 * and the table tests then vary the argument and PATH, or the user and HOME. Both variables belong
 * to the whole process, so the tests that change them put them back. Expected folders are passed
 * through realpath where the code under test does the same, since the temporary folder may itself
 * lie behind a link.
 */
#include "support/program_location.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "testkit/temp_folder.h"

namespace {

// The folder as realpath names it, with a trailing "/".
std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  // When realpath fails, the path is used as given.
  return WithTrailingSlash(realpath(path.c_str(), buffer) != nullptr ? buffer : path);
}

class ProgramLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT stops the set-up at the first failure, as each later step needs the folders and the
    // file made before it.
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(mkdir(folder_.Path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder_.Path("real").c_str(), 0755), 0);
    program_ = folder_.Write("real/Prog", "#!/bin/sh\n");
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    ASSERT_EQ(symlink(program_.c_str(), folder_.Path("bin/Prog").c_str()), 0);
    const char* path = std::getenv("PATH");
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    saved_path_ = path != nullptr ? path : "";
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  testkit::TempFolder folder_;
  std::string program_;
  std::string saved_path_;
};

TEST_F(ProgramLocationTest, FindsFolderNameAndLinkTarget) {
  struct Case {
    const char* name;
    std::string argument;
    const char* path_variable;
    bool want_found;
    std::string want_dir;
    std::string want_link_dir;
  };
  // An empty want_dir in a case that is found stands for the unresolved "real" folder, filled in
  // by the loop below.
  const Case cases[] = {
      {"path with folder", program_, "", true, Real(folder_.Path("real")), ""},
      {"started through a link", folder_.Path("bin/Prog"), "", true, Real(folder_.Path("bin")),
       Real(folder_.Path("real"))},
      {"bare name along PATH", "Prog", "/nonexistent:", true, "", ""},
      {"bare name nowhere", "Prog", "/nonexistent", false, "", ""},
      {"folder that does not hold it", folder_.Path("bin/Other"), "/nonexistent", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path_variable = c.path_variable;
    // The temporary folder is known only at run time, so it is appended here: "/nonexistent:"
    // becomes a two-entry PATH whose second entry holds the program.
    if (std::string(c.name) == "bare name along PATH") path_variable += folder_.Path("real");
    setenv("PATH", path_variable.c_str(), 1);
    ProgramLocation location;
    const bool found = FindProgramLocation(c.argument.c_str(), "Default", location);
    EXPECT_EQ(found, c.want_found);
    // After a failed search only the return value is checked.
    if (!found) continue;
    EXPECT_EQ(location.name, "Prog");
    // A folder found along PATH is kept as PATH spells it, not resolved by realpath, so the
    // expectation must not use Real here.
    const std::string want_dir =
        c.want_dir.empty() ? WithTrailingSlash(folder_.Path("real")) : c.want_dir;
    EXPECT_EQ(location.dir, want_dir);
    EXPECT_EQ(location.link_dir, c.want_link_dir);
  }
}

TEST_F(ProgramLocationTest, KeepsTheWorkingFolder) {
  const std::string before = CurrentWorkingFolder();
  ProgramLocation location;
  // The argument has a folder part, so this takes the branch that resolves a folder.
  ASSERT_TRUE(FindProgramLocation(program_.c_str(), "Default", location));
  EXPECT_EQ(CurrentWorkingFolder(), before);
}

TEST(ProgramLocationHelpers, SlashesAndCheckPath) {
  EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
  EXPECT_EQ(WithTrailingSlash("/a/"), "/a/");
  EXPECT_EQ(WithoutTrailingSlash("/a//"), "/a");
  EXPECT_EQ(WithoutTrailingSlash("/"), "/");
  testkit::TempFolder folder;
  const std::string file = folder.Write("Prog", "x");
  EXPECT_EQ(ProgramFileForCheck(file.c_str(), "/nowhere/", "/start/", "Prog"), file);
  // The missing first argument is passed over, and the program folder is joined to "Prog", giving
  // the file just written.
  EXPECT_EQ(ProgramFileForCheck("/missing/Prog", folder.path(), "/start/", "Prog"), file);
  // Neither earlier choice applies, so the start folder's path comes back although nothing was
  // created there.
  EXPECT_EQ(ProgramFileForCheck(nullptr, "/nowhere", "/start", "Prog"), "/start/Prog");
}

TEST(ProgramLocationHelpers, FolderOfPath) {
  struct Case {
    const char* name;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"file in a folder", "/usr/bin/Prog", "/usr/bin/"},
      {"file in the root", "/Prog", "/"},
      {"relative", "bin/Prog", "bin/"},
      {"bare name", "Prog", ""},
      {"folder", "/usr/bin/", "/usr/bin/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FolderOfPath(c.path), c.want)
        << "got " << FolderOfPath(c.path) << ", want " << c.want;
  }
}

TEST(ProgramLocationHelpers, OneHomeFolderRule) {
  const passwd* own = getpwuid(getuid());
  ASSERT_NE(own, nullptr);
  // The home is copied out before getpwnam runs, because both calls may return the same static
  // storage.
  const std::string own_home = WithoutTrailingSlash(own->pw_dir);
  const passwd* root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  struct Case {
    const char* name;
    const char* user;
    const char* home_variable;  // nullptr: HOME unset
    int want_code;
    std::string want_home;
  };
  const Case cases[] = {
      {"HOME", "", "/home/someone//", kHomeFound, "/home/someone"},
      {"HOME is the root folder", "", "/", kHomeFound, "/"},
      {"empty HOME counts as unset", "", "", kHomeFound, own_home},
      {"no HOME", "", nullptr, kHomeFound, own_home},
      {"named user wins over HOME", "root", "/home/someone", kHomeFound,
       WithoutTrailingSlash(root->pw_dir)},
      {"unknown user", "no-such-user-here", "/home/someone", kHomeUserUnknown, ""},
  };
  const char* saved = std::getenv("HOME");
  // The copy keeps the text across the setenv calls below, while `saved` itself is later used only
  // to tell whether HOME was set.
  const std::string saved_home = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home_variable != nullptr) {
      setenv("HOME", c.home_variable, 1);
    } else {
      unsetenv("HOME");
    }
    // A non-empty start value shows that a failed lookup clears the result: the unknown user must
    // give "", not "stale".
    std::string home = "stale";
    const int code = FindUserHome(c.user, &home);
    EXPECT_EQ(code, c.want_code) << "got " << code << ", want " << c.want_code;
    EXPECT_EQ(home, c.want_home);
  }
  if (saved != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
