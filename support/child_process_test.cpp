/*
 * Runs real programs (a shell, sleep, dd) and callables through ChildProcess and checks what comes
 * back: the returned code, the failed step with its errno, the exit code or signal, and the text
 * the child wrote to a file. Nearly everything goes through RunChildProcess; one test calls Start
 * alone, so that the destructor meets a child still running. Ignored signals are compared as text,
 * with lines worked out from this process's own mask, so the checks hold whatever the test runner
 * ignores. The stop tests share stop_flag and must leave it at 0 for each other.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

// This process's line of ignored signals, as /proc shows it.
std::string OwnIgnoredSignals() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of the line. getline drops the newline, so it is put back to equal
    // the output of grep in the child.
    if (line.rfind("SigIgn:", 0) == 0) return line + "\n";
  }
  // Without such a line the callers find no tab and work from a mask of 0.
  return "";
}

// The ignored-signals line of a child that reset every signal and ignores only `sig`: the signals
// the C library keeps for itself (32 up to SIGRTMIN) cannot be reset, so they stay as this
// process has them.
std::string DefaultSignalsIgnoring(int sig) {
  const std::string own = OwnIgnoredSignals();
  // The mask is the hexadecimal number after the tab, so parsing starts one character past it.
  const auto tab = own.find('\t');
  unsigned long long mask =
      tab == std::string::npos ? 0 : std::stoull(own.substr(tab + 1), nullptr, 16);
  unsigned long long reserved = 0;
  // Signal s is bit s - 1. Where SIGRTMIN is 34, signals 32 and 33 are reserved and give
  // 0x180000000.
  for (int s = 32; s < SIGRTMIN; ++s) reserved |= 1ULL << (s - 1);
  // Everything but the reserved bits is dropped, then `sig` is added: with SIGUSR1 as signal 10,
  // an own mask of 0x200 becomes 0x1 for SIGHUP.
  mask = (mask & reserved) | (1ULL << (sig - 1));
  char line[64];
  // The comparison is by text, so the padding to 16 lowercase digits must equal the kernel's.
  std::snprintf(line, sizeof(line), "SigIgn:\t%016llx\n", mask);
  return line;
}

// The ignored-signals line of a child that gave `sig` its default action and kept the rest.
std::string OwnIgnoredSignalsWithout(int sig) {
  const std::string own = OwnIgnoredSignals();
  const auto tab = own.find('\t');
  unsigned long long mask =
      tab == std::string::npos ? 0 : std::stoull(own.substr(tab + 1), nullptr, 16);
  // With SIGUSR1 as signal 10 this clears bit 9: 0x201 becomes 0x1.
  mask &= ~(1ULL << (sig - 1));
  char line[64];
  std::snprintf(line, sizeof(line), "SigIgn:\t%016llx\n", mask);
  return line;
}

// Sets a signal's action for the life of the object.
class SignalAction {
 public:
  // The action found here is kept whole in `saved_`, so objects for the same signal must end in
  // the reverse order of their making, as scopes do.
  SignalAction(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig_, &action, &saved_);
  }
  ~SignalAction() { sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_ {};
};

TEST(ChildProcessTest, RunsTheProgramAsSetUp) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0700), 0);
  const std::string out = folder.Path("out");
  // Two variables tell adding from replacing. The setup overrides only CHILD_TEST_CALLER, so an
  // added environment prints "kept replaced" and a whole new one prints " replaced", with nothing
  // before the space.
  setenv("CHILD_TEST_KEPT", "kept", 1);
  setenv("CHILD_TEST_CALLER", "caller", 1);
  // A descriptor the caller holds open without close-on-exec.
  const UniqueFd open_fd(open(folder.Path("sub").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(open_fd.Valid());
  // The shell looks in its own descriptor table for the number the parent holds: `test` exits with
  // 0 when it is there and 1 when it is not, and that digit is the output.
  const std::string fd_probe =
      "test -e /proc/self/fd/" + std::to_string(open_fd.Get()) + "; echo $? > \"$OUT\"";
  // Must come before the table: the wanted SigIgn lines are computed while the table is built and
  // have to include this ignored SIGUSR1. It also gives the listed-signals case a bit to clear.
  const SignalAction usr1_ignored(SIGUSR1, SIG_IGN);

  // The defaults describe a shell that starts, exits with 0 and writes nothing; a case names only
  // what departs from that.
  struct Case {
    const char* name;
    std::string script{};  // for /bin/sh -c; $OUT names the output file
    std::string program = "/bin/sh";
    std::string folder{};
    bool replace_environment = false;
    int umask = -1;
    bool close_above_2 = false;
    ChildSignals signals = kChildSignalsInherited;
    std::vector<int> ignored{};
    std::vector<int> defaults{};
    const char* input = nullptr;  // a file with this text, read from its start
    bool input_null = false;
    int wait_seconds = 0;
    int want_code = kChildOk;
    int want_exit = 0;
    int want_signal = 0;
    int want_step = kChildStepNone;
    int want_error = 0;
    std::string want_output{};
  };
  // A case that never starts still wants exit code 127: the child ends with it after reporting its
  // failed step, and its status is read when it is reaped.
  const Case cases[] = {
      {.name = "exit code", .script = "exit 3", .want_exit = 3},
      {.name = "killed by a signal",
       .script = "kill -TERM $$",
       .want_exit = -1,
       .want_signal = SIGTERM},
      {.name = "missing program",
       .program = "/nonexistent/program",
       .want_code = kChildNotStarted,
       .want_exit = 127,
       .want_step = kChildStepExec,
       .want_error = ENOENT},
      {.name = "working folder",
       .script = "pwd > \"$OUT\"",
       .folder = folder.Path("sub"),
       .want_output = folder.Path("sub") + "\n"},
      {.name = "missing working folder",
       .script = "exit 0",
       .folder = folder.Path("none"),
       .want_code = kChildNotStarted,
       .want_exit = 127,
       .want_step = kChildStepFolder,
       .want_error = ENOENT},
      {.name = "umask", .script = "umask > \"$OUT\"", .umask = 077, .want_output = "0077\n"},
      {.name = "environment added to the caller's",
       .script = "echo \"$CHILD_TEST_KEPT $CHILD_TEST_CALLER\" > \"$OUT\"",
       .want_output = "kept replaced\n"},
      {.name = "whole environment",
       .script = "echo \"$CHILD_TEST_KEPT $CHILD_TEST_CALLER\" > \"$OUT\"",
       .replace_environment = true,
       .want_output = " replaced\n"},
      {.name = "descriptors kept", .script = fd_probe, .want_output = "0\n"},
      {.name = "descriptors above 2 closed",
       .script = fd_probe,
       .close_above_2 = true,
       .want_output = "1\n"},
      {.name = "signals inherited",
       .script = "grep SigIgn /proc/$$/status > \"$OUT\"",
       .want_output = OwnIgnoredSignals()},
      {.name = "signals default, hang-up ignored",
       .script = "grep SigIgn /proc/$$/status > \"$OUT\"",
       .signals = kChildSignalsDefault,
       .ignored = {SIGHUP},
       .want_output = DefaultSignalsIgnoring(SIGHUP)},
      {.name = "listed signals default, the rest inherited",
       .script = "grep SigIgn /proc/$$/status > \"$OUT\"",
       .signals = kChildSignalsListed,
       .defaults = {SIGUSR1},
       .want_output = OwnIgnoredSignalsWithout(SIGUSR1)},
      {.name = "input from its start",
       .script = "cat > \"$OUT\"",
       .input = "mail body\n",
       .want_output = "mail body\n"},
      {.name = "input from /dev/null", .script = "cat > \"$OUT\"", .input_null = true},
      {.name = "deadline",
       .script = "exec sleep 60",
       .wait_seconds = 1,
       .want_code = kChildTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's output, so a script that writes nothing is compared with empty
    // text and not with stale text.
    unlink(out.c_str());
    // OUT is passed as an entry of the setup, so the script finds its output file even when the
    // caller's environment is replaced.
    ChildSetup setup{.program = c.program,
                     .argv = {"sh", "-c", c.script},
                     .environment = {"OUT=" + out, "CHILD_TEST_CALLER=replaced"},
                     .replace_environment = c.replace_environment,
                     .folder = c.folder,
                     .input_null = c.input_null,
                     .close_above_2 = c.close_above_2,
                     .umask = c.umask,
                     .signals = c.signals,
                     .ignored_signals = c.ignored,
                     .default_signals = c.defaults};
    // Declared outside the `if` because the setup holds only the number: the descriptor must stay
    // open until the child has been started.
    UniqueFd input;
    if (c.input != nullptr) {
      input.Reset(open(folder.Write("input", c.input).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(input.Valid());
      // Leaves the offset at the end of the file, where `cat` would read nothing; the text arrives
      // only if the setup goes back to the first byte. The positive offset also proves that the
      // file is not empty.
      ASSERT_GT(lseek(input.Get(), 0, SEEK_END), 0);
      setup.input_fd = input.Get();
      setup.input_from_start = true;
    }
    ChildProcess child;
    const auto began = std::chrono::steady_clock::now();
    const int code = RunChildProcess(setup, ChildWait{.seconds = c.wait_seconds}, &child);
    EXPECT_EQ(code, c.want_code) << "got code " << code << ", want " << c.want_code;
    EXPECT_EQ(child.Step(), c.want_step);
    EXPECT_EQ(child.Error(), c.want_error) << "got " << std::strerror(child.Error());
    EXPECT_EQ(child.Pid(), -1) << "the child is reaped";
    if (c.want_code == kChildTimedOut) {
      // Only a gross hang is bounded: the machine may be busy.
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
      // A child killed at the deadline did not exit by itself, so the default wanted exit code of
      // 0 does not apply to it.
      continue;
    }
    EXPECT_EQ(child.ExitCode(), c.want_exit);
    EXPECT_EQ(child.Signal(), c.want_signal);
    EXPECT_EQ(testkit::ReadWholeFile(out), c.want_output);
  }
  unsetenv("CHILD_TEST_KEPT");
  unsetenv("CHILD_TEST_CALLER");
}

TEST(ChildProcessTest, RunsWorkInTheChild) {
  struct Case {
    const char* name;
    int work_result;
    int want_exit;
  };
  // The work's result is not passed through as the exit code: 7 comes back as 1.
  const Case cases[] = {
      {"work done", 0, 0},
      {"work failed", 7, 1},
  };
  const pid_t parent = getpid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    // Run in the caller's own process the work would return 99, which can't end as the 0 that the
    // first case wants. The references stay usable in the child because fork copies the memory
    // they point to.
    const ChildSetup setup{.work = [&] { return getpid() != parent ? c.work_result : 99; }};
    ASSERT_EQ(RunChildProcess(setup, ChildWait{}, &child), kChildOk);
    EXPECT_EQ(child.ExitCode(), c.want_exit);
  }
}

TEST(ChildProcessTest, TakesTheUsersIds) {
  ChildUser user;
  if (geteuid() != 0) {
    // Without root the switch is refused, and the child says so instead of running as the caller.
    user = ChildUser{.uid = getuid() + 1, .gid = getgid() + 1, .name = "root"};
    ChildProcess child;
    const ChildSetup setup{.user = user, .work = [] { return 0; }};
    EXPECT_EQ(RunChildProcess(setup, ChildWait{}, &child), kChildNotStarted);
    EXPECT_EQ(child.Step(), kChildStepUser);
    EXPECT_EQ(child.Error(), EPERM);
    GTEST_SKIP() << "taking another user's ids needs root";
  }
  ASSERT_TRUE(FindChildUser("nobody", &user));
  std::vector<gid_t> want_groups(64);
  // `count` goes in as the room in the array and comes back as the number of groups; more than 64
  // groups give -1 and fail the test.
  int count = static_cast<int>(want_groups.size());
  ASSERT_GE(getgrouplist(user.name.c_str(), user.gid, want_groups.data(), &count), 0);
  want_groups.resize(static_cast<std::size_t>(count));
  ChildProcess child;
  // Runs in the child after the switch, where a test assertion would not reach the parent, so the
  // verdict travels back as exit code 0 or 1.
  const ChildSetup setup{.user = user, .work = [&] {
                           std::vector<gid_t> groups(64);
                           const int n = getgroups(static_cast<int>(groups.size()), groups.data());
                           // A failed getgroups gives an empty list, which then differs from the
                           // wanted groups.
                           groups.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
                           const bool ids = getuid() == user.uid && geteuid() == user.uid &&
                                            getgid() == user.gid && getegid() == user.gid;
                           // Root's ids are gone for good.
                           const bool dropped = setuid(0) != 0;
                           // setuid(0) would still succeed if the saved user id were 0, which
                           // getuid and geteuid do not show.
                           return ids && dropped && groups == want_groups ? 0 : 1;
                         }};
  ASSERT_EQ(RunChildProcess(setup, ChildWait{}, &child), kChildOk);
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_FALSE(FindChildUser("no-such-user-here", &user));
}

// Has the type ChildWait::stop points to, the one a signal handler may write; the tests set it
// directly. Left at 1, it would stop the child of a later test that waits on it.
volatile std::sig_atomic_t stop_flag = 0;

TEST(ChildProcessTest, StopFlagSendsTheStopSignal) {
  // Set before the start, so the wait meets a flag that is already up.
  stop_flag = 1;
  ChildProcess child;
  const ChildSetup setup{.program = "/bin/sleep", .argv = {"sleep", "60"}};
  // The result is kChildOk, not kChildStopped: the flag only sends a signal, and the child's own
  // end is then read. SIGUSR2 differs from the default SIGTERM, so the setting itself is tested.
  ASSERT_EQ(RunChildProcess(setup, ChildWait{.stop = &stop_flag, .stop_signal = SIGUSR2}, &child),
            kChildOk);
  EXPECT_EQ(child.Signal(), SIGUSR2);
  stop_flag = 0;
}

TEST(ChildProcessTest, WaitsWhateverTheCallerDidWithChildSignals) {
  // While SIGCHLD is ignored the kernel discards exit statuses and a wait ends in ECHILD, so the 5
  // can be read only if the default action was in force meanwhile.
  const SignalAction ignored(SIGCHLD, SIG_IGN);
  ChildProcess child;
  const ChildSetup setup{.program = "/bin/sh", .argv = {"sh", "-c", "exit 5"}};
  ASSERT_EQ(RunChildProcess(setup, ChildWait{}, &child), kChildOk);
  EXPECT_EQ(child.ExitCode(), 5);
  struct sigaction now {};
  // A null new action changes nothing and only reads the current one.
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "the caller's action is given back";
}

TEST(ChildProcessTest, OwnerEndingKillsAndReapsTheChild) {
  pid_t pid = -1;
  {
    // No Wait follows, so the end of this block runs the destructor on a sleep with most of its 60
    // seconds left.
    ChildProcess child;
    ASSERT_EQ(child.Start(ChildSetup{.program = "/bin/sleep", .argv = {"sleep", "60"}}), kChildOk);
    pid = child.Pid();
    ASSERT_GT(pid, 0);
  }
  int status = 0;
  // -1 with ECHILD means already reaped. A child still running would give 0, and a dead one not
  // yet reaped would give its pid.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "got " << std::strerror(errno);
}

TEST(ChildProcessTest, KeepGoingStopsTheWholeGroup) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // The path reaches the script as $1 (the "sh" before it is $0), so it needs no escaping within
  // the script text.
  const std::string grandchild = folder.Path("grandchild");
  // The program starts a grandchild in its group and writes its pid down.
  const ChildSetup setup{
      .program = "/bin/sh",
      .argv = {"sh", "-c", "sleep 60 & echo $! > \"$1\"; wait", "sh", grandchild},
      .own_process_group = true};
  int asked = 0;
  ChildProcess child;
  // Stays true while the pid file is empty, so the group is not killed before the grandchild is
  // recorded. After that `asked` counts 1 (go on), then 2 (stop).
  const ChildWait wait{
      .keep_going = [&] { return testkit::ReadWholeFile(grandchild).empty() || ++asked < 2; },
      .keep_going_ms = 5};
  ASSERT_EQ(RunChildProcess(setup, wait, &child), kChildStopped);
  EXPECT_EQ(child.Signal(), SIGKILL);
  const pid_t sleeper = static_cast<pid_t>(std::atol(testkit::ReadWholeFile(grandchild).c_str()));
  ASSERT_GT(sleeper, 0);
  // The grandchild was killed with the group; its parent's end hands it to init, which reaps it.
  bool gone = false;
  // Looks up to 500 times, 10 ms apart, so about 5 seconds, since the grandchild's end is not tied
  // to the return of the wait.
  for (int i = 0; i < 500 && !gone; ++i) {
    const std::string state = testkit::ReadWholeFile("/proc/" + std::to_string(sleeper) + "/stat");
    // The state letter follows the command name in parentheses: ") Z" is a process that is dead
    // but not yet reaped, which counts as gone, as does a missing entry.
    gone = state.empty() || state.find(") Z") != std::string::npos;
    if (!gone) usleep(10 * 1000);
  }
  EXPECT_TRUE(gone) << "grandchild " << sleeper << " still runs";
}

TEST(ChildProcessTest, StopFlagStopsTheWholeGroup) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string grandchild = folder.Path("grandchild");
  // The program starts a grandchild in its group and writes its pid down; then the flag is set.
  const ChildSetup setup{
      .program = "/bin/sh",
      .argv = {"sh", "-c", "sleep 60 & echo $! > \"$1\"; wait", "sh", grandchild},
      .own_process_group = true};
  stop_flag = 0;
  ChildProcess child;
  // The callback only raises the flag once the pid is written; as it always returns true, the end
  // can come only from the stop signal, here the default SIGTERM.
  const ChildWait wait{.stop = &stop_flag,
                       .keep_going =
                           [&] {
                             if (!testkit::ReadWholeFile(grandchild).empty()) stop_flag = 1;
                             return true;
                           },
                       .keep_going_ms = 5};
  ASSERT_EQ(RunChildProcess(setup, wait, &child), kChildOk);
  stop_flag = 0;
  EXPECT_EQ(child.Signal(), SIGTERM);
  const pid_t sleeper = static_cast<pid_t>(std::atol(testkit::ReadWholeFile(grandchild).c_str()));
  ASSERT_GT(sleeper, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    const std::string state = testkit::ReadWholeFile("/proc/" + std::to_string(sleeper) + "/stat");
    gone = state.empty() || state.find(") Z") != std::string::npos;
    if (!gone) usleep(10 * 1000);
  }
  EXPECT_TRUE(gone) << "grandchild " << sleeper << " still runs";
  // Only SIGTERM went to the group, so a grandchild that outlived it is ended here and does not
  // sleep on after a failed test.
  if (!gone) kill(sleeper, SIGKILL);
}

TEST(ChildProcessTest, FileSizeLimitKillsALargerWrite) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  struct Case {
    const char* name;
    const char* count;
    int want_signal;
  };
  // Blocks of 1024 bytes against a cap of 4096: four fill it exactly and pass, while the fifth
  // would start at the cap and raises SIGXFSZ.
  const Case cases[] = {
      {"within the cap", "4", 0},
      {"beyond the cap", "5", SIGXFSZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder.Path(std::string("out") + c.count);
    const ChildSetup setup{.program = "/bin/dd",
                           .argv = {"dd", "if=/dev/zero", "of=" + out, "bs=1024",
                                    std::string("count=") + c.count, "status=none"},
                           .file_size_limit = 4096};
    ChildProcess child;
    ASSERT_EQ(RunChildProcess(setup, ChildWait{}, &child), kChildOk);
    EXPECT_EQ(child.Signal(), c.want_signal)
        << "got " << child.Signal() << " want " << c.want_signal;
  }
}

}  // namespace
