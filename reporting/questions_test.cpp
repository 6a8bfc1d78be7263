/*
 * Checks the console and client questions from both ends within one thread: a PromptPipe supplies
 * keys and captures printed text, and a socket pair plays the control connection. Keys and answer
 * bytes are queued before the question is asked, since nothing else runs that could supply them
 * while a read waits. Behaviour is steered through shared state, namely the scan state, the
 * profile and the fixture's location, set ahead of the call. Tables of cases run under
 * SCOPED_TRACE, so a failure names its row.
 */
#include "reporting/questions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "reporting/reporting_test_support.h"
#include "support/sys_test_prompt.h"

namespace {

// A socket pair standing for the control connection: the worker's end is the scan state's
// ClientSocket, the test plays the client on the other end.
class ClientPair {
 public:
  ClientPair() {
    // On failure both ends are -1, so the destructor closes nothing and a test can detect it
    // through worker().
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ClientPair() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int worker() const { return fds_[0]; }
  int client() const { return fds_[1]; }
  void CloseClient() {
    close(fds_[1]);
    // Keeps the destructor from closing the number again; by then it may belong to another
    // descriptor, such as one of a second pair opened in the same test.
    fds_[1] = -1;
  }
  // Queues the client's answer bytes before the question is asked.
  void Answer(const std::string& bytes) const {
    // A failed ASSERT leaves only this function, not the calling test.
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the worker sent so far.
  std::string Received() const {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // MSG_DONTWAIT ends the loop once the queue is empty; a blocking read would hang while the
    // worker's end is open. The bytes are consumed, so a second call returns only later ones.
    while ((n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fds_[2];
};

// The bytes of one question message: status word 0x13F, 32-bit length, text.
std::string QuestionMessage(const std::string& text) {
  // Two bytes of status word and four of length, both in host byte order. The length starts at
  // offset 2, so "abc" gives 2 + 4 + 3 = 9 bytes.
  std::string message(6, '\0');
  std::uint16_t word = 0x13F;
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::memcpy(&message[0], &word, 2);
  std::memcpy(&message[2], &length, 4);
  return message + text;
}

class QuestionsTest : public reporting_test::ReportingTest {};

TEST_F(QuestionsTest, ConsoleAnswers) {
  struct Case {
    const char* name;
    int kind;
    const char* input;
    int want;
    const char* printed;
  };
  // Only the first key decides, so "Yes please" is Yes. The last line feed of each expected text
  // is the one that ends the question, not an echo of the input.
  const Case cases[] = {
      {"yes", 4, "y\n", kAskYes, "\nDo it? - Yes/No \n"},
      {"Yes upper, rest of line dropped", 4, "Yes please\n", kAskYes, "\nDo it? - Yes/No \n"},
      {"no", 4, "N\n", kAskNo, "\nDo it? - Yes/No \n"},
      {"c cancels", 4, "c\n", kAskCancel, "\nDo it? - Yes/No \n"},
      {"x is none", 4, "x\n", kAskOther, "\nDo it? - Yes/No \n"},
      {"enter is ok", 1, "\n", kAskOk, "\nDo it? - Ok/Cancel \n"},
      {"o is ok", 1, "o\n", kAskOk, "\nDo it? - Ok/Cancel \n"},
      {"end of input cancels", 4, "", kAskCancel, "\nDo it? - Yes/No \n"},
      {"message", 0, "\n", kAskOk, "\nDo it?\nPress <Enter> to continue\n"},
      {"other kind shows the text alone", 3, "y", kAskYes, "\nDo it?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pipe for each row, so keys left unread by one case cannot answer the next.
    sys_test::PromptPipe console(c.input);
    ASSERT_TRUE(console.ok());
    EXPECT_EQ(AskUser("Do it?", c.kind, 0), c.want);
    EXPECT_EQ(console.Printed(), c.printed);
  }
}

TEST_F(QuestionsTest, AutomaticAnswers) {
  struct Case {
    const char* name;
    int kind;
    int daemon;
    int want;
    const char* printed;
    const char* reported;
  };
  const Case cases[] = {
      {"yes/no prints only a line feed", 4, 0, kAskYes, "\n", ""},
      {"ok/cancel", 1, 0, kAskOk, "\n", ""},
      {"a message prints only a line feed", 0, 0, kAskOk, "\n", ""},
      {"daemon: a message is neither printed nor reported", 0, 1, kAskOk, "", ""},
      {"daemon: yes/no prints nothing", 4, 1, kAskYes, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentProfile().ReportFlags = kReportOn;
    OpenReport(kReportRestart);
    // Taken after the header was written, so cutting this length off later leaves only what the
    // question added.
    std::string before = ReportText();
    CurrentScanState().DaemonMode = c.daemon;
    // The waiting "n" would turn a Yes into No if it were read.
    sys_test::PromptPipe console("n\n");
    ASSERT_TRUE(console.ok());
    EXPECT_EQ(AskUser("Can't open file: /b/x.tzb", c.kind, 1), c.want);
    EXPECT_EQ(console.Printed(), c.printed);
    EXPECT_EQ(ReportText().substr(before.size()), c.reported);
    EXPECT_EQ(console.Rest(), "n\n") << "no key is read";
    CloseReport();
  }
}

TEST_F(QuestionsTest, DaemonQuestionGoesToTheClient) {
  struct Case {
    const char* name;
    const char* answer;
    int want;
  };
  const Case cases[] = {
      {"y", "y", kAskYes},    {"N", "N", kAskNo},        {"newline", "\n", kAskOk},
      {"C", "C", kAskCancel}, {"other", "z", kAskOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientPair pair;
    ASSERT_GE(pair.worker(), 0);
    ScanState& state = CurrentScanState();
    state.DaemonMode = 1;
    state.ClientSocket = pair.worker();
    // With 1 the location asks and the question is sent; the next test sets 2 and expects none.
    location_->InfectedAction = 1;
    pair.Answer(c.answer);
    sys_test::PromptPipe console("");
    EXPECT_EQ(AskUser("Create folder?", kAskKindYesNo, 0), c.want);
    // The client's text has the leading line feed but no closing one: 25 characters here, so 31
    // bytes with the header.
    EXPECT_EQ(pair.Received(), QuestionMessage("\nCreate folder? - Yes/No "));
    EXPECT_EQ(console.Printed(), "") << "nothing on the console in daemon mode";
  }
}

TEST_F(QuestionsTest, DaemonWithoutAnAskingLocationCancelsAtOnce) {
  ClientPair pair;
  ScanState& state = CurrentScanState();
  state.DaemonMode = 1;
  state.ClientSocket = pair.worker();
  location_->InfectedAction = 2;
  // No answer is queued and the client's end stays open, so waiting for a reply here would hang.
  EXPECT_EQ(AskUser("Delete?", kAskKindYesNo, 0), kAskCancel);
  EXPECT_EQ(pair.Received(), "") << "no question is sent";
  state.CurrentLocation = nullptr;
  EXPECT_EQ(AskUser("Delete?", kAskKindYesNo, 0), kAskCancel);
}

TEST_F(QuestionsTest, DaemonLostClientCancels) {
  ClientPair pair;
  ScanState& state = CurrentScanState();
  state.DaemonMode = 1;
  state.ClientSocket = pair.worker();
  location_->InfectedAction = 1;
  pair.CloseClient();
  EXPECT_EQ(AskUser("Delete?", kAskKindYesNo, 0), kAskCancel);
  // The end of the stream after the question was sent.
  ClientPair second;
  state.ClientSocket = second.worker();
  // Closes only the client's sending direction: the question still arrives, but reading the answer
  // meets the end of the stream. This separates a failed read from the failed send above.
  shutdown(second.client(), SHUT_WR);
  EXPECT_EQ(AskUser("Delete?", kAskKindYesNo, 0), kAskCancel);
  EXPECT_EQ(second.Received(), QuestionMessage("\nDelete? - Yes/No "));
}

TEST_F(QuestionsTest, ClientQuestionOverAPipe) {
  int fds[2];
  // A pipe is not a socket, so both functions must also work on plain descriptors.
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(SendClientQuestion(fds[1], "abc", 3), 0);
  char buffer[16];
  // The question must be drained first: the answer travels through the same pipe and would
  // otherwise queue behind it.
  ASSERT_EQ(read(fds[0], buffer, sizeof buffer), 9);
  EXPECT_EQ(std::string(buffer, 9), QuestionMessage("abc"));
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_EQ(ReadClientAnswer(fds[0]), 'k');
  close(fds[1]);
  EXPECT_EQ(ReadClientAnswer(fds[0]), -1) << "end of input";
  close(fds[0]);
  EXPECT_EQ(SendClientQuestion(-1, "x", 1), -1);
  EXPECT_EQ(ReadClientAnswer(-1), -1);
}

TEST_F(QuestionsTest, AskYesNo) {
  struct Case {
    const char* name;
    int no_questions;
    const char* input;
    int want;
    const char* printed;
  };
  // The end of input counts as no. With NoQuestions the result is 1 although "n" is waiting, and
  // nothing is printed.
  const Case cases[] = {
      {"y", 0, "y\n", 1, "Go on with 3? \n"}, {"Y", 0, "Y\n", 1, "Go on with 3? \n"},
      {"n", 0, "n\n", 0, "Go on with 3? \n"}, {"end of input", 0, "", 0, "Go on with 3? \n"},
      {"no questions", 1, "n\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentScanState().NoQuestions = static_cast<std::uint8_t>(c.no_questions);
    sys_test::PromptPipe console(c.input);
    EXPECT_EQ(AskYesNo("Go on with %d? ", 3), c.want);
    EXPECT_EQ(console.Printed(), c.printed);
  }
}

TEST_F(QuestionsTest, ConsolePrint) {
  sys_test::PromptPipe console("");
  EXPECT_EQ(ConsolePrint("a\tb\n"), 1);
  CurrentScanState().DaemonMode = 1;
  // The return value is 1 even when daemon mode suppresses the text.
  EXPECT_EQ(ConsolePrint("hidden\n"), 1);
  EXPECT_EQ(console.Printed(), "a b\n");
}

// Written to an unbuffered console, the text reaches it in one write, not a character at a time.
TEST_F(QuestionsTest, ConsolePrintWritesTheTextAtOnce) {
  struct Writes {
    std::string text;
    int count = 0;
  } writes;
  cookie_io_functions_t calls{};
  calls.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    auto* w = static_cast<Writes*>(cookie);
    w->text.append(data, size);
    ++w->count;
    return static_cast<ssize_t>(size);
  };
  std::FILE* out = fopencookie(&writes, "w", calls);
  ASSERT_NE(out, nullptr);
  // Without buffering each output call reaches the callback directly, so writing character by
  // character would count 21 writes for this text.
  std::setvbuf(out, nullptr, _IONBF, 0);
  const PromptStreams previous = SetPromptStreams({nullptr, out});
  EXPECT_EQ(ConsolePrint("\r/tmp/a\tlong name.bin"), 1);
  // Restored before the stream is closed, so the prompt output never refers to a closed stream.
  SetPromptStreams(previous);
  std::fclose(out);
  EXPECT_EQ(writes.text, "\r/tmp/a long name.bin");
  EXPECT_EQ(writes.count, 1) << "got " << writes.count << " writes, want 1";
}

}  // namespace
