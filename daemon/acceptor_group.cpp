#include "daemon/acceptor_group.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemon/process_support.h"
#include "daemon/service_signals.h"
#include "daemon/worker_temp.h"
#include "protocol/client_waits.h"

namespace {

std::size_t g_live_left = 0;

// How soon an accepting process that ended unasked is started again: a member that cannot run
// is not forked in a tight loop.
constexpr std::int64_t kRestartPauseMs = 200;
// At the end, the time the members get beyond their own wait for their workers.
constexpr int kMemberStopMarginMs = 2000;

std::size_t SharedOut(std::size_t total, std::size_t members) {
  return std::max<std::size_t>(1, (total + members - 1) / members);
}

// The limits of one member: its share of the service's workers, and of the workers kept for root
// among them, so that every member keeps one for root at least; the connections and the users'
// limits are counted for the whole group.
ListenerConfig MemberConfig(const ListenerConfig& config) {
  ListenerConfig member = config;
  member.acceptors = 1;
  member.max_workers = SharedOut(config.max_workers, config.acceptors);
  if (config.root_workers > 0)
    member.root_workers = SharedOut(config.root_workers, config.acceptors);
  return member;
}

// Forks one accepting process, one of `members`, that counts its connections and workers in row
// `row` of the group's table; returns its pid (-1 when fork failed). The member never returns.
pid_t StartMember(const ListenerConfig& member, pid_t group, std::size_t row, std::size_t members) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The listening process ended before the signal was asked for.
  if (getppid() != group) _exit(0);
  if (member.in_acceptor != nullptr) member.in_acceptor();
  (void)SetProcTitle("%s", kAcceptorTitle);
  ListenerConfig own = member;
  // Without a row of its own the member counts by itself, and holds only its share of the
  // connections.
  if (own.user_shares != nullptr && row < own.user_shares->Rows()) {
    own.user_shares->UseRow(row);
  } else {
    own.user_shares = nullptr;
    own.max_connections = SharedOut(own.max_connections, members);
    if (own.root_connections > 0) own.root_connections = SharedOut(own.root_connections, members);
  }
  std::string own_parent;
  if (member.worker_temp_parent != nullptr) {
    own_parent = AcceptorTempFolderPath(member.worker_temp_parent, getpid());
    own.worker_temp_parent = own_parent.c_str();
    own.make_worker_temp_parent = true;
  }
  std::size_t left = 0;
  (void)RunAcceptingLoop(own, true, &left);
  std::fflush(nullptr);
  _exit(static_cast<int>(std::min<std::size_t>(left, 100)));
}

// The processes this one is the parent of (its workers' orphans among them).
std::vector<pid_t> OwnChildren() {
  std::vector<pid_t> found;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (long pid; list >> pid;) found.push_back(static_cast<pid_t>(pid));
  return found;
}

struct Group {
  const ListenerConfig& config;
  ListenerConfig member;
  std::set<pid_t> serving;    // accepting
  std::set<pid_t> retiring;   // replaced after a reload, finishing what they hold
  std::size_t left = 0;       // workers nobody could reap
  std::vector<pid_t> others;  // children from before the group (the logger): none of its own
  // Members that ended with workers unreaped: their folders wait for those workers' ends.
  std::set<pid_t> abandoned;
  // The row of the users' table each member counts in; a killed member's row stays taken while
  // the workers it left run.
  std::map<pid_t, std::size_t> rows;
  // The workers killed members left, and those members, whose rows still count the workers. An
  // orphan does not tell which member started it, so the rows are cleared together, once the
  // last of these workers has ended.
  std::set<pid_t> counted_orphans;
  std::set<pid_t> counting_members;
};

// A row of the users' table no member counts in, or the number of rows when there is none: the
// table has room for the serving members and those still retiring after two reloads in a row.
std::size_t FreeRow(const Group& group) {
  const std::size_t rows = group.member.user_shares->Rows();
  for (std::size_t row = 0; row < rows; ++row) {
    bool used = false;
    for (const auto& entry : group.rows) used = used || entry.second == row;
    if (!used) return row;
  }
  return rows;
}

std::vector<pid_t> Orphans(const Group& group);

// Clears the row of member `pid` and frees it.
void ClearMemberRow(Group* group, pid_t pid) {
  if (const auto row = group->rows.find(pid); row != group->rows.end()) {
    group->member.user_shares->ClearRow(row->second);
    group->rows.erase(row);
  }
}

// A killed member has been reaped; its workers are this process's children by now (a process's
// children are handed on before its own end can be reaped). Its row goes on counting them.
void MemberKilled(Group* group, pid_t pid) {
  for (pid_t orphan : Orphans(*group)) group->counted_orphans.insert(orphan);
  if (group->counted_orphans.empty()) {
    ClearMemberRow(group, pid);
    return;
  }
  if (const auto row = group->rows.find(pid); row != group->rows.end()) {
    group->member.user_shares->ClearRowConnections(row->second);
    group->counting_members.insert(pid);
  }
}

// An orphaned worker has been reaped: once the last of them has ended, the rows of the killed
// members are cleared and free again.
void OrphanEnded(Group* group, pid_t pid) {
  if (group->counted_orphans.erase(pid) == 0 || !group->counted_orphans.empty()) return;
  for (pid_t member : group->counting_members) ClearMemberRow(group, member);
  group->counting_members.clear();
}

// Reaps what has ended: members, and orphaned workers whose folders are then removed.
void Reap(Group* group, int options) {
  const char* parent = group->config.worker_temp_parent;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, options);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    if (group->serving.erase(pid) + group->retiring.erase(pid) > 0) {
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (clean) {
        if (parent != nullptr) (void)AcceptorTempFolderRemove(parent, pid);
      } else {
        // A member that was killed may have left workers behind; they become ours.
        group->abandoned.insert(pid);
      }
      // The connections the member held ended with it. Its workers did not: a killed member's
      // row goes on counting them against their users until they have ended.
      if (clean) {
        ClearMemberRow(group, pid);
      } else {
        MemberKilled(group, pid);
      }
    } else {
      if (parent != nullptr) {
        for (pid_t member : group->abandoned) {
          (void)WorkerTempFolderRemove(AcceptorTempFolderPath(parent, member).c_str(), pid);
        }
      }
      OrphanEnded(group, pid);
    }
  }
}

// The workers of killed members that are still running, now children of this process.
std::vector<pid_t> Orphans(const Group& group) {
  std::vector<pid_t> found;
  for (pid_t pid : OwnChildren()) {
    if (group.serving.count(pid) == 0 && group.retiring.count(pid) == 0 &&
        std::find(group.others.begin(), group.others.end(), pid) == group.others.end()) {
      found.push_back(pid);
    }
  }
  return found;
}

void SignalAll(const std::vector<pid_t>& pids, int sig) {
  for (pid_t pid : pids) kill(pid, sig);
}

std::vector<pid_t> Members(const Group& group) {
  std::vector<pid_t> all(group.serving.begin(), group.serving.end());
  all.insert(all.end(), group.retiring.begin(), group.retiring.end());
  return all;
}

// Waits until `pids()` is empty or `wait_ms` have passed, reaping meanwhile.
template <typename Pids>
void WaitForEnd(Group* group, Pids pids, int wait_ms) {
  const std::int64_t until = ClientClockMs() + wait_ms;
  while (!pids().empty() && ClientClockMs() < until) {
    Reap(group, WNOHANG);
    timespec ts{0, 20 * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

// At the end: the members stop their workers; then the orphans of killed members are stopped.
void StopGroup(Group* group) {
  auto members = [group] { return Members(*group); };
  auto orphans = [group] { return Orphans(*group); };
  SignalAll(members(), SIGTERM);
  WaitForEnd(group, members, group->config.stop_wait_ms + kMemberStopMarginMs);
  SignalAll(members(), SIGKILL);
  WaitForEnd(group, members, kMemberStopMarginMs);
  SignalAll(orphans(), SIGTERM);
  WaitForEnd(group, orphans, group->config.stop_wait_ms);
  SignalAll(orphans(), SIGKILL);
  WaitForEnd(group, orphans, kMemberStopMarginMs);
  group->left += orphans().size() + members().size();
  if (group->config.worker_temp_parent != nullptr) {
    for (pid_t member : group->abandoned) {
      (void)AcceptorTempFolderRemove(group->config.worker_temp_parent, member);
    }
  }
}

int RunAcceptorGroup(const ListenerConfig& config) {
  sigset_t wait_mask;
  PrepareLoopSignals(&wait_mask);
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
  Group group{config, MemberConfig(config), {}, {}, 0, OwnChildren(), {}, {}, {}, {}};
  UserShares shares;
  (void)shares.Map(2 * config.acceptors + 2);
  group.member.user_shares = &shares;
  const pid_t self = getpid();
  std::int64_t next_start_ms = 0;
  while (!DaemonStopRequested()) {
    Reap(&group, WNOHANG);
    if (TakeReloadRequest()) {
      if (config.reload != nullptr) config.reload();
      // The members hold the old bases: new ones take over the socket.
      SignalAll(std::vector<pid_t>(group.serving.begin(), group.serving.end()), SIGHUP);
      group.retiring.insert(group.serving.begin(), group.serving.end());
      group.serving.clear();
      next_start_ms = 0;
    }
    const std::int64_t now = ClientClockMs();
    if (group.serving.size() < config.acceptors && now >= next_start_ms) {
      while (group.serving.size() < config.acceptors) {
        const std::size_t row = FreeRow(group);
        shares.ClearRow(row);
        const pid_t pid = StartMember(group.member, self, row, config.acceptors);
        if (pid < 0) break;
        group.serving.insert(pid);
        if (row < shares.Rows()) group.rows[pid] = row;
      }
      next_start_ms = now + kRestartPauseMs;
    }
    timespec timeout{60, 0};
    if (group.serving.size() < config.acceptors) {
      const std::int64_t wait_ms = std::max<std::int64_t>(0, next_start_ms - now);
      timeout = timespec{static_cast<time_t>(wait_ms / 1000),
                         static_cast<long>((wait_ms % 1000) * 1000000L)};
    }
    (void)ppoll(nullptr, 0, &timeout, &wait_mask);
  }
  StopGroup(&group);
  g_live_left = group.left;
  sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
  return DaemonStopSignal();
}

}  // namespace

std::size_t DefaultAcceptorCount() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<std::size_t>(std::clamp<long>(cpus / 2, 2, 8));
}

int RunListeningLoop(const ListenerConfig& config) {
  if (config.acceptors <= 1) {
    g_live_left = 0;
    return RunAcceptingLoop(config, false, &g_live_left);
  }
  return RunAcceptorGroup(config);
}

std::size_t LiveWorkersLeft() { return g_live_left; }
