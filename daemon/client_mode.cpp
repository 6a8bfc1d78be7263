#include "daemon/client_mode.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemon/pid_file.h"
#include "daemon/process_search.h"
#include "daemon/process_support.h"
#include "protocol/control_client.h"
#include "protocol/control_request.h"
#include "reporting/questions.h"
#include "support/fd_io.h"
#include "support/prompts.h"
#include "support/unique_fd.h"

namespace {

// Removes `path` when it is a socket (never through a link).
void RemoveSocketFile(const char* path) {
  struct stat st;
  if (path != nullptr && lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits until no process holds the pid file's lock; true when it was let go in time.
bool WaitForRelease(const char* pid_path, int wait_ms) {
  for (int waited = 0; waited <= wait_ms; waited += 50) {
    if (!PidFileLocked(pid_path)) return true;
    SleepMs(50);
  }
  return !PidFileLocked(pid_path);
}

// `name` (relative) under `folder` (absolute): "." is the folder, a leading "./" goes.
std::string UnderFolder(std::string_view folder, std::string_view name) {
  while (name.size() >= 2 && name.substr(0, 2) == "./") {
    name.remove_prefix(2);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  }
  std::string path(folder);
  if (name.empty() || name == ".") return path;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

int KillRunningService(const KillSettings& settings) {
  struct stat own {};
  const bool have_own = ProcessExecutable(settings.proc_root, 0, &own) == 0;
  bool nothing_to_stop = false;
  if (settings.kill_mode == 1 && settings.use_pid_file) {
    const pid_t pid = ReadPidFile(settings.pid_path);
    nothing_to_stop = pid == 0;
    if (pid != 0) {
      const int sent = have_own ? SignalServiceProcess(settings.proc_root, pid, own, SIGTERM)
                                : kSignalNotThisProgram;
      if (sent != kSignalSent) {
        // A pid that names no process of this program is never signalled; to the user it is a
        // kill that found no such process.
        const int error = sent == kSignalFailed ? errno : ESRCH;
        if (settings.err != nullptr) {
          std::fputs(FatalErrorText(settings.program_dir, settings.program_name,
                                    "CheckUniqueness error in kill() previous TezDaemon", error)
                         .c_str(),
                     settings.err);
        }
        if (!PidFileLocked(settings.pid_path)) {
          (void)RemovePidFile(settings.pid_path);
          RemoveSocketFile(settings.control_path);
        }
        return 1;
      }
    }
  } else {
    KillByNameRequest request;
    request.proc_root = settings.proc_root;
    request.name = settings.program_name;
    request.signal_number = SIGTERM;
    request.skip_pid = getpid();
    request.same_exe = have_own ? &own : nullptr;
    request.out = settings.out;
    request.report = settings.report;
    (void)KillByName(request);
  }
  // The service removes its own files; what a killed one left behind goes now.
  if (settings.use_pid_file && WaitForRelease(settings.pid_path, settings.wait_ms)) {
    (void)RemovePidFile(settings.pid_path);
    RemoveSocketFile(settings.control_path);
  } else if (!settings.use_pid_file) {
    RemoveSocketFile(settings.control_path);
  }
  if (nothing_to_stop) {
    // A stop that found nothing to stop is not a success a script may count on.
    std::FILE* out = settings.err != nullptr ? settings.err : settings.out;
    if (out != nullptr) {
      std::fprintf(out, "I cannot find a running TezDaemon: there is no pid file %s.\n",
                   settings.pid_path != nullptr ? settings.pid_path : "");
    }
    return 1;
  }
  return 0;
}

int CheckOtherInstance(bool use_pid_file, const char* pid_path, const char* program_name,
                       const char* proc_root) {
  struct stat own {};
  const bool have_own = ProcessExecutable(proc_root, 0, &own) == 0;
  auto other_runs = [&]() {
    if (use_pid_file) return PidFileLocked(pid_path);
    KillByNameRequest request;
    request.proc_root = proc_root;
    request.name = program_name;
    request.test_only = true;
    request.skip_pid = getpid();
    request.same_exe = have_own ? &own : nullptr;
    return KillByName(request) == kKillDone;
  };
  // A service that was killed leaves no lock behind: nothing to ask about.
  if (!other_runs()) return 0;
  if (AskYesNo("I have found another TezDaemon but I cant connect to it. Wait any time?") == 1) {
    for (int i = 0; i < 5; ++i) {
      SleepMs(1000);
      if (!other_runs()) return 0;
    }
    if (!other_runs()) return 0;
    std::fputs(
        "I cant work correctly because another TezDaemon exists. Please kill another TezDaemon or "
        "change parameters. Program will be closed.\n",
        stderr);
    return 1;
  }
  if (AskYesNo("Do you want to continue start process?") == 1) return 0;
  return 1;
}

bool AbsoluteObjectsText(std::string_view objects_text, std::string_view working_folder,
                         std::string* out) {
  std::vector<std::string> names = SplitObjectList(objects_text, kObjectsTextSeparators);
  for (std::string& name : names) {
    if (name == "*" || name.front() == '/') continue;
    if (working_folder.empty() || working_folder.front() != '/') return false;
    name = UnderFolder(working_folder, name);
  }
  *out = BuildObjectsText(names);
  return true;
}

int ForwardCommandLine(int fd, std::string_view options_text, std::string_view objects_text,
                       std::string_view working_folder, std::FILE* in, std::FILE* out) {
  UniqueFd connection(fd);
  // The service does not share this process's working folder: names go to it absolute.
  std::string objects;
  if (!AbsoluteObjectsText(objects_text, working_folder, &objects)) {
    if (out != nullptr) std::fputs("getcwd() failed\n", out);
    return 1;
  }
  const std::string payload = BuildForwardedCommandLine(options_text, objects);
  // The request SendRequest will build (its time stamp has a fixed width), built here first so
  // that one too long for the service is told rather than left unsent without a word.
  std::string request;
  if (BuildControlRequest(0, FormatRequestTimeStamp(0), payload, true, &request) != kProtocolOk) {
    if (out != nullptr) {
      std::fprintf(out, "The command line is too long for the service (at most %zu bytes).\n",
                   kMaxRequestBytes);
    }
    return kForwardTooLong;
  }
  const int result = SendRequest(connection.Release(), payload, in, out);
  if (out != nullptr && result == kClientReplyFailed) {
    std::fputs(kNoAnswerText, out);
  } else if (out != nullptr && result == kClientNotSent) {
    std::fputs(kNotSentText, out);
  }
  return result;
}
