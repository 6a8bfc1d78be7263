#include "daemon/listener.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "daemon/service_signals.h"
#include "engine/host_file.h"
#include "engine/host_temp.h"
#include "protocol/control_client.h"
#include "protocol/control_reply.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_.Path("TezCtl");
  }
  // A socket path must fit sun_path: the folder is a short one.
  testkit::TempFolder folder_ = testkit::TempFolder::Short();
  std::string path_;
};

TEST_F(ListenerTest, ListenRules) {
  int fd = -1;
  ASSERT_EQ(DaemonListen(path_.c_str(), &fd), kListenOk);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  int other = -1;
  EXPECT_EQ(DaemonListen(path_.c_str(), &other), kListenInUse) << "a service answers there";
  EXPECT_EQ(other, -1);
  close(fd);
  // The socket file of a service that is gone is replaced.
  ASSERT_EQ(DaemonListen(path_.c_str(), &fd), kListenOk);
  close(fd);
  unlink(path_.c_str());
  // Something that is not a socket is never removed.
  UniqueFd file(open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.Valid());
  EXPECT_EQ(DaemonListen(path_.c_str(), &fd), kListenNotSocket);
  EXPECT_EQ(access(path_.c_str(), F_OK), 0);
  const std::string long_path = "/tmp/" + std::string(120, 'x');
  EXPECT_EQ(DaemonListen(long_path.c_str(), &fd), kListenPathTooLong);
}

// Connections nobody accepts yet queue only up to the short backlog; beyond it a connect that
// does not wait is refused at once.
TEST_F(ListenerTest, ShortListenQueue) {
  int fd = -1;
  ASSERT_EQ(DaemonListen(path_.c_str(), &fd), kListenOk);
  UniqueFd listener(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  std::vector<UniqueFd> clients;
  int queued = 0;
  for (int i = 0; i < 64; ++i) {
    UniqueFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.Valid());
    if (connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    ++queued;
    clients.push_back(std::move(client));
  }
  // A backlog of 5, and the kernel takes one connection more than the backlog it was given.
  constexpr int kWantQueued = 6;
  EXPECT_EQ(queued, kWantQueued) << "got " << queued << " queued connections";
}

// The worker of these tests: answers with the request's text as a class 0 reply, and who served it.
int EchoWorker(const std::string& request, int client_fd, const PeerIdentity& peer) {
  std::string text =
      request + "|uid=" + std::to_string(peer.uid) + "|pid=" + std::to_string(getpid());
  const std::string reply = BuildFinalReply(0, false, 0, text);
  return SendAll(client_fd, reply.data(), reply.size()) == 0 ? 0 : 1;
}

// EchoWorker after a pause, so that requests pile up behind a busy worker.
int SlowEchoWorker(const std::string& request, int client_fd, const PeerIdentity& peer) {
  usleep(100000);
  return EchoWorker(request, client_fd, peer);
}

// A worker killed in the middle of its request, after it made a temporary file; it tells the
// client the file's name first.
int KilledWorker(const std::string&, int client_fd, const PeerIdentity&) {
  char name[kHostPathMax];
  if (WriteTempFile(name, "partial", 7) != 0) return 1;
  (void)SendAll(client_fd, name, std::strlen(name));
  raise(SIGKILL);
  return 1;
}

// Where GoneClientWorker leaves its word: "told" when the loop said its client had gone.
std::string g_worker_word_path;
volatile sig_atomic_t g_client_gone = 0;

void NoteClientGone(int) { g_client_gone = 1; }

// A worker that tells its client it has started, then waits (at most 2 s) to be told that the
// client has gone, and leaves its word.
int GoneClientWorker(const std::string&, int client_fd, const PeerIdentity&) {
  signal(kClientGoneSignal, NoteClientGone);
  (void)SendAll(client_fd, "w", 1);
  for (int i = 0; i < 200 && g_client_gone == 0; ++i) usleep(10000);
  const std::string word = g_client_gone != 0 ? "told" : "not told";
  UniqueFd file(open(g_worker_word_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  (void)WriteAll(file.Get(), word.data(), word.size());
  return 0;
}

// Runs the loop in a child process; returns its pid.
pid_t StartLoop(const std::string& path, std::size_t max_connections, int timeout_ms,
                std::size_t max_workers = 64, ServeFn serve = EchoWorker,
                const char* worker_temp_parent = nullptr, int quiet_ms = kRequestQuietMs) {
  return daemon_test::StartListeningLoop(path, [&](ListenerConfig& config) {
    config.request_quiet_ms = quiet_ms;
    config.max_connections = max_connections;
    config.request_timeout_ms = timeout_ms;
    config.max_workers = max_workers;
    config.serve = serve;
    config.worker_temp_parent = worker_temp_parent;
  });
}

int WaitForSocket(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    const int fd = ConnectControlSocket(path.c_str());
    if (fd >= 0) return fd;
    usleep(10000);
  }
  return -1;
}

ControlReply Exchange(int fd, const std::string& bytes) {
  ControlReply reply;
  reply.status = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(SendAll(fd, bytes.data(), bytes.size()), 0);
  }
  EXPECT_EQ(ReadReplyMessage(fd, kMaxReplyText, &reply), kProtocolOk);
  return reply;
}

TEST_F(ListenerTest, RequestsTimeoutsCapAndStop) {
  const pid_t loop = StartLoop(path_, 2, 300);
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());

  struct Case {
    const char* name;
    std::string bytes;
    int want_status;
    const char* want_text;
  };
  const Case cases[] = {
      {"a request goes to a worker", "<0>Dec 17 12:00:00:/a", '0', "<0>Dec 17 12:00:00:/a|uid="},
      {"2048 bytes are one request", std::string(2048, 'x'), '0', "xxxx"},
      {"a malformed request goes to a worker", "hello", '0', "hello|uid="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    const ControlReply reply = Exchange(fd.Get(), c.bytes);
    EXPECT_EQ(reply.status, c.want_status) << reply.text;
    EXPECT_NE(reply.text.find(c.want_text), std::string::npos) << "got " << reply.text;
  }

  // A silent connection is answered once its time is up (the probe is one of them).
  const ControlReply timed_out = Exchange(probe.Get(), "");
  EXPECT_EQ(timed_out.status, '1');
  EXPECT_NE(timed_out.text.find("in time"), std::string::npos) << timed_out.text;

  // Past the cap of two waiting connections, a third is refused at once.
  UniqueFd first(ConnectControlSocket(path_.c_str()));
  UniqueFd second(ConnectControlSocket(path_.c_str()));
  UniqueFd third(ConnectControlSocket(path_.c_str()));
  ASSERT_TRUE(third.Valid());
  const ControlReply refused = Exchange(third.Get(), "");
  EXPECT_EQ(refused.status, '1');
  EXPECT_NE(refused.text.find("Too many connections"), std::string::npos) << refused.text;
  // A client that closes without a request is forgotten.
  first.Reset();
  second.Reset();

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// A request written in pieces a moment apart reaches its worker whole, wherever it is cut; one
// that stops short is served as it came once the stream ends or the client has paused.
TEST_F(ListenerTest, RequestInPiecesIsServedWhole) {
  // A quiet time far above the pieces' gap, even when the test is not scheduled for a while.
  const pid_t loop = StartLoop(path_, 16, 5000, 64, EchoWorker, nullptr, 1000);
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();

  const std::string request = std::string("<0>Dec 17 12:00:00:/tmp/dir/a.com") + '\0';
  for (std::size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(SendAll(fd.Get(), request.data(), cut), 0);
    usleep(20000);
    const ControlReply reply = Exchange(fd.Get(), request.substr(cut));
    EXPECT_EQ(reply.status, '0') << reply.text;
    // The text before its NUL.
    const std::string text = request.substr(0, request.size() - 1) + "|uid=";
    EXPECT_EQ(reply.text.substr(0, text.size()), text) << "got " << reply.text;
  }

  struct Case {
    const char* name;
    std::string bytes;
    bool end_stream;
  };
  const Case cases[] = {
      {.name = "stream ends in the head", .bytes = "<0>Dec 17 12:0", .end_stream = true},
      {.name = "pause before the path", .bytes = "<0>Dec 17 12:00:00:", .end_stream = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(SendAll(fd.Get(), c.bytes.data(), c.bytes.size()), 0);
    if (c.end_stream) shutdown(fd.Get(), SHUT_WR);
    const ControlReply reply = Exchange(fd.Get(), "");
    EXPECT_EQ(reply.status, '0') << reply.text;
    EXPECT_EQ(reply.text.rfind(c.bytes + "|uid=", 0), 0u) << "got " << reply.text;
  }

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// The temporary files of a worker that was killed are removed once it is reaped.
TEST_F(ListenerTest, KilledWorkerLeavesNoTemporaryFiles) {
  const std::string parent = folder_.Path("temp");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  const pid_t loop = StartLoop(path_, 16, 1000, 64, KilledWorker, parent.c_str());
  ASSERT_GT(loop, 0);
  UniqueFd fd(WaitForSocket(path_));
  ASSERT_TRUE(fd.Valid());
  const std::string request = std::string("<0>Dec 17 12:00:00:/a") + '\0';
  ASSERT_EQ(SendAll(fd.Get(), request.data(), request.size()), 0);
  std::string name;
  char buffer[kHostPathMax];
  for (ssize_t n; (n = read(fd.Get(), buffer, sizeof buffer)) > 0;) {
    name.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(name.rfind(parent + "/", 0), 0u)
      << "the worker's file " << name << " is not below " << parent;
  std::size_t left = 0;
  for (int i = 0; i < 200; ++i) {
    left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) {
      (void)entry;
      ++left;
    }
    if (left == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(left, 0u) << "the killed worker's folder is still there";
  EXPECT_NE(access(name.c_str(), F_OK), 0) << name << " is still there";

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
  rmdir(parent.c_str());
}

TEST_F(ListenerTest, RequestsWaitForAFreeWorker) {
  // One worker at a time and a short silence limit: four requests sent at once must all be
  // served in turn, none refused and none taken for a silent connection.
  const pid_t loop = StartLoop(path_, 16, 150, 1, SlowEchoWorker);
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();

  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(clients.back().Valid());
    const std::string request = "<0>Dec 17 12:00:00:/f" + std::to_string(i);
    ASSERT_EQ(SendAll(clients.back().Get(), request.data(), request.size()), 0);
    // Its one request: the worker need not wait for another.
    shutdown(clients.back().Get(), SHUT_WR);
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ControlReply reply;
    ASSERT_EQ(ReadReplyMessage(clients[i].Get(), kMaxReplyText, &reply), kProtocolOk);
    EXPECT_EQ(reply.status, '0') << reply.text;
    EXPECT_NE(reply.text.find("/f" + std::to_string(i) + "|uid="), std::string::npos)
        << "got " << reply.text;
  }

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// A worker whose client closes its connection is told so; one whose client only shuts its
// writing side (and still reads) is not.
TEST_F(ListenerTest, WorkerToldWhenItsClientHasGone) {
  g_worker_word_path = folder_.Path("word");
  const pid_t loop = StartLoop(path_, 16, 5000, 4, GoneClientWorker);
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();
  struct Case {
    const char* name;
    bool close;
    const char* want;
  };
  const Case cases[] = {
      {.name = "closes", .close = true, .want = "told"},
      {.name = "shuts its writing side", .close = false, .want = "not told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(g_worker_word_path.c_str());
    UniqueFd client(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(client.Valid());
    const std::string request = std::string("<0>Dec 17 12:00:00:/a") + '\0';
    ASSERT_EQ(SendAll(client.Get(), request.data(), request.size()), 0);
    char started = 0;
    ASSERT_EQ(read(client.Get(), &started, 1), 1);
    if (c.close) {
      client.Reset();
    } else {
      shutdown(client.Get(), SHUT_WR);
    }
    std::string word;
    for (int i = 0; i < 500 && word.empty(); ++i) {
      usleep(10000);
      UniqueFd file(open(g_worker_word_path.c_str(), O_RDONLY | O_CLOEXEC));
      char buffer[16] = {};
      if (file.Valid() && read(file.Get(), buffer, sizeof buffer - 1) > 0) word = buffer;
    }
    EXPECT_EQ(word, c.want);
  }
  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// A client may send several requests on one connection: each is answered in turn by the
// connection's one worker, whether it waits for each reply or writes them together; the bytes
// after the 2048th of a write are the next request. The connection ends when the client ends its
// stream, or once it has sent nothing for the worker's wait.
TEST_F(ListenerTest, SeveralRequestsOnOneConnection) {
  const pid_t loop = daemon_test::StartListeningLoop(path_, [](ListenerConfig& config) {
    config.serve = EchoWorker;
    config.next_request_ms = 1000;
  });
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();
  const std::string nul(1, '\0');
  const std::string a = "<0>Dec 17 12:00:00:/a";
  const std::string b = "<4>Dec 17 12:00:00:/b";
  const std::string long_one = "<0>Dec 17 12:00:00:/" + std::string(2048 - 20, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written once the reply to the one before has come
    bool together;                    // all written at once instead
    std::vector<std::string> want;    // the requests echoed, in order
  };
  const Case cases[] = {
      {.name = "two, one after the other",
       .writes = {a + nul, b + nul},
       .together = false,
       .want = {a, b}},
      {.name = "three without NUL", .writes = {a, b, a}, .together = false, .want = {a, b, a}},
      {.name = "two in one write", .writes = {a + nul + b + nul}, .together = true, .want = {a, b}},
      {.name = "the bytes after the 2048th",
       .writes = {long_one + b},
       .together = true,
       .want = {long_one, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    std::vector<std::string> got;
    std::string worker;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      if (i < c.writes.size()) {
        ASSERT_EQ(SendAll(fd.Get(), c.writes[i].data(), c.writes[i].size()), 0);
      }
      ControlReply reply;
      ASSERT_EQ(ReadReplyMessage(fd.Get(), kMaxReplyText, &reply), kProtocolOk) << "reply " << i;
      got.push_back(reply.text.substr(0, reply.text.find("|uid=")));
      const std::string pid = reply.text.substr(reply.text.find("|pid="));
      if (worker.empty()) worker = pid;
      EXPECT_EQ(pid, worker) << "reply " << i << " from another worker";
    }
    EXPECT_EQ(got, c.want);
    // The client ends its stream: so does the worker.
    shutdown(fd.Get(), SHUT_WR);
    char byte;
    EXPECT_EQ(read(fd.Get(), &byte, 1), 0) << "the connection stayed open";
  }
  // A client that sends nothing more is let go after the wait.
  UniqueFd idle(ConnectControlSocket(path_.c_str()));
  ASSERT_TRUE(idle.Valid());
  const ControlReply first = Exchange(idle.Get(), a + nul);
  EXPECT_EQ(first.status, '0') << first.text;
  pollfd p{idle.Get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1) << "the idle connection was not ended";

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// Every request of a connection must come whole by its deadline, the first as every next one: a
// client that trickles a request a byte at a time, never pausing for the quiet time nor sending an
// end mark, is told so at the deadline and loses its connection and its worker.
TEST_F(ListenerTest, TrickledRequestLosesItsWorkerAtTheDeadline) {
  constexpr int kDeadlineMs = 1000;
  const pid_t loop = daemon_test::StartListeningLoop(path_, [](ListenerConfig& config) {
    config.serve = EchoWorker;
    config.request_timeout_ms = kDeadlineMs;
    config.request_quiet_ms = 400;
    config.next_request_ms = 5000;
  });
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();
  const std::string first = std::string("<0>Dec 17 12:00:00:/a") + '\0';
  const std::string trickled = "<0>Dec 17 12:00:00:/" + std::string(200, 'b');
  struct Case {
    const char* name;
    bool after_first;  // the trickle follows a request answered on the connection
  };
  const Case cases[] = {
      {.name = "the first request", .after_first = false},
      {.name = "the request after the first", .after_first = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    if (c.after_first) {
      const ControlReply reply = Exchange(fd.Get(), first);
      EXPECT_EQ(reply.status, '0') << reply.text;
    }
    // A byte every 50 ms, for at most 4 s; the trickle stops as soon as the service answers.
    const auto started = std::chrono::steady_clock::now();
    bool answered = false;
    for (std::size_t i = 0; i < 80 && !answered; ++i) {
      if (send(fd.Get(), &trickled[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd.Get(), POLLIN, 0};
      answered = poll(&p, 1, 50) == 1;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    ASSERT_TRUE(answered) << "no answer while the request trickled for " << took << " ms";
    EXPECT_LT(took, kDeadlineMs + 1500) << "answered long after the deadline";
    ControlReply reply;
    ASSERT_EQ(ReadReplyMessage(fd.Get(), kMaxReplyText, &reply), kProtocolOk);
    EXPECT_EQ(reply.status, '1') << reply.text;
    EXPECT_NE(reply.text.find("No request arrived in time"), std::string::npos) << reply.text;
    // The connection ends with it.
    pollfd p{fd.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the connection stayed open";
    char byte;
    EXPECT_LE(recv(fd.Get(), &byte, 1, MSG_DONTWAIT), 0) << "more than the refusal came";
  }

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

bool ChangesWorker(const std::string& request) {
  return request.find("change") != std::string::npos;
}

// A request that changes the process serving it is the last that process serves: the next request
// on the connection, sent after its reply or in the same write, is served all the same, by another
// process.
TEST_F(ListenerTest, ARequestThatChangesItsWorkerIsItsLast) {
  const pid_t loop = daemon_test::StartListeningLoop(path_, [](ListenerConfig& config) {
    config.serve = EchoWorker;
    config.changes_worker = ChangesWorker;
    config.next_request_ms = 1000;
  });
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();
  const std::string nul(1, '\0');
  const std::string change = "<0>Dec 17 12:00:00:/change";
  const std::string plain = "<0>Dec 17 12:00:00:/plain";
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written once the reply to the one before has come
    std::vector<std::string> want;    // the requests echoed, in order
  };
  const Case cases[] = {
      {.name = "one after the other",
       .writes = {change + nul, plain + nul, plain + nul},
       .want = {change, plain, plain}},
      {.name = "in one write", .writes = {change + nul + plain + nul}, .want = {change, plain}},
      {.name = "two that change", .writes = {change + nul, change + nul}, .want = {change, change}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    std::vector<std::string> got;
    std::vector<std::string> pids;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      if (i < c.writes.size()) {
        ASSERT_EQ(SendAll(fd.Get(), c.writes[i].data(), c.writes[i].size()), 0);
      }
      ControlReply reply;
      ASSERT_EQ(ReadReplyMessage(fd.Get(), kMaxReplyText, &reply), kProtocolOk) << "reply " << i;
      got.push_back(reply.text.substr(0, reply.text.find("|uid=")));
      pids.push_back(reply.text.substr(reply.text.find("|pid=")));
    }
    EXPECT_EQ(got, c.want);
    for (std::size_t i = 1; i < got.size(); ++i) {
      if (got[i - 1] == change) {
        EXPECT_NE(pids[i], pids[i - 1]) << "request " << i << " served where " << change << " ran";
      }
    }
  }

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// With one request per connection the worker ends the connection once it has answered the first:
// a second request, in the same write or after the reply, gets no answer, a request that would
// change its worker included.
TEST_F(ListenerTest, OneRequestPerConnection) {
  const pid_t loop = daemon_test::StartListeningLoop(path_, [](ListenerConfig& config) {
    config.serve = EchoWorker;
    config.changes_worker = ChangesWorker;
    config.one_request_per_connection = true;
    config.next_request_ms = 1000;
  });
  ASSERT_GT(loop, 0);
  UniqueFd probe(WaitForSocket(path_));
  ASSERT_TRUE(probe.Valid());
  probe.Reset();
  const std::string nul(1, '\0');
  const std::string a = "<0>Dec 17 12:00:00:/a";
  const std::string b = "<4>Dec 17 12:00:00:/b";
  const std::string change = "<0>Dec 17 12:00:00:/change";
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // the second written once the reply to the first has come
    std::string want;                 // the one request echoed
  };
  const Case cases[] = {
      {.name = "two in one write", .writes = {a + nul + b + nul}, .want = a},
      {.name = "two one after the other", .writes = {a + nul, b + nul}, .want = a},
      {.name = "a change and a request in one write", .writes = {change + nul + a}, .want = change},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(ConnectControlSocket(path_.c_str()));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(SendAll(fd.Get(), c.writes[0].data(), c.writes[0].size()), 0);
    ControlReply reply;
    ASSERT_EQ(ReadReplyMessage(fd.Get(), kMaxReplyText, &reply), kProtocolOk);
    EXPECT_EQ(reply.text.substr(0, reply.text.find("|uid=")), c.want);
    // The second write may find the connection ended already.
    if (c.writes.size() > 1) (void)SendAll(fd.Get(), c.writes[1].data(), c.writes[1].size());
    // No answer follows: the end of the stream, or a reset when the second request was left
    // unread.
    pollfd p{fd.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the connection stayed open";
    char byte;
    const ssize_t got = read(fd.Get(), &byte, 1);
    const int read_errno = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && read_errno == ECONNRESET))
        << "read " << got << " (errno " << read_errno << "): the next request was answered";
  }

  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

}  // namespace
