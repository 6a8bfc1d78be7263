/*
 * Checks the scanner's result codes, event counting, signal handler, console table and report
 * output. The tests put totals straight into the private table or raise a real signal, then
 * compare codes, flags and exact text. Syslog output is caught by a socket in the test's own
 * folder. The table, profile and scan state are shared by the whole process, so tests that loop
 * over cases reset the totals before each one.
 */
#include "scanner/scan_results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "reporting/messages.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "scanner/scanner_test_support.h"
#include "support/sys_test_syslog.h"

namespace {

using scanner_test::ScannerTest;

class ScanResultsTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    InitRunStatistics();
  }
  // The packed table's counters may be unaligned.
  void Set(int entry, std::int32_t value) {
    std::memcpy(WorkStatCounter(RunStatisticsTable(), entry), &value, sizeof value);
  }
};

TEST_F(ScanResultsTest, ResultFromRunTotals) {
  struct Case {
    const char* name;
    std::int32_t start, corrupted, suspicious, warnings, bodies, disinfected, deleted;
    std::int32_t want;
  };
  // Later rules override earlier ones, so a suspicious object beside a fully disinfected one still
  // gives 5. For a mix, cured and deleted must add up to the bodies: 2 + 1 of 3 gives 5 because
  // more were cured, 1 + 1 of 2 is a tie and gives 6, and 1 of 3 leaves some and gives 4.
  const Case cases[] = {
      {"clean", 0, 0, 0, 0, 0, 0, 0, 0},
      {"interrupted, nothing found", 1, 0, 0, 0, 0, 0, 0, 1},
      {"corrupted", 0, 1, 0, 0, 0, 0, 0, 8},
      {"suspicious over corrupted", 0, 1, 1, 0, 0, 0, 0, 3},
      {"warning over suspicious", 0, 0, 1, 1, 0, 0, 0, 2},
      {"infected remains", 0, 0, 0, 1, 2, 0, 0, 4},
      {"all disinfected", 0, 0, 0, 0, 2, 2, 0, 5},
      {"all disinfected and a suspicious one", 0, 0, 1, 0, 1, 1, 0, 5},
      {"all deleted", 0, 0, 0, 0, 3, 0, 3, 6},
      {"one cured, one deleted: none remains", 0, 0, 0, 0, 2, 1, 1, 6},
      {"two cured, one deleted", 0, 0, 0, 0, 3, 2, 1, 5},
      {"one cured of three", 0, 0, 0, 0, 3, 1, 0, 4},
      {"interrupted after a find", 1, 0, 0, 0, 1, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRunTotals();
    Set(kEntryCorrupted, c.corrupted);
    Set(kEntrySuspicious, c.suspicious);
    Set(kEntryWarnings, c.warnings);
    Set(kEntryVirusBodies, c.bodies);
    Set(kEntryDisinfected, c.disinfected);
    Set(kEntryDeleted, c.deleted);
    EXPECT_EQ(ResultFromRunTotals(RunStatisticsTable(), c.start), c.want);
  }
}

// Objects that could not be read or unpacked whole (the "I/O Errors" line) make the exit status
// non-zero: never "clean" for what was not scanned.
TEST_F(ScanResultsTest, ResultFromRunTotalsWithIoErrors) {
  struct Case {
    const char* name;
    std::int32_t start = 0;
    std::int32_t io_errors = 0, suspicious = 0;
    std::int32_t want;
  };
  // I/O errors have the lowest rank: they give kResultStopped when nothing else was found, and one
  // suspicious object is enough to replace that. A run that was already interrupted keeps the same
  // code.
  const Case cases[] = {
      {.name = "an I/O error", .io_errors = 1, .want = kResultStopped},
      {.name = "interrupted with I/O errors", .start = 1, .io_errors = 3, .want = kResultStopped},
      {.name = "suspicious outranks", .io_errors = 1, .suspicious = 1, .want = kResultSuspicious},
      {.name = "no I/O error", .want = kResultClean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRunTotals();
    Set(kEntryIoErrors, c.io_errors);
    Set(kEntrySuspicious, c.suspicious);
    EXPECT_EQ(ResultFromRunTotals(RunStatisticsTable(), c.start), c.want)
        << "I/O errors " << c.io_errors;
  }
}

TEST_F(ScanResultsTest, CountScanEventCountsKnownKinds) {
  ResetRunTotals();
  // The range goes past both ends on purpose: 0 and 15 are not valid kinds, and 4 lies inside the
  // range but must be ignored too.
  for (int kind = 0; kind <= 15; ++kind) CountScanEvent(kind);
  EXPECT_EQ(WorkStatValue(RunStatisticsTable(), kEntryFiles), 1);
  EXPECT_EQ(WorkStatValue(RunStatisticsTable(), kEntryArchives), 1);
  EXPECT_EQ(WorkStatValue(RunStatisticsTable(), kEntrySpeed), 0) << "kind 4 counts nothing";
  EXPECT_EQ(WorkStatValue(RunStatisticsTable(), kEntryIoErrors), 1);
  ResetRunTotals();
  EXPECT_EQ(WorkStatValue(RunStatisticsTable(), kEntryFiles), 0);
}

TEST_F(ScanResultsTest, InterruptOnlyWhileScanning) {
  ScanState& scan = CurrentScanState();
  CurrentProfile().ShowBits |= kShowOk;
  // First the handler is called directly with no scan running, and the result code must stay 0.
  // Only the second half, with GoOn set, may change anything.
  scan.GoOn = 0;
  CurrentScannerState().ResultCode = 0;
  OnScanInterrupt(SIGINT);
  EXPECT_EQ(CurrentScannerState().ResultCode, 0);
  scan.GoOn = 1;
  ASSERT_NE(SetSignalHandler(SIGINT, OnScanInterrupt), SIG_ERR);
  // raise returns only after the handler has run, so the flags can be checked straight away.
  ASSERT_EQ(raise(SIGINT), 0);
  // Getting OnScanInterrupt back proves that it was installed, and the same call restores the
  // default action for the tests that follow.
  EXPECT_EQ(ResetSignalHandler(SIGINT), OnScanInterrupt);
  EXPECT_EQ(scan.GoOn, 0);
  EXPECT_EQ(CurrentScannerState().ResultCode, 1);
  EXPECT_EQ(CurrentProfile().ShowBits & kShowOk, 0u);
}

TEST_F(ScanResultsTest, StatisticsTableLines) {
  RunStatisticsTable()->start_time = 3725;  // 1:02:05
  Set(kEntryFiles, 12);
  Set(kEntryVirusBodies, 3);
  // 7450 is twice the 3725 seconds set above, so the speed line must show 2 and not the stored
  // amount.
  Set(kEntrySpeed, 7450);
  Set(kEntryIoErrors, 1);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  PrintStatisticsTable(out, RunStatisticsTable());
  // The text and its size are certain only once the stream is closed or flushed. The buffer then
  // belongs to the caller, who has to free it.
  std::fclose(out);
  const std::string got(text, size);
  std::free(text);
  // Labels are 25 columns wide, right-aligned.
  const std::string want =
      "\n"
      "         Sector Objects :      0              Known viruses :      0\n"
      "                  Files :     12               Virus bodies :      3\n"
      "                Folders :      0                Disinfected :      0\n"
      "               Archives :      0                    Deleted :      0\n"
      "                 Packed :      0                   Warnings :      0\n"
      "                                                 Suspicious :      0\n"
      "         Speed (Kb/sec) :      2                  Corrupted :      0\n"
      "              Scan time :  01:02:05              I/O Errors :      1\n"
      "\n";
  EXPECT_EQ(got, want);
}

TEST_F(ScanResultsTest, ReportThatCannotBeOpenedIsAlwaysTold) {
  UseScannerReportSettings("");
  Profile& profile = CurrentProfile();
  const std::string report = folder_.Path("report.log");
  // A folder under the report's name cannot be opened for writing, not even by root, so the
  // failure does not depend on who runs the test.
  ASSERT_EQ(mkdir(report.c_str(), 0700), 0);  // a folder in the report's place
  scanner_test::SetText(profile.ReportFileName, report.c_str());
  profile.ReportFlags = kReportOn;
  // With Verbose at 0 the messages must still appear, since the user would otherwise wait for a
  // report that is never written.
  profile.Verbose = 0;
  OpenReport(kReportStart);
  EXPECT_EQ(Printed(), "I cannot open report file " + report + ".\n" + report +
                           " is not used: it is not a regular file.\n");
  EXPECT_EQ(profile.ReportFlags, 0) << "reporting is off for the run";
}

TEST_F(ScanResultsTest, SysLogIdentityThroughTheSocket) {
  const std::string socket_path = folder_.Path("log");
  sys_test::SysLogSink log(socket_path);
  ASSERT_TRUE(log.ok());

  UseScannerReportSettings("\r\n\r\nCommand line: None\r\n");
  CurrentReportSettings().syslog_path = socket_path;
  CurrentProfile().ReportFlags = kReportOn | kReportSysLog;
  WriteReportLine("a line");
  // A console message goes to syslog as well when the report does, so the socket must receive two
  // messages in this order.
  ShowConsoleMessage(2, "Ini-file is not loaded.");
  const std::string first = log.Next();
  ASSERT_FALSE(first.empty());
  const std::string second = log.Next();
  ASSERT_FALSE(second.empty());
  const std::string head = " TEZScanner[" + std::to_string(getpid()) + "]: ";
  // The number in front is the syslog priority, facility times 8 plus severity: daemon is 3 and
  // info is 6, so 3 * 8 + 6 = 30.
  EXPECT_EQ(first.rfind("<30>", 0), 0u) << first;
  EXPECT_NE(first.find(head + "a line"), std::string::npos) << first;
  EXPECT_NE(second.find(head + "Ini-file is not loaded."), std::string::npos) << second;
}

TEST_F(ScanResultsTest, ExtendedHeaderOfTheScanner) {
  const std::string socket_path = folder_.Path("log");
  sys_test::SysLogSink log(socket_path);
  ASSERT_TRUE(log.ok());
  UseScannerReportSettings("\r\n\r\nCommand line: None\r\n");
  CurrentReportSettings().syslog_path = socket_path;
  Profile& profile = CurrentProfile();
  profile.ExtReport = 1;
  profile.UseCR = 0;

  // Syslog: the bases line keeps its two blanks, the command line its carriage returns.
  profile.ReportFlags = kReportOn | kReportSysLog;
  OpenReport(kReportStart);
  std::vector<std::string> messages;
  for (const std::string& message : log.All()) {
    // Cuts off everything up to the end of "]: ", because the time and process number in front
    // differ from run to run.
    messages.push_back(message.substr(message.find("]: ") + 3));
  }
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[2], "  Last update: 00.00.0000, 0 records.");
  EXPECT_EQ(messages[3], "\r\n\r\nCommand line: None\r\n");

  // The file, UseCR off: the command line as it is.
  CloseReport();
  // The syslog flag is dropped here, so the same header now goes to the file. The report was
  // closed first because it is opened afresh with the new settings.
  profile.ReportFlags = kReportOn;
  scanner_test::SetText(profile.ReportFileName, folder_.Path("r.log").c_str());
  OpenReport(kReportStart);
  CloseReport();
  const std::string text = testkit::ReadWholeFile(folder_.Path("r.log"));
  // The bases text runs straight into the command line's own carriage returns, with no line end
  // added between them. They must survive even though UseCR is off.
  EXPECT_NE(text.find(" \n  Last update: 00.00.0000, 0 records.\r\n\r\nCommand line: None\r\n\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
