#include "installer/external_programs.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "reporting/messages.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/text_helpers.h"

extern char** environ;

namespace {

constexpr mode_t kChildUmask = 077;

}  // namespace

namespace {

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Starts `path` as RunExternalArgv describes; with a non-zero `file_bytes` the child may write no
// larger file and leads a process group of its own. Returns the child's pid or -1.
pid_t StartChild(const char* path, const std::vector<std::string>& argv,
                 const std::vector<std::string>& extra_environment, unsigned long file_bytes,
                 bool own_group) {
  if (path == nullptr || argv.empty()) {
    errno = EIO;
    return -1;
  }
  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& extra : extra_environment) {
      const std::size_t eq = extra.find('=');
      if (eq != std::string::npos && std::strncmp(*e, extra.c_str(), eq + 1) == 0) {
        replaced = true;
      }
    }
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& extra : extra_environment)
    env.push_back(const_cast<char*>(extra.c_str()));
  env.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  // Files the program makes are private: they hold what is being installed.
  umask(kChildUmask);
  if (own_group) {
    // Out of the terminal's process group, the program would outlive an interrupted run: it
    // ends with its parent instead.
    (void)setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  }
  if (file_bytes != 0) {
    const rlimit limit{.rlim_cur = file_bytes, .rlim_max = file_bytes};
    // A larger write kills the program (SIGXFSZ), which the parent tells apart.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_DFL) == SIG_ERR) _exit(1);
  }
  execve(path, args.data(), env.data());
  _exit(1);
}

}  // namespace

int RunExternalArgv(const char* path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_environment) {
  if (path == nullptr || argv.empty()) {
    errno = EIO;
    return -1;
  }
  // Files the program makes are private: they hold what is being installed.
  const ChildSetup setup{.program = path,
                         .argv = argv,
                         .environment = extra_environment,
                         .umask = static_cast<int>(kChildUmask)};
  ChildProcess child;
  if (RunChildProcess(setup, ChildWait{}, &child) == kChildOk && child.Succeeded()) return 0;
  errno = EIO;
  return -1;
}

int RunExternalBounded(const char* path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_environment,
                       const ExternalLimits& limits) {
  const pid_t child = StartChild(path, argv, extra_environment, limits.file_bytes, true);
  if (child < 0) return kExternalFailed;
  const long deadline = NowMs() + static_cast<long>(limits.seconds) * 1000;
  int status = 0;
  int stopped = kExternalOk;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return kExternalFailed;
    if (stopped == kExternalOk) {
      if (limits.seconds > 0 && NowMs() >= deadline) stopped = kExternalTimedOut;
      if (limits.keep_going && !limits.keep_going()) stopped = kExternalStopped;
      if (stopped != kExternalOk) {
        (void)kill(-child, SIGKILL);
        (void)kill(child, SIGKILL);
      }
    }
    timespec pause{.tv_sec = 0, .tv_nsec = 20 * 1000 * 1000};
    (void)nanosleep(&pause, nullptr);
  }
  if (stopped != kExternalOk) return stopped;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return kExternalTooLarge;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kExternalOk : kExternalFailed;
}

int RunExternal(const char* path, const char* argument1, const char* argument2) {
  if (path == nullptr) {
    errno = EIO;
    return -1;
  }
  std::vector<std::string> argv{path};
  if (argument1 != nullptr) argv.emplace_back(argument1);
  if (argument2 != nullptr) argv.emplace_back(argument2);
  return RunExternalArgv(path, argv);
}

std::string FindProgram(const char* name) {
  if (name == nullptr || name[0] == '\0') return std::string();
  if (name[0] == '/') {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? std::string(name) : std::string();
  }
  HeapText found = FindInPath(name);
  return found ? std::string(found.get()) : std::string();
}

int RunProgram(const char* name, const char* argument1, const char* argument2) {
  const std::string path = FindProgram(name);
  if (path.empty()) {
    (void)ReportMessage(0, "I cannot find %s\n", EscapeControlChars(name).c_str());
    return 0;
  }
  return RunExternal(path.c_str(), argument1, argument2);
}

std::string FileArgument(const std::string& name) {
  return !name.empty() && name[0] == '-' ? "./" + name : name;
}
