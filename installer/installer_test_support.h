// Shared set-up of the installer library's tests: the common console and folder set-up, and a
// fresh run record whose report is closed at the end.
#pragma once

#include "installer/installer_report.h"
#include "installer/run_settings.h"
#include "upkeep/upkeep_test_support.h"

namespace installer_test {

class InstallerTest : public upkeep_test::UpkeepTest {
 protected:
  void SetUp() override {
    UpkeepTest::SetUp();
    CurrentRunSettings() = RunSettings{};
  }
  void TearDown() override {
    CloseInstallerReport();
    UpkeepTest::TearDown();
  }
};

}  // namespace installer_test
