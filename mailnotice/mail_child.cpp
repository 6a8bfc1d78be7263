#include "mailnotice/mail_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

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

}  // namespace

int RunMailer(const std::string& program, const std::vector<std::string>& args, int input_fd) {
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
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    result = got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kMailerDelivered
                                                                         : kMailerFailed;
  }
  sigaction(SIGCHLD, &previous, nullptr);
  return result;
}
