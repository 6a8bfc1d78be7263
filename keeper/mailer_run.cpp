#include "keeper/mailer_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keeper/filter_log.h"
#include "keeper/wire_io.h"
#include "support/child_process.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// The status a mailer run gives when the child could not set up its standard input.
constexpr int kSetUpFailedStatus = 71;

}  // namespace

bool BuildMailerArguments(const std::string& command_line, const TemplateVariable* variables,
                          std::vector<std::string>* arguments, std::string* refused_word) {
  arguments->clear();
  // After a "--" of the command line itself the mailer reads no more options: an address there
  // is passed as it is, also one that begins with "-".
  bool after_options = false;
  std::size_t start = 0;
  while (start < command_line.size()) {
    if (command_line[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = command_line.find(' ', start);
    if (end == std::string::npos) end = command_line.size();
    const std::string word = command_line.substr(start, end - start);
    start = end;
    TextBuffer buffer;
    (void)AppendView(&buffer, word);
    (void)SubstituteVariables(&buffer, variables, kKeeperDelimiters);
    std::string value(buffer.View());
    // A value holding a NUL would be cut by exec; what follows it is dropped here.
    value = value.substr(0, value.find('\0'));
    if (value != word) {
      // A line end never reaches a mailer: it would end a header the mailer writes from it.
      const bool line_end = value.find_first_of("\r\n") != std::string::npos;
      if (line_end || (!after_options && !value.empty() && value.front() == '-')) {
        *refused_word = value;
        return false;
      }
    } else if (word == "--") {
      after_options = true;
    }
    arguments->push_back(std::move(value));
  }
  return !arguments->empty();
}

int RunMailerCommand(const std::string& command_line, const TemplateVariable* variables,
                     std::string_view text) {
  std::vector<std::string> arguments;
  std::string refused;
  if (!BuildMailerArguments(command_line, variables, &arguments, &refused)) {
    if (!refused.empty()) {
      // Said where the agent shows it too: the run ends as a permanent failure.
      const std::string shown = EscapeLogValue(refused);
      LogError("Refused mailer argument: %s", shown.c_str());
      std::fprintf(stderr, "Refused mailer argument: %s\n", shown.c_str());
      return kMailerRefused;
    }
    LogError("Can not exec mailer %s: %s", "", std::strerror(ENOENT));
    return kMailerNotStarted;
  }
  return RunMailer(text, arguments);
}

int RunMailer(std::string_view text, const std::vector<std::string>& arguments) {
  const std::string& program = arguments.front();
  int data_pipe[2];
  if (pipe2(data_pipe, O_CLOEXEC) != 0) {
    LogError("Can't create communication pipe");
    return kMailerNotStarted;
  }
  UniqueFd read_end(data_pipe[0]), write_end(data_pipe[1]);
  const ChildSetup setup{
      .program = program,
      .argv = arguments,
      .input_fd = read_end.Get(),
      // The mailer starts with the signal handling a program expects, not the filter's.
      .signals = kChildSignalsListed,
      .default_signals = {SIGPIPE, SIGCHLD},
  };
  ChildProcess child;
  const int started = child.Start(setup);
  read_end.Reset();
  if (started == kChildForkFailed ||
      (started == kChildNotStarted && child.Step() == kChildStepExec)) {
    LogError("Can not exec mailer %s: %s", EscapeLogValue(program).c_str(),
             std::strerror(child.Error()));
    return kMailerNotStarted;
  }
  // A mailer that ends without reading must not end the filter with SIGPIPE.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  const int written = WriteWhole(write_end.Get(), text.data(), text.size());
  sigaction(SIGPIPE, &saved, nullptr);
  if (written != 0 && written != ECANCELED) {
    LogError("Can't write communication pipe : %s", std::strerror(written));
  }
  write_end.Reset();
  // A child that could not take its standard input ended before the exec.
  if (started == kChildNotStarted) {
    return keeper_stop_requested ? kMailerKilled : kSetUpFailedStatus;
  }
  // Asked to stop while the mailer runs: it must not go on delivering what will be retried.
  if (child.Wait(ChildWait{.stop = &keeper_stop_requested, .stop_signal = SIGTERM}) != kChildOk) {
    return kMailerKilled;
  }
  if (keeper_stop_requested) return kMailerKilled;
  return child.Exited() ? child.ExitCode() : kMailerKilled;
}
