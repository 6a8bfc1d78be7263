/*
 * Checks the start-up helpers against real files in a temporary folder: finding the program by
 * path, link and search path, choosing the executable to check, scanning it, and the exit bits.
 * Some tests change environment variables or the process-wide profile and scan state, which later
 * tests in the same process share, so they put values back before they end.
 */
#include "scandriver/program_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reporting/scan_state.h"
#include "support/profile.h"
#include "support/program_location.h"
#include "testkit/temp_folder.h"

namespace {

// GoogleTest builds a new fixture for each test, so files made by one test are not seen through
// folder_ in another.
class ProgramStartTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test builds paths from an empty
  // folder name.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // Writes a small script with its execute bits set and returns its full path. The name may hold a
  // subfolder, as "real/TezLinux" does, which the link test creates first.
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

// The name and program folder follow the link as it was called, "bin/tez", while only LinkDir
// points at the target's folder.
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
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  // The missing folder comes first, so the search has to go past it to reach the program.
  setenv("PATH", ("/nonexistent:" + folder_.path()).c_str(), 1);
  ProgramStartState state;
  const bool found = FindProgramFolders("TezLinuxProbe", "TezLinux", state);
  ProgramStartState missing;
  const bool not_found = FindProgramFolders("NoSuchProgramAnywhere", "TezLinux", missing);
  // Put back before the assertions, since a failed ASSERT_TRUE leaves the test at once and would
  // keep the changed PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(state.ProgramDir, folder_.path() + "/");
  EXPECT_FALSE(not_found);
}

TEST_F(ProgramStartTest, OwnExecutableForCheck) {
  ProgramStartState state;
  state.ProgramDir = folder_.path() + "/";
  state.StartDir = "/start/";
  // With no program file made yet, the start folder's path comes back as the last resort. The same
  // call gives the program folder's file once Program has written it below.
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

// The program's own executable is scanned by its own name in the program folder, else by the
// program file's name in the start folder, with the report kept out and the flags put back.
TEST_F(ProgramStartTest, ScanOwnExecutable) {
  std::filesystem::create_directories(folder_.Path("bin"));
  std::filesystem::create_directories(folder_.Path("start"));
  const std::string in_bin = folder_.Write("bin/tez", "12345");
  const std::string in_start = folder_.Write("start/TezLinux", "123");
  struct Case {
    const char* name;
    std::string own_name;
    std::string start_dir;
    std::string want_path;  // empty: nothing scanned
    std::uint64_t want_size = 0;
  };
  const Case cases[] = {
      {.name = "own name in the program folder",
       .own_name = "tez",
       .start_dir = folder_.Path("start/"),
       .want_path = in_bin,
       .want_size = 5},
      {.name = "program file in the start folder",
       .own_name = "gone",
       .start_dir = folder_.Path("start/"),
       .want_path = in_start,
       .want_size = 3},
      {.name = "neither", .own_name = "gone", .start_dir = folder_.Path("bin/"), .want_path = ""},
  };
  // A reference to the shared profile, so the callback below reads the flags as they stand during
  // the scan.
  Profile& profile = CurrentProfile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramStartState state;
    // Set anew for each case because the call strips the closing slash from it.
    state.ProgramDir = folder_.Path("bin/");
    state.StartDir = c.start_dir;
    // A nonzero value, so that both clearing it during the scan and restoring it afterwards can be
    // seen.
    profile.ReportFlags = 0x21;
    std::string got_path;
    std::uint64_t got_size = 0;
    // Starts at -1, and the flags below at 0xFF, values that differ from the expected 1 and 0, so
    // a callback that never ran cannot pass as a good one.
    int self_check = -1;
    std::uint8_t report_flags = 0xFF;
    ScanOwnExecutable(state, c.own_name, "TezLinux", [&](const char* path, std::uint64_t size) {
      got_path = path;
      got_size = size;
      self_check = CurrentScanState().SelfCheck;
      report_flags = profile.ReportFlags;
    });
    EXPECT_EQ(got_path, c.want_path);
    EXPECT_EQ(got_size, c.want_size);
    // In the "neither" case the callback does not run: bin holds "tez" but neither "gone" nor
    // "TezLinux". The path stays empty and the size 0, and the checks after this block still
    // apply.
    if (!c.want_path.empty()) {
      EXPECT_EQ(self_check, 1) << "the scan runs as the self-check";
      EXPECT_EQ(report_flags, 0) << "the report is kept out of the self-check";
    }
    EXPECT_EQ(CurrentScanState().SelfCheck, 0);
    EXPECT_EQ(profile.ReportFlags, 0x21);
    EXPECT_EQ(state.ProgramDir, folder_.Path("bin")) << "the program folder loses its slash";
  }
  profile.ReportFlags = 0;
}

// The "off" row sets both status bits and still expects 0, showing that use_extended overrides the
// load status.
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
