#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/fd_io.h"
#include "support/unique_fd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a killed child may take to be reaped: a process stuck in the kernel dies only when its
// call returns, and the caller must not hang on it.
constexpr milliseconds kReapAfterKill{5000};
// The poll step when the kernel gives no process descriptor.
constexpr milliseconds kPollStep{20};
// The longest sleep while a stop flag is watched: a signal that sets it just before the sleep
// must not leave the child running until its end.
constexpr milliseconds kStopCheckStep{1000};
// The exit code of a child whose set-up or exec failed (what shells give a program not run).
constexpr int kNotStartedExit = 127;

// What the child writes to the parent when a set-up step fails.
struct StartReport {
  int step;
  int error;
};

// Everything the child uses, made before the fork.
struct Prepared {
  std::vector<char*> argv;
  std::vector<std::string> environment_texts;
  std::vector<char*> environment;
  std::vector<gid_t> groups;
  UniqueFd null_input;
  pid_t parent = -1;
};

// The caller's environment with `extra` entries replacing those of the same names.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return e.compare(0, e.find('=') + 1, name) == 0;
    });
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// Makes what the child needs. Returns 0 or an errno.
int Prepare(const ChildSetup& setup, Prepared* out) {
  if (setup.program.empty() && !setup.work) return EINVAL;
  if (!setup.program.empty()) {
    if (setup.argv.empty()) out->argv.push_back(const_cast<char*>(setup.program.c_str()));
    for (const std::string& arg : setup.argv) out->argv.push_back(const_cast<char*>(arg.c_str()));
    out->argv.push_back(nullptr);
    if (setup.replace_environment || !setup.environment.empty()) {
      out->environment_texts =
          setup.replace_environment ? setup.environment : MergedEnvironment(setup.environment);
      for (std::string& text : out->environment_texts) out->environment.push_back(text.data());
      out->environment.push_back(nullptr);
    }
  }
  if (setup.user) {
    // The groups initgroups would set, looked up now: the lookup is not safe after a fork.
    int count = 32;
    out->groups.resize(static_cast<std::size_t>(count));
    while (getgrouplist(setup.user->name.c_str(), setup.user->gid, out->groups.data(), &count) <
           0) {
      if (count <= static_cast<int>(out->groups.size())) count *= 2;
      out->groups.resize(static_cast<std::size_t>(count));
    }
    out->groups.resize(static_cast<std::size_t>(count));
  }
  out->parent = getpid();
  if (setup.input_fd < 0 && setup.input_null) {
    out->null_input.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!out->null_input.Valid()) return errno;
  }
  return 0;
}

// Closes every descriptor from 3 up except `keep`.
void CloseDescriptorsAbove2(int keep) {
  if ((keep <= 3 || close_range(3, static_cast<unsigned>(keep - 1), 0) == 0) &&
      close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0) == 0) {
    return;
  }
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    if (fd != keep) close(static_cast<int>(fd));
  }
}

[[noreturn]] void FailStart(int report_fd, int step) {
  const StartReport report{.step = step, .error = errno};
  (void)!write(report_fd, &report, sizeof report);
  _exit(kNotStartedExit);
}

void SetSignals(const ChildSetup& setup) {
  if (setup.signals == kChildSignalsInherited) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  if (setup.signals == kChildSignalsListed) {
    for (int sig : setup.default_signals) sigaction(sig, &action, nullptr);
  } else {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      action.sa_handler = SIG_DFL;
      for (int ignored : setup.ignored_signals) {
        if (ignored == sig) action.sa_handler = SIG_IGN;
      }
      sigaction(sig, &action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Puts `fd` on standard input, without close-on-exec. Returns false with errno set.
bool SetInput(int fd, bool from_start) {
  if (fd < 0) return true;
  if (from_start) {
    const off_t at = lseek(fd, 0, SEEK_SET);
    if (at != 0) {
      if (at > 0) errno = ESPIPE;
      return false;
    }
  }
  if (fd == STDIN_FILENO) return fcntl(STDIN_FILENO, F_SETFD, 0) == 0;
  return dup2(fd, STDIN_FILENO) == STDIN_FILENO;
}

// Takes the user's groups, group and user, in that order (each needs the ids the one before
// drops). Returns false with errno set.
bool SetUser(const ChildUser& user, const std::vector<gid_t>& groups) {
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 ||
      setuid(user.uid) != 0) {
    return false;
  }
  // A user switch that left the old ids would hand the caller's rights to the program.
  if (geteuid() != user.uid || getegid() != user.gid) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Sets the process group, the parent link and the file-size cap. Returns false with errno set.
bool SetLimits(const ChildSetup& setup, pid_t parent) {
  if (setup.own_process_group) (void)setpgid(0, 0);
  if (setup.end_with_parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    if (getppid() != parent) {
      errno = ESRCH;
      return false;
    }
  }
  if (setup.file_size_limit != 0) {
    const rlimit limit{.rlim_cur = static_cast<rlim_t>(setup.file_size_limit),
                       .rlim_max = static_cast<rlim_t>(setup.file_size_limit)};
    // A larger write kills the program, which the parent tells apart by the signal.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return false;
  }
  return true;
}

[[noreturn]] void RunChildSide(const ChildSetup& setup, const Prepared& prepared, int report_fd) {
  if (!SetLimits(setup, prepared.parent)) FailStart(report_fd, kChildStepLimits);
  SetSignals(setup);
  const int input = setup.input_fd >= 0 ? setup.input_fd : prepared.null_input.Get();
  if (!SetInput(input, setup.input_fd >= 0 && setup.input_from_start)) {
    FailStart(report_fd, kChildStepInput);
  }
  if (setup.close_above_2) CloseDescriptorsAbove2(report_fd);
  if (setup.user && !SetUser(*setup.user, prepared.groups)) FailStart(report_fd, kChildStepUser);
  if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) {
    FailStart(report_fd, kChildStepFolder);
  }
  if (setup.umask >= 0) umask(static_cast<mode_t>(setup.umask));
  if (setup.program.empty()) {
    close(report_fd);
    const int code = setup.work();
    std::fflush(nullptr);
    _exit(code == 0 ? 0 : 1);
  }
  if (prepared.environment.empty()) {
    execv(setup.program.c_str(), prepared.argv.data());
  } else {
    execve(setup.program.c_str(), prepared.argv.data(), prepared.environment.data());
  }
  FailStart(report_fd, kChildStepExec);
}

// Waits for `pid` until `deadline` (none: until its end), sending `wait.stop_signal` once when
// the stop flag is seen set (to its process group too). Returns 0 (ended, status in `*status`), 1
// (still running), 2 (not ours) or 3 (`wait.keep_going` said no).
int WaitUntil(pid_t pid, std::optional<Clock::time_point> deadline, const ChildWait& wait,
              int* status) {
  const UniqueFd process(pidfd_open(pid, 0));
  bool stop_sent = false;
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return 0;
    if (got < 0 && errno != EINTR) return 2;
    if (wait.stop != nullptr && *wait.stop != 0 && !stop_sent) {
      // A child that leads a process group of its own is stopped with what it started (an
      // archiver's helpers); for any other child no group of its id exists.
      (void)kill(-pid, wait.stop_signal);
      (void)kill(pid, wait.stop_signal);
      stop_sent = true;
    }
    if (wait.keep_going && !wait.keep_going()) return 3;
    milliseconds step = milliseconds(-1);
    if (deadline) {
      step = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
      if (step.count() <= 0) return 1;
    }
    if (wait.stop != nullptr && !stop_sent) {
      step = step.count() < 0 ? kStopCheckStep : std::min(step, kStopCheckStep);
    }
    if (wait.keep_going) {
      const milliseconds ask{std::max(wait.keep_going_ms, 1)};
      step = step.count() < 0 ? ask : std::min(step, ask);
    }
    if (process.Valid()) {
      pollfd ready{.fd = process.Get(), .events = POLLIN, .revents = 0};
      const long long ms = step.count() < 0 ? -1 : std::min<long long>(step.count(), INT_MAX);
      (void)poll(&ready, 1, static_cast<int>(ms));
    } else {
      const auto pause_for = step.count() < 0 ? kPollStep : std::min(step, kPollStep);
      const timespec pause{.tv_sec = 0, .tv_nsec = static_cast<long>(pause_for.count()) * 1000000L};
      (void)nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

bool FindChildUser(const std::string& name, ChildUser* user) {
  const passwd* entry = name.empty() ? nullptr : getpwnam(name.c_str());
  if (entry == nullptr) return false;
  user->uid = entry->pw_uid;
  user->gid = entry->pw_gid;
  user->name = entry->pw_name;
  return true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    int status = 0;
    if (WaitUntil(pid_, Clock::now() + kReapAfterKill, ChildWait{}, &status) != 1) pid_ = -1;
  }
  RestoreChildSignal();
}

void ChildProcess::RestoreChildSignal() {
  if (!child_signal_saved_) return;
  sigaction(SIGCHLD, &child_signal_, nullptr);
  child_signal_saved_ = false;
}

void ChildProcess::Kill() const {
  if (group_) (void)kill(-pid_, SIGKILL);
  (void)kill(pid_, SIGKILL);
}

void ChildProcess::Reaped(int status) {
  status_ = status;
  reaped_ = true;
  pid_ = -1;
  RestoreChildSignal();
}

int ChildProcess::Start(const ChildSetup& setup) {
  if (pid_ > 0) {
    error_ = EBUSY;
    return kChildForkFailed;
  }
  reaped_ = false;
  group_ = setup.own_process_group;
  step_ = kChildStepNone;
  Prepared prepared;
  error_ = Prepare(setup, &prepared);
  if (error_ != 0) return kChildForkFailed;
  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    error_ = errno;
    return kChildForkFailed;
  }
  UniqueFd report_read(report_pipe[0]);
  UniqueFd report_write(report_pipe[1]);
  struct sigaction default_child {};
  default_child.sa_handler = SIG_DFL;
  sigemptyset(&default_child.sa_mask);
  if (!child_signal_saved_) {
    sigaction(SIGCHLD, &default_child, &child_signal_);
    child_signal_saved_ = true;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) RunChildSide(setup, prepared, report_write.Get());
  if (pid < 0) {
    error_ = errno;
    RestoreChildSignal();
    return kChildForkFailed;
  }
  pid_ = pid;
  // Also set here, so that the group exists before the caller may signal it.
  if (group_) (void)setpgid(pid_, pid_);
  report_write.Reset();
  StartReport report{};
  if (ReadFull(report_read.Get(), &report, sizeof report) != static_cast<long>(sizeof report)) {
    return kChildOk;
  }
  error_ = report.error;
  step_ = report.step;
  // The child ends at once after its report; its status says nothing more.
  int status = 0;
  if (WaitUntil(pid_, std::nullopt, ChildWait{}, &status) == 0) {
    Reaped(status);
  } else {
    pid_ = -1;
    RestoreChildSignal();
  }
  return kChildNotStarted;
}

int ChildProcess::Wait(const ChildWait& wait) {
  if (pid_ <= 0) return kChildLost;
  std::optional<Clock::time_point> deadline;
  if (wait.seconds > 0) deadline = Clock::now() + std::chrono::seconds(wait.seconds);
  int status = 0;
  const int outcome = WaitUntil(pid_, deadline, wait, &status);
  if (outcome == 0) {
    Reaped(status);
    return kChildOk;
  }
  if (outcome == 2) {
    pid_ = -1;
    RestoreChildSignal();
    return kChildLost;
  }
  Kill();
  if (WaitUntil(pid_, Clock::now() + kReapAfterKill, ChildWait{}, &status) == 0) Reaped(status);
  return outcome == 3 ? kChildStopped : kChildTimedOut;
}

int RunChildProcess(const ChildSetup& setup, const ChildWait& wait, ChildProcess* child) {
  const int started = child->Start(setup);
  return started != kChildOk ? started : child->Wait(wait);
}
