/*
 * Checks how the program's folders, its own executable and the home folder are found. The tests
 * use real files, links and environment variables, with the programs created in the fixture's
 * temporary folder. Tests that change a variable put the saved value back before they check
 * anything.
 */
#include "scanner/start_up.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scanner/scanner_test_support.h"

namespace {

using scanner_test::ScannerTest;

// Program writes a small script and marks it executable, so that it can pass for an installed
// program. A subfolder in `name` is created by the test beforehand.
class StartUpTest : public ScannerTest {
 protected:
  std::string Program(const std::string& name) {
    const std::string path = folder_.Write(name, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(StartUpTest, ProgramFoldersFromThePath) {
  const std::string program = Program("TezLinux");
  ScannerState state;
  ASSERT_TRUE(FindProgramFolders(program.c_str(), state));
  EXPECT_EQ(state.ProgramName, "TezLinux");
  EXPECT_EQ(state.ProgramDir, folder_.path() + "/");
  EXPECT_EQ(state.LinkDir, "");
}

// Name and program folder come from the link as it was called, "tez" in "bin", while LinkDir takes
// the folder of the link's target.
TEST_F(StartUpTest, ProgramFoldersThroughALink) {
  std::filesystem::create_directories(folder_.Path("real"));
  std::filesystem::create_directories(folder_.Path("bin"));
  const std::string target = Program("real/TezLinux");
  const std::string link = folder_.Path("bin/tez");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ScannerState state;
  ASSERT_TRUE(FindProgramFolders(link.c_str(), state));
  EXPECT_EQ(state.ProgramName, "tez");
  EXPECT_EQ(state.ProgramDir, folder_.Path("bin") + "/");
  EXPECT_EQ(state.LinkDir, folder_.Path("real") + "/");
}

TEST_F(StartUpTest, ProgramFoldersFromTheSearchPath) {
  Program("TezLinuxProbe");
  const char* old = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", ("/nonexistent:" + folder_.path()).c_str(), 1);
  ScannerState state;
  const bool found = FindProgramFolders("TezLinuxProbe", state);
  ScannerState missing;
  const bool not_found = FindProgramFolders("NoSuchProgramAnywhere", missing);
  // PATH is restored before the assertions, since a failed ASSERT_TRUE leaves the test at once and
  // later tests would inherit the changed path.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(state.ProgramDir, folder_.path() + "/");
  EXPECT_FALSE(not_found);
}

TEST_F(StartUpTest, OwnExecutableForCheck) {
  ScannerState state;
  state.ProgramDir = folder_.path() + "/";
  state.StartDir = "/start/";
  // No program exists yet in either folder, so the answer falls back to the start folder. Once the
  // file is written, the program folder wins over it.
  EXPECT_EQ(OwnExecutableForCheck("/nonexistent/TezLinux", state), "/start/TezLinux");
  const std::string program = Program("TezLinux");
  EXPECT_EQ(OwnExecutableForCheck("/nonexistent/TezLinux", state), program);
  EXPECT_EQ(OwnExecutableForCheck(program.c_str(), state), program);
}

TEST_F(StartUpTest, HomeFolderLosesItsSlash) {
  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("HOME", "/home/someone/", 1);
  const std::string home = FindHomeFolder();
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(home, "/home/someone");
}

}  // namespace
