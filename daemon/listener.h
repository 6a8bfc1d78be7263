// The listening loop of the service: the control socket, connections waiting for their request,
// and one worker process per connection. A connection belongs to its worker once its first
// request has been read: the worker serves that request and the ones the client sends after it on
// the same connection, one after another. The loop bounds connections, live workers and the wait
// for a request, and sleeps in ppoll while nothing happens. With several accepting processes
// (acceptor_group.h) each of them runs this loop on the shared control socket and forks its own
// workers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "daemon/request_worker.h"
#include "daemon/user_shares.h"
#include "protocol/control_request.h"

// Results of DaemonListen.
enum ListenCode : int {
  kListenOk = 0,
  kListenPathTooLong = 1,  // 108 characters or more
  kListenInUse = 2,        // a service answers on the path
  kListenNotSocket = 3,    // something other than a socket is in the way
  kListenFailed = 4,       // socket, bind, chmod or listen failed (errno set)
};

// The answer to a connection whose request has not come whole by its deadline.
constexpr const char* kNoRequestInTimeText =
    "No request arrived in time. Virus scan was canceled\n";

// Connections the kernel queues for the control socket before the loop accepts them.
constexpr int kListenBacklog = 5;

// Makes the control socket at `path`: an old socket file nobody answers on is removed, then the
// socket is bound, opened to everyone (peers are told apart by their credentials) and listened
// on. Returns a ListenCode; `*fd` gets the socket.
[[nodiscard]] int DaemonListen(const char* path, int* fd);

// Runs one request in a worker process, the connection staying open for the next; returns 0, or
// the exit status of a request that did not end well.
using ServeFn = int (*)(const std::string& request, int client_fd, const PeerIdentity& peer);
// Called in the loop after SIGHUP.
using ReloadFn = void (*)();

struct ListenerConfig {
  int listen_fd = -1;
  std::size_t max_connections = 256;  // connections waiting for their request
  std::size_t max_workers = 64;       // live workers; more requests wait in their connections
  // What one peer user other than root may hold (its uid as SO_PEERCRED tells it): connections
  // waiting for their request or for a worker, beyond which its new ones are refused, and live
  // workers, beyond which its requests wait in their connections. Both stay below the limits of
  // the whole service, so that root and the other users are served whatever one user holds.
  std::size_t max_connections_per_user = 64;
  std::size_t max_workers_per_user = 16;
  // Root's own share, kept whatever the other users hold: together they may hold no more than
  // max_connections - root_connections connections and max_workers - root_workers live workers,
  // so that neither a few users' idle connections nor their busy workers make root wait.
  std::size_t root_connections = 32;
  std::size_t root_workers = 8;
  // Where the loop counts what each user holds: the table the accepting processes of a group
  // share, each in its own row; null: a table of the loop's own.
  UserShares* user_shares = nullptr;
  // How long each request of a connection may take to come whole, however its bytes trickle in:
  // the first from the accept, each next one from the reply to the one before.
  int request_timeout_ms = 30000;
  int request_quiet_ms = kRequestQuietMs;  // the pause that ends a request without an end mark
  // How long a worker waits for the next request of its connection once it has answered one; a
  // client that sends nothing more holds its worker no longer than that.
  int next_request_ms = 10000;
  int stop_wait_ms = 3000;  // at the end, how long workers get to finish
  // The folder under which each worker gets a temporary folder of its own ("<folder>/<pid>"),
  // removed when the worker is reaped unless the worker removed it itself before it ended with
  // status 0; null: workers keep the folder they inherit.
  const char* worker_temp_parent = nullptr;
  // Make `worker_temp_parent` (mode 0711) before the first worker, not before: until a request
  // comes, this loop changes nothing on disk.
  bool make_worker_temp_parent = false;
  ServeFn serve = nullptr;
  // True for a request that changes the process that serves it (a forwarded command line's
  // options): after one, the worker gives its connection back to the accepting process for the
  // next request instead of serving it itself. Null: none does.
  bool (*changes_worker)(const std::string& request) = nullptr;
  // One request per connection: once it is served, the worker ends the connection, whatever else
  // the client wrote. So it is while the profile asks the client about infected objects: the
  // client's connection then carries the questions and their answers of that one request.
  bool one_request_per_connection = false;
  ReloadFn reload = nullptr;
  // Processes that accept connections and fork workers side by side, the limits above shared out
  // among them (acceptor_group.h); 1: this process alone.
  std::size_t acceptors = 1;
  // Called in each accepting process once it is forked (drops what must end with the service).
  void (*in_acceptor)() = nullptr;
};

// Waits for connections and requests until a stop signal (SIGINT, SIGQUIT, SIGTERM) arrives; then
// closes the connections, sends SIGTERM to the live workers and reaps them. With `acceptors` above
// 1 the accepting processes do that, and this process keeps them going (acceptor_group.h).
// Returns the signal number that stopped it.
int RunListeningLoop(const ListenerConfig& config);

// The loop of one accepting process. In a member of a group (`member`), SIGHUP retires it
// instead of reloading: it stops accepting, serves the connections it holds, waits for its
// workers and returns 0. `*workers_left` gets the number of workers it could not reap.
int RunAcceptingLoop(const ListenerConfig& config, bool member, std::size_t* workers_left);

// Blocks the service's signals and SIGCHLD, and makes SIGCHLD end a wait. Returns in `*wait_mask`
// the mask to wait under (all of them let in); restoring it afterwards unblocks them.
void PrepareLoopSignals(sigset_t* wait_mask);

// The number of workers the last loop still had when it returned (0 when all were reaped).
[[nodiscard]] std::size_t LiveWorkersLeft();
