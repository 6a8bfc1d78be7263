#include "keeper/mailer_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keeper/wire_io.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "textsub/filter_log.h"

bool BuildMailerArguments(const std::string& command_line, const TemplateVariable* variables,
                          std::vector<std::string>* arguments, std::string* refused_word) {
  arguments->clear();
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
    if (value != word && !value.empty() && value.front() == '-') {
      *refused_word = value;
      return false;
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
      LogError("Refused mailer argument: %s", EscapeLogValue(refused).c_str());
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
  // The child reports a failed start through this pipe; a successful exec closes it unwritten.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    LogError("Can't create communication pipe");
    return kMailerNotStarted;
  }
  UniqueFd status_read(status_pipe[0]), status_write(status_pipe[1]);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    LogError("Can not exec mailer %s: %s", EscapeLogValue(program).c_str(), std::strerror(errno));
    return kMailerNotStarted;
  }
  if (child == 0) {
    if (read_end.Get() == STDIN_FILENO) {
      if (fcntl(STDIN_FILENO, F_SETFD, 0) != 0) _exit(71);
    } else if (dup2(read_end.Get(), STDIN_FILENO) < 0) {
      _exit(71);
    }
    CloseSyslog();
    // The mailer starts with the signal handling a program expects, not the filter's.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    const int error = errno;
    (void)!write(status_write.Get(), &error, sizeof error);
    _exit(71);
  }
  read_end.Reset();
  status_write.Reset();
  int exec_error = 0;
  const long got = ReadFull(status_read.Get(), &exec_error, sizeof exec_error);
  if (got != static_cast<long>(sizeof exec_error)) {
    // A mailer that ends without reading must not end the filter with SIGPIPE.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved);
    const int written = WriteWhole(write_end.Get(), text.data(), text.size());
    sigaction(SIGPIPE, &saved, nullptr);
    if (written != 0 && written != ECANCELED) {
      LogError("Can't write communication pipe : %s", std::strerror(written));
    }
  }
  write_end.Reset();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, 0);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return kMailerKilled;
    // Asked to stop while the mailer runs: it must not go on delivering what will be retried.
    if (keeper_stop_requested) kill(child, SIGTERM);
  }
  if (got == static_cast<long>(sizeof exec_error)) {
    LogError("Can not exec mailer %s: %s", EscapeLogValue(program).c_str(),
             std::strerror(exec_error));
    return kMailerNotStarted;
  }
  if (keeper_stop_requested) return kMailerKilled;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kMailerKilled;
}
