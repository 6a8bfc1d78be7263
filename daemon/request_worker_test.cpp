/*
 * Checks two decisions by table, the shared object length a peer may pass and the option words it
 * may use, and then runs RunRequestWorker for real. Each of those runs forks a child that serves
 * one request on one end of a socketpair while the test reads the reply from the other end. The
 * parent closes its copy of the child's end before it reads, so a child that dies shows as end of
 * file instead of a read that never returns.
 */
#include "daemon/request_worker.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/daemon_test_util.h"
#include "protocol/control_reply.h"
#include "protocol/shared_object.h"
#include "support/unique_fd.h"

namespace {

TEST(SharedObjectLimitForTest, Table) {
  struct Case {
    const char* name;
    uid_t uid;
    std::int32_t limit_kb;
    std::uint64_t want;
  };
  // limit_kb is in kilobytes and want in bytes: 256 * 1024 becomes 268435456. A limit of -1 means
  // none, while 0 stays a real limit of 0 bytes.
  const Case cases[] = {
      {.name = "root takes any length", .uid = 0, .limit_kb = 1, .want = kAnySharedObjectLength},
      {.name = "a user is held to the limit",
       .uid = 1000,
       .limit_kb = 256 * 1024,
       .want = 256ull * 1024 * 1024},
      {.name = "no limit", .uid = 1000, .limit_kb = -1, .want = kAnySharedObjectLength},
      {.name = "limit 0", .uid = 1000, .limit_kb = 0, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer has gid 0 in every case, so the uid 1000 rows also show that root's group alone
    // does not lift the limit.
    const std::uint64_t got =
        SharedObjectLimitFor(PeerIdentity{.pid = 1, .uid = c.uid, .gid = 0}, c.limit_kb);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

TEST(OptionAllowedForPeerTest, Table) {
  struct Case {
    const char* word;
    bool want;
  };
  // Words come without their leading dash. One character can decide: I0 passes but I2 and I3 do
  // not, and P passes but P- does not, though O- and U- do.
  const Case cases[] = {
      {"R", true},          {"O-", true},
      {"*", true},          {"U-", true},
      {"Y", true},          {"I0", true},
      {"P", true},          {"B", true},
      {"o{/a;/b}", true},   {"W", false},
      {"WT=/etc/x", false}, {"WU", false},
      {"F=/etc/p", false},  {"@=/etc/list", false},
      {"T=/tmp", false},    {"XD=/a", false},
      {"E", false},         {"I3", false},
      {"I2", false},        {"-", false},
      {"P-", false},        {"B-", false},
      {"f=/run/tez", true}, {"dl", true},
      {"dp", true},         {"q", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(OptionAllowedForPeer(c.word), c.want);
  }
}

// A malformed request is answered as an empty scan (class 0, no text), and the connection stays
// open after the reply: the client may send its next request on it.
TEST(RunRequestWorkerTest, MalformedRequestAndTheOpenConnection) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd client(ends[0]);
  UniqueFd worker_end(ends[1]);
  std::fflush(nullptr);
  const pid_t worker = fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    client.Reset();
    (void)RunRequestWorker("no colons", worker_end.Get(), PeerIdentity{getpid(), 0, 0},
                           WorkerSettings{});
    // The child stays alive with its end open, so that only RunRequestWorker itself could have
    // closed the connection the parent polls.
    for (;;) pause();
  }
  worker_end.Reset();
  ControlReply reply;
  ASSERT_EQ(ReadReplyMessage(client.Get(), kMaxReplyText, &reply), kProtocolOk);
  EXPECT_EQ(reply.status, '0') << reply.text;
  EXPECT_EQ(reply.text, "");
  pollfd p{client.Get(), POLLIN, 0};
  // 0 is the timeout: for 200 ms there was neither more data nor a hang-up. A closed peer would
  // make poll return 1 at once.
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the connection ended with the reply";
  kill(worker, SIGKILL);
  (void)daemon_test::WaitFor(worker);
}

// A request of a peer that is not root runs with the peer's rights and groups; the worker then
// has its own back, its groups included (what it does next, the user report, a notice, is the
// service's).
TEST(RunRequestWorkerTest, OwnIdsAndGroupsBackAfterAPeersRequest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd client(ends[0]);
  UniqueFd worker_end(ends[1]);
  std::fflush(nullptr);
  const pid_t worker = fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    client.Reset();
    const gid_t own_groups[] = {0, 4, 27};
    // Status 2 tells a failed setup from status 1, ids or groups not restored.
    if (setgroups(3, own_groups) != 0) _exit(2);
    (void)RunRequestWorker("<0>Dec 17 12:00:00:/nonexistent/object", worker_end.Get(),
                           PeerIdentity{getpid(), 65534, 65534}, WorkerSettings{});
    gid_t groups[16];
    const int count = getgroups(16, groups);
    const bool back = geteuid() == 0 && getegid() == 0 && count == 3 && groups[0] == 0 &&
                      groups[1] == 4 && groups[2] == 27;
    _exit(back ? 0 : 1);
  }
  worker_end.Reset();
  ControlReply reply;
  // EXPECT, not ASSERT: a wrong reply must still reach the waitpid below, so that the child is
  // reaped.
  EXPECT_EQ(ReadReplyMessage(client.Get(), kMaxReplyText, &reply), kProtocolOk);
  EXPECT_NE(reply.text.find("I cant find object /nonexistent/object"), std::string::npos)
      << reply.text;
  int status = 0;
  ASSERT_EQ(waitpid(worker, &status, 0), worker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the worker kept the peer's ids or groups (status " << status << ")";
}

}  // namespace
