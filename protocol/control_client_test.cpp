#include "protocol/control_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/request_worker.h"
#include "protocol/control_reply.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

// A service side scripted by the test: it reads the request, then writes `replies` in turn; after
// a question it reads the answer byte and records it.
struct Script {
  std::string replies;      // the bytes written after the request
  bool question = false;    // the first message is a question; the rest follows the answer
  std::string final_reply;  // written after the answer
};

struct Outcome {
  int result;
  std::string request;
  char answer;
  std::string shown;
};

Outcome RunClient(const Script& script, const char* keys) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd service(pair[1]);
  // No keys: no console to read from.
  std::FILE* in =
      keys[0] != '\0' ? fmemopen(const_cast<char*>(keys), std::strlen(keys), "r") : nullptr;
  char* shown = nullptr;
  std::size_t shown_size = 0;
  std::FILE* out = open_memstream(&shown, &shown_size);
  // The service's part goes first into the socket buffer; the client then reads it all.
  (void)SendAll(service.Get(), script.replies.data(), script.replies.size());
  Outcome outcome{};
  if (!script.question) {
    shutdown(service.Get(), SHUT_WR);
    outcome.result = SendRequest(pair[0],
                                 "\xFE"
                                 "R|\xFE/home;",
                                 in, out);
  } else {
    // The answer is read after the client has sent it; the final message is already queued.
    (void)SendAll(service.Get(), script.final_reply.data(), script.final_reply.size());
    outcome.result = SendRequest(pair[0],
                                 "\xFE"
                                 "R|\xFE/home;",
                                 in, out);
  }
  char buffer[4096];
  const ssize_t n = recv(service.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) outcome.request.assign(buffer, static_cast<std::size_t>(n));
  if (in != nullptr) std::fclose(in);
  std::fclose(out);
  outcome.shown.assign(shown, shown_size);
  free(shown);
  const std::size_t nul = outcome.request.find('\0');
  outcome.answer =
      nul != std::string::npos && nul + 1 < outcome.request.size() ? outcome.request[nul + 1] : 0;
  return outcome;
}

TEST(SendRequestTest, Table) {
  struct Case {
    const char* name;
    Script script;
    const char* keys;
    int want_result;
    char want_answer;
    const char* want_shown;
  };
  const Case cases[] = {
      {"final class 4 with its lines",
       {BuildFinalReply(4, false, 0, "x infected\n"), false, ""},
       "",
       4,
       0,
       "x infected\n"},
      {"clean", {BuildFinalReply(0, false, 0, ""), false, ""}, "", 0, 0, ""},
      {"not run",
       {BuildNotRunReply("Error in args format.\n"), false, ""},
       "",
       1,
       0,
       "Error in args format.\n"},
      {"stream ends before the final message", {"", false, ""}, "", kClientReplyFailed, 0, ""},
      {"stream ends inside a message",
       {BuildFinalReply(0, false, 0, "abc").substr(0, 7), false, ""},
       "",
       kClientReplyFailed,
       0,
       ""},
      {"question answered with a key",
       {BuildQuestionReply("Cure it?"), true, BuildFinalReply(5, false, 0, "cured\n")},
       "y",
       5,
       'y',
       "Cure it?cured\n"},
      {"question without a key is cancelled",
       {BuildQuestionReply("Cure it?"), true, BuildFinalReply(4, false, 0, "")},
       "",
       4,
       'c',
       "Cure it?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = RunClient(c.script, c.keys);
    EXPECT_EQ(got.result, c.want_result);
    EXPECT_EQ(got.shown, c.want_shown);
    if (c.script.question) {
      EXPECT_EQ(got.answer, c.want_answer);
    }
    // The request: "<0>", the time stamp, ":", the payload and its NUL.
    ASSERT_GE(got.request.size(), 19u + 10u);
    EXPECT_EQ(got.request.substr(0, 3), "<0>");
    EXPECT_EQ(got.request.substr(18, 1), ":");
    EXPECT_EQ(got.request.substr(19, 10), std::string("\xFE"
                                                      "R|\xFE/home;\0",
                                                      10));
  }
}

// Each question takes one line of the console: its first key is the answer and the rest of the
// line, newline included, is not the next question's answer.
TEST(SendRequestTest, OneKeyPerQuestion) {
  struct Case {
    const char* name;
    const char* keys;
    std::string want_answers;
  };
  const Case cases[] = {
      {.name = "delete, then no", .keys = "d\nn\n", .want_answers = "dn"},
      {.name = "a word per line", .keys = "yes\nno\n", .want_answers = "yn"},
      {.name = "input ends after the first line", .keys = "d\n", .want_answers = "dc"},
      {.name = "last line without newline", .keys = "d\ny", .want_answers = "dy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd service(pair[1]);
    const std::string replies = BuildQuestionReply("Delete it?") +
                                BuildQuestionReply("Apply to all?") +
                                BuildFinalReply(4, false, 0, "");
    ASSERT_EQ(SendAll(service.Get(), replies.data(), replies.size()), 0);
    std::FILE* in = fmemopen(const_cast<char*>(c.keys), std::strlen(c.keys), "r");
    ASSERT_NE(in, nullptr);
    std::FILE* out = std::fopen("/dev/null", "w");
    const int result = SendRequest(pair[0], "/home", in, out);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(result, 4);
    char buffer[4096];
    const ssize_t n = recv(service.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    const std::string sent(buffer, static_cast<std::size_t>(n));
    const std::size_t nul = sent.find('\0');
    ASSERT_NE(nul, std::string::npos);
    const std::string got = sent.substr(nul + 1);
    EXPECT_EQ(got, c.want_answers)
        << "got answers \"" << got << "\", want \"" << c.want_answers << "\"";
  }
}

TEST(SendRequestTest, NoConnection) {
  EXPECT_EQ(SendRequest(-1, "x", nullptr, nullptr), kClientNotSent);
  EXPECT_EQ(ConnectControlSocket("/nonexistent-folder/TezCtl"), -1);
  const std::string long_path = "/tmp/" + std::string(120, 'x');
  EXPECT_EQ(ConnectControlSocket(long_path.c_str()), -1);
}

}  // namespace
