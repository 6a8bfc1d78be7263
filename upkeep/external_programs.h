// External programs of the installer and the base updater: archivers, wget, chkconfig and the
// programs a package names. Programs are started directly with their argument list, never
// through a shell, and are found by an absolute path or along the fixed PATH below, never along
// the caller's PATH or in the working folder.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

// The fixed PATH along which the installer and the base updater find the programs they start:
// the caller's PATH never decides which program runs as root.
inline constexpr const char* kFixedProgramPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The absolute path of `name` along kFixedProgramPath ("" when not found).
[[nodiscard]] std::string FindFixedProgram(const char* name);

// Limits of a bounded run of an external program.
struct ExternalLimits {
  int seconds = 0;               // for the whole run; 0: none
  unsigned long file_bytes = 0;  // the largest file it may write (larger: it is stopped); 0: none
  // Asked about every 20 ms while the program runs: false stops it (0: never asked).
  std::function<bool()> keep_going;
  // Once this flag (set by a signal handler) is seen set, the program is sent SIGTERM and waited
  // for (null: none).
  const volatile std::sig_atomic_t* stop = nullptr;
};

// RunExternalBounded results.
constexpr int kExternalOk = 0;
constexpr int kExternalFailed = 1;    // it could not start or ended with a status other than 0
constexpr int kExternalTimedOut = 2;  // it was stopped at the end of its time
constexpr int kExternalTooLarge = 3;  // it tried to write a file larger than allowed
constexpr int kExternalStopped = 4;   // `keep_going` stopped it

// Starts the program `path` with the argument list `argv` (argv[0] included) and the environment
// of the process plus `extra_environment` ("NAME=value" texts), the child's file-creation mask
// 077, and waits for it within `limits`: the program (in a process group of its own, so that what
// it starts ends with it) is killed when its time runs out or `keep_going` says so.
[[nodiscard]] int RunExternalBounded(const char* path, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_environment,
                                     const ExternalLimits& limits);

// Where and how a bounded program runs, beyond its limits.
struct ExternalPlace {
  std::string folder{};                 // its working folder; empty: the caller's
  bool only_given_environment = false;  // the given environment is its whole environment
  bool no_input = false;                // standard input reads /dev/null
  bool end_with_parent = true;          // killed when the caller ends
};

// The exit status RunExternalBoundedIn gives a program that could not be started.
constexpr int kExternalNotStartedExit = 127;

// RunExternalBounded placed as `place` says; `exit_status` (may be null) gets the program's exit
// status, kExternalNotStartedExit when it could not be started, or -1 when it did not exit.
[[nodiscard]] int RunExternalBoundedIn(const char* path, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const ExternalLimits& limits, const ExternalPlace& place,
                                       int* exit_status);
