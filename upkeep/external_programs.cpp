#include "upkeep/external_programs.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "reporting/messages.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/text_helpers.h"

namespace {

constexpr mode_t kChildUmask = 077;

}  // namespace

int RunExternalArgv(const char* path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_environment) {
  if (path == nullptr || argv.empty()) {
    errno = EIO;
    return -1;
  }
  // Files the program makes are private: they hold what is being installed.
  const ChildSetup setup{.program = path,
                         .argv = argv,
                         .environment = extra_environment,
                         .umask = static_cast<int>(kChildUmask)};
  ChildProcess child;
  if (RunChildProcess(setup, ChildWait{}, &child) == kChildOk && child.Succeeded()) return 0;
  errno = EIO;
  return -1;
}

int RunExternalBounded(const char* path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_environment,
                       const ExternalLimits& limits) {
  return RunExternalBoundedIn(path, argv, extra_environment, limits, ExternalPlace{}, nullptr);
}

int RunExternalBoundedIn(const char* path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const ExternalLimits& limits,
                         const ExternalPlace& place, int* exit_status) {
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
  const ChildWait wait{.seconds = limits.seconds, .keep_going = limits.keep_going};
  ChildProcess child;
  const int result = RunChildProcess(setup, wait, &child);
  if (result == kChildTimedOut) return kExternalTimedOut;
  if (result == kChildStopped) return kExternalStopped;
  if (result == kChildNotStarted && exit_status != nullptr) *exit_status = kExternalNotStartedExit;
  if (result != kChildOk) return kExternalFailed;
  if (exit_status != nullptr) *exit_status = child.ExitCode();
  if (child.Signal() == SIGXFSZ) return kExternalTooLarge;
  return child.Succeeded() ? kExternalOk : kExternalFailed;
}

int RunExternal(const char* path, const char* argument1, const char* argument2) {
  if (path == nullptr) {
    errno = EIO;
    return -1;
  }
  std::vector<std::string> argv{path};
  if (argument1 != nullptr) argv.emplace_back(argument1);
  if (argument2 != nullptr) argv.emplace_back(argument2);
  return RunExternalArgv(path, argv);
}

std::string FindProgram(const char* name) {
  if (name == nullptr || name[0] == '\0') return std::string();
  if (name[0] == '/') {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? std::string(name) : std::string();
  }
  HeapText found = FindInPath(name);
  return found ? std::string(found.get()) : std::string();
}

int RunProgram(const char* name, const char* argument1, const char* argument2) {
  const std::string path = FindProgram(name);
  if (path.empty()) {
    (void)ReportMessage(0, "I cannot find %s\n", EscapeControlChars(name).c_str());
    return 0;
  }
  return RunExternal(path.c_str(), argument1, argument2);
}

std::string FileArgument(const std::string& name) {
  return !name.empty() && name[0] == '-' ? "./" + name : name;
}
