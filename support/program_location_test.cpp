#include "support/program_location.h"

#include <gtest/gtest.h>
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
  return WithTrailingSlash(realpath(path.c_str(), buffer) != nullptr ? buffer : path);
}

class ProgramLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(mkdir(folder_.Path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder_.Path("real").c_str(), 0755), 0);
    program_ = folder_.Write("real/Prog", "#!/bin/sh\n");
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    ASSERT_EQ(symlink(program_.c_str(), folder_.Path("bin/Prog").c_str()), 0);
    const char* path = std::getenv("PATH");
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
    if (std::string(c.name) == "bare name along PATH") path_variable += folder_.Path("real");
    setenv("PATH", path_variable.c_str(), 1);
    ProgramLocation location;
    const bool found = FindProgramLocation(c.argument.c_str(), "Default", location);
    EXPECT_EQ(found, c.want_found);
    if (!found) continue;
    EXPECT_EQ(location.name, "Prog");
    const std::string want_dir =
        c.want_dir.empty() ? WithTrailingSlash(folder_.Path("real")) : c.want_dir;
    EXPECT_EQ(location.dir, want_dir);
    EXPECT_EQ(location.link_dir, c.want_link_dir);
  }
}

TEST_F(ProgramLocationTest, KeepsTheWorkingFolder) {
  const std::string before = CurrentWorkingFolder();
  ProgramLocation location;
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
  EXPECT_EQ(ProgramFileForCheck("/missing/Prog", folder.path(), "/start/", "Prog"), file);
  EXPECT_EQ(ProgramFileForCheck(nullptr, "/nowhere", "/start", "Prog"), "/start/Prog");
}

}  // namespace
