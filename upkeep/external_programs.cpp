/*
 * Runs outside programs under time, file size and environment limits, and turns the way the child
 * ended into one of the kExternal results. RunExternalBounded is the plain form of
 * RunExternalBoundedIn, which fills in the child's setup and waits through RunChildProcess.
 * FindFixedProgram looks a name up in a fixed path list.
 */
#include "upkeep/external_programs.h"

#include <signal.h>
#include <sys/stat.h>

#include "support/child_process.h"
#include "support/paths.h"

namespace {

// Takes all rights from group and others on the files the program creates.
constexpr mode_t kChildUmask = 077;

}  // namespace

int RunExternalBounded(const char* path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_environment,
                       const ExternalLimits& limits) {
  return RunExternalBoundedIn(path, argv, extra_environment, limits, ExternalPlace{}, nullptr);
}

int RunExternalBoundedIn(const char* path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const ExternalLimits& limits,
                         const ExternalPlace& place, int* exit_status) {
  // Set before the first return, so the caller reads -1 whenever no exit code was obtained, as
  // after a timeout.
  if (exit_status != nullptr) *exit_status = -1;
  if (path == nullptr || argv.empty()) return kExternalFailed;
  // Out of the terminal's process group the program would outlive an interrupted run: it ends
  // with its parent instead, and what it starts ends with it.
  const ChildSetup setup{.program = path,
                         .argv = argv,
                         .environment = environment,
                         .replace_environment = place.only_given_environment,
                         .folder = place.folder,
                         .input_null = place.no_input,
                         .umask = static_cast<int>(kChildUmask),
                         .own_process_group = true,
                         .end_with_parent = place.end_with_parent,
                         .file_size_limit = limits.file_bytes};
  const ChildWait wait{
      .seconds = limits.seconds, .stop = limits.stop, .keep_going = limits.keep_going};
  ChildProcess child;
  const int result = RunChildProcess(setup, wait, &child);
  if (result == kChildTimedOut) return kExternalTimedOut;
  if (result == kChildStopped) return kExternalStopped;
  // The return value stays kExternalFailed; the exit status is what tells a failed start from a
  // failed run.
  if (result == kChildNotStarted && exit_status != nullptr) *exit_status = kExternalNotStartedExit;
  if (result != kChildOk) return kExternalFailed;
  if (exit_status != nullptr) *exit_status = child.ExitCode();
  // The system sends SIGXFSZ for a write past the file size limit. It is tested before the general
  // failure, which would hide the cause.
  if (child.Signal() == SIGXFSZ) return kExternalTooLarge;
  return child.Succeeded() ? kExternalOk : kExternalFailed;
}

std::string FindFixedProgram(const char* name) {
  // A name that is not found gives an empty string.
  HeapText found = FindInPathList(name, kFixedProgramPath);
  return found ? std::string(found.get()) : std::string();
}
