#include "scandriver/program_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reporting/scan_state.h"
#include "support/program_location.h"
#include "testkit/temp_folder.h"

namespace {

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::string Program(const std::string& name) {
    const std::string path = folder_.Write(name, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  testkit::TempFolder folder_;
};

TEST_F(ProgramStartTest, ProgramFoldersFromThePath) {
  const std::string program = Program("TezLinux");
  ProgramStartState state;
  ASSERT_TRUE(FindProgramFolders(program.c_str(), "TezLinux", state));
  EXPECT_EQ(state.ProgramName, "TezLinux");
  EXPECT_EQ(state.ProgramDir, folder_.path() + "/");
  EXPECT_EQ(state.LinkDir, "");
}

TEST_F(ProgramStartTest, ProgramFoldersThroughALink) {
  std::filesystem::create_directories(folder_.Path("real"));
  std::filesystem::create_directories(folder_.Path("bin"));
  const std::string target = Program("real/TezLinux");
  const std::string link = folder_.Path("bin/tez");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ProgramStartState state;
  ASSERT_TRUE(FindProgramFolders(link.c_str(), "TezLinux", state));
  EXPECT_EQ(state.ProgramName, "tez");
  EXPECT_EQ(state.ProgramDir, folder_.Path("bin") + "/");
  EXPECT_EQ(state.LinkDir, folder_.Path("real") + "/");
}

TEST_F(ProgramStartTest, ProgramFoldersFromTheSearchPath) {
  Program("TezLinuxProbe");
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", ("/nonexistent:" + folder_.path()).c_str(), 1);
  ProgramStartState state;
  const bool found = FindProgramFolders("TezLinuxProbe", "TezLinux", state);
  ProgramStartState missing;
  const bool not_found = FindProgramFolders("NoSuchProgramAnywhere", "TezLinux", missing);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(state.ProgramDir, folder_.path() + "/");
  EXPECT_FALSE(not_found);
}

TEST_F(ProgramStartTest, OwnExecutableForCheck) {
  ProgramStartState state;
  state.ProgramDir = folder_.path() + "/";
  state.StartDir = "/start/";
  EXPECT_EQ(OwnExecutableForCheck("/nonexistent/TezLinux", "TezLinux", state), "/start/TezLinux");
  EXPECT_EQ(OwnExecutableForCheck(nullptr, "TezDaemon", state), "/start/TezDaemon");
  const std::string program = Program("TezLinux");
  EXPECT_EQ(OwnExecutableForCheck("/nonexistent/TezLinux", "TezLinux", state), program);
  EXPECT_EQ(OwnExecutableForCheck(program.c_str(), "TezLinux", state), program);
}

TEST_F(ProgramStartTest, HomeFolderLosesItsSlash) {
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("HOME", "/home/someone/", 1);
  const std::string home = FindHomeFolder(stdout);
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(home, "/home/someone");
}

TEST(ExitBitsTest, Table) {
  struct Case {
    const char* name;
    int extended;
    std::int32_t status;
    std::int32_t want;
  };
  const Case cases[] = {
      {"off", 0, kLoadStatusBaseCorrupted | kLoadStatusSetFileRejected, 0},
      {"bad base", 1, kLoadStatusBaseCorrupted, 0x80},
      {"rejected set file", 1, kLoadStatusSetFileRejected, 0x40},
      {"both", 1, kLoadStatusBaseCorrupted | kLoadStatusSetFileRejected, 0xC0},
      {"nothing wrong", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitBits(c.extended, c.status), c.want);
  }
}

}  // namespace
