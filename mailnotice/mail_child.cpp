#include "mailnotice/mail_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "support/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a killed mailer may take to be reaped: a process stuck in the kernel dies only when its
// call returns, and the caller must not hang on it.
constexpr milliseconds kReapAfterKill{5000};
// The poll step when the kernel gives no process descriptor.
constexpr milliseconds kPollStep{20};

// Wait outcomes.
constexpr int kChildEnded = 0;
constexpr int kChildRunning = 1;
constexpr int kChildLost = 2;  // no such child of ours (reaped elsewhere)

// Closes every descriptor from 3 up, so that no client connection, report or socket of the
// scanning process reaches the mailer.
void CloseDescriptorsAbove2() {
  if (close_range(3, UINT_MAX, 0) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

[[noreturn]] void RunChild(const std::string& program, const std::vector<std::string>& args,
                           int input_fd) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const bool ignored = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTSTP ||
                         sig == SIGTTIN || sig == SIGTTOU;
    signal(sig, ignored ? SIG_IGN : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (lseek(input_fd, 0, SEEK_SET) != 0 || (input_fd != 0 && dup2(input_fd, 0) != 0)) {
    std::perror("stdin");
    _exit(1);
  }
  CloseDescriptorsAbove2();
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::perror(program.c_str());
  _exit(1);
}

// Waits for `pid` to end until `deadline`; a process descriptor lets poll wake at its end, else
// the wait polls in small steps. Returns one of the wait outcomes, the status in `*status`.
int WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  const UniqueFd process(pidfd_open(pid, 0));
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return kChildEnded;
    if (got < 0 && errno != EINTR) return kChildLost;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return kChildRunning;
    if (process.Valid()) {
      pollfd ready{.fd = process.Get(), .events = POLLIN, .revents = 0};
      (void)poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    } else {
      const auto step = std::min(left, kPollStep);
      const timespec pause{.tv_sec = 0, .tv_nsec = static_cast<long>(step.count()) * 1000000L};
      (void)nanosleep(&pause, nullptr);
    }
  }
}

int WaitForMailer(const std::string& program, pid_t pid, int wait_seconds) {
  int status = 0;
  const int outcome =
      WaitUntil(pid, Clock::now() + std::chrono::seconds(std::max(wait_seconds, 1)), &status);
  if (outcome == kChildEnded) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kMailerDelivered : kMailerFailed;
  }
  if (outcome == kChildLost) return kMailerFailed;
  (void)kill(pid, SIGKILL);
  std::fprintf(stderr, "%s: Killed after %d seconds\n", program.c_str(), wait_seconds);
  (void)WaitUntil(pid, Clock::now() + kReapAfterKill, &status);
  return kMailerTimedOut;
}

}  // namespace

int RunMailer(const std::string& program, const std::vector<std::string>& args, int input_fd,
              int wait_seconds) {
  struct sigaction default_child {};
  default_child.sa_handler = SIG_DFL;
  sigemptyset(&default_child.sa_mask);
  struct sigaction previous {};
  sigaction(SIGCHLD, &default_child, &previous);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) RunChild(program, args, input_fd);
  int result = kMailerForkFailed;
  if (pid < 0) {
    std::perror("fork");
  } else {
    result = WaitForMailer(program, pid, wait_seconds);
  }
  sigaction(SIGCHLD, &previous, nullptr);
  return result;
}
