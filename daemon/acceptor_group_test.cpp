#include "daemon/acceptor_group.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "daemon/listener.h"
#include "daemon/service_signals.h"
#include "engine/host_file.h"
#include "engine/host_temp.h"
#include "protocol/control_client.h"
#include "protocol/control_reply.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

// Set by the reload callback, in the listening process; workers forked afterwards see it.
int g_reloads = 0;
void CountReload() { ++g_reloads; }

// Answers with who served the request: "pid=<worker> ppid=<its parent> reloads=<n> uid=<peer's>".
// A request
// holding "hold" first makes a temporary file, tells its name, and waits to be killed.
int TellingWorker(const std::string& request, int client_fd, const PeerIdentity& peer) {
  if (request.find("hold") != std::string::npos) {
    char name[kHostPathMax];
    if (WriteTempFile(name, "partial", 7) != 0) return 1;
    const std::string line =
        std::to_string(getpid()) + " " + std::to_string(getppid()) + " " + name + "\n";
    (void)SendAll(client_fd, line.data(), line.size());
    for (;;) pause();
  }
  const std::string text =
      "pid=" + std::to_string(getpid()) + " ppid=" + std::to_string(getppid()) +
      " reloads=" + std::to_string(g_reloads) + " uid=" + std::to_string(peer.uid);
  const std::string reply = BuildFinalReply(0, false, 0, text);
  return SendAll(client_fd, reply.data(), reply.size()) == 0 ? 0 : 1;
}

class AcceptorGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_.Path("TezCtl");
  }

  // Runs the loop with `acceptors` accepting processes in a child; returns the child's pid.
  pid_t StartGroup(std::size_t acceptors, const char* temp_parent = nullptr) {
    return daemon_test::StartListeningLoop(path_, [&](ListenerConfig& config) {
      config.request_timeout_ms = 5000;
      config.acceptors = acceptors;
      config.serve = TellingWorker;
      config.reload = CountReload;
      config.worker_temp_parent = temp_parent;
    });
  }

  // Connects with a bound on every read, so that a request nobody serves fails the test instead
  // of hanging it.
  UniqueFd Connect() {
    for (int i = 0; i < 500; ++i) {
      UniqueFd fd(ConnectControlSocket(path_.c_str()));
      if (fd.Valid()) {
        timeval timeout{10, 0};
        setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
      }
      usleep(10000);
    }
    return UniqueFd();
  }

  // Sends a request and returns the number after `key` in the reply's text (-1: no reply).
  long Ask(const std::string& request, const char* key) {
    UniqueFd fd = Connect();
    if (!fd.Valid() || SendAll(fd.Get(), request.data(), request.size()) != 0) return -1;
    ControlReply reply;
    if (ReadReplyMessage(fd.Get(), kMaxReplyText, &reply) != kProtocolOk) return -1;
    const std::size_t at = reply.text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(reply.text.c_str() + at + std::strlen(key), nullptr, 10);
  }

  testkit::TempFolder folder_ = testkit::TempFolder::Short();
  std::string path_;
};

const std::string kRequest = std::string("<0>Dec 17 12:00:00:/a") + '\0';

void Stop(pid_t loop) {
  ASSERT_EQ(kill(loop, SIGTERM), 0);
  const int status = daemon_test::WaitFor(loop);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the loop did not end clean";
}

// While one accepting process is held (as one busy forking would be), another serves the next
// request; every request has a worker process of its own.
TEST_F(AcceptorGroupTest, AHeldAcceptorHoldsUpNoRequest) {
  const pid_t loop = StartGroup(2);
  ASSERT_GT(loop, 0);
  const long first_parent = Ask(kRequest, "ppid=");
  const long first_worker = Ask(kRequest, "pid=");
  ASSERT_GT(first_parent, 0);
  EXPECT_NE(first_parent, loop) << "the listening process forked the worker itself";
  ASSERT_EQ(kill(static_cast<pid_t>(first_parent), SIGSTOP), 0);
  const long second_parent = Ask(kRequest, "ppid=");
  const long second_worker = Ask(kRequest, "pid=");
  kill(static_cast<pid_t>(first_parent), SIGCONT);
  EXPECT_GT(second_parent, 0) << "no answer while accepting process " << first_parent
                              << " was held";
  EXPECT_NE(second_parent, first_parent);
  EXPECT_NE(second_worker, first_worker) << "two requests, one worker process";
  Stop(loop);
}

// SIGHUP reloads in the listening process, and new accepting processes, forked after the
// reload, serve the requests from then on.
TEST_F(AcceptorGroupTest, ReloadReachesTheWorkers) {
  const pid_t loop = StartGroup(2);
  ASSERT_GT(loop, 0);
  const long before_parent = Ask(kRequest, "ppid=");
  EXPECT_EQ(Ask(kRequest, "reloads="), 0);
  ASSERT_EQ(kill(loop, SIGHUP), 0);
  long reloads = -1;
  for (int i = 0; i < 50 && reloads != 1; ++i) {
    usleep(100000);
    reloads = Ask(kRequest, "reloads=");
  }
  EXPECT_EQ(reloads, 1) << "got " << reloads << ", want 1: workers still come from old copies";
  const long after_parent = Ask(kRequest, "ppid=");
  EXPECT_NE(after_parent, before_parent);
  EXPECT_NE(kill(static_cast<pid_t>(before_parent), 0), 0) << "a replaced acceptor still runs";
  Stop(loop);
}

// A killed accepting process is replaced; the worker it leaves behind becomes the listening
// process's, and its temporary folder is still removed once it ends.
TEST_F(AcceptorGroupTest, KilledAcceptorIsReplacedAndItsWorkersFolderRemoved) {
  const std::string parent = folder_.Path("temp");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  const pid_t loop = StartGroup(2, parent.c_str());
  ASSERT_GT(loop, 0);
  UniqueFd held = Connect();
  ASSERT_TRUE(held.Valid());
  const std::string request = std::string("<0>Dec 17 12:00:00:/hold") + '\0';
  ASSERT_EQ(SendAll(held.Get(), request.data(), request.size()), 0);
  std::string line;
  char c;
  while (read(held.Get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t worker = 0, acceptor = 0;
  std::string name;
  std::istringstream(line) >> worker >> acceptor >> name;
  // Whatever fails below, nothing of this test outlives it.
  struct KillAll {
    pid_t pids[3];
    ~KillAll() {
      for (pid_t pid : pids) {
        if (pid > 0) kill(pid, SIGKILL);
      }
    }
  } kill_all{{worker, acceptor, loop}};
  ASSERT_GT(worker, 0) << line;
  ASSERT_GT(acceptor, 0) << line;
  EXPECT_EQ(name.rfind(parent + "/", 0), 0u) << name << " is not below " << parent;
  ASSERT_EQ(access(name.c_str(), F_OK), 0);

  ASSERT_EQ(kill(acceptor, SIGKILL), 0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  // Once reaped, their pids may come round again.
  kill_all.pids[0] = kill_all.pids[1] = 0;
  for (int i = 0; i < 500 && access(name.c_str(), F_OK) == 0; ++i) usleep(10000);
  EXPECT_NE(access(name.c_str(), F_OK), 0)
      << "the orphaned worker's file " << name << " is still there";
  const long parent_now = Ask(kRequest, "ppid=");
  EXPECT_GT(parent_now, 0) << "no answer after an accepting process was killed";
  EXPECT_NE(parent_now, acceptor);
  kill_all.pids[2] = 0;
  Stop(loop);
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(parent)) {
    ADD_FAILURE() << entry.path() << " left behind";
    ++left;
  }
  EXPECT_EQ(left, 0u);
}

// Each connection's peer is read from the connection itself, whichever accepting process takes
// it: a peer that is not root reaches its worker as that user.
TEST_F(AcceptorGroupTest, PeerCredentialsReachTheWorker) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The other user must reach the socket.
  ASSERT_EQ(chmod(std::filesystem::path(path_).parent_path().c_str(), 0711), 0);
  const pid_t loop = StartGroup(2);
  ASSERT_GT(loop, 0);
  EXPECT_EQ(Ask(kRequest, "uid="), 0);
  const int status = daemon_test::RunInChild([this] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    return Ask(kRequest, "uid=") == 65534 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the worker did not get the peer's uid 65534 (1), or no setuid (2)";
  Stop(loop);
}

// A worker that tells its pid and its parent's, then waits to be killed.
int HoldingWorker(const std::string&, int client_fd, const PeerIdentity&) {
  const std::string line = std::to_string(getpid()) + " " + std::to_string(getppid()) + "\n";
  (void)SendAll(client_fd, line.data(), line.size());
  for (;;) pause();
}

// An accepting process killed while its workers are busy: the workers live on, and they still
// count against their user, who gets no worker beyond the limit until they have ended.
TEST_F(AcceptorGroupTest, KilledAcceptorsWorkersStillCountAgainstTheirUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(chmod(std::filesystem::path(path_).parent_path().c_str(), 0711), 0);
  const pid_t loop = daemon_test::StartListeningLoop(path_, [](ListenerConfig& config) {
    config.request_timeout_ms = 10000;
    config.acceptors = 2;
    config.max_workers_per_user = 2;
    config.serve = HoldingWorker;
  });
  ASSERT_GT(loop, 0);
  struct KillAll {
    std::vector<pid_t> pids;
    ~KillAll() {
      for (pid_t pid : pids) kill(pid, SIGKILL);
    }
  } kill_all{{loop}};
  // The connection's peer is the user whose effective ids made it.
  auto connect_as_user = [this]() {
    if (setegid(65534) != 0 || seteuid(65534) != 0) return UniqueFd();
    UniqueFd fd = Connect();
    if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
    if (fd.Valid() && SendAll(fd.Get(), kRequest.data(), kRequest.size()) != 0) fd.Reset();
    return fd;
  };
  // The line a worker tells once it has started: "<pid> <accepting process>"; empty when none
  // starts within `wait_ms`.
  auto started = [](int fd, int wait_ms) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  std::vector<UniqueFd> held;
  std::vector<pid_t> acceptors;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect_as_user());
    ASSERT_TRUE(held.back().Valid());
    const std::string line = started(held.back().Get(), 10000);
    pid_t worker = 0, acceptor = 0;
    std::istringstream(line) >> worker >> acceptor;
    ASSERT_GT(worker, 0) << "worker " << i << " did not start: " << line;
    kill_all.pids.push_back(worker);
    acceptors.push_back(acceptor);
  }
  for (pid_t acceptor : acceptors) (void)kill(acceptor, SIGKILL);
  // The group has replaced them once root's requests are served again.
  UniqueFd root_request = Connect();
  ASSERT_TRUE(root_request.Valid());
  ASSERT_EQ(SendAll(root_request.Get(), kRequest.data(), kRequest.size()), 0);
  const std::string root_line = started(root_request.Get(), 10000);
  ASSERT_FALSE(root_line.empty()) << "no worker after the accepting processes were killed";
  kill_all.pids.push_back(std::atoi(root_line.c_str()));

  UniqueFd third = connect_as_user();
  ASSERT_TRUE(third.Valid());
  const std::string over = started(third.Get(), 1500);
  EXPECT_EQ(over, "") << "the user got a third worker while two still ran";
  // Once they have ended, the user's request waiting in its connection gets its worker.
  for (std::size_t i = 1; i < kill_all.pids.size(); ++i) (void)kill(kill_all.pids[i], SIGKILL);
  kill_all.pids.resize(1);
  std::string line = over;
  if (over.empty()) {
    line = started(third.Get(), 10000);
    EXPECT_FALSE(line.empty()) << "the user got no worker after its workers had ended";
  }
  if (!line.empty()) (void)kill(std::atoi(line.c_str()), SIGKILL);
  kill_all.pids.clear();
  Stop(loop);
}

// Root keeps a share of the service whatever the other users hold together, one accepting process
// or several: their idle connections leave root room to connect, and their busy workers leave root
// a worker at once.
TEST_F(AcceptorGroupTest, RootKeepsItsShareWhateverTheUsersHold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  ASSERT_EQ(chmod(std::filesystem::path(path_).parent_path().c_str(), 0711), 0);
  const uid_t users[] = {65534, 65533};
  // Connects as `uid` (its effective ids make the peer), sending `request` unless it is empty.
  auto connect_as = [this](uid_t uid, const std::string& request) {
    if (setegid(uid) != 0 || seteuid(uid) != 0) return UniqueFd();
    UniqueFd fd = Connect();
    if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
    if (fd.Valid() && !request.empty() && SendAll(fd.Get(), request.data(), request.size()) != 0) {
      fd.Reset();
    }
    return fd;
  };
  // The worker's pid once it has told it ("<pid> <parent>"), 0 when none has within `wait_ms` or
  // a refusal came instead.
  auto worker_of = [](int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return pid_t{0};
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    pid_t worker = 0;
    pid_t parent = 0;
    std::istringstream(line) >> worker >> parent;
    return worker > 1 && parent > 1 ? worker : pid_t{0};
  };
  struct Case {
    const char* name;
    std::size_t acceptors;
  };
  const Case cases[] = {
      {.name = "one accepting process", .acceptors = 1},
      {.name = "two accepting processes", .acceptors = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t loop = daemon_test::StartListeningLoop(path_, [&c](ListenerConfig& config) {
      config.request_timeout_ms = 20000;
      config.acceptors = c.acceptors;
      config.max_connections = 8;
      config.root_connections = 2;
      config.max_connections_per_user = 4;
      config.max_workers = 4;
      config.root_workers = 2;
      config.max_workers_per_user = 2;
      config.serve = HoldingWorker;
    });
    ASSERT_GT(loop, 0);
    struct KillAll {
      std::vector<pid_t> pids;
      ~KillAll() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
      }
    } kill_all{{loop}};
    // Each user holds as many idle connections as it may.
    std::vector<UniqueFd> idle;
    for (uid_t uid : users) {
      for (int i = 0; i < 4; ++i) {
        idle.push_back(connect_as(uid, ""));
        ASSERT_TRUE(idle.back().Valid());
      }
    }
    usleep(500000);
    UniqueFd root = Connect();
    ASSERT_TRUE(root.Valid());
    ASSERT_EQ(SendAll(root.Get(), kRequest.data(), kRequest.size()), 0);
    pid_t worker = worker_of(root.Get(), 3000);
    EXPECT_GT(worker, 0) << "root was refused while the users held idle connections";
    if (worker > 0) kill_all.pids.push_back(worker);
    idle.clear();

    // Each user asks for as many workers as it may, and they all stay busy.
    std::vector<UniqueFd> busy;
    for (uid_t uid : users) {
      for (int i = 0; i < 2; ++i) {
        busy.push_back(connect_as(uid, kRequest));
        ASSERT_TRUE(busy.back().Valid());
      }
    }
    for (const UniqueFd& fd : busy) {
      if (const pid_t w = worker_of(fd.Get(), 300); w > 0) kill_all.pids.push_back(w);
    }
    UniqueFd root_again = Connect();
    ASSERT_TRUE(root_again.Valid());
    ASSERT_EQ(SendAll(root_again.Get(), kRequest.data(), kRequest.size()), 0);
    worker = worker_of(root_again.Get(), 2000);
    EXPECT_GT(worker, 0) << "root got no worker while the users' workers were busy";
    if (worker > 0) kill_all.pids.push_back(worker);
    for (const UniqueFd& fd : busy) {
      if (const pid_t w = worker_of(fd.Get(), 0); w > 0) kill_all.pids.push_back(w);
    }
    for (std::size_t i = 1; i < kill_all.pids.size(); ++i) (void)kill(kill_all.pids[i], SIGKILL);
    kill_all.pids.clear();
    Stop(loop);
  }
}

}  // namespace
