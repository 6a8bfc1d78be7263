/*
 * Runs a real logger process against a report file in a temporary folder and judges it by what
 * ends up in that file, by exit statuses and by elapsed time. The fixture owns the folder and the
 * appending descriptor; the tests hand texts to LogWrite, themselves or from forked writers, and
 * reap what they started before TearDown looks for leftover children. Numbered texts can be
 * rebuilt from writer, number and length, so the expected content is computed, not recorded. The
 * channel is state of the whole process and has to be closed between tests.
 */
#include "daemon/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::NoChildLeft;
using daemon_test::WaitFor;

// Must match what LogWrite writes on a failed hand-over byte for byte; logger.cpp keeps its own
// copy in an unnamed namespace, so a change there has to be repeated here.
constexpr char kSendFailed[] = "Error in sending to log process.\n";

// A report file opened for appending, as the report writer opens it.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    path_ = folder_.Path("report.log");
    // The logger, forked writers and the test all write to this file; with O_APPEND each write
    // goes to the current end, also after a truncation to 0.
    report_.Reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(report_.Valid());
  }
  void TearDown() override {
    // A logger left by a test that stopped early would otherwise wait on, since the channel lasts
    // as long as this process holds it.
    CloseLoggerChannel();
    EXPECT_TRUE(NoChildLeft()) << "a child process was left behind";
  }
  std::string Report() const { return testkit::ReadWholeFile(path_); }
  // Sends "ready\n" and waits until the logger has written it: its handlers are in place then.
  bool LoggerReady() {
    if (LogWrite(fd(), "ready\n", 6) != 0) return false;
    // Polls up to 200 times 10 ms, about two seconds. The line stays in the report, so callers
    // must expect it in front of their own texts.
    for (int i = 0; i < 200; ++i) {
      if (Report().find("ready\n") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  int fd() const { return report_.Get(); }

  // Closes this process's channel and waits for the logger, which ends once nobody holds it.
  static int FinishLogger(pid_t logger) {
    // The logger sees the end of the channel only when the last sending end is closed. Forked
    // writers hold copies of it, so they must have ended before this call, or the wait lasts as
    // long as they do.
    CloseLoggerChannel();
    return WaitFor(logger);
  }

  // Declared first and so destroyed last: report_ is closed before the folder goes.
  testkit::TempFolder folder_;
  std::string path_;
  UniqueFd report_;
};

// A text that names its writer and number, padded to `length` with a letter of its own.
std::string NumberedText(int writer, int number, std::size_t length) {
  std::string head = "[" + std::to_string(writer) + ":" + std::to_string(number) + ":";
  std::string text = head;
  // NumberedText(1, 2, 12) has a head of 5 characters, so 5 letters 'd' (1 + 2 after 'a') and the
  // 2 closing characters make 12. A length too small for head and end gives no padding, and the
  // text is then longer than asked.
  if (length > head.size() + 2)
    text.append(length - head.size() - 2, static_cast<char>('a' + (writer + number) % 26));
  text += "]\n";
  return text;
}

// Counts the texts in `report` by their lines; every line must be a whole numbered text.
std::map<std::string, int> CountLines(const std::string& report, bool* all_whole) {
  std::map<std::string, int> counts;
  *all_whole = true;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    // Whether this line appears can depend on timing, so it is left out of the counts.
    if (line + "\n" == kSendFailed) continue;
    // A cut text lacks a bracket. Two texts run together may still begin and end correctly; they
    // then form a key that no writer produced, which only the callers' exact counts reveal.
    if (line.empty() || line.front() != '[' || line.back() != ']') *all_whole = false;
    ++counts[line + "\n"];
  }
  return counts;
}

TEST_F(LoggerTest, WithoutLoggerWritesDirectly) {
  // Holds whatever test ran before, because TearDown closes the channel and that resets the pid.
  EXPECT_EQ(LoggerPid(), -1);
  EXPECT_EQ(LogWrite(fd(), "direct\n", 7), 0);
  EXPECT_EQ(Report(), "direct\n");
}

TEST_F(LoggerTest, TextsOfEveryLengthArriveWhole) {
  LoggerOptions options;
  pid_t logger = StartLogger(options);
  ASSERT_GT(logger, 0);
  EXPECT_EQ(LoggerPid(), logger);
  // A 4096-byte chunk less its 16-byte header holds 4080 bytes of text. So 4079 and 4080 take one
  // chunk, 4081 takes a full one and one of a single byte, and 1048579 takes 258, the last with 19
  // bytes. Length 1 yields the shortest text, 7 bytes.
  const std::size_t lengths[] = {1, 511, 600, 4079, 4080, 4081, 65536, 1024 * 1024 + 3};
  std::string want;
  int n = 0;
  for (std::size_t length : lengths) {
    std::string text = NumberedText(0, n++, length);
    ASSERT_EQ(LogWrite(fd(), text.data(), text.size()), 0);
    want += text;
  }
  int status = FinishLogger(logger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::string got = Report();
  EXPECT_EQ(got.size(), want.size());
  // EXPECT_EQ would print both strings on a mismatch, more than a megabyte each.
  EXPECT_TRUE(got == want) << "texts cut or reordered";
}

TEST_F(LoggerTest, ManyWritersNeverInterleave) {
  pid_t logger = StartLogger(LoggerOptions{});
  ASSERT_GT(logger, 0);
  constexpr int kWriters = 8;
  constexpr int kTexts = 60;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kTexts; ++i) {
        // Lengths run from 1 to at most 20000, so texts take one to five chunks; writer 7's text
        // 59 gets 1 + 58560 % 20000 = 18561. The check below repeats this formula, so both must
        // change together.
        std::string text = NumberedText(w, i, 1 + (i * 977 + w * 131) % 20000);
        // The child uses the channel it inherited. Chunks of different writers mix there, and the
        // logger sorts them by the sender's pid in the header.
        LogWrite(report_.Get(), text.data(), text.size());
      }
      // _exit keeps the child from returning into the test runner and going through TearDown and
      // later tests itself.
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) EXPECT_EQ(WaitFor(pid), 0);
  int status = FinishLogger(logger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  bool all_whole = false;
  std::map<std::string, int> counts = CountLines(Report(), &all_whole);
  EXPECT_TRUE(all_whole) << "a text was cut or mixed with another";
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kTexts; ++i) {
      std::string text = NumberedText(w, i, 1 + (i * 977 + w * 131) % 20000);
      EXPECT_EQ(counts[text], 1) << "writer " << w << " text " << i;
    }
  }
  // A missing text has already failed above, where operator[] added it with 0. A size over 480
  // means lines that no writer sent.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kWriters * kTexts));
}

TEST_F(LoggerTest, KilledLoggerDoesNotHangWriters) {
  pid_t logger = StartLogger(LoggerOptions{});
  ASSERT_GT(logger, 0);
  ASSERT_EQ(kill(logger, SIGKILL), 0);
  // Once the logger is reaped, its receiving end, the only one, is closed. A text sent earlier
  // could still enter the channel and be lost.
  ASSERT_NE(WaitFor(logger), -1);
  auto started = std::chrono::steady_clock::now();
  const std::string first = "after the logger died\n";
  const std::string second = "and once more\n";
  EXPECT_EQ(LogWrite(fd(), first.data(), first.size()), 0);
  EXPECT_EQ(LogWrite(fd(), second.data(), second.size()), 0);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Well below the default send timeout of 5000 ms, so the send must have failed at once and not
  // waited for room.
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  // The failed hand-over is noted once; afterwards texts go straight to the file.
  EXPECT_EQ(Report(), std::string(kSendFailed) + first + second);
  EXPECT_EQ(LoggerPid(), -1);
}

TEST_F(LoggerTest, WritersFinishWhenTheLoggerIsKilledUnderLoad) {
  LoggerOptions options;
  options.send_timeout_ms = 200;
  pid_t logger = StartLogger(options);
  ASSERT_GT(logger, 0);
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  constexpr int kWriters = 4;
  constexpr int kBefore = 100;
  constexpr int kTexts = 300;
  const std::size_t size_at_start = Report().size();
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The signal to go on is end of file on this pipe, which needs every copy of go[1] closed:
      // each child closes its own, and the parent closes the last one after the kill.
      close(go[1]);
      for (int i = 0; i < kTexts; ++i) {
        if (i == kBefore) {
          // Half-way: tell the test, and wait until the logger has been killed.
          char byte = 'r';
          if (write(ready[1], &byte, 1) != 1) _exit(2);
          if (read(go[0], &byte, 1) != 0) _exit(3);
        }
        // 3000 bytes leave room for head and end and fit in one chunk, so each text has exactly
        // this length and the file size can be computed.
        std::string text = NumberedText(w, i, 3000);
        LogWrite(report_.Get(), text.data(), text.size());
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  // While the parent held its own writing end, the read below could never see end of file.
  close(ready[1]);
  close(go[0]);
  char bytes[kWriters];
  EXPECT_EQ(ReadFull(ready[0], bytes, kWriters), kWriters);
  close(ready[0]);
  // The texts sent before are written by the logger first: a kill in the middle of one of its
  // writes would leave a cut text that no writer is to blame for.
  const std::size_t size_before = size_at_start + kWriters * kBefore * 3000;
  // 4 writers, 100 texts each, 3000 bytes per text: 1200000 bytes, polled for about five seconds.
  // The writers are waiting at the go pipe by now and add nothing.
  for (int i = 0; i < 500 && Report().size() < size_before; ++i) usleep(10000);
  EXPECT_EQ(Report().size(), size_before) << "the logger did not write the first texts";
  kill(logger, SIGKILL);
  WaitFor(logger);
  auto started = std::chrono::steady_clock::now();
  // Each writer's next send fails; it closes its own copy of the channel and writes its other 199
  // texts directly.
  close(go[1]);
  for (pid_t pid : writers) EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  bool all_whole = false;
  std::map<std::string, int> counts = CountLines(Report(), &all_whole);
  EXPECT_TRUE(all_whole);
  // Every text written after the logger died is in the file, once.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = kBefore; i < kTexts; ++i) {
      EXPECT_EQ(counts[NumberedText(w, i, 3000)], 1) << "writer " << w << " text " << i;
    }
  }
}

TEST_F(LoggerTest, StalledLoggerMakesWritersWriteThemselves) {
  LoggerOptions options;
  options.send_timeout_ms = 100;
  pid_t logger = StartLogger(options);
  ASSERT_GT(logger, 0);
  ASSERT_EQ(kill(logger, SIGSTOP), 0);
  int status = 0;
  // kill may return before the stop has taken effect; WUNTRACED reports when it has, and from then
  // on nobody empties the channel.
  ASSERT_EQ(waitpid(logger, &status, WUNTRACED), logger);
  std::vector<std::string> texts;
  auto started = std::chrono::steady_clock::now();
  // Each text needs 15 chunks. Once the channel is full a send gives up after 100 ms with EAGAIN,
  // which keeps the channel open, so every later text tries again: about 0.8 seconds of waiting
  // for all eight.
  for (int i = 0; i < 8; ++i) {
    texts.push_back(NumberedText(1, i, 60000));
    ASSERT_EQ(LogWrite(fd(), texts.back().data(), texts.back().size()), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(Report().find(kSendFailed), std::string::npos) << "no text was written directly";
  // A stopped process cannot act on the end of the channel, so it is continued before the wait.
  ASSERT_EQ(kill(logger, SIGCONT), 0);
  status = FinishLogger(logger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  bool all_whole = false;
  std::map<std::string, int> counts = CountLines(Report(), &all_whole);
  EXPECT_TRUE(all_whole);
  // A text given up midway has left its first chunks in the channel. The logger drops such a
  // beginning unwritten, so the direct copy is the only one.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(counts[texts[i]], 1) << "text " << i;
}

TEST_F(LoggerTest, TerminationSignalNotesAndDrains) {
  struct Case {
    const char* name;
    int signal_number;
    const char* want_note;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, "Log closed on signal 15\n"},
      {"SIGINT", SIGINT, "Log closed on signal 2\n"},
      {"SIGQUIT", SIGQUIT, "Log closed on signal 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ftruncate(fd(), 0), 0);
    LoggerOptions options;
    options.note_fd = fd();
    // This process keeps its sending end open, so the drain ends after 50 ms of quiet and not at
    // the end of the channel.
    options.drain_quiet_ms = 50;
    pid_t logger = StartLogger(options);
    ASSERT_GT(logger, 0);
    ASSERT_TRUE(LoggerReady());
    // Stopped, so that the text is still in the channel when the signal is handled.
    ASSERT_EQ(kill(logger, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(logger, &status, WUNTRACED), logger);
    ASSERT_EQ(LogWrite(fd(), "queued\n", 7), 0);
    ASSERT_EQ(kill(logger, c.signal_number), 0);
    ASSERT_EQ(kill(logger, SIGCONT), 0);
    status = WaitFor(logger);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The note comes first because the logger writes it on leaving its main loop and takes the
    // queued text only in the drain after it.
    EXPECT_EQ(Report(), "ready\n" + std::string(c.want_note) + "queued\n");
    // The logger has gone: the next text is written directly.
    ASSERT_EQ(LogWrite(fd(), "late\n", 5), 0);
    EXPECT_EQ(Report(), "ready\n" + std::string(c.want_note) + "queued\n" + kSendFailed + "late\n");
    CloseLoggerChannel();
  }
}

TEST_F(LoggerTest, HangupIsIgnored) {
  pid_t logger = StartLogger(LoggerOptions{});
  ASSERT_GT(logger, 0);
  ASSERT_TRUE(LoggerReady());
  // By default SIGHUP ends a process; the second text and the exit status 0 show that this did not
  // happen.
  ASSERT_EQ(kill(logger, SIGHUP), 0);
  ASSERT_EQ(LogWrite(fd(), "still here\n", 11), 0);
  int status = FinishLogger(logger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Report(), "ready\nstill here\n");
}

TEST_F(LoggerTest, DetachedLogger) {
  LoggerOptions options;
  options.detach = true;
  // Plain files take the place of the two devices. The options hold bare pointers, so these
  // strings must live until StartLogger has forked.
  std::string null_file = folder_.Write("null", "");
  std::string console = folder_.Write("console", "");
  options.null_path = null_file.c_str();
  options.console_path = console.c_str();
  pid_t logger = StartLogger(options);
  ASSERT_GT(logger, 0);
  ASSERT_EQ(LogWrite(fd(), "detached\n", 9), 0);
  // A session of its own.
  for (int i = 0; i < 200 && getsid(logger) != logger; ++i) usleep(10000);
  // Asked while the channel is still open, since a logger that had ended and been reaped would
  // have no session to report.
  EXPECT_EQ(getsid(logger), logger);
  int status = FinishLogger(logger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Report(), "detached\n");
}

}  // namespace
