// Shared set-up of the scan driver's tests: the reporting tests' fresh profile, scan state, report,
// program folder and location, and a fresh quarantine state.
#pragma once

#include <gtest/gtest.h>

#include "reporting/reporting_test_support.h"
#include "scandriver/quarantine.h"

namespace driver_test {

using reporting_test::SetText;

class DriverTest : public reporting_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    ResetQuarantineState();
    CurrentQuarantineSettings() = QuarantineSettings{};
  }
};

}  // namespace driver_test
