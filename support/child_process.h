// One child process from its start to its reaped end. Everything the child needs (argv, the
// environment, the user's ids and groups, /dev/null) is made before the fork, so that the child
// makes only async-signal-safe calls on its way to exec. The child sets itself up in a fixed
// order: signals, standard input, descriptors above 2, the user (groups, group, user), the
// working folder, the umask, then exec (or the caller's function). A step that fails is reported
// to the parent through a close-on-exec pipe with its errno, so that a program that never ran is
// told apart from one that ran and failed. The exit status is always read: a child still running
// when its owner ends is killed and reaped. SIGCHLD has its default action from before the fork
// until the child is reaped, so the wait works whatever the caller did with SIGCHLD.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Child process codes.
enum ChildCode : int {
  kChildOk = 0,          // Start: the program runs; Wait: the child ended (see its status)
  kChildForkFailed = 1,  // no child could be made (Error() holds the errno)
  kChildNotStarted = 2,  // the child failed a set-up step or the exec (Step(), Error()); reaped
  kChildTimedOut = 3,    // still running at the deadline: killed (SIGKILL) and reaped
  kChildLost = 4,        // the child is no longer ours to wait for (reaped elsewhere)
  kChildStopped = 5,     // `keep_going` said no: killed (SIGKILL) and reaped
};

// The set-up steps of a child, as Step() reports the one that failed.
enum ChildStep : int {
  kChildStepNone = 0,
  kChildStepInput = 1,   // standard input could not be set
  kChildStepUser = 2,    // groups, group or user could not be taken
  kChildStepFolder = 3,  // the working folder could not be entered
  kChildStepExec = 4,    // the program could not be run
  kChildStepLimits = 5,  // the parent link or the file-size cap could not be set
};

// The user a child runs as.
struct ChildUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name{};  // the name whose supplementary groups the child takes
};

// Looks `name` up in the password database. Returns false when there is no such user.
[[nodiscard]] bool FindChildUser(const std::string& name, ChildUser* user);

// What the child's signals are.
enum ChildSignals : int {
  kChildSignalsInherited = 0,  // as fork and exec leave them (ignored stays ignored)
  kChildSignalsDefault = 1,    // every signal default except `ignored_signals`; none blocked
  kChildSignalsListed = 2,     // `default_signals` default, the rest inherited; none blocked
};

struct ChildSetup {
  std::string program{};            // run by its path (no PATH search, no shell); empty: run `work`
  std::vector<std::string> argv{};  // argv[0] is the name the program sees; empty: `program`
  // "NAME=value" entries: added to the caller's environment, replacing its entries of the same
  // names, or, with `replace_environment`, the whole environment.
  std::vector<std::string> environment{};
  bool replace_environment = false;
  std::string folder{};           // the working folder; empty: the caller's
  int input_fd = -1;              // becomes standard input; -1: the caller's
  bool input_from_start = false;  // `input_fd` is read from its first byte
  bool input_null = false;        // standard input reads /dev/null (when `input_fd` is -1)
  bool close_above_2 = false;     // no descriptor above 2 reaches the program
  int umask = -1;                 // the child's umask; -1: the caller's
  // The child leads a process group of its own, and every kill of the owner reaches the whole
  // group, so that what the program starts ends with it.
  bool own_process_group = false;
  bool end_with_parent = false;       // killed (SIGKILL) when the caller ends
  std::uint64_t file_size_limit = 0;  // no file it writes may grow beyond this (SIGXFSZ); 0: none
  std::optional<ChildUser> user{};    // the user's groups, group and user, in that order
  ChildSignals signals = kChildSignalsInherited;
  std::vector<int> ignored_signals{};  // with kChildSignalsDefault
  std::vector<int> default_signals{};  // with kChildSignalsListed
  // Run in the child after the set-up when `program` is empty; the child ends with status 0 when
  // it returns 0, else 1.
  std::function<int()> work{};
};

// How long Wait waits.
struct ChildWait {
  int seconds = 0;  // the deadline from the start of the wait; 0: none
  // Once this flag (set by the caller's signal handler) is seen set, `stop_signal` is sent to the
  // child (once; to its process group as well when it has its own) and the wait goes on for its
  // end.
  const volatile std::sig_atomic_t* stop = nullptr;
  int stop_signal = SIGTERM;
  // Asked every `keep_going_ms` while the child runs: false kills it (Wait returns kChildStopped).
  std::function<bool()> keep_going{};
  int keep_going_ms = 20;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child not yet reaped is killed (SIGKILL) and reaped, within a bound.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child as `setup` says and returns once it runs the program (or the work).
  // Returns kChildOk, kChildForkFailed or kChildNotStarted.
  [[nodiscard]] int Start(const ChildSetup& setup);
  // Waits for the started child's end as `wait` says. Returns kChildOk (the status is read),
  // kChildTimedOut, kChildStopped or kChildLost.
  [[nodiscard]] int Wait(const ChildWait& wait = {});

  // The child's process id while it runs, else -1.
  pid_t Pid() const { return pid_; }
  // The errno of a fork or set-up step that failed, and the step (kChildStep...).
  int Error() const { return error_; }
  int Step() const { return step_; }
  // After Wait returned kChildOk: whether the child exited (and with what code) or was killed by
  // a signal (and which).
  bool Exited() const { return WIFEXITED(status_); }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int Signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  // True when Wait read an exit with code 0.
  bool Succeeded() const { return reaped_ && Exited() && ExitCode() == 0; }

 private:
  void Reaped(int status);
  void RestoreChildSignal();
  void Kill() const;

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  bool group_ = false;
  int error_ = 0;
  int step_ = kChildStepNone;
  bool child_signal_saved_ = false;
  struct sigaction child_signal_ {};
};

// Starts `setup` and waits for its end as `wait` says. Returns the code of Start or Wait; the
// ended child's details are in `*child`.
[[nodiscard]] int RunChildProcess(const ChildSetup& setup, const ChildWait& wait,
                                  ChildProcess* child);
