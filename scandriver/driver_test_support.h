// Shared set-up of the scan driver's tests: the reporting tests' fresh profile, scan state, report,
// program folder and location, and a fresh quarantine state.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "reporting/reporting_test_support.h"
#include "scandriver/quarantine.h"

namespace driver_test {

using reporting_test::SetText;

// The device and inode of `path` itself (a link is not followed); unknown when it is not there.
inline FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  FileIdentity id;
  if (lstat(path.c_str(), &st) == 0) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.known = true;
  }
  return id;
}

class DriverTest : public reporting_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    ResetQuarantineState();
    CurrentQuarantineSettings() = QuarantineSettings{};
  }
};

}  // namespace driver_test
