/*
 * Keeps the run's one state record and the small helpers around it: a package list searched from
 * the front, a first-error rule for exit codes, and path splitting at the last slash.
 */
#include "installer/run_state.h"

RunState& CurrentRunState() {
  static RunState run;
  return run;
}

void AddExitCode(int* result, int code) {
  if (*result == 0) *result = code;
}

int AddPackage(const std::string& path, int archive_type, std::uint8_t mark) {
  for (PackageEntry& entry : CurrentRunState().packages) {
    if (entry.path == path && entry.archive_type == archive_type) {
      // An equal mark counts as no change: adding the same path and type with kMarkToDo twice
      // returns 1, then 0.
      if (entry.mark == mark) return 0;
      entry.mark = mark;
      return 1;
    }
  }
  CurrentRunState().packages.push_back({.path = path, .archive_type = archive_type, .mark = mark});
  return 1;
}

std::string SystemPath(const std::string& path) { return CurrentRunState().system_root + path; }

std::string PathFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root, where substr(0, 0) would give an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathLastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
