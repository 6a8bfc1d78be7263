/*
 * Raises real signals in the test process and checks which flags they set for the three roles.
 * SavedActions brackets those tests, since signal actions and flags are process-wide and would
 * leak into later tests. The interrupted read is tried in a child process instead, whose exit
 * status from 10 to 13 tells which step failed.
 */
#include "daemon/service_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "daemon/daemon_test_util.h"

namespace {

using daemon_test::RunInChild;

// Saves the actions of the signals a test changes and puts them back afterwards.
class SavedActions {
 public:
  SavedActions() {
    for (int s : kSignals) sigaction(s, nullptr, &saved_[s]);
    ClearServiceSignalFlags();
  }
  ~SavedActions() {
    for (int s : kSignals) sigaction(s, &saved_[s], nullptr);
    ClearServiceSignalFlags();
  }

 private:
  static constexpr int kSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                     SIGPIPE, SIGALRM, SIGCHLD, SIGUSR1};
  // Indexed by signal number: Linux numbers run from 1 to 64, so 65 entries take them directly and
  // slot 0 stays unused.
  struct sigaction saved_[65] = {};
};

bool Ignored(int signal_number) {
  struct sigaction action {};
  sigaction(signal_number, nullptr, &action);
  return action.sa_handler == SIG_IGN;
}

TEST(ServiceSignalsTest, ListeningProcess) {
  SavedActions saved;
  ASSERT_EQ(InstallDaemonSignals(), 0);
  for (int s : {SIGALRM, SIGCHLD, SIGUSR1, SIGPIPE}) EXPECT_TRUE(Ignored(s)) << "signal " << s;
  struct Case {
    int signal_number;
  };
  const Case cases[] = {{SIGINT}, {SIGQUIT}, {SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    // Without this the flag from the previous signal would still be set, and the check after raise
    // would prove nothing.
    ClearServiceSignalFlags();
    EXPECT_FALSE(DaemonStopRequested());
    // raise returns after the handler has run, so the flags can be checked at once.
    ASSERT_EQ(raise(c.signal_number), 0);
    EXPECT_TRUE(DaemonStopRequested());
    EXPECT_EQ(DaemonStopSignal(), c.signal_number);
    EXPECT_FALSE(TakeReloadRequest());
    EXPECT_FALSE(WorkerCancelRequested());
  }
  ClearServiceSignalFlags();
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_FALSE(DaemonStopRequested());
  EXPECT_TRUE(TakeReloadRequest());
  EXPECT_FALSE(TakeReloadRequest()) << "a reload request is taken once";
  // The direct call of a failed start-up.
  OnDaemonSignal(0);
  // Unlike the worker and logger handlers, this one accepts 0: the stop flag is set without a
  // signal number.
  EXPECT_TRUE(DaemonStopRequested());
  EXPECT_EQ(DaemonStopSignal(), 0);
}

TEST(ServiceSignalsTest, Worker) {
  SavedActions saved;
  ASSERT_EQ(InstallWorkerSignals(), 0);
  EXPECT_TRUE(Ignored(SIGHUP));
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(s);
    ClearServiceSignalFlags();
    ASSERT_EQ(raise(s), 0);
    EXPECT_TRUE(WorkerCancelRequested());
    EXPECT_EQ(WorkerCancelSignal(), s);
    EXPECT_FALSE(DaemonStopRequested());
  }
  ClearServiceSignalFlags();
  OnWorkerSignal(0);
  EXPECT_FALSE(WorkerCancelRequested()) << "signal 0 cancels nothing";
}

TEST(ServiceSignalsTest, Logger) {
  SavedActions saved;
  ASSERT_EQ(InstallLoggerSignals(), 0);
  EXPECT_TRUE(Ignored(SIGHUP));
  EXPECT_TRUE(Ignored(SIGPIPE));
  for (int s : {SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(s);
    ClearServiceSignalFlags();
    ASSERT_EQ(raise(s), 0);
    EXPECT_TRUE(LoggerStopRequested());
    EXPECT_EQ(LoggerStopSignal(), s);
  }
}

// A handler only sets its flag; the blocking call it interrupts returns EINTR, so the loop sees
// the flag at once.
TEST(ServiceSignalsTest, BlockingCallsAreInterrupted) {
  int status = RunInChild([] {
    if (InstallDaemonSignals() != 0) return 10;
    int fds[2];
    if (pipe(fds) != 0) return 11;
    pid_t parent = getpid();
    std::fflush(nullptr);
    pid_t sender = fork();
    if (sender == 0) {
      // The 50 ms give the parent time to block in read before the signal comes.
      usleep(50000);
      kill(parent, SIGTERM);
      _exit(0);
    }
    char byte;
    // Nothing is written and this process keeps the write end open, so read gets neither data nor
    // end of file; the signal is what ends it.
    ssize_t n = read(fds[0], &byte, 1);
    // Kept before WaitFor, whose own calls may change errno.
    int error = errno;
    daemon_test::WaitFor(sender);
    if (n != -1 || error != EINTR) return 12;
    return DaemonStopRequested() && DaemonStopSignal() == SIGTERM ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
}

TEST(ServiceSignalsTest, SignalSet) {
  sigset_t set;
  FillServiceSignalSet(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) EXPECT_EQ(sigismember(&set, s), 1) << s;
  // SIGPIPE stays out of the set although the worker's handler takes it.
  for (int s : {SIGPIPE, SIGCHLD, SIGKILL}) EXPECT_EQ(sigismember(&set, s), 0) << s;
}

}  // namespace
