/*
 * Tests the report's path building, its header and failure handling on real files, and the parsing
 * of the report option. The two table tests call plain functions and need no set-up. The fixture
 * tests open a report in a temporary folder, close it where the open is meant to succeed, and read
 * the file back from disk. Process-wide state that a test changes, such as the time zone and the
 * statistics clock, is put back before its expectation runs.
 */
#include "upkeep/program_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "reporting/messages.h"
#include "reporting/workstat.h"
#include "testkit/temp_folder.h"
#include "upkeep/upkeep_test_support.h"

namespace {

using testkit::ReadWholeFile;
using upkeep_test::UpkeepTest;

class ProgramReportTest : public UpkeepTest {};

// The folder is passed with its trailing "/", so the wanted paths also show that no second slash
// is added.
TEST(ProgramReportPathTest, Names) {
  struct Case {
    const char* name;
    const char* file_name;
    const char* want;
  };
  const Case cases[] = {
      {.name = "absolute", .file_name = "/var/log/r.txt", .want = "/var/log/r.txt"},
      {.name = "relative", .file_name = "r.txt", .want = "/opt/tez/r.txt"},
      {.name = "dot slash dropped", .file_name = "./r.txt", .want = "/opt/tez/r.txt"},
      {.name = "dots kept", .file_name = "../r.txt", .want = "/opt/tez/../r.txt"},
      {.name = "trailing slash", .file_name = "logs/", .want = "/opt/tez/logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgramReportPath(c.file_name, "/opt/tez/"), c.want);
  }
  // 9 characters of folder and 600 of name make 609, above the limit of 511.
  EXPECT_EQ(ProgramReportPath(std::string(600, 'a'), "/opt/tez/"), "");
}

TEST_F(ProgramReportTest, StartLineOfAGivenDay) {
  const char* old_tz = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC", 1);
  // localtime_r is not required to reread TZ, so the change is made to take effect here.
  tzset();
  // 5 January 2001, 07:08:09 UTC.
  SetStatisticsClock([]() -> std::int64_t { return 978678489; });
  ProgramReport report;
  report.flags = kProgramReportOn;
  // Leaves out the version line and the command line, so the whole file can be compared exactly.
  report.extended = 0;
  report.file_name = folder_.Path("r.txt");
  OpenProgramReport(report,
                    {.role = "Updater", .version_line = "v%c\n", .syslog_identity = "TezUpdater"},
                    "/", "cmd");
  CloseProgramReport(report);
  SetStatisticsClock(nullptr);
  // An unset TZ and an empty one mean different things, so the variable is removed again if it was
  // not there before.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // 978678489 is 371289 seconds after the start of 2001 in UTC: 4 days, 7 hours, 8 minutes and 9
  // seconds, hence 05.01.2001 07:08:09. The text follows the 0xFE byte directly, with no line end
  // between them.
  EXPECT_EQ(ReadWholeFile(folder_.Path("r.txt")),
            "\xFE   TEZ for Linux (Updater) start 05.01.2001 07:08:09 \n \n");
}

TEST_F(ProgramReportTest, ShortHeaderAndAppend) {
  ProgramReport report;
  report.flags = kProgramReportOn;
  report.extended = 0;
  report.append = 1;
  // The file must already exist with text in it, or appending could not be told from truncating.
  report.file_name = folder_.Write("r.txt", "before\n");
  OpenProgramReport(report,
                    {.role = "Updater", .version_line = "v%c\n", .syslog_identity = "TezUpdater"},
                    "/", "cmd");
  CloseProgramReport(report);
  const std::string text = ReadWholeFile(folder_.Path("r.txt"));
  // "before\n" is 7 bytes, so the eighth is the 0xFE that starts the new header: the old text is
  // kept and the mark is written when appending too.
  EXPECT_EQ(text.substr(0, 8), "before\n\xFE");
  EXPECT_NE(text.find("   TEZ for Linux (Updater) start "), std::string::npos);
  // The command line "cmd" was passed in but belongs to the extended header, which is off here.
  EXPECT_EQ(text.find("cmd"), std::string::npos);
}

TEST_F(ProgramReportTest, UnopenableReportTurnsItselfOff) {
  ProgramReport report;
  report.flags = kProgramReportOn;
  // O_CREAT makes a file but not its parent folder, so this open fails.
  report.file_name = folder_.Path("missing/r.txt");
  OpenProgramReport(
      report, {.role = "Installer", .version_line = "v%c\n", .syslog_identity = "TezInstaller"},
      "/", "cmd");
  EXPECT_EQ(report.flags, 0);
  // A line written after the failed open must be dropped without turning up on the console.
  WriteReportLine("x");
  EXPECT_EQ(Console(), "");
  // A link in the report's place is not followed.
  folder_.Write("target", "kept");
  ASSERT_EQ(symlink(folder_.Path("target").c_str(), folder_.Path("link").c_str()), 0);
  // The first failure cleared the flags; without setting them again OpenProgramReport would return
  // at once and the link would not be tested.
  report.flags = kProgramReportOn;
  report.file_name = folder_.Path("link");
  OpenProgramReport(
      report, {.role = "Installer", .version_line = "v%c\n", .syslog_identity = "TezInstaller"},
      "/", "cmd");
  EXPECT_EQ(report.flags, 0);
  // append is 0, so an open that followed the link would have truncated the target; the unchanged
  // text shows it was not reached.
  EXPECT_EQ(ReadWholeFile(folder_.Path("target")), "kept");
}

}  // namespace

namespace {

// The report option of both programs: each letter, syslog on and off, and the file name.
TEST(ApplyReportOptionTest, Table) {
  struct Case {
    const char* name;
    const char* arg;
    std::uint8_t want_flags;
    std::uint8_t want_append;
    std::uint8_t want_extended;
    const char* want_file;
  };
  // Fields an option does not mention are expected at their ProgramReport defaults. "-Wa-" and
  // "-Ws-t" show the two meanings of "-": after "a" it turns the extended header off, after "s" it
  // belongs to the syslog switch and extended stays 1.
  const Case cases[] = {
      {.name = "plain",
       .arg = "-W",
       .want_flags = kProgramReportOn,
       .want_append = 0,
       .want_extended = 1,
       .want_file = "report.txt"},
      {.name = "append, short header",
       .arg = "-Wa-",
       .want_flags = kProgramReportOn,
       .want_append = 1,
       .want_extended = 0,
       .want_file = "report.txt"},
      {.name = "syslog",
       .arg = "-Ws",
       .want_flags = kProgramReportOn | kProgramReportSysLog,
       .want_append = 0,
       .want_extended = 1,
       .want_file = "report.txt"},
      {.name = "syslog off, then truncate",
       .arg = "-Ws-t",
       .want_flags = kProgramReportOn,
       .want_append = 0,
       .want_extended = 1,
       .want_file = "report.txt"},
      {.name = "file name",
       .arg = "-Wa+=logs/u.log",
       .want_flags = kProgramReportOn,
       .want_append = 1,
       .want_extended = 1,
       .want_file = "logs/u.log"},
      {.name = "empty name keeps the name",
       .arg = "-W=",
       .want_flags = kProgramReportOn,
       .want_append = 0,
       .want_extended = 1,
       .want_file = "report.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new report for each case, because append, extended and the file name would otherwise carry
    // over from the case before.
    ProgramReport report;
    ApplyReportOption(c.arg, report);
    EXPECT_EQ(report.flags, c.want_flags);
    EXPECT_EQ(report.append, c.want_append);
    EXPECT_EQ(report.extended, c.want_extended);
    EXPECT_EQ(report.file_name, c.want_file) << "got " << report.file_name;
  }
}

}  // namespace
