// Shared set-up of the scan driver's tests: a fresh profile, scan state, report and quarantine
// state, a temporary program folder, and a report that can be read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scandriver/quarantine.h"
#include "scandriver/report.h"
#include "scandriver/scan_state.h"
#include "scandriver/workstat.h"
#include "support/config_search.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/sys_test_folder.h"

namespace driver_test {

// Replaces a heap text of the profile by a copy of `text`.
inline void SetText(char*& field, const char* text) {
  std::free(field);
  field = text != nullptr ? strdup(text) : nullptr;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    Profile& profile = CurrentProfile();
    ASSERT_EQ(SetProfileDefaults(profile, folder_.path().c_str()), 0);
    profile.ReportFlags = 0;
    profile.UseCR = 0;
    profile.ExtReport = 0;
    profile.Append = 0;
    profile.ReportFileLimit = 0;
    profile.RepCreateFlag = 0600;
    profile.Verbose = 1;
    SetText(profile.ReportFileName, folder_.Sub("report.log").c_str());
    CurrentProgramFolders().program = folder_.path();
    ClearScanState(CurrentScanState());
    ResetQuarantineState();
    CurrentQuarantineSettings() = QuarantineSettings{};
    CurrentReportSettings() = ReportSettings{};
    ForgetReportStart();
    CloseReport();
    SetWorkStat(nullptr);
    location_ = InitLocation(nullptr);
    ASSERT_NE(location_, nullptr);
    CurrentScanState().CurrentLocation = location_;
  }
  void TearDown() override {
    CloseReport();
    CurrentScanState().CurrentLocation = nullptr;
    FreeLocation(location_);
    SetWorkStat(nullptr);
    FreeProfile(CurrentProfile());
  }

  std::string ReportText() const { return sys_test::ReadWholeFile(folder_.Sub("report.log")); }

  sys_test::TestFolder folder_;
  ScanLocation* location_ = nullptr;
};

}  // namespace driver_test
