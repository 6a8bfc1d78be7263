/*
 * Runs ServiceStartUp with command lines that end it before a scan, and compares the exit status
 * and the captured output. The real services can be used with just the output stream replaced,
 * because these starts return without calling one of them. The service state is reset before each
 * case, and both it and the scan state after each test.
 */
#include "daemon/service_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "daemon/service_state.h"
#include "daemon/service_texts.h"
#include "reporting/scan_state.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::CapturedStream;

class ServiceStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Carries the name in kServiceProgramFile, so the search for the program can succeed.
    program_ = folder_.Write("TezDaemon", "#!/bin/sh\n");
    chmod(program_.c_str(), 0755);
  }
  void TearDown() override {
    CurrentServiceState() = ServiceState{};
    ClearScanState(CurrentScanState());
  }

  testkit::TempFolder folder_;
  std::string program_;
};

TEST_F(ServiceStartUpTest, StartsThatEndBeforeTheScan) {
  struct Case {
    const char* name;
    bool program_found = true;
    const char* option;
    int want_status;
    std::string want_out;  // the whole output, or its start with `want_prefix`
    bool want_prefix = false;
  };
  const Case cases[] = {
      {.name = "program not found",
       .program_found = false,
       .option = "-v",
       .want_status = 1,
       .want_out = "I cannot find TezDaemon\n"},
      {.name = "version", .option = "-v", .want_status = 0, .want_out = ServiceVersionText()},
      {.name = "help without paging",
       .option = "-ha",
       .want_status = 1,
       .want_out = "Usage: TezDaemon [options] path[/name][...]\n",
       .want_prefix = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentServiceState() = ServiceState{};
    // The missing program is also started with -v, yet no version text is expected: the search
    // fails before the options are read.
    const std::string first = c.program_found ? program_ : folder_.Path("missing/TezDaemon");
    std::vector<std::string> texts = {first, c.option};
    std::vector<char*> argv;
    // These pointers borrow from texts, which must not grow or change while argv is in use.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    CapturedStream out;
    DaemonServices services = DaemonRunServices();
    services.out = out.get();
    ServiceRun run;
    const int status = ServiceStartUp(2, argv.data(), services, run);
    EXPECT_EQ(status, c.want_status) << "got status " << status << ", want " << c.want_status;
    const std::string text = out.Text();
    if (c.want_prefix) {
      // substr stops at the end of a shorter output, so a truncated text fails the comparison.
      EXPECT_EQ(text.substr(0, c.want_out.size()), c.want_out) << text;
    } else {
      EXPECT_EQ(text, c.want_out);
    }
    EXPECT_EQ(CurrentScanState().ForcedResult, 1) << "a start begins with the forced result 1";
  }
}

}  // namespace
