// Shared set-up of the reporting tests: a fresh profile, scan state and report state, a temporary
// program folder with a current location, and a report that can be read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "support/config_search.h"
#include "support/location.h"
#include "support/profile.h"
#include "testkit/temp_folder.h"

namespace reporting_test {

// Replaces a heap text of the profile by a copy of `text`.
inline void SetText(char*& field, const char* text) {
  std::free(field);
  field = text != nullptr ? strdup(text) : nullptr;
}

class ReportingTest : public ::testing::Test {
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
    SetText(profile.ReportFileName, folder_.Path("report.log").c_str());
    CurrentProgramFolders().program = folder_.path();
    ClearScanState(CurrentScanState());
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

  std::string ReportText() const { return testkit::ReadWholeFile(folder_.Path("report.log")); }

  testkit::TempFolder folder_;
  ScanLocation* location_ = nullptr;
};

}  // namespace reporting_test
