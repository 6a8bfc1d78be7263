#include "daemon/listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "daemon/service_signals.h"
#include "daemon/worker_temp.h"
#include "protocol/control_client.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "reporting/report.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// SIGCHLD only has to end the wait; the loop reaps.
void OnChildEnded(int) {}

std::int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counts a connection against its user for as long as the loop holds it.
class ConnectionCount {
 public:
  ConnectionCount() = default;
  ConnectionCount(UserShares* shares, uid_t uid) : shares_(shares), uid_(uid) {}
  ~ConnectionCount() { Drop(); }
  ConnectionCount(ConnectionCount&& other) noexcept
      : shares_(std::exchange(other.shares_, nullptr)), uid_(other.uid_) {}
  ConnectionCount& operator=(ConnectionCount&& other) noexcept {
    if (this != &other) {
      Drop();
      shares_ = std::exchange(other.shares_, nullptr);
      uid_ = other.uid_;
    }
    return *this;
  }

 private:
  void Drop() {
    if (shares_ != nullptr) (void)shares_->AddConnection(uid_, -1);
    shares_ = nullptr;
  }
  UserShares* shares_ = nullptr;
  uid_t uid_ = 0;
};

struct Connection {
  UniqueFd fd;
  PeerIdentity peer;
  std::int64_t deadline_ms;
  std::string received;       // the pieces of the request so far
  std::int64_t quiet_ms = 0;  // set: the request is whole unless more arrives by then
  ConnectionCount count;
  bool whole = false;  // the request is whole and waits for a worker its user may have
};

// How soon a connection whose user held all the workers it may looks again for one.
constexpr std::int64_t kShareRetryMs = 100;

// Answers the connection with `text` and closes it.
void Refuse(UniqueFd fd, const char* text) {
  const std::string reply = BuildNotRunReply(text);
  (void)SendAll(fd.Get(), reply.data(), reply.size());
}

// How long a worker runs before the loop watches its client: most requests are over sooner, and
// watching theirs would wake the loop once more for each of them.
constexpr std::int64_t kWatchClientAfterMs = 250;

// The live workers of this loop, each counted against its user, with a copy of its client's
// connection that the loop only watches once the worker has run kWatchClientAfterMs: when the
// client closes it, the worker is told to stop (kClientGoneSignal), however long its scan would
// otherwise go on for nobody. The copy is never read, so the answers to questions stay the
// worker's.
class Workers {
 public:
  explicit Workers(UserShares* shares) : shares_(shares) {}
  std::size_t size() const { return by_pid_.size(); }
  bool empty() const { return by_pid_.empty(); }
  // The workers of users other than root.
  std::size_t users() const { return users_; }
  // Counts a worker of `uid` about to be started, in the whole service; false (nothing counted)
  // when the user already holds `most` (root: never).
  bool Reserve(uid_t uid, std::size_t most) {
    if (uid == 0) return true;
    if (!shares_->AddWorker(uid, 1)) return false;
    if (shares_->Workers(uid) <= most) return true;
    (void)shares_->AddWorker(uid, -1);
    return false;
  }
  // Gives back what Reserve counted, the worker not having started.
  void Unreserve(uid_t uid) { (void)shares_->AddWorker(uid, -1); }
  // The worker reserved for `peer` has started as `pid`, serving the connection `client`.
  void Add(pid_t pid, const PeerIdentity& peer, UniqueFd client) {
    by_pid_.emplace(pid, Worker{peer, std::move(client), NowMs()});
    if (peer.uid != 0) ++users_;
  }
  // Forgets worker `pid`; `*client` and `*peer`, when given, get its connection (invalid once its
  // client has gone) and its peer.
  void Remove(pid_t pid, UniqueFd* client = nullptr, PeerIdentity* peer = nullptr) {
    const auto found = by_pid_.find(pid);
    if (found == by_pid_.end()) return;
    (void)shares_->AddWorker(found->second.peer.uid, -1);
    if (found->second.peer.uid != 0) --users_;
    if (client != nullptr) *client = std::move(found->second.client);
    if (peer != nullptr) *peer = found->second.peer;
    by_pid_.erase(found);
  }
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (const auto& entry : by_pid_) fn(entry.first);
  }
  const UserShares& shares() const { return *shares_; }
  // Adds a watch of every client to be watched at `now` to `fds`; `pids` gets the worker of each.
  // Returns how long until another is to be watched (60 s when none is).
  std::int64_t Watch(std::int64_t now, std::vector<pollfd>* fds, std::vector<pid_t>* pids) const {
    std::int64_t next_ms = 60000;
    for (const auto& [pid, worker] : by_pid_) {
      if (!worker.client.Valid()) continue;
      const std::int64_t from = worker.started_ms + kWatchClientAfterMs;
      if (from > now) {
        next_ms = std::min(next_ms, from - now);
        continue;
      }
      // No events asked: poll still tells a hang-up, and a byte the client sends wakes nothing.
      fds->push_back(pollfd{worker.client.Get(), 0, 0});
      pids->push_back(pid);
    }
    return next_ms;
  }
  // The client of worker `pid` has gone: the worker is told, and the copy let go.
  void ClientGone(pid_t pid) {
    const auto found = by_pid_.find(pid);
    if (found == by_pid_.end() || !found->second.client.Valid()) return;
    kill(pid, kClientGoneSignal);
    found->second.client.Reset();
  }
  // In a new worker: the other workers' connections are not its own.
  void CloseClientsInChild() {
    for (auto& entry : by_pid_) entry.second.client.Reset();
  }

 private:
  struct Worker {
    PeerIdentity peer;
    UniqueFd client;
    std::int64_t started_ms;
  };
  UserShares* shares_;
  std::map<pid_t, Worker> by_pid_;
  std::size_t users_ = 0;
};

// What the users other than root may hold together of `total`, `kept` being root's own share.
std::size_t UsersShare(std::size_t total, std::size_t kept) {
  return total > kept ? total - kept : 0;
}

// True when a request of `uid` may have a worker now: this loop has one free; for a user other
// than root, one beyond those kept for root, and the user holds fewer than its limit in the whole
// service.
bool MayStartWorker(const ListenerConfig& config, const Workers& workers, uid_t uid) {
  if (workers.size() >= config.max_workers) return false;
  return uid == 0 || (workers.users() < UsersShare(config.max_workers, config.root_workers) &&
                      workers.shares().Workers(uid) < config.max_workers_per_user);
}

// Exit status of a worker that served its request but left its temporary folder behind.
constexpr int kWorkerLeftFolder = 3;
// Exit status of a worker that gives its connection back: it ran a request that changed it (a
// forwarded command line's options), and its client has sent more.
constexpr int kWorkerGivesBack = 4;

// A worker that has ended leaves no temporary files behind, also when it was killed in the
// middle of a request. One that ended with status 0 has removed its folder itself: the reaper is
// spared every change of the folder all workers share. The connection of one that gives it back
// waits in `connections` (when given) for its next request, as a new one does.
void WorkerEnded(const ListenerConfig& config, Workers* workers, pid_t pid, int status,
                 std::vector<Connection>* connections, UserShares* shares) {
  UniqueFd client;
  PeerIdentity peer;
  workers->Remove(pid, &client, &peer);
  if (config.worker_temp_parent != nullptr && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    (void)WorkerTempFolderRemove(config.worker_temp_parent, pid);
  }
  if (connections == nullptr || !client.Valid() || !WIFEXITED(status) ||
      WEXITSTATUS(status) != kWorkerGivesBack || !shares->AddConnection(peer.uid, 1)) {
    return;
  }
  connections->push_back(Connection{std::move(client), peer, NowMs() + config.request_timeout_ms,
                                    std::string(), 0, ConnectionCount(shares, peer.uid), false});
}

void ReapWorkers(const ListenerConfig& config, Workers* workers,
                 std::vector<Connection>* connections, UserShares* shares) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    WorkerEnded(config, workers, pid, status, connections, shares);
  }
}

// The process that runs a request apart for the worker, while the worker waits.
volatile sig_atomic_t g_apart_pid = 0;

// In the worker while its request runs apart: a stop, or the news that the client has gone, is
// for the process that runs it; a stop also ends the worker's wait for a next request.
void PassOnSignal(int signal_number) {
  if (signal_number != kClientGoneSignal) OnWorkerSignal(signal_number);
  if (g_apart_pid > 0) kill(static_cast<pid_t>(g_apart_pid), signal_number);
}

// Runs `request` in a process of its own, which ends with it, so that what it changes stays
// there. Returns 0, or 1 when the request did not end well.
int ServeApart(const ListenerConfig& config, const std::string& request, int fd,
               const PeerIdentity& peer) {
  sigset_t passed;
  sigemptyset(&passed);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, kClientGoneSignal}) sigaddset(&passed, sig);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &passed, &before);
  struct sigaction action {};
  action.sa_handler = PassOnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, kClientGoneSignal}) sigaction(sig, &action, nullptr);
  const pid_t worker = getpid();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // It must not outlive the worker that answers for it.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != worker) _exit(1);
    // The signals reach the request's own handlers once it has set them up.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    const int status = config.serve != nullptr ? config.serve(request, fd, peer) : 0;
    std::fflush(nullptr);
    _exit(status);
  }
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    Refuse(UniqueFd(dup(fd)), kForkFailedText);
    return 1;
  }
  g_apart_pid = pid;
  sigprocmask(SIG_UNBLOCK, &passed, nullptr);
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  g_apart_pid = 0;
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// True when the client sends more on `fd` within `wait_ms`, which is left unread.
bool MoreComes(int fd, int wait_ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR && !WorkerCancelRequested()) continue;
    if (ready <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }
}

// The worker's temporary folder for the requests of its connection: "<parent>/<its pid>", made
// afresh for each request, the one before having been removed with its files. Without a parent the
// worker uses the folder it inherited; only its leftovers after a kill are then not removed.
class RequestFolder {
 public:
  // The names are taken before the first set-up: the parent may be the host layer's own folder,
  // which the set-up changes.
  explicit RequestFolder(const char* parent) {
    if (parent == nullptr) return;
    parent_ = parent;
    own_ = WorkerTempFolderPath(parent, getpid());
  }
  void MakeFor(const PeerIdentity& peer) const {
    if (!own_.empty()) (void)WorkerTempFolderSetUp(parent_.c_str(), peer);
  }
  void Remove() const {
    if (!own_.empty()) (void)WorkerTempFolderRemove(parent_.c_str(), getpid());
  }
  // True when the folder is still there: the request that ended last left it behind.
  bool LeftBehind() const {
    struct stat st;
    return !own_.empty() && lstat(own_.c_str(), &st) == 0;
  }

 private:
  std::string parent_;
  std::string own_;
};

// True when `request` changes the process that serves it. A worker that serves one request only
// has no next one that a change could reach.
bool ChangesItsWorker(const ListenerConfig& config, const std::string& request) {
  return !config.one_request_per_connection && config.changes_worker != nullptr &&
         config.changes_worker(request);
}

// Serves one request of the connection: in this process, or, for a request that changes its
// worker while bytes of the next one are already taken (they cannot go back to the accepting
// process), in a process of its own. Returns 0, or 1 when the request did not end well.
int ServeOneRequest(const ListenerConfig& config, const std::string& request, bool apart, int fd,
                    const PeerIdentity& peer) {
  if (apart) return ServeApart(config, request, fd, peer);
  return config.serve != nullptr ? config.serve(request, fd, peer) : 0;
}

// After a request that changed this worker, nothing of the next one taken yet: the worker's exit
// status. kWorkerGivesBack when the client sends more within the wait for a next request (the
// accepting process takes the connection back, and its next worker starts as the service made
// it); 0 (the connection ends) when it does not, or when the worker is asked to stop.
int HandBackStatus(const ListenerConfig& config, int fd) {
  return !WorkerCancelRequested() && MoreComes(fd, config.next_request_ms) ? kWorkerGivesBack : 0;
}

// Reads the connection's next request into `*request`, the bytes already taken in `*received`
// first. The first byte must come within the wait for a next request, and the whole request by
// the deadline of every request (`request_timeout_ms`, from the end of the reply before), however
// its bytes trickle in; a client past the deadline is told so. False: the connection ends (the
// client closed it or sent nothing, the deadline passed, reading failed, or the worker is asked
// to stop).
bool ReadNextRequest(const ListenerConfig& config, int fd, std::string* received,
                     std::string* request) {
  if (WorkerCancelRequested()) return false;
  const int read =
      ReadControlRequest(fd, config.next_request_ms, received, request, config.request_quiet_ms,
                         WorkerCancelRequested, config.request_timeout_ms);
  if (read == kRequestIncomplete) {
    const std::string reply = BuildNotRunReply(kNoRequestInTimeText);
    (void)SendAll(fd, reply.data(), reply.size());
  }
  return read == kProtocolOk;
}

// The worker's part: serves the requests of its connection one after another, starting with the
// bytes the loop has received (`received`, whose first request is whole), until the client ends
// the stream, sends nothing more for `next_request_ms`, or takes longer than its deadline over a
// request (after the first request with `one_request_per_connection`). Returns the exit status
// of the worker.
int ServeConnection(const ListenerConfig& config, int fd, const PeerIdentity& peer,
                    std::string received) {
  const RequestFolder folder(config.worker_temp_parent);
  std::string request = TakeControlRequest(&received);
  for (;;) {
    folder.MakeFor(peer);
    const bool changes = ChangesItsWorker(config, request);
    const bool apart = changes && !received.empty();
    const int served = ServeOneRequest(config, request, apart, fd, peer);
    // A request that did not end well (its reply cut short, its process killed) ends the
    // connection too, as does a stop asked of the worker.
    if (served != 0) {
      folder.Remove();
      return served;
    }
    if (config.one_request_per_connection) break;
    if (changes && !apart) {
      const int status = HandBackStatus(config, fd);
      if (status != 0) return status;
      break;
    }
    if (!ReadNextRequest(config, fd, &received, &request)) break;
  }
  return folder.LeftBehind() ? kWorkerLeftFolder : 0;
}

// Hands a connection with its request to a new worker process. The listening process keeps a copy
// of the connection only to watch it (Workers): the worker alone reads from it. Returns false, the
// connection kept with its request, when its user holds all the workers it may (the check is made
// here, counting the new worker at once, so that accepting processes that start workers for the
// same user at the same moment cannot together pass the limit).
bool StartWorker(const ListenerConfig& config, std::vector<Connection>* connections,
                 std::size_t index, Workers* workers) {
  const uid_t uid = (*connections)[index].peer.uid;
  if (!workers->Reserve(uid, config.max_workers_per_user)) {
    (*connections)[index].whole = true;
    return false;
  }
  static bool parent_made = false;
  if (config.make_worker_temp_parent && !parent_made && config.worker_temp_parent != nullptr) {
    // Root's; one left by an earlier process serves. Should it fail, the workers keep the folder
    // they inherit.
    parent_made = (mkdir(config.worker_temp_parent, 0711) == 0 || errno == EEXIST) &&
                  WorkerTempParentOpen(config.worker_temp_parent) == 0;
  }
  Connection connection = std::move((*connections)[index]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(config.listen_fd);
    for (std::size_t i = 0; i < connections->size(); ++i) {
      if (i != index) (*connections)[i].fd.Reset();
    }
    workers->CloseClientsInChild();
    const int status = ServeConnection(config, connection.fd.Get(), connection.peer,
                                       std::move(connection.received));
    std::fflush(nullptr);
    _exit(status);
  }
  if (pid < 0) {
    workers->Unreserve(uid);
    Refuse(std::move(connection.fd), kForkFailedText);
  } else {
    workers->Add(pid, connection.peer, std::move(connection.fd));
  }
  connections->erase(connections->begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Accepts the connections waiting in the socket's queue, at most `most` of them.
void AcceptConnections(const ListenerConfig& config, UserShares* shares,
                       std::vector<Connection>* connections, std::int64_t* accept_pause_until,
                       std::size_t most) {
  for (std::size_t taken = 0; taken < most;) {
    UniqueFd fd(accept4(config.listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.Valid()) {
      // Out of descriptors: stop watching the socket for a moment instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        *accept_pause_until = NowMs() + 100;
      }
      return;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
      continue;
    }
    // The connection is counted first and checked after, so that accepting processes that take
    // connections of the same user at the same moment cannot together pass the limit.
    const uid_t uid = credentials.uid;
    bool admitted = shares->AddConnection(uid, 1);
    if (admitted &&
        (shares->AllConnections() > config.max_connections ||
         (uid != 0 && (shares->Connections(uid) > config.max_connections_per_user ||
                       shares->UsersConnections() >
                           UsersShare(config.max_connections, config.root_connections))))) {
      (void)shares->AddConnection(uid, -1);
      admitted = false;
    }
    if (!admitted) {
      Refuse(std::move(fd), "Too many connections. Virus scan was canceled\n");
      continue;
    }
    Connection connection{std::move(fd),
                          PeerIdentity{credentials.pid, credentials.uid, credentials.gid},
                          NowMs() + config.request_timeout_ms,
                          std::string(),
                          0,
                          ConnectionCount(shares, credentials.uid),
                          false};
    connections->push_back(std::move(connection));
    ++taken;
  }
}

void StopWorkers(const ListenerConfig& config, Workers* workers, int wait_ms) {
  workers->ForEach([](pid_t pid) { kill(pid, SIGTERM); });
  const std::int64_t until = NowMs() + wait_ms;
  while (!workers->empty() && NowMs() < until) {
    ReapWorkers(config, workers, nullptr, nullptr);
    if (workers->empty()) break;
    timespec ts{0, 20 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  workers->ForEach([](pid_t pid) { kill(pid, SIGKILL); });
  while (!workers->empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno != EINTR) break;
    if (pid > 0) WorkerEnded(config, workers, pid, status, nullptr, nullptr);
  }
}

}  // namespace

int DaemonListen(const char* path, int* fd) {
  *fd = -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return kListenPathTooLong;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return kListenNotSocket;
    if (UniqueFd other(ConnectControlSocket(path)); other.Valid()) return kListenInUse;
    unlink(path);
  }
  UniqueFd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd.Valid()) return kListenFailed;
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path) + 1);
  if (bind(socket_fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return kListenFailed;
  }
  // Everyone may connect; what a peer may ask is decided by its credentials.
  if (chmod(path, 0777) != 0 || listen(socket_fd.Get(), kListenBacklog) != 0) {
    const int saved = errno;
    unlink(path);
    errno = saved;
    return kListenFailed;
  }
  *fd = socket_fd.Release();
  return kListenOk;
}

namespace {

// True when bytes (or the end of the stream) are waiting on `fd`.
bool HasPendingInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace

void PrepareLoopSignals(sigset_t* wait_mask) {
  sigset_t watched;
  sigemptyset(&watched);
  FillServiceSignalSet(&watched);
  sigaddset(&watched, SIGCHLD);
  sigprocmask(SIG_BLOCK, &watched, wait_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigdelset(wait_mask, sig);
  struct sigaction child {};
  child.sa_handler = OnChildEnded;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, nullptr);
}

int RunAcceptingLoop(const ListenerConfig& config, bool member, std::size_t* workers_left) {
  sigset_t wait_mask;
  PrepareLoopSignals(&wait_mask);
  fcntl(config.listen_fd, F_SETFL, fcntl(config.listen_fd, F_GETFL) | O_NONBLOCK);

  // Without a table shared with other accepting processes, the loop counts in one of its own.
  UserShares own_shares;
  UserShares* shares = config.user_shares;
  if (shares == nullptr || shares->Rows() == 0) {
    (void)own_shares.Map(1);
    shares = &own_shares;
  }
  std::vector<Connection> connections;
  Workers workers(shares);
  std::int64_t accept_pause_until = 0;
  // A retired member accepts nothing more; it ends once what it took on is done.
  bool retired = false;
  if (config.worker_temp_parent != nullptr) (void)WorkerTempParentOpen(config.worker_temp_parent);
  while (!DaemonStopRequested()) {
    ReapWorkers(config, &workers, &connections, shares);
    if (TakeReloadRequest()) {
      if (member) {
        retired = true;
      } else if (config.reload != nullptr) {
        config.reload();
      }
    }
    if (retired && connections.empty() && workers.empty()) break;

    const std::int64_t now = NowMs();
    const bool room_for_worker = workers.size() < config.max_workers;
    // Connections whose request has not arrived whole in time are answered and closed; one whose
    // request lacks only an end mark is served once the client has paused. While no worker may be
    // started for a connection (every worker busy, or its user holding its share) the connection
    // is not read, so a request may be waiting in it: it does not expire then, and one whose
    // request has arrived meanwhile is read below rather than expired.
    // Set when a connection waits only because its user holds all the workers it may.
    bool share_waiting = false;
    for (std::size_t i = 0; i < connections.size();) {
      Connection& c = connections[i];
      if (!MayStartWorker(config, workers, c.peer.uid)) {
        share_waiting = share_waiting || room_for_worker;
        ++i;
      } else if (c.whole) {
        // Read whole earlier while its user held all the workers it may.
        if (!StartWorker(config, &connections, i, &workers)) {
          share_waiting = true;
          ++i;
        }
      } else if (HasPendingInput(c.fd.Get())) {
        ++i;
      } else if (c.quiet_ms != 0 && c.quiet_ms <= now) {
        // A request without an end mark, and the client has paused: it is whole, and waits for a
        // free worker like any other.
        if (!StartWorker(config, &connections, i, &workers)) {
          share_waiting = true;
          ++i;
        }
      } else if (c.deadline_ms <= now) {
        // Not whole by its deadline, however its bytes trickled in: as for every request of the
        // connection after it (ReadNextRequest).
        Refuse(std::move(c.fd), kNoRequestInTimeText);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    std::vector<pollfd> fds;
    // A member whose workers are all busy leaves new connections in the socket's queue for the
    // members that have room, so that no request waits behind a busy member while another could
    // serve it.
    const bool watch_listen = !retired && now >= accept_pause_until && (!member || room_for_worker);
    if (watch_listen) fds.push_back(pollfd{config.listen_fd, POLLIN, 0});
    const std::size_t first_connection = fds.size();
    // The connections that may have a worker now are watched; their indexes in `connections`.
    std::vector<std::size_t> watched;
    std::int64_t wait_ms = 60000;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const Connection& c = connections[i];
      if (c.whole || !MayStartWorker(config, workers, c.peer.uid)) continue;
      fds.push_back(pollfd{c.fd.Get(), POLLIN, 0});
      watched.push_back(i);
      wait_ms = std::min(wait_ms, c.deadline_ms - now);
      if (c.quiet_ms != 0) wait_ms = std::min(wait_ms, c.quiet_ms - now);
    }
    const std::size_t first_client = fds.size();
    std::vector<pid_t> client_workers;
    wait_ms = std::min(wait_ms, workers.Watch(now, &fds, &client_workers));
    if (now < accept_pause_until) wait_ms = std::min(wait_ms, accept_pause_until - now);
    // A worker of the same user may end in another accepting process, which tells this one
    // nothing: a connection waiting for its user's share looks again a little later.
    if (share_waiting) wait_ms = std::min<std::int64_t>(wait_ms, kShareRetryMs);
    if (wait_ms < 0) wait_ms = 0;
    const timespec timeout{static_cast<time_t>(wait_ms / 1000),
                           static_cast<long>((wait_ms % 1000) * 1000000L)};
    const int ready = ppoll(fds.data(), fds.size(), &timeout, &wait_mask);
    if (ready <= 0) continue;

    for (std::size_t k = first_client; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        workers.ClientGone(client_workers[k - first_client]);
      }
    }
    // From the last to the first, so that removing one keeps the others' indexes.
    for (std::size_t k = first_client; k > first_connection; --k) {
      const pollfd& p = fds[k - 1];
      if (p.revents == 0) continue;
      const std::size_t index = watched[k - 1 - first_connection];
      Connection& c = connections[index];
      // With no worker to be had the remaining requests stay unread in their connections until
      // one ends; they are not refused.
      if (!MayStartWorker(config, workers, c.peer.uid)) continue;
      // The request is gathered piece by piece as it arrives, without waiting here for the
      // rest: whole by its own marks, or once the client has paused.
      bool ended = (p.revents & POLLIN) == 0;
      const int read = ended ? kProtocolOk : ReadRequestPiece(p.fd, &c.received, &ended);
      bool quiet = false;
      const int outcome =
          read == kProtocolOk ? ControlRequestOutcome(c.received, ended, &quiet) : read;
      if (outcome == kProtocolOk) {
        (void)StartWorker(config, &connections, index, &workers);
        continue;
      }
      if (outcome < 0) {
        c.quiet_ms = quiet ? NowMs() + config.request_quiet_ms : 0;
        continue;
      }
      // The client closed without a request, or the connection failed.
      c.fd.Reset();
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (watch_listen && (fds[0].revents & POLLIN) != 0 &&
        (!member || workers.size() < config.max_workers)) {
      // A member takes one connection a pass: the rest stay queued for whichever member has a
      // worker free first, instead of waiting behind this one's.
      AcceptConnections(config, shares, &connections, &accept_pause_until, member ? 1 : SIZE_MAX);
    }
  }
  // A member lets go of the socket at once: while it waits for its workers, a connection must not
  // be queued where nobody will accept it, nor a stopped service seem to answer.
  if (member) close(config.listen_fd);
  connections.clear();
  StopWorkers(config, &workers, config.stop_wait_ms);
  *workers_left = workers.size();
  sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
  return DaemonStopSignal();
}
