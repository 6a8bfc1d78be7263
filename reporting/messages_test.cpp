/*
 * Checks where message texts end up by reading back the report file and the captured console
 * output. The fixture puts a pipe in place of the console for each test, and a test calls Feed
 * again when it needs key input or a fresh capture. The report is closed before its file is read.
 */
#include "reporting/messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "reporting/report.h"
#include "reporting/reporting_test_support.h"
#include "reporting/scan_state.h"
#include "support/profile.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

class MessagesTest : public reporting_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    Feed("");
  }
  void TearDown() override {
    // The pipe goes before the base fixture is torn down, in reverse order of SetUp.
    prompts_.reset();
    ReportingTest::TearDown();
  }

  // Feeds `input` to the console prompts from now on and captures what they print.
  void Feed(const std::string& input) {
    // The old pipe is destroyed before the new one is made; a plain assignment would construct the
    // new one first and have both alive at once.
    prompts_.reset();
    prompts_ = std::make_unique<sys_test::PromptPipe>(input);
    ASSERT_TRUE(prompts_->ok());
  }
  std::string Printed() { return prompts_->Printed(); }

  std::unique_ptr<sys_test::PromptPipe> prompts_;
};

TEST_F(MessagesTest, ReportLimitStopsTheFileAtExactlyTheLimit) {
  Profile& profile = CurrentProfile();
  const std::string report = folder_.Path("report.log");  // the fixture's report
  profile.ReportFlags = kReportOn;
  profile.ReportFileLimit = 1;
  profile.ReportFileSize = 1;
  OpenReport(kReportStart);
  const std::string line(100, 'x');
  // Twenty lines of 102 bytes make 2040, well over the limit of 1024, so the report must stop in
  // the middle of the writes.
  for (int i = 0; i < 20; ++i) WriteReportLine((line + "\r\n").c_str());
  CloseReport();
  struct stat st;
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);
}

TEST_F(MessagesTest, ReportMessageGoesToReportAndConsole) {
  Profile& profile = CurrentProfile();
  const std::string report = folder_.Path("report.log");  // the fixture's report
  profile.ReportFlags = kReportOn;
  OpenReport(kReportStart);
  // Bit 0 keeps this text off the console; 12 is the length of "only report" with its line feed.
  EXPECT_EQ(ReportMessage(1, "only %s\n", "report"), 12);
  ReportMessage(0, "both\tplaces\n");
  CloseReport();
  const std::string text = testkit::ReadWholeFile(report);
  EXPECT_NE(text.find("only report\n"), std::string::npos) << text;
  EXPECT_NE(text.find("both\tplaces\n"), std::string::npos) << text;
  // Only the console copy has its tab turned into a blank; the report keeps it.
  EXPECT_EQ(Printed(), "both places\n");
}

TEST_F(MessagesTest, FolderNotOpenedMessage) {
  Profile& profile = CurrentProfile();
  const std::string report = folder_.Path("report.log");  // the fixture's report
  profile.ReportFlags = kReportOn;
  OpenReport(kReportStart);
  ReportFolderNotOpened("/data/clo\x01sed");
  CloseReport();
  const std::string line = "I cannot open directory /data/clo\\x01sed.\n";
  EXPECT_NE(testkit::ReadWholeFile(report).find(line), std::string::npos)
      << testkit::ReadWholeFile(report);
  EXPECT_EQ(Printed(), line);
}

TEST_F(MessagesTest, ConsoleMessageWaitsUnlessNoQuestions) {
  // The line feed is the key press the first message waits for. The second message gets no input
  // and must not print the prompt.
  Feed("\n");
  ShowConsoleMessage(1, "Message %d\n", 1);
  EXPECT_EQ(Printed(), "Message 1\nPress <Enter> to continue\n");
  Feed("");
  CurrentScanState().NoQuestions = 1;
  ShowConsoleMessage(1, "Message %d\n", 2);
  EXPECT_EQ(Printed(), "Message 2\n");
}

}  // namespace
