// Shared set-up of the scanner's tests: a fresh profile, scanner and scan state, a temporary
// folder and prompts fed from a text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/mount_table.h"
#include "scanner/scanner_state.h"
#include "support/config_search.h"
#include "support/profile.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace scanner_test {

// Replaces a C string owned by `field`. The old value is freed, so it must be null or come from
// malloc, and a null `text` leaves the field null.
inline void SetText(char*& field, const char* text) {
  std::free(field);
  field = text != nullptr ? strdup(text) : nullptr;
}

// Gives each test clean process-wide state. The code under test works on globals, so SetUp resets
// them before the test and TearDown releases them, which keeps one test's options, report or
// prompts out of the next.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    Profile& profile = CurrentProfile();
    ASSERT_EQ(SetProfileDefaults(profile, folder_.path().c_str()), 0);
    profile.ReportFlags = 0;
    CurrentProgramFolders().program = folder_.path();
    ClearScanState(CurrentScanState());
    ClearScannerState(CurrentScannerState());
    CurrentScannerState().StartDir = folder_.path() + "/";
    CurrentReportSettings() = ReportSettings{};
    CloseReport();
    SetWorkStat(nullptr);
    // The mount tables are two empty files and one path that is never created, so the mounts of
    // the machine running the tests cannot change a result.
    MountTablePaths paths;
    paths.mtab = folder_.Write("empty-mtab", "");
    paths.proc_mounts = folder_.Path("no-proc-mounts");
    paths.fstab = folder_.Write("empty-fstab", "");
    SetMountTablePaths(paths);
    Feed("");
  }
  void TearDown() override {
    // The prompts go first, while the folder and the profile still exist.
    prompts_.reset();
    CloseReport();
    SetWorkStat(nullptr);
    CurrentScanState().CurrentLocation = nullptr;
    FreeProfile(CurrentProfile());
    ClearScannerState(CurrentScannerState());
    SetMountTablePaths(MountTablePaths{});
  }

  // Feeds `input` to the console prompts from now on and captures what they print.
  void Feed(const std::string& input) {
    // The old pipe is destroyed before the new one is built; assigning alone would build the new
    // one while the old was still in place.
    prompts_.reset();
    prompts_ = std::make_unique<sys_test::PromptPipe>(input);
    ASSERT_TRUE(prompts_->ok());
  }
  std::string Printed() { return prompts_->Printed(); }

  testkit::TempFolder folder_;
  std::unique_ptr<sys_test::PromptPipe> prompts_;
};

}  // namespace scanner_test
