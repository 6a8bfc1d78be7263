/*
 * Drives the report writer through its public calls and compares the bytes that arrive in a
 * temporary report file, in a capturing syslog sink or in a real socket. The fixture pins the
 * clock, the time zone, the base counts and the command line, so that whole headers and blocks can
 * be compared as literal text. A typical test sets fields of the current profile, opens the
 * report, writes, closes it and reads the file back. Profile, settings, scan state and counters
 * are process-wide, so table-driven tests set them again or remove old files at the top of a row.
 */
#include "reporting/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "reporting/reporting_test_support.h"
#include "support/pointer_array.h"
#include "support/prompts.h"
#include "support/sys_test_prompt.h"
#include "support/sys_test_syslog.h"

namespace {

using reporting_test::SetText;

// 28.03.2001 12:24:05 UTC.
constexpr std::int64_t kNow = 985782245;
std::int64_t FixedClock() { return kNow; }

// Collected at namespace scope because the sink is a plain function with nowhere to carry a
// context. SetUp empties it, and a test that loops over cases has to empty it between rows.
std::vector<std::string> g_syslog;
// Joins identity and text with a bar, so one comparison covers both. With the identity "TezDaemon"
// the prefix is 9 + 1 = 10 characters long.
void CaptureSysLog(const char* identity, const char* text) {
  g_syslog.push_back(std::string(identity) + "|" + text);
}

// The block as it looks with UseCR off, a blank before each line feed. The speed is 7450 KB / 3725
// s = 2, and 3725 s is 1 h 2 min 5 s.
const char kCurrentBlock[] =
    " \nCurrent object: /tmp/x \n"
    " \n         Sector Objects :      1              Known viruses :      2 \n"
    "                  Files :     10               Virus bodies :      3 \n"
    "                Folders :      4                Disinfected :      1 \n"
    "               Archives :      2                    Deleted :      1 \n"
    "                 Packed :      5                   Warnings :      0 \n"
    "                                                 Suspicious :      7 \n"
    "         Speed (Kb/sec) :      2                  Corrupted :      1 \n"
    "              Scan time :  01:02:05              I/O Errors :      9 \n \n";

class ReportTest : public reporting_test::ReportingTest {
 protected:
  // The base SetUp has to run first: it clears the scan state and replaces the report settings,
  // which would wipe the base counts and the command line set here. UTC is forced so that the
  // fixed clock prints as 12:24:05 on a machine in another zone.
  void SetUp() override {
    ReportingTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    SetStatisticsClock(FixedClock);
    g_syslog.clear();
    Profile& profile = CurrentProfile();
    profile.ReportFlags = kReportOn;
    BaseLoadCounts& bases = CurrentScanState().BaseStatistics;
    bases.records = 1234;
    bases.newest_year = 2001;
    bases.newest_month = 3;
    bases.newest_day = 28;
    CurrentReportSettings().command_line = "\r\n\r\nCommand line: -R /home\r\nProfile: a.prf";
  }
  // Hands time back to the system clock, since the clock pointer is global and would outlive this
  // test.
  void TearDown() override {
    SetStatisticsClock(nullptr);
    ReportingTest::TearDown();
  }

  // Fills the current counters with the values of kCurrentBlock.
  void FillCurrentCounters() {
    ObjectStatistics& stats = CurrentObjectStatistics();
    stats = ObjectStatistics{};
    // Puts the start 3725 seconds before the fixed clock, so that the elapsed time comes out
    // exactly.
    stats.start_time = static_cast<std::int32_t>(kNow - 3725);
    // In table order with the scan time left out, which is why there are 14 values for 15 entries:
    // after the speed entry (7450, held in kilobytes) comes known viruses (2), not the time.
    const std::int32_t values[14] = {1, 10, 4, 2, 5, 7450, 2, 3, 1, 1, 0, 7, 1, 9};
    for (int i = 0; i < 14; ++i) stats.counters[i] = values[i];
  }
};

TEST_F(ReportTest, HeaderOfAStartWithAndWithoutCarriageReturns) {
  struct Case {
    const char* name;
    int use_cr;
    int ext_report;
    const char* want;
  };
  const std::string mark(1, '\xFE');
  // With UseCR off, a carriage return in a header text turns into a blank, so the command line's
  // "\r\n\r\n" arrives as " \n \n". The "\r\n" that closes the extended header is the exception
  // and stays as it is in both modes.
  const Case cases[] = {
      {"plain", 0, 0, "   TEZ for Linux start 28.03.2001 12:24:05 \n"},
      {"extended", 0, 1,
       "   TEZ for Linux start 28.03.2001 12:24:05 \n"
       "         Version 3.0  build 135.3            \n"
       "  Last update: 28.03.2001, 1234 records."
       " \n \nCommand line: -R /home \nProfile: a.prf"
       "\r\n"},
      {"extended with UseCR", 1, 1,
       "   TEZ for Linux start 28.03.2001 12:24:05\r\n"
       "         Version 3.0  build 135.3           \r\n"
       "  Last update: 28.03.2001, 1234 records."
       "\r\n\r\nCommand line: -R /home\r\nProfile: a.prf"
       "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentProfile().UseCR = static_cast<std::uint8_t>(c.use_cr);
    CurrentProfile().ExtReport = static_cast<std::uint8_t>(c.ext_report);
    // Append is off in the fixture, so opening truncates the file and a row sees only its own
    // header.
    OpenReport(kReportStart);
    CloseReport();
    EXPECT_EQ(ReportText(), mark + c.want);
  }
}

// Lines of their own among the object lines end as those do, so that a reader of the report
// finds every object line at the start of a line.
TEST_F(ReportTest, EndReportLine) {
  struct Case {
    const char* name;
    int use_cr = 0;
    bool syslog = false;
    const char* text;
    const char* want;
  };
  // Syslog wins over UseCR: "a\rb" with both set loses its inner carriage return and ends in a
  // bare line feed, without the blank that a file line would get there.
  const Case cases[] = {
      {.name = "blank before the line feed", .text = "a.", .want = "a. \n"},
      {.name = "carriage return with UseCR", .use_cr = 1, .text = "a.", .want = "a.\r\n"},
      {.name = "inner carriage return blanked", .text = "a\rb", .want = "a b \n"},
      {.name = "inner carriage return kept", .use_cr = 1, .text = "a\rb", .want = "a\rb\r\n"},
      {.name = "syslog", .use_cr = 1, .syslog = true, .text = "a\rb", .want = "a b\n"},
      {.name = "empty", .text = "", .want = " \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentProfile().UseCR = static_cast<std::uint8_t>(c.use_cr);
    // The flags are assigned whole in each row, so the syslog bit of one row can't leak into the
    // next.
    CurrentProfile().ReportFlags = c.syslog ? kReportOn | kReportSysLog : kReportOn;
    const std::string got = EndReportLine(c.text);
    EXPECT_EQ(got, c.want) << "got \"" << got << "\", want \"" << c.want << "\"";
  }
}

// A line told before the report opens is written once, after the next header; it is dropped when
// the report is off or closed first, and written at once to an open report.
TEST_F(ReportTest, LineOnceOpen) {
  const std::string mark(1, '\xFE');
  const std::string header = mark + "   TEZ for Linux start 28.03.2001 12:24:05 \n";
  struct Case {
    const char* name;
    bool report_on = true;
    bool open_first = false;
    bool close_between = false;
    std::string want;
  };
  // The last two rows tell apart two ways of losing the line: with the report off not even a
  // header appears, while after a close the header comes alone.
  const Case cases[] = {
      {.name = "held until the report opens", .want = header + "early\n"},
      {.name = "written at once", .open_first = true, .want = header + "early\n"},
      {.name = "report off", .report_on = false, .want = ""},
      {.name = "dropped by a close", .close_between = true, .want = header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's file, as the report-off row creates none and would otherwise read
    // stale text.
    unlink(folder_.Path("report.log").c_str());
    CurrentProfile().ReportFlags = c.report_on ? kReportOn : 0;
    if (c.open_first) OpenReport(kReportStart);
    ReportLineOnceOpen("early\n");
    // Nothing is open at this point; the close is here for its effect on the held line.
    if (c.close_between) CloseReport();
    if (!c.open_first) OpenReport(kReportStart);
    CloseReport();
    EXPECT_EQ(ReportText(), c.want);
    if (!c.report_on) continue;
    // The line is not written again by the next opening.
    CurrentProfile().Append = 1;
    // With Append on, this opening adds to the file instead of cutting it, so a line still held
    // would show up a second time after the new header.
    OpenReport(kReportStart);
    CloseReport();
    CurrentProfile().Append = 0;
    EXPECT_EQ(ReportText(), c.want + header);
  }
}

// The fixture has set a command line, so its absence here comes from the restart kind alone. The
// version and update lines remain, and so does the closing "\r\n".
TEST_F(ReportTest, RestartWritesNoCommandLine) {
  CurrentProfile().ExtReport = 1;
  OpenReport(kReportRestart);
  CloseReport();
  EXPECT_EQ(ReportText(),
            "\xFE"
            "   TEZ for Linux reinit 28.03.2001 12:24:05 \n"
            "         Version 3.0  build 135.3            \n"
            "  Last update: 28.03.2001, 1234 records.\r\n");
}

TEST_F(ReportTest, SysLogHeaderHasNoMarkNoBlanksAndAnEmptyEnd) {
  Profile& profile = CurrentProfile();
  profile.ReportFlags = kReportOn | kReportSysLog;
  profile.UseCR = 1;  // carriage returns become blanks with syslog all the same
  profile.ExtReport = 1;
  // Takes the place of the socket, so the messages can be compared without a server.
  CurrentReportSettings().syslog_sink = CaptureSysLog;
  OpenReport(kReportStart);
  // One entry for each message. The update line loses the two leading blanks it has in a file, and
  // the "\r\n" that ends the extended header in a file becomes a message with empty text.
  const std::vector<std::string> want = {
      "TezDaemon|   TEZ for Linux start 28.03.2001 12:24:05 \n",
      "TezDaemon|         Version 3.0  build 135.3            \n",
      "TezDaemon|Last update: 28.03.2001, 1234 records.",
      "TezDaemon| \n \nCommand line: -R /home \nProfile: a.prf",
      "TezDaemon|",
  };
  EXPECT_EQ(g_syslog, want);
  struct stat st;
  EXPECT_NE(stat(folder_.Path("report.log").c_str(), &st), 0) << "no report file with syslog";
  EXPECT_EQ(ReportDescriptor(), -1);
}

TEST_F(ReportTest, CurrentObjectBlock) {
  struct Case {
    const char* name;
    int use_cr;
    int syslog;
    // The character expected before each line feed of the block.
    char end;
  };
  const Case cases[] = {
      {"blank", 0, 0, ' '}, {"carriage return", 1, 0, '\r'}, {"syslog keeps blanks", 1, 1, ' '}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile& profile = CurrentProfile();
    profile.UseCR = static_cast<std::uint8_t>(c.use_cr);
    profile.ReportFlags = static_cast<std::uint8_t>(kReportOn | (c.syslog ? kReportSysLog : 0));
    CurrentReportSettings().syslog_sink = CaptureSysLog;
    g_syslog.clear();
    OpenReport(kReportStart);
    // Read while the report is still open, to learn how much of the file is header; the block is
    // compared from that offset on.
    std::string before = ReportText();
    FillCurrentCounters();
    ReportCurrentObject("/tmp/x");
    // The call overwrites the start time: kNow - (kNow - 3725) = 3725. A second call would need
    // the counters filled again.
    EXPECT_EQ(static_cast<std::uint32_t>(CurrentObjectStatistics().start_time), 3725u)
        << "the start time is replaced by the elapsed time";
    std::string want = kCurrentBlock;
    // Derives the row's text from the UseCR-off block. The step past each match is needed because
    // a row whose end is a blank leaves " \n" in place, and the search would find the same spot
    // for ever.
    for (std::size_t at = 0; (at = want.find(" \n", at)) != std::string::npos; ++at) {
      want[at] = c.end;
    }
    if (c.syslog) {
      std::string joined;
      // Skips message 0, the header, and cuts the 10 characters of "TezDaemon|" from the others.
      for (std::size_t i = 1; i < g_syslog.size(); ++i) joined += g_syslog[i].substr(10);
      EXPECT_EQ(joined, want);
      // One header and nine messages for the block. The block has twelve line feeds, so a blank
      // line shares a message with its neighbour.
      EXPECT_EQ(g_syslog.size(), 10u) << "one message per line";
    } else {
      CloseReport();
      EXPECT_EQ(ReportText().substr(before.size()), want);
    }
  }
}

// Follows one run through a restart: start, two files, restart, a third file, final totals. Counts
// and start time must survive the restart even though the report file itself is cut.
TEST_F(ReportTest, TotalsBlockRestartKeepsRunStartAndCounts) {
  WorkStat* block = CreateSharedStatisticsBlock();
  ASSERT_NE(block, nullptr);
  SetWorkStat(block);
  // Works on the table in use, so it has to follow SetWorkStat; without a table it returns at once
  // and the labels would stay unwritten.
  InitStatistics();
  OpenReport(kReportStart);
  EXPECT_EQ(block->start_time, static_cast<std::int32_t>(kNow));
  // Moves the start back to fake a run of 61 seconds, which the totals show as 00:01:01.
  block->start_time = static_cast<std::int32_t>(kNow - 61);
  StartObjectStatistics();
  IncrementStatistic(kStatFiles);
  IncrementStatistic(kStatFiles);
  // A size is counted as size / 1024 + 1, so this adds 101 KB, and 101 / 61 gives the speed of 1.
  AddScannedKilobytes(100 * 1024);  // 101 KB
  ReinitReport();
  IncrementStatistic(kStatFiles);
  // Opening the report for a start stamps the current time, but a restart must not, or the run
  // would seem to begin here.
  EXPECT_EQ(block->start_time, static_cast<std::int32_t>(kNow - 61));
  ReportTotals(kReportStart);
  EXPECT_EQ(ReportDescriptor(), -1) << "the totals close the report";
  EXPECT_EQ(block->start_time, 61) << "the elapsed time stays in the table";
  std::string text = ReportText();
  const std::string first_totals =
      " \nResult for all objects: \n"
      " \n         Sector Objects :      0              Known viruses :      0 \n"
      "                  Files :      2               Virus bodies :      0 \n"
      "                Folders :      0                Disinfected :      0 \n"
      "               Archives :      0                    Deleted :      0 \n"
      "                 Packed :      0                   Warnings :      0 \n"
      "                                                 Suspicious :      0 \n"
      "         Speed (Kb/sec) :      1                  Corrupted :      0 \n"
      "              Scan time :  00:01:01              I/O Errors :      0 \n";
  // Report file was truncated at the restart (Append off): it holds the restart and the totals
  // that include the earlier counts.
  std::string want_after_restart =
      std::string("\xFE") + "   TEZ for Linux reinit 28.03.2001 12:24:05 \n" + first_totals;
  // The final totals differ from the block above only in the file count. Both texts are 14
  // characters long, so the columns stay aligned.
  std::size_t files = want_after_restart.find("Files :      2");
  want_after_restart.replace(files, 14, "Files :      3");
  EXPECT_EQ(text, want_after_restart);
  // Also clears the global table pointer when it still points to this block, so nothing later
  // counts into unmapped memory.
  ReleaseStatisticsBlock(block);
}

// Report options of a start-up's own command line come before the report is started: they take
// effect at the start, without a restart header in front of it.
TEST_F(ReportTest, RestartOnlyOnceTheReportIsStarted) {
  WorkStat* block = CreateSharedStatisticsBlock();
  ASSERT_NE(block, nullptr);
  SetWorkStat(block);
  InitStatistics();
  // Keeps the start header and the first totals in the file; without it the restart would truncate
  // them before they could be checked.
  CurrentProfile().Append = 1;
  struct Case {
    const char* name;
    bool started;
    const char* want;  // the report afterwards
  };
  const Case cases[] = {
      {.name = "before the start", .started = false, .want = ""},
      {.name = "after the start",
       .started = true,
       .want = "\xFE   TEZ for Linux start 28.03.2001 12:24:05 \n \nResult for all objects: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the start made by an earlier row, since that a report was started is remembered for
    // the whole process.
    ForgetReportStart();
    unlink(folder_.Path("report.log").c_str());
    if (c.started) OpenReport(kReportStart);
    EXPECT_EQ(ReportStarted(), c.started);
    ReinitReport();
    const std::string text = ReportText();
    // A prefix test: rfind from position 0 can match only at the very beginning. An empty
    // expectation matches whatever is there, so the first row depends on the checks that follow.
    EXPECT_EQ(text.rfind(c.want, 0), 0u) << "got:\n" << text;
    const bool restarted =
        text.find("\xFE   TEZ for Linux reinit 28.03.2001 12:24:05 \n") != std::string::npos;
    EXPECT_EQ(restarted, c.started) << "got:\n" << text;
    // A restart leaves the report open for further lines, while before the start no file is opened
    // at all.
    EXPECT_EQ(ReportDescriptor() >= 0, c.started);
    CloseReport();
  }
  ReleaseStatisticsBlock(block);
}

// The counterpart of the truncating restart: with Append on, the first start header is still at
// the front of the file after a restart and the final totals.
TEST_F(ReportTest, TotalsWithAppendKeepEverything) {
  WorkStat* block = CreateSharedStatisticsBlock();
  ASSERT_NE(block, nullptr);
  SetWorkStat(block);
  InitStatistics();
  CurrentProfile().Append = 1;
  OpenReport(kReportStart);
  ReinitReport();
  ReportTotals(kReportStart);
  std::string text = ReportText();
  EXPECT_EQ(text.rfind("\xFE   TEZ for Linux start", 0), 0u) << text;
  EXPECT_NE(text.find("Result for all objects: \n"), std::string::npos);
  EXPECT_NE(text.find("\xFE   TEZ for Linux reinit"), std::string::npos);
  ReleaseStatisticsBlock(block);
}

TEST_F(ReportTest, OversizedFileIsCutWhenOpened) {
  Profile& profile = CurrentProfile();
  profile.Append = 1;
  profile.ReportFileLimit = 1;
  // Counted in units of 1024 bytes: 100 * 1024 = 102,400, against an old file of 153,600.
  profile.ReportFileSize = 100;
  std::string old(150 * 1024, 'a');
  // Scatters digits that vary with the position, so that keeping the wrong stretch of the old
  // file, its end for example, would fail the comparison.
  for (std::size_t i = 0; i < old.size(); i += 97) old[i] = static_cast<char>('0' + i % 10);
  folder_.Write("report.log", old);
  OpenReport(kReportStart);
  // The cut file is already full, so neither the header nor this line gets in; only the one-byte
  // mark is added.
  ReportLine("more text\r\n");
  CloseReport();
  std::string text = ReportText();
  ASSERT_EQ(text.size(), 102401u) << "the first 102,400 bytes and the open mark";
  EXPECT_EQ(text.substr(0, 102400), old.substr(0, 102400));
  EXPECT_EQ(static_cast<unsigned char>(text[102400]), 0xFE);
}

TEST_F(ReportTest, LimitBoundsTheWholeRun) {
  struct Case {
    const char* name;
    std::size_t existing;
    std::size_t text_size;
    int texts;
  };
  // Both rows must end exactly at the limit, so the text that crosses it is shortened, not
  // dropped. In the first, 102,000 bytes plus 45 of mark and header plus one text make 102,345,
  // which leaves 55 bytes for the second text.
  const Case cases[] = {
      {"opened near the limit", 102000, 300, 5},
      {"opened empty", 0, 1000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile& profile = CurrentProfile();
    profile.ReportFlags = kReportOn;
    profile.Append = 1;
    profile.ReportFileLimit = 1;
    profile.ReportFileSize = 100;
    folder_.Write("report.log", std::string(c.existing, 'x'));
    OpenReport(kReportStart);
    std::string text(c.text_size, 'y');
    for (int i = 0; i < c.texts; ++i) ReportLine(text.c_str());
    CloseReport();
    EXPECT_EQ(ReportText().size(), 102400u);
  }
}

// The limit must go by the real size of the file, not by a count of this process's own writes.
// Mark and header take 45 bytes and the foreign write 900, so 79 of the 100 characters fit below
// 1024; a private count would let all of them in.
TEST_F(ReportTest, LimitCountsWritesOfOtherProcesses) {
  Profile& profile = CurrentProfile();
  profile.ReportFileLimit = 1;
  profile.ReportFileSize = 1;
  OpenReport(kReportStart);
  int fd = ReportDescriptor();
  ASSERT_GE(fd, 0);
  std::string other(900, 'o');
  ASSERT_EQ(write(fd, other.data(), other.size()), 900);  // as a sibling worker would
  ReportLine(std::string(100, 'm').c_str());
  CloseReport();
  EXPECT_EQ(ReportText().size(), 1024u);
}

TEST_F(ReportTest, ReportOffWritesNothing) {
  CurrentProfile().ReportFlags = 0;
  OpenReport(kReportStart);
  ReportLine("x\r\n");
  EXPECT_EQ(ReportDescriptor(), -1);
  struct stat st;
  EXPECT_NE(stat(folder_.Path("report.log").c_str(), &st), 0);
}

// A regular file stands where the path needs a folder, so the open fails whatever rights the tests
// run with. The flags then drop to 0, which turns off later report calls too.
TEST_F(ReportTest, UnopenableReportSwitchesReportingOff) {
  folder_.Write("plain", "x");
  SetText(CurrentProfile().ReportFileName, folder_.Path("plain/report.log").c_str());
  sys_test::PromptPipe console("");
  ASSERT_TRUE(console.ok());
  OpenReport(kReportStart);
  EXPECT_EQ(CurrentProfile().ReportFlags, 0);
  std::string printed = console.Printed();
  EXPECT_NE(printed.find("I cannot open report file " + folder_.Path("plain/report.log") + ".\n"),
            std::string::npos)
      << printed;
}

TEST_F(ReportTest, ReportIsNeverWrittenThroughAnotherName) {
  struct Case {
    const char* name;
    bool symbolic;  // the report's name is a symbolic link to the file, else a second hard link
    const char* want_why;
  };
  const Case cases[] = {
      {.name = "symbolic link", .symbolic = true, .want_why = "it is a symbolic link"},
      {.name = "second name", .symbolic = false, .want_why = "it has more than one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name is part of both file names, so the two rows never meet each other's links.
    const std::string target = folder_.Write(std::string("kept-") + c.name, "kept");
    const std::string report = folder_.Path(std::string("report-") + c.name);
    ASSERT_EQ(
        c.symbolic ? symlink(target.c_str(), report.c_str()) : link(target.c_str(), report.c_str()),
        0);
    SetText(CurrentProfile().ReportFileName, report.c_str());
    // The refused open of the previous row has set the flags to 0, so they must be switched on
    // again.
    CurrentProfile().ReportFlags = kReportOn;
    CurrentProfile().Verbose = 1;
    sys_test::PromptPipe console("");
    ASSERT_TRUE(console.ok());
    OpenReport(kReportStart);
    // Written after the refusal on purpose: the line must not reach the target either.
    ReportLine("x\r\n");
    EXPECT_EQ(CurrentProfile().ReportFlags, 0);
    EXPECT_EQ(testkit::ReadWholeFile(target), "kept");
    const std::string want = "I cannot open report file " + report + ".\n" + report +
                             " is not used: " + c.want_why + ".\n";
    EXPECT_NE(console.Printed().find(want), std::string::npos)
        << "got: " << console.Printed() << "want: " << want;
  }
}

TEST_F(ReportTest, RelativeReportNameIsBelowProgramFolder) {
  struct Case {
    const char* name;
    const char* file;
    std::string want;
  };
  // A leading "./" and a trailing slash are dropped before the name is joined to the program
  // folder, while an absolute path passes through unchanged.
  const Case cases[] = {
      {"plain", "rep.log", folder_.Path("rep.log")},
      {"dot slash", "./rep.log", folder_.Path("rep.log")},
      {"absolute", "/var/log/x.log", "/var/log/x.log"},
      {"trailing slash", "logs/", folder_.Path("logs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportFilePath(c.file), c.want);
  }
}

TEST_F(ReportTest, SysLogThroughARealSocket) {
  std::string path = folder_.Path("log.sock");
  sys_test::SysLogSink server(path);
  ASSERT_TRUE(server.ok());
  // No sink is set here, so the line goes out through the socket at this path.
  CurrentReportSettings().syslog_path = path;
  CurrentReportSettings().syslog_identity = "TEZScanner";
  CurrentProfile().ReportFlags = kReportOn | kReportSysLog;
  ReportLine("/tmp/x    infected: EICAR\n");
  const std::string got = server.Next();
  // Ends the test on an empty message, for which the subtraction in the tail check would wrap and
  // substr would throw.
  ASSERT_FALSE(got.empty());
  std::string want_tail =
      "TEZScanner[" + std::to_string(getpid()) + "]: /tmp/x    infected: EICAR\n";
  // The priority 30 is 3 * 8 + 6 in syslog terms, the daemon facility at info level, and the time
  // comes from the fixed clock. Only head and tail are compared; what stands between them is left
  // open.
  EXPECT_EQ(got.rfind("<30>Mar 28 12:24:05 ", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - want_tail.size()), want_tail) << got;
}

TEST_F(ReportTest, SysLogSendFailsWithoutSocket) {
  EXPECT_EQ(SysLogSend(folder_.Path("none").c_str(), "TezDaemon", "x"), -1);
}

TEST_F(ReportTest, UserReport) {
  PointerArray lines;
  // Holds a tab and a carriage return, both of which must reach the user report unchanged although
  // UseCR is off in the fixture.
  char first[] = "/tmp/a\tok.\r\n";
  char second[] = "/tmp/b\tinfected: X\r\n";
  ASSERT_GE(lines.Add(first), 0);
  ASSERT_GE(lines.Add(second), 0);
  struct Case {
    const char* name;
    const char* file;
    std::string path;
  };
  const Case cases[] = {
      {"relative", "user.rep", folder_.Path("user.rep")},
      {"dot slash", "./user2.rep", folder_.Path("user2.rep")},
      {"hidden name keeps its dot", ".user3", folder_.Path(".user3")},
      {"absolute", "", folder_.Path("abs.rep")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without a file text uses its full path, which is known only once the temporary folder
    // exists.
    SetText(CurrentProfile().UserReportName, c.file[0] != '\0' ? c.file : c.path.c_str());
    // Cuts the folder and the slash off the path to get a name inside the folder. The old content
    // is 33 bytes and the new 32, so a file that was overwritten without being truncated would
    // keep one stray byte.
    folder_.Write(c.path.substr(folder_.path().size() + 1), "old longer content to be replaced");
    EXPECT_EQ(WriteUserReport(&lines), 0);
    EXPECT_EQ(testkit::ReadWholeFile(c.path), "/tmp/a\tok.\r\n/tmp/b\tinfected: X\r\n");
  }
  lines.Clear();
}

// The relative name resolves to the link inside the program folder. The call must fail and leave
// the link's target as it was.
TEST_F(ReportTest, UserReportRefusesSymbolicLink) {
  std::string target = folder_.Write("target", "keep");
  ASSERT_EQ(symlink(target.c_str(), folder_.Path("link.rep").c_str()), 0);
  SetText(CurrentProfile().UserReportName, "link.rep");
  PointerArray lines;
  EXPECT_EQ(WriteUserReport(&lines), -1);
  EXPECT_EQ(testkit::ReadWholeFile(target), "keep");
}

TEST(EscapeControlCharsTest, ControlCharactersShown) {
  // The literal is split after \x7f because a hex escape takes in as many hex digits as follow,
  // and the "d" would become part of it.
  EXPECT_EQ(EscapeControlChars("a\tb\nc\x7f"
                               "d/e"),
            "a\\x09b\\x0Ac\\x7Fd/e");
  EXPECT_EQ(EscapeControlChars(nullptr), "");
}

}  // namespace
