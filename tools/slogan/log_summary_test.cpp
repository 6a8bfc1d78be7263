/*
 * Checks the report parser at two levels. Some tests feed single lines to ParseReportLine after
 * BeginReportLog, and others write files and run ParseReportLog over them, which adds the reading
 * in blocks and the cutting of long lines. Results are mostly compared as one text from Describe,
 * with the dates and FILES checked on their own. Counters and name lists add up in a LogSummary
 * across streams while BeginReportLog clears the dates, so tests that reuse one summary depend on
 * the order of their calls.
 */
#include "tools/slogan/log_summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "testkit/temp_folder.h"
#include "tools/slogan/slogan_test_support.h"

namespace {

using slogan_test::Describe;
using testkit::TempFolder;

// The Describe text of a summary that counted nothing. Names would follow after W0, so comparing
// with it also proves that the three name lists stayed empty.
constexpr const char* kNothing = "R0 I0 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0";

TEST(LogSummaryTest, ReportLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
    // The defaults suit cases without a counted request, where the dates stay as BeginReportLog
    // cleared them.
    const char* want_datelo = "";
    const char* want_datehi = "";
  };
  // Some results follow from how far the parser reads. "<12" is already a request once its number
  // is read; with no '>' after it the month stays empty and the day 0, which gives the date " 0".
  // "Decemberish 5" keeps seven characters of the month, but the whole word is passed over, so the
  // day is still read as 5. In "/a\tb\tinfected: X " the status starts after the first TAB, so its
  // word is "b\tinfected" and matches no rule.
  const Case cases[] = {
      {.name = "nothing", .lines = {}, .want = kNothing},
      {.name = "ok with the blank of the carriage return",
       .lines = {"/a\tok. "},
       .want = "R0 I0 S0 Dis0 A0 C0 F0 OK1 P0 Del0 W0"},
      {.name = "ok without the blank is not counted", .lines = {"/a\tok."}, .want = kNothing},
      {.name = "ok with carriage return is not counted", .lines = {"/a\tok.\r"}, .want = kNothing},
      {.name = "infected name keeps its blanks",
       .lines = {"/a\tinfected: Virus.A ", "/b\tinfected: Virus.A "},
       .want = "R0 I2 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0 i[ Virus.A ]=2"},
      {.name = "names sorted by bytes",
       .lines = {"/a\tinfected: b ", "/a\tinfected: B ", "/a\tinfected: a "},
       .want = "R0 I3 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0 i[ B ]=1 i[ a ]=1 i[ b ]=1"},
      {.name = "suspicion and warning lists",
       .lines = {"/a\tsuspicion: Type_X ", "/b\twarning: W1 "},
       .want = "R0 I0 S1 Dis0 A0 C0 F0 OK0 P0 Del0 W1 s[ Type_X ]=1 w[ W1 ]=1"},
      {.name = "counters without names",
       .lines = {"/a\tarchive: zip ", "/a\tdisinfection failed: X ", "/a\tdisinfected: X ",
                 "/a\tcorrupted. ", "/a\tpacked: UPX ", "/a\tdeleted: X "},
       .want = "R0 I0 S0 Dis1 A1 C1 F1 OK0 P1 Del1 W0"},
      {.name = "status words compared whole",
       .lines = {"/a\tinfectedd: X ", "/a\tinfecte: X ", "/a\tInfected: X ", "/a\tok.  ",
                 "/a\tcorrupted.", "/a\t infected: X "},
       .want = kNothing},
      {.name = "infected without names text",
       .lines = {"/a\tinfected", "/a\tinfected:"},
       .want = "R0 I2 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0"},
      {.name = "no tab, no status, not an object",
       .lines = {"/a infected: X ", "/a\t", "a\tinfected: X ", " /a\tok. "},
       .want = kNothing},
      {.name = "name with a tab: status after the first",
       .lines = {"/a\tb\tinfected: X "},
       .want = kNothing},
      {.name = "requests and their dates",
       .lines = {"Query for the tests: <0>Dec 17 15:50:00:/a", "/a\tok. ",
                 "Query for the tests: <3>Jan  2 01:02:03:shm 1234"},
       .want = "R2 I0 S0 Dis0 A0 C0 F0 OK1 P0 Del0 W0",
       .want_datelo = "Dec 17",
       .want_datehi = "Jan 2"},
      {.name = "request up to its first number only",
       .lines = {"Query for the tests: <12"},
       .want = "R1 I0 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0",
       .want_datelo = " 0",
       .want_datehi = " 0"},
      {.name = "long month word cut to 7",
       .lines = {"Query for the tests: <0>Decemberish 5 1:2:3:x"},
       .want = "R1 I0 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0",
       .want_datelo = "Decembe 5",
       .want_datehi = "Decembe 5"},
      {.name = "not a request",
       .lines = {"Query for the tests: <x>Dec 1", "Query for the tests:<0>Dec 1",
                 "query for the tests: <0>Dec 1"},
       .want = kNothing},
      {.name = "huge payload is not copied anywhere",
       .lines = {"Query for the tests: <0>Dec 17 15:50:00:" + std::string(100000, 'p')},
       .want = "R1 I0 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0",
       .want_datelo = "Dec 17",
       .want_datehi = "Dec 17"},
      {.name = "a name with a reference stays a name",
       .lines = {"/a\tinfected: $INFECTED "},
       .want = "R0 I1 S0 Dis0 A0 C0 F0 OK0 P0 Del0 W0 i[ $INFECTED ]=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new summary for each case, since counts would otherwise carry over into the next one.
    LogSummary summary;
    LogStreamState state;
    BeginReportLog(&summary, &state, "x");
    for (const std::string& line : c.lines) ParseReportLine(line, &summary, &state);
    EXPECT_EQ(Describe(summary), c.want);
    EXPECT_EQ(summary.DATELO, c.want_datelo);
    EXPECT_EQ(summary.DATEHI, c.want_datehi);
  }
}

std::string WriteFile(const TempFolder& folder, const std::string& name, const std::string& text) {
  return folder.Write(name, text);
}

// The result of open needs no check here: with a descriptor of -1 the read fails and its errno
// comes back as a nonzero result, which the callers assert against.
int ParseFile(const std::string& path, LogSummary* summary) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int rc = ParseReportLog(fd, path.c_str(), summary);
  close(fd);
  return rc;
}

// One summary takes three files in turn: counts and FILES grow, while the dates belong to the
// latest file alone.
TEST(LogSummaryTest, StreamsAndFiles) {
  TempFolder folder;
  const std::string a = WriteFile(folder, "a.log",
                                  "\xfeQuery for the tests: <0>Dec 1 1:1:1:/x\n"
                                  "Query for the tests: <0>Dec 2 1:1:1:/x\n/x\tok. \n");
  // The carriage return after "V " is kept as part of the counted name. The last line is still
  // held as a partial line when the file ends and is parsed after the read loop.
  const std::string b = WriteFile(folder, "b.log",
                                  "Query for the tests: <0>Dec 9 1:1:1:/x\r\n/y\tinfected: V \r\n"
                                  "/z\tok. ");  // the last line has no line end
  const std::string empty = WriteFile(folder, "empty.log", "");
  LogSummary summary;
  ASSERT_EQ(ParseFile(a, &summary), 0);
  EXPECT_EQ(summary.DATELO, "Dec 2") << "the first line begins with the report's 0xFE byte";
  EXPECT_EQ(summary.DATEHI, "Dec 2");
  ASSERT_EQ(ParseFile(b, &summary), 0);
  EXPECT_EQ(summary.DATELO, "Dec 9");
  EXPECT_EQ(summary.DATEHI, "Dec 9");
  // One request comes from each file, because the line starting with 0xFE is not taken as one. The
  // two ok results are likewise one from each.
  EXPECT_EQ(Describe(summary), "R2 I1 S0 Dis0 A0 C0 F0 OK2 P0 Del0 W0 i[ V \r]=1");
  EXPECT_EQ(summary.FILES, a + " " + b);
  ASSERT_EQ(ParseFile(empty, &summary), 0);
  EXPECT_EQ(summary.DATELO, "") << "a file without requests leaves the dates empty";
  EXPECT_EQ(summary.DATEHI, "");
}

// The two long names give 240 + 1 + 240 = 481 characters. A name that does not fit is left out
// whole, and a shorter one after it can still be added.
TEST(LogSummaryTest, FilesTextLimit) {
  LogSummary summary;
  LogStreamState state;
  const std::string name(240, 'n');
  BeginReportLog(&summary, &state, name.c_str());
  BeginReportLog(&summary, &state, name.c_str());
  EXPECT_EQ(summary.FILES.size(), 481u);
  BeginReportLog(&summary, &state, "0123456789012345678");  // 481 + 1 + 19 = 501: left out
  EXPECT_EQ(summary.FILES.size(), 481u);
  BeginReportLog(&summary, &state, "01234567890123456");  // 481 + 1 + 17 = 499: taken
  EXPECT_EQ(summary.FILES.size(), 499u);
}

TEST(LogSummaryTest, LongLinesReadWhole) {
  TempFolder folder;
  const std::string long_name = "/" + std::string(3 * 1024 * 1024, 'd');
  // The first name is longer than three read blocks of 1 MiB, so its line is pieced together and
  // the name dropped on the way. The second line has 498 + 1 + 4 = 503 characters: a plain cut at
  // 499 would lose its status, so the limit must count from the TAB.
  const std::string path = WriteFile(folder, "long.log",
                                     long_name + "\tinfected: X \n" + std::string(498, '/') +
                                         "\tok. \n" + std::string(499, 'q') + "\n/e\tok. \n");
  LogSummary summary;
  ASSERT_EQ(ParseFile(path, &summary), 0);
  EXPECT_EQ(Describe(summary), "R0 I1 S0 Dis0 A0 C0 F0 OK2 P0 Del0 W0 i[ X ]=1");
}

TEST(LogSummaryTest, CountersDoNotWrap) {
  LogSummary summary;
  LogStreamState state;
  BeginReportLog(&summary, &state, "x");
  // Starting at 2147483647, one more of each would overflow a 32-bit counter. Rendering the result
  // checks that the template output prints the full value too.
  summary.OK = std::numeric_limits<std::int32_t>::max();
  summary.REQUEST = std::numeric_limits<std::int32_t>::max();
  ParseReportLine("/a\tok. ", &summary, &state);
  ParseReportLine("Query for the tests: <0>Dec 1 1:1:1:/x", &summary, &state);
  EXPECT_EQ(slogan_test::Render("$OK $REQUEST\n", summary), "2147483648 2147483648\n");
}

TEST(LogSummaryTest, ManyDistinctNames) {
  LogSummary summary;
  LogStreamState state;
  BeginReportLog(&summary, &state, "x");
  // The first round inserts every name and the second finds each one again, so all counts must end
  // at 2.
  for (int round = 0; round < 2; ++round) {
    for (int i = 99999; i >= 0; --i) {
      ParseReportLine("/f\tinfected: V" + std::to_string(i), &summary, &state);
    }
  }
  EXPECT_EQ(summary.infected_names.Size(), 100000);
  std::string previous;
  bool ordered = true;
  bool counted = true;
  summary.infected_names.ForEach([&](const char* name, std::int32_t count) {
    // The strict comparison also rules out a name visited twice. Flags gather the outcome, so a
    // failure gives one message and not one for each name.
    ordered = ordered && previous < name;
    counted = counted && count == 2;
    previous = name;
  });
  EXPECT_TRUE(ordered) << "not in byte order";
  EXPECT_TRUE(counted) << "a count is not 2";
}

}  // namespace
