// Finding the service's processes: by program name in a /proc tree, and by the identity of the
// executable a process runs. The /proc folder is a parameter, so tests pass a tree of their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

// Result codes of KillByName.
enum KillByNameCode : int {
  kKillDone = 0,           // test only: a match exists; otherwise: the matches were signalled
  kKillNothingFound = -1,  // test only: no match
  kKillBadName = 1,        // a name with "/" cannot be examined (stat)
  kKillNoProc = 2,         // the /proc folder cannot be opened
  kKillEmptyProc = 6,      // the /proc folder lists no process
};

struct KillByNameRequest {
  const char* proc_root = "/proc";
  const char* name = nullptr;  // a program name, or a path (matched by the executable file)
  int signal_number = 0;
  bool test_only = false;                 // only look whether a match exists
  pid_t skip_pid = 0;                     // a process never matched (the caller itself)
  const struct stat* same_exe = nullptr;  // when set, a match must also run this file
  std::FILE* out = nullptr;               // messages ("Killed %s(%d)\n" and the rest); null: none
  // Where the lines of an empty search go ("%s: no process killed\n", "%s: no process found\n",
  // "/proc is empty (not mounted ?)\n"): the report; null: `out`.
  void (*report)(const char* text) = nullptr;
};

// Finds the processes whose name is `name` (a command name of 15 characters, the kernel's limit,
// is compared with the first word of the process's command line) and, unless test only, sends
// them the signal, the last found first. Processes 0 and 1 are never matched. Returns a
// KillByNameCode.
[[nodiscard]] int KillByName(const KillByNameRequest& request);
// A KillByNameRequest.report that writes the line to the service's report (ReportPrintf).
void ReportKillSearchLine(const char* text);

// The identity (device and inode) of the executable of process `pid` ("self" when 0), read
// through `proc_root`. Returns 0 or the errno of stat.
[[nodiscard]] int ProcessExecutable(const char* proc_root, pid_t pid, struct stat* out);

// Result codes of SignalServiceProcess.
enum SignalServiceCode : int {
  kSignalSent = 0,
  kSignalBadPid = 1,          // a pid of 1 or less (0 is also what a missing pid file reads as)
  kSignalNotThisProgram = 2,  // the process does not run `program`, or is gone
  kSignalFailed = 3,          // the signal could not be sent (errno set)
};

// Sends `signal_number` to `pid` only when it is greater than 1 and runs the executable `program`
// (device and inode, as ProcessExecutable gives them). The process is held by a pidfd while it is
// checked, so a pid reused in between is never signalled. Returns a SignalServiceCode.
[[nodiscard]] int SignalServiceProcess(const char* proc_root, pid_t pid, const struct stat& program,
                                       int signal_number);
