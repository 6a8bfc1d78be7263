// Client mode and the single-instance rules: a start that finds a service on the control socket
// forwards its command line to it and ends with the service's result class; -k and -ka stop a
// running service; a start that finds a service holding its pid file without answering asks the
// user what to do.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

// Results of SendRequest besides the result class 0 to 8.
constexpr int kClientNotSent = -1;      // no connection, or the request could not be written
constexpr int kClientReplyFailed = -3;  // the reply could not be read, or ended early

// Connects a stream socket to the control socket at `path`. Returns the descriptor, or -1 when
// nobody answers (or the path is 108 characters or longer).
[[nodiscard]] int ConnectControlSocket(const char* path);

// Sends `payload` as a request with flags 0 on the connected `fd` and reads the reply messages:
// each question's text is shown on `out` and answered with a key from `in`; the final message's
// text goes to `out`. Returns the result class, kClientNotSent or kClientReplyFailed (also when
// the stream ends before the final message). Always closes `fd`.
[[nodiscard]] int SendRequest(int fd, std::string_view payload, std::FILE* in, std::FILE* out);

// What -k and -ka need to know.
struct KillSettings {
  int kill_mode = 1;  // 1: -k, 2: -ka
  bool use_pid_file = true;
  const char* pid_path = nullptr;
  const char* control_path = nullptr;
  const char* program_name = nullptr;
  const char* proc_root = "/proc";
  int wait_ms = 5000;  // how long to wait for the service to let go of its pid file
  std::FILE* out = nullptr;  // "Killed %s(%d)\n" lines
  std::FILE* err = nullptr;  // the fatal error of a pid that names no process of this program
  const char* program_dir = nullptr;           // for the fatal error's text
  void (*report)(const char* text) = nullptr;  // "%s: no process killed\n"; null: `out`
};

// -k: sends SIGTERM to the process named by the pid file, only when it runs this program's
// executable; -ka (or -k without a pid file): to every process of this program. Files the stopped
// service did not remove (pid file no longer locked, socket) are removed. Returns the exit status:
// 0, or 1 when the pid file names no process of this program (then the fatal error
// "<dir>/<name>: CheckUniqueness error in kill() previous TezDaemon: <reason>\n" goes to `err`).
[[nodiscard]] int KillRunningService(const KillSettings& settings);

// The check at start when nobody answered on the socket: when a service still holds the pid file
// (or, without a pid file, another process runs this executable), asks whether to wait for it and
// whether to go on. Returns 0 to go on, 1 to end with status 1.
[[nodiscard]] int CheckOtherInstance(bool use_pid_file, const char* pid_path,
                                     const char* program_name, const char* proc_root);
