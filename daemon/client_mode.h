// The single-instance rules of the service: -k and -ka stop a running service; a start that finds
// a service holding its pid file without answering asks the user what to do. (A start that finds
// a service on the control socket forwards its command line through the control client.)
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

// What -k and -ka need to know.
struct KillSettings {
  int kill_mode = 1;  // 1: -k, 2: -ka
  bool use_pid_file = true;
  const char* pid_path = nullptr;
  const char* control_path = nullptr;
  const char* program_name = nullptr;
  const char* proc_root = "/proc";
  int wait_ms = 5000;        // how long to wait for the service to let go of its pid file
  std::FILE* out = nullptr;  // "Killed %s(%d)\n" lines
  std::FILE* err = nullptr;  // the fatal error of a pid that names no process of this program
  const char* program_dir = nullptr;           // for the fatal error's text
  void (*report)(const char* text) = nullptr;  // "%s: no process killed\n"; null: `out`
};

// -k: sends SIGTERM to the process named by the pid file, only when it runs this program's
// executable; -ka (or -k without a pid file): to every process of this program. Files the stopped
// service did not remove (pid file no longer locked, socket) are removed. Returns the exit status:
// 0, or 1 when the pid file names no process of this program (then the fatal error
// "<dir>/<name>: CheckUniqueness error in kill() previous TezDaemon: <reason>\n" goes to `err`),
// or 1 when -k finds no pid file (and says so on `err`).
[[nodiscard]] int KillRunningService(const KillSettings& settings);

// The check at start when nobody answered on the socket: when a service still holds the pid file
// (or, without a pid file, another process runs this executable), asks whether to wait for it and
// whether to go on. Returns 0 to go on, 1 to end with status 1.
[[nodiscard]] int CheckOtherInstance(bool use_pid_file, const char* pid_path,
                                     const char* program_name, const char* proc_root);

// The objects text of a command line forwarded to the service with every relative object name
// made absolute against `working_folder` (the client's): the service resolves names from its own
// folder. "*" and absolute names stay as they are, "." becomes the folder itself; the names, taken
// with their "\" escapes, go out as BuildObjectsText writes them. Returns false (`*out`
// unchanged) when a relative name is given and `working_folder` is not an absolute path.
[[nodiscard]] bool AbsoluteObjectsText(std::string_view objects_text,
                                       std::string_view working_folder, std::string* out);

// Exit status of ForwardCommandLine when the request would pass the service's request size.
constexpr int kForwardTooLong = -1;

// What client mode says when the service took the request and ended it without its final answer
// (the worker that served it was stopped or died), and when the request could not be sent.
constexpr const char* kNoAnswerText =
    "The service ended the request without an answer (its worker stopped): the objects may not "
    "have been scanned.\n";
constexpr const char* kNotSentText = "The request could not be sent to the service.\n";

// Client mode: sends the options text and the objects text (made absolute against
// `working_folder`) as one forwarded command line on the connected `fd` and waits for the
// service's answer (SendRequest: questions answered from `in`, texts shown on `out`; a request
// that got no answer, or could not be sent, is told there). Returns the exit status: the
// service's class or SendRequest's negative result; 1 with "getcwd() failed" when a relative
// object is named without a working folder; kForwardTooLong, with a message, when
// the request would be longer than the service takes. Always closes `fd`.
[[nodiscard]] int ForwardCommandLine(int fd, std::string_view options_text,
                                     std::string_view objects_text, std::string_view working_folder,
                                     std::FILE* in, std::FILE* out);
