/*
 * Checks the shape and length of log lines, the file name pattern, appending to a file, and the
 * escaping of values. The file tests set the process-wide log settings to a path in a temporary
 * folder, log through the public calls and read the result back, so each must call SetLogSettings
 * before it logs.
 */
#include "keeper/filter_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "testkit/temp_folder.h"

namespace {

// `size` is the limit under test and must not exceed the 1000 bytes of `out`. The check on `n`
// holds the returned length to what was really written, cut lines included.
std::string Format(std::size_t size, const char* format, ...) {
  char out[kLogLineSize * 2];
  std::va_list args;
  va_start(args, format);
  const std::size_t n = FormatLogLine(out, size, format, args);
  va_end(args);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

TEST(FilterLogTest, LineShape) {
  const std::string line = Format(kLogLineSize, "result %s %d", "clean", 3);
  const std::regex shape(R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d \[(\d+)\] result clean 3\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << "got \"" << line << "\"";
  EXPECT_EQ(std::stoi(m[1]), getpid());
}

TEST(FilterLogTest, LongMessagesAreCutWithTheirLineFeed) {
  // The message is cut to 499 characters, and the time and pid in front push the line past 500, so
  // it is cut a second time, to 499 with the line feed last.
  const std::string line = Format(kLogLineSize, "%s", std::string(2000, 'm').c_str());
  EXPECT_EQ(line.size(), kLogLineSize - 1);
  EXPECT_EQ(line.back(), '\n');
}

TEST(FilterLogTest, FileNamePattern) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 7;
  when.tm_hour = 12;
  // -1 lets mktime find out whether daylight saving applies, so the local time stays 12:00 on 7
  // December in whatever zone the test runs.
  when.tm_isdst = -1;
  const std::time_t t = std::mktime(&when);
  struct Case {
    const char* name;
    const char* pattern;
    const char* want;
  };
  const Case cases[] = {
      {.name = "day of the month",
       .pattern = "/var/log/keeper-%d.log",
       .want = "/var/log/keeper-07.log"},
      {.name = "true year", .pattern = "k%Y-%y", .want = "k2026-26"},
      {.name = "plain", .pattern = "keeper.log", .want = "keeper.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogFileName(c.pattern, t), c.want);
  }
}

TEST(FilterLogTest, AppendsLinesToTheFile) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  SetLogSettings({.use_syslog = false, .file_pattern = folder.Path("log-%Y")});
  LogInfo("first %d", 1);
  LogError("second");
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(year, sizeof year, "%Y", &local);
  const std::string path = folder.Path(std::string("log-") + year);
  const std::string text = testkit::ReadWholeFile(path);
  EXPECT_NE(text.find("] first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] second\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask may take bits away from 0640, so the test only asks that no bit outside it is set.
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << "mode " << std::oct << (st.st_mode & 0777);
}

TEST(FilterLogTest, LinkedLogFileIsRefused) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string target = folder.Write("target", "");
  ASSERT_EQ(::symlink(target.c_str(), folder.Path("log").c_str()), 0);
  SetLogSettings({.use_syslog = false, .file_pattern = folder.Path("log")});
  // The refusal is told on standard output, so capturing has to start before the line is logged.
  testing::internal::CaptureStdout();
  LogInfo("never written");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Can't open log file : ", 0), 0u) << out;
  EXPECT_NE(out.back(), '\n') << "no line end after the reason: " << out;
  // The link must not be followed: its target exists and has to stay empty.
  EXPECT_EQ(testkit::ReadWholeFile(target), "");
}

TEST(FilterLogTest, EscapeLogValue) {
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {.name = "plain", .value = "a@b.c", .want = "a@b.c"},
      {.name = "line ends", .value = "a\r\nb", .want = "a\\x0D\\x0Ab"},
      {.name = "NUL and DEL", .value = std::string("a\0\x7f", 3), .want = "a\\x00\\x7F"},
      {.name = "high bytes kept", .value = "\xc3\xa9", .want = "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeLogValue(c.value), c.want);
  }
}

}  // namespace
