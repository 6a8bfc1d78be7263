/*
 * Picks processes out of a /proc-style folder, by command name or by the identity of the file they
 * run, and signals them. KillByName walks the whole folder, collects the matches and signals them
 * only after the folder is closed; SignalServiceProcess checks one known pid and signals that.
 * Both recognise an executable by stat on the process's "exe" link, so device and inode decide and
 * not the path text. No state is kept between calls.
 */
#include "daemon/process_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reporting/report.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kCommandNameLimit = 15;

// Reads at most `limit` bytes of a small file; false when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  out->assign(limit, '\0');
  long n = ReadFull(fd.Get(), out->data(), limit);
  if (n < 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return true;
}

// The command name of a stat line: the text between its first "(" and its last ")".
bool CommandNameFromStat(const std::string& stat, std::string* name) {
  std::size_t open_paren = stat.find('(');
  // A command name may hold parentheses itself, so the last one closes it: "7 (a) b) S" gives "a)
  // b".
  std::size_t close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos ||
      close_paren <= open_paren) {
    return false;
  }
  *name = stat.substr(open_paren + 1, close_paren - open_paren - 1);
  return true;
}

bool ParsePid(const char* text, pid_t* pid) {
  if (*text == '\0') return false;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the next multiplication cannot overflow; "99999999999" is
    // refused at its tenth digit.
    if (value > 0x3FFFFFFF) return false;
  }
  *pid = static_cast<pid_t>(value);
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Match {
  pid_t pid;
  std::string name;
};

// The lines of a search that found nothing belong to the report.
void ReportSearchLine(const KillByNameRequest& request, const char* text) {
  if (request.report != nullptr) {
    request.report(text);
  } else if (request.out != nullptr) {
    std::fputs(text, request.out);
  }
}

}  // namespace

int ProcessExecutable(const char* proc_root, pid_t pid, struct stat* out) {
  std::string path = std::string(proc_root) + "/" +
                     (pid == 0 ? std::string("self") : std::to_string(pid)) + "/exe";
  return stat(path.c_str(), out) == 0 ? 0 : errno;
}

int KillByName(const KillByNameRequest& request) {
  const std::string name = request.name != nullptr ? request.name : "";
  std::FILE* out = request.out;
  struct stat by_path {};
  const bool match_by_file = name.find('/') != std::string::npos;
  if (match_by_file && stat(name.c_str(), &by_path) != 0) {
    if (out != nullptr) std::fprintf(out, "%s: %s\n", name.c_str(), std::strerror(errno));
    return kKillBadName;
  }
  DIR* dir = opendir(request.proc_root);
  if (dir == nullptr) {
    if (out != nullptr) std::fprintf(out, "%s: %s\n", request.proc_root, std::strerror(errno));
    return kKillNoProc;
  }
  std::vector<Match> matches;
  bool any_process = false;
  while (dirent* entry = readdir(dir)) {
    pid_t pid;
    if (!ParsePid(entry->d_name, &pid) || pid == 0) continue;
    // Set before the exclusions below: a folder that lists just process 1 or the caller counts as
    // mounted and ends as a search without a match, not as kKillEmptyProc.
    any_process = true;
    // Process 1 is never a candidate: signalling it could bring the whole system down.
    if (pid == request.skip_pid || pid == 1) continue;
    std::string base = std::string(request.proc_root) + "/" + entry->d_name;
    struct stat exe;
    // A link that cannot be read, as with another user's process, rules a process out only when
    // files are compared; a search by name alone goes on.
    bool have_exe = stat((base + "/exe").c_str(), &exe) == 0;
    std::string command;
    if (match_by_file) {
      if (!have_exe || !SameFile(exe, by_path)) continue;
      command = name;
    } else {
      std::string stat_text;
      if (!ReadSmallFile(base + "/stat", 512, &stat_text) ||
          !CommandNameFromStat(stat_text, &command)) {
        continue;
      }
      std::string full_name;
      bool have_full = false;
      if (command.size() == kCommandNameLimit) {
        std::string cmdline;
        if (ReadSmallFile(base + "/cmdline", 4096, &cmdline) && !cmdline.empty()) {
          // Arguments in cmdline are separated by zero bytes: "/usr/sbin/VeryLongDaemonName",
          // zero, "-x" leaves "VeryLongDaemonName" once the folders are cut off.
          std::string first = cmdline.substr(0, cmdline.find('\0'));
          std::size_t slash = first.rfind('/');
          full_name = slash == std::string::npos ? first : first.substr(slash + 1);
          have_full = true;
        }
      }
      bool equal;
      // A command of 15 characters may be a cut one, so it cannot settle the match for a wanted
      // name of 15 or more. The command line's name then decides, and without one the first 15
      // characters do: "AnotherLongNameToo" matches "AnotherLongName".
      if (command.size() != kCommandNameLimit || name.size() <= kCommandNameLimit - 1) {
        equal = command == name;
      } else if (have_full) {
        equal = full_name == name;
      } else {
        equal = name.compare(0, kCommandNameLimit, command) == 0;
      }
      if (!equal) continue;
    }
    if (request.same_exe != nullptr && (!have_exe || !SameFile(exe, *request.same_exe))) continue;
    matches.push_back({pid, command});
  }
  closedir(dir);
  if (!any_process) {
    ReportSearchLine(request, "/proc is empty (not mounted ?)\n");
    return kKillEmptyProc;
  }
  if (matches.empty()) {
    ReportSearchLine(
        request,
        (name + (request.test_only ? ": no process found\n" : ": no process killed\n")).c_str());
    return request.test_only ? kKillNothingFound : kKillDone;
  }
  if (request.test_only) return kKillDone;
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    // ESRCH means the process ended after the search and is ignored; other errors are printed, and
    // the loop still goes on to the remaining matches.
    if (kill(it->pid, request.signal_number) == 0) {
      if (out != nullptr)
        std::fprintf(out, "Killed %s(%d)\n", it->name.c_str(), static_cast<int>(it->pid));
    } else if (errno != ESRCH && out != nullptr) {
      std::fprintf(out, "%s(%d): %s\n", it->name.c_str(), static_cast<int>(it->pid),
                   std::strerror(errno));
    }
  }
  return kKillDone;
}

int SignalServiceProcess(const char* proc_root, pid_t pid, const struct stat& program,
                         int signal_number) {
  // kill treats 0 as the caller's process group and -1 as nearly every process, so such numbers
  // must stop here.
  if (pid <= 1) return kSignalBadPid;
  // Opened before the executable is checked: if the process ends later, sending through the
  // descriptor gives ESRCH even when its number is in use again. A failure other than ESRCH, such
  // as ENOSYS on a kernel without pidfds, falls back to plain kill.
  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const bool have_pidfd = pidfd.Valid();
  if (!have_pidfd && errno == ESRCH) return kSignalNotThisProgram;
  struct stat exe;
  if (ProcessExecutable(proc_root, pid, &exe) != 0 || !SameFile(exe, program)) {
    return kSignalNotThisProgram;
  }
  long sent = have_pidfd ? syscall(SYS_pidfd_send_signal, pidfd.Get(), signal_number, nullptr, 0)
                         : kill(pid, signal_number);
  if (sent == 0) return kSignalSent;
  return errno == ESRCH ? kSignalNotThisProgram : kSignalFailed;
}

// The text goes through "%s" because a process name in it may contain a percent sign.
void ReportKillSearchLine(const char* text) { ReportPrintf(0, "%s", text != nullptr ? text : ""); }
