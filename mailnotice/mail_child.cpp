#include "mailnotice/mail_child.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/child_process.h"

namespace {

// Prints `error` on standard error as perror does, after `what` unless it is empty.
void PrintError(const std::string& what, int error) {
  if (what.empty()) {
    std::fprintf(stderr, "%s\n", std::strerror(error));
  } else {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(error));
  }
}

}  // namespace

int RunMailer(const std::string& program, const std::vector<std::string>& args, int input_fd,
              int wait_seconds) {
  // A mailer without a path never runs (exec finds no such file).
  if (program.empty()) {
    PrintError(program, ENOENT);
    return kMailerFailed;
  }
  const ChildSetup setup{
      .program = program,
      .argv = args,
      .input_fd = input_fd,
      .input_from_start = true,
      // No client connection, report or socket of the scanning process reaches the mailer.
      .close_above_2 = true,
      .signals = kChildSignalsDefault,
      .ignored_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU},
  };
  ChildProcess child;
  const int code = RunChildProcess(setup, ChildWait{.seconds = std::max(wait_seconds, 1)}, &child);
  switch (code) {
    case kChildOk:
      return child.Succeeded() ? kMailerDelivered : kMailerFailed;
    case kChildForkFailed:
      PrintError("fork", child.Error());
      return kMailerForkFailed;
    case kChildNotStarted:
      PrintError(child.Step() == kChildStepInput ? "stdin" : program, child.Error());
      return kMailerFailed;
    case kChildTimedOut:
      std::fprintf(stderr, "%s: Killed after %d seconds\n", program.c_str(), wait_seconds);
      return kMailerTimedOut;
    default:
      return kMailerFailed;
  }
}
