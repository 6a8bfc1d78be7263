#include "upkeep/end_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/child_process.h"

namespace {

// Runs `work` in a child and gives how it ended: its exit code, or the signal that ended it
// (negative).
int EndOfChild(const std::function<int()>& work) {
  const ChildSetup setup{.work = work};
  ChildProcess child;
  if (RunChildProcess(setup, ChildWait{.seconds = 10}, &child) != kChildOk) return 1000;
  return child.Signal() != 0 ? -child.Signal() : child.ExitCode();
}

TEST(EndSignalsTest, TheSignalIsNotedAndTheRunEndsByItAfterwards) {
  struct Case {
    const char* name;
    int sig;
    bool ignored_before;  // whoever started the run ignored it
    int want;             // exit code, or minus the ending signal
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false, -SIGTERM},
      {"SIGHUP", SIGHUP, false, -SIGHUP},
      {"SIGINT", SIGINT, false, -SIGINT},
      {"SIGHUP ignored by the caller", SIGHUP, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int got = EndOfChild([&c] {
      if (c.ignored_before) signal(c.sig, SIG_IGN);
      CatchEndSignals();
      if (EndSignalNoted() != 0) return 2;
      raise(c.sig);
      // The handler only notes it: the work goes on to its end.
      if (EndSignalNoted() != (c.ignored_before ? 0 : c.sig)) return 3;
      if (*EndSignalFlag() != EndSignalNoted()) return 4;
      EndBySignalNoted();
      return 0;
    });
    EXPECT_EQ(got, c.want) << "got/want end of the run";
  }
}

}  // namespace
