/*
 * Tests the client calls against a service played by the test itself. The SendRequest tests run in
 * one thread: the reply bytes are queued in a socket pair before the call, and what the client
 * sent is read back after it. The ExchangeWithin tests need a live peer, so each case runs a Peer
 * in its own thread, which holds the connection open until the shared done flag is set and is then
 * joined. The ConnectControlSocketWithin tests prepare listening, full and non-listening sockets
 * first, then try each path. Limits meant to run out are 300 ms, the others far longer, so the
 * result shows which one ended the call.
 */
#include "protocol/control_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/request_worker.h"
#include "protocol/control_reply.h"
#include "protocol/protocol_test_util.h"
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

// What one SendRequest call returned, sent and showed. The request field holds all the bytes the
// service received, so an answer byte sits in it too, right after the NUL of the request.
struct Outcome {
  int result;
  std::string request;
  // The byte after the request's NUL, or 0 when the client sent nothing more.
  char answer;
  std::string shown;
};

Outcome RunClient(const Script& script, const char* keys) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Only the service end is owned here; SendRequest always closes pair[0], so a second owner for
  // it would close the descriptor twice.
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
    // Ending only the write direction gives the client an end of stream after the queued bytes, so
    // a reply that is cut short ends the call instead of blocking it, while the request can still
    // be received on this end.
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
  // SendRequest has returned, so all it wrote is already in the socket buffer. MSG_DONTWAIT keeps
  // the test from blocking when nothing was written.
  const ssize_t n = recv(service.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) outcome.request.assign(buffer, static_cast<std::size_t>(n));
  if (in != nullptr) std::fclose(in);
  // A memory stream sets its buffer pointer and size on a flush or close, so it must be closed
  // before shown and shown_size are read. The buffer then belongs to the caller, hence the free
  // below.
  std::fclose(out);
  outcome.shown.assign(shown, shown_size);
  free(shown);
  // The first NUL ends the request. Here the head takes 19 bytes and the payload 10, so the NUL is
  // at index 29 and an answer at index 30.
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
  // The result is the class in the final message, and the not-run reply counts as class 1. In the
  // question cases the final message is queued before the answer is sent, so the class alone does
  // not show that an answer went out; want_answer checks that.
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
    // The time stamp changes from run to run, so only the parts around it are compared: 3 bytes of
    // flags, 15 of time stamp (index 3 to 17), the colon at 18 and the payload from 19.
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
  // With "yes\nno\n" the first question takes y and drops "es" and the newline, so the second gets
  // n. With "d\n" the input is used up after the first line, and the second question is answered
  // with c, as when there is no console.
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
    // Both questions and the final message are queued at once and the stream is not ended, so the
    // client has to stop by itself at the final message.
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
    // The answers are single bytes with no separator, so comparing all that follows the NUL also
    // catches an answer too many.
    const std::string got = sent.substr(nul + 1);
    EXPECT_EQ(got, c.want_answers)
        << "got answers \"" << got << "\", want \"" << c.want_answers << "\"";
  }
}

TEST(SendRequestTest, NoConnection) {
  // Both streams are null, so this also requires that a missing connection is reported before
  // either of them is used.
  EXPECT_EQ(SendRequest(-1, "x", nullptr, nullptr), kClientNotSent);
  EXPECT_EQ(ConnectControlSocket("/nonexistent-folder/TezCtl"), -1);
  // 125 characters, more than a Unix socket address can hold.
  const std::string long_path = "/tmp/" + std::string(120, 'x');
  EXPECT_EQ(ConnectControlSocket(long_path.c_str()), -1);
}

// Longest a case may take before it counts as a hang: far above every time limit the cases set,
// far below the limits they must not reach.
constexpr auto kGrossHang = std::chrono::seconds(30);

// What a scripted service does once the request has arrived; it then waits until the client is
// done, so that it never closes the connection unless told to.
struct Peer {
  // Runs on the service thread with the service end of the pair.
  std::function<void(int fd)> act;
  bool read_request = true;  // a peer that never reads leaves the request in the socket
};

// Reads the request up to its NUL (or the end of the stream).
std::string ReadRequest(int fd) {
  std::string request;
  char c;
  // Reads one byte at a time so that nothing after the NUL is consumed: an answer byte must stay
  // in the socket for the peer's act.
  while (read(fd, &c, 1) == 1) {
    request.push_back(c);
    if (c == '\0') break;
  }
  return request;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ExchangeWithinTest, Table) {
  // The count of 24 is 3 for the flags, 15 for the time stamp, 1 for the colon and 5 for "/home";
  // the NUL is added separately, which makes 25 bytes.
  const std::string request = std::string("<2>Dec 17 12:00:47:/home", 24) + '\0';
  const std::string question = BuildQuestionReply("Cure it?");
  const std::string final_reply = BuildFinalReply(4, false, 0, "/a\tinfected\n");
  // The bytes are captured by value because the Peer outlives the argument, which is a temporary
  // in the malformed case. The peers below capture by reference instead, which holds because the
  // strings live until the test ends and every service thread is joined before that.
  auto writes = [](const std::string& bytes) {
    return Peer{[bytes](int fd) { (void)WriteAll(fd, bytes.data(), bytes.size()); }};
  };
  const Peer sends_final = writes(final_reply);
  // Sends the final message only in return for a y, so reaching kExchangeFinal proves that
  // question_answer was written.
  const Peer asks_first{[&](int fd) {
    (void)WriteAll(fd, question.data(), question.size());
    char answer = 0;
    if (read(fd, &answer, 1) == 1 && answer == 'y') {
      (void)WriteAll(fd, final_reply.data(), final_reply.size());
    }
  }};
  // Adds about 600 ms in two pauses, one before the message and one in its middle, so the client
  // must carry on with a partly read message.
  const Peer answers_slowly{[&](int fd) {
    const std::size_t half = final_reply.size() / 2;
    Pause(300);
    (void)WriteAll(fd, final_reply.data(), half);
    Pause(300);
    (void)WriteAll(fd, final_reply.data() + half, final_reply.size() - half);
  }};
  // Sends nothing but leaves the connection open, so the client can only get away through its own
  // limits or the stop flag.
  const Peer silent{[](int) {}};
  const Peer never_reads{[](int) {}, false};
  const Peer closes{[](int fd) { shutdown(fd, SHUT_WR); }};
  const Peer closes_after_question{[&](int fd) {
    (void)WriteAll(fd, question.data(), question.size());
    shutdown(fd, SHUT_WR);
  }};
  // One byte short of a whole message, so the end of the stream must be told apart from an end
  // between messages.
  const Peer closes_inside{[&](int fd) {
    (void)WriteAll(fd, final_reply.data(), final_reply.size() - 1);
    shutdown(fd, SHUT_WR);
  }};
  // The flags byte 1 is a valid kReplyHasText; only the status x, neither a digit nor a question
  // mark, is wrong.
  const Peer malformed = writes(protocol_test::Bytes({'x', 1, 0, 0, 0, 0}));
  struct Limits {
    long long read_timeout_ms;
    long long write_wait_ms;
    long long deadline_in_ms;  // 0: no deadline for the whole exchange
    bool stop;
    std::uint32_t max_text;
  };
  struct Want {
    int end;
    int error;
    int messages;
    char last_status;
  };
  struct Case {
    const char* name;
    // A reference, so several cases can share one peer; the peers must be declared before the
    // table and outlive it.
    const Peer& peer;
    std::string request;
    Limits limits;
    Want want;
  };
  constexpr long long kLong = 600000;  // never reached by a case that passes
  // 8 MiB, meant to overfill the socket buffers so that the write has to wait. It is no valid
  // request, which does not matter as its peer never reads it.
  const std::string huge(8 * 1024 * 1024, 'x');
  // In the last case the text is 12 bytes long and the limit is 4, so the message is refused and
  // not counted. The error is an errno for the write and read failures but a ProtocolCode for
  // kExchangeMalformed.
  const Case cases[] = {
      {"final at once",
       sends_final,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeFinal, 0, 1, '4'}},
      {"question answered, then the final message",
       asks_first,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeFinal, 0, 2, '4'}},
      {"answers slowly, within the read time",
       answers_slowly,
       request,
       {10000, kLong, 0, false, kMaxReplyText},
       {kExchangeFinal, 0, 1, '4'}},
      {"never answers",
       silent,
       request,
       {300, kLong, 0, false, kMaxReplyText},
       {kExchangeReadFailed, ETIMEDOUT, 0, 0}},
      {"never answers, the whole exchange's deadline comes first",
       silent,
       request,
       {kLong, kLong, 300, false, kMaxReplyText},
       {kExchangeReadFailed, ETIMEDOUT, 0, 0}},
      {"asked to stop",
       silent,
       request,
       {kLong, kLong, 0, true, kMaxReplyText},
       {kExchangeWriteFailed, ECANCELED, 0, 0}},
      {"never reads a request larger than the socket holds",
       never_reads,
       huge,
       {kLong, 300, 0, false, kMaxReplyText},
       {kExchangeWriteFailed, ETIMEDOUT, 0, 0}},
      {"closes before any message",
       closes,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeClosed, 0, 0, 0}},
      {"closes after a question",
       closes_after_question,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeClosed, 0, 1, '?'}},
      {"closes inside a message",
       closes_inside,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeEndedEarly, 0, 0, 0}},
      {"malformed status",
       malformed,
       request,
       {kLong, kLong, 0, false, kMaxReplyText},
       {kExchangeMalformed, kReplyMalformed, 0, 0}},
      {"text longer than taken",
       sends_final,
       request,
       {kLong, kLong, 0, false, 4},
       {kExchangeMalformed, kReplyTooLong, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol_test::SocketPair pair;
    ASSERT_TRUE(pair.client.Valid());
    std::atomic<bool> done{false};
    std::string got_request;
    // The thread uses this iteration's locals by reference, and destroying a thread that is not
    // joined ends the program. Nothing between here and the join may leave the loop body, so use
    // EXPECT there, not ASSERT.
    std::thread service([&] {
      if (c.peer.read_request) got_request = ReadRequest(pair.service.Get());
      c.peer.act(pair.service.Get());
      while (!done) Pause(10);
    });
    volatile std::sig_atomic_t stop = c.limits.stop ? 1 : 0;
    ExchangeLimits limits;
    limits.read_timeout_ms = c.limits.read_timeout_ms;
    limits.write_wait_ms = c.limits.write_wait_ms;
    limits.max_text = c.limits.max_text;
    limits.question_answer = 'y';
    // The deadline is a point in time on the ClientClockMs clock, not a duration: with the clock
    // at 5000 and 300 wanted it is 5300. 0 stands for no deadline, so it must not be added to the
    // clock.
    limits.waits.deadline_ms =
        c.limits.deadline_in_ms != 0 ? ClientClockMs() + c.limits.deadline_in_ms : 0;
    limits.waits.stop = &stop;
    const auto start = std::chrono::steady_clock::now();
    const Exchange got = ExchangeWithin(pair.client.Get(), c.request, limits);
    // Taken before the service is told to finish, so its shutdown and the join do not count.
    const auto took = std::chrono::steady_clock::now() - start;
    // A peer still reading the request learns that no more comes.
    shutdown(pair.client.Get(), SHUT_WR);
    done = true;
    // The join also makes got_request readable here without a lock, as the service thread has
    // finished writing it.
    service.join();
    EXPECT_EQ(got.end, c.want.end) << "got end " << got.end << ", want " << c.want.end;
    EXPECT_EQ(got.error, c.want.error)
        << "got " << std::strerror(got.error) << " (" << got.error << "), want " << c.want.error;
    EXPECT_EQ(got.messages, c.want.messages);
    // Without a message, last still has its defaults and says nothing about the peer.
    if (c.want.messages > 0) {
      EXPECT_EQ(static_cast<char>(got.last.status), c.want.last_status);
    }
    // After a failed write the peer may have received part of the request or nothing.
    if (c.peer.read_request && c.want.end != kExchangeWriteFailed) {
      EXPECT_EQ(got_request, c.request) << "the request arrives whole, its NUL included";
    }
    EXPECT_LT(took, kGrossHang);
  }
}

// A socket bound at a path in `folder`: listening with `backlog`, or not at all (negative).
UniqueFd BoundSocket(const std::string& path, int backlog) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path always ends in a NUL. A longer
  // path would be cut without an error, so callers must pass short ones.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // With a negative backlog listen is skipped: the path then exists, but connecting to it is
  // refused.
  if (backlog >= 0 && listen(fd.Get(), backlog) != 0) return {};
  return fd;
}

// Fills the listen queue of the socket at `path` with connections nobody accepts, until the next
// one is refused at once; returns them (empty when the queue never filled).
std::vector<UniqueFd> FillListenQueue(const std::string& path) {
  std::vector<UniqueFd> held;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The bound keeps the loop finite if the queue never fills. With a backlog of 0 Linux queues one
  // connection and refuses the second, so one descriptor is returned.
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // On a non-blocking Unix socket EAGAIN means that the listen queue is full. Another error
      // says nothing about the queue, so it ends in the empty result.
      if (errno == EAGAIN) return held;
      break;
    }
    held.push_back(std::move(fd));
  }
  return {};
}

TEST(ConnectControlSocketWithinTest, Table) {
  testkit::TempFolder folder = testkit::TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  const std::string listening = folder.Path("listening");
  const std::string busy = folder.Path("busy");
  const std::string unbound = folder.Path("unbound");
  UniqueFd listener = BoundSocket(listening, 4);
  ASSERT_TRUE(listener.Valid());
  UniqueFd busy_listener = BoundSocket(busy, 0);
  ASSERT_TRUE(busy_listener.Valid());
  // Must come before the cases run, and nobody may accept on busy_listener, or the queue would
  // have room again.
  const std::vector<UniqueFd> queued = FillListenQueue(busy);
  ASSERT_FALSE(queued.empty()) << "the listen queue never filled";
  // Bound in spite of the path's name, but never listening, so the expected error is ECONNREFUSED
  // and not ENOENT.
  UniqueFd not_listening = BoundSocket(unbound, -1);
  ASSERT_TRUE(not_listening.Valid());
  struct Case {
    const char* name;
    std::string path;
    long long timeout_ms;
    bool stop;
    int want;
    int want_error;
  };
  // Only the full queue is worth another try, so it alone ends in ETIMEDOUT; the other failures
  // keep their own errno. The stop case allows 600000 ms, far above kGrossHang, so it passes only
  // if the flag ends the wait.
  const Case cases[] = {
      {"a service listening", listening, 10000, false, kClientConnected, 0},
      {"nothing at the path", folder.Path("none"), 10000, false, kClientNoConnection, ENOENT},
      {"a socket nobody listens on", unbound, 10000, false, kClientNoConnection, ECONNREFUSED},
      {"a path longer than a socket address holds", "/tmp/" + std::string(120, 'x'), 10000, false,
       kClientNoConnection, ENAMETOOLONG},
      {"a busy service is tried again until the time is up", busy, 300, false, kClientNoConnection,
       ETIMEDOUT},
      {"a busy service, and asked to stop", busy, 600000, true, kClientNoConnection, ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    volatile std::sig_atomic_t stop = c.stop ? 1 : 0;
    UniqueFd fd;
    // Starts at a value no case expects, so a successful connect has to set it to 0 itself.
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    const int got = ConnectControlSocketWithin(
        c.path.c_str(), c.timeout_ms, ClientWaits{.deadline_ms = 0, .stop = &stop}, &fd, &error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGrossHang);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(error, c.want_error)
        << "got " << std::strerror(error) << ", want " << std::strerror(c.want_error);
    // A descriptor may be handed out only on success; after a failure fd must still be empty.
    EXPECT_EQ(fd.Valid(), c.want == kClientConnected);
  }
}

}  // namespace
