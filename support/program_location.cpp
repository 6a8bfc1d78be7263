/*
 * The program's folder is found by splitting the first argument at its last "/" and checking that
 * the file is there, with a search along PATH as the fallback; a last step asks whether the
 * program is itself a link and notes the target's folder. Folders keep their "/" so that a name
 * can be appended directly. The home lookup is separate and takes the first source that applies.
 */
#include "support/program_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "support/paths.h"

std::string CurrentWorkingFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool FindProgramLocation(const char* first_argument, const char* default_name,
                         ProgramLocation& location) {
  const std::string argument = first_argument != nullptr ? first_argument : default_name;
  // "/opt/x/Prog" splits into "/opt/x" and "Prog". For "/Prog" the slash is at 0 and the part
  // before it is empty, hence the special case for "/" below.
  const std::size_t slash = argument.rfind('/');
  location.name = slash == std::string::npos ? argument : argument.substr(slash + 1);
  location.dir.clear();
  location.link_dir.clear();
  const std::string start = CurrentWorkingFolder();

  if (slash != std::string::npos) {
    // The folder as the system names it (links resolved), without changing the working folder.
    const std::string folder = slash == 0 ? "/" : argument.substr(0, slash);
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(folder.c_str(), resolved) != nullptr) {
      const std::string dir = WithTrailingSlash(resolved);
      // When the name is not in that folder, dir stays empty and the PATH search below takes over.
      if (lstat((dir + location.name).c_str(), &st) == 0) location.dir = dir;
    }
  }
  if (location.dir.empty()) {
    HeapText found = FindInPath(location.name.c_str());
    if (found == nullptr) return false;
    std::string path = found.get();
    // A relative PATH entry can give a relative result: "bin/Prog" found from "/home/a" becomes
    // "/home/a/bin/Prog".
    if (path[0] != '/' && !start.empty()) path = WithTrailingSlash(start) + path;
    location.dir = FolderOfPath(path);
  }

  const std::string program = location.dir + location.name;
  struct stat st;
  // stat would follow the link and never report one. A link that cannot be resolved leaves
  // link_dir empty, yet the program still counts as found.
  if (lstat(program.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::optional<std::string> target = ResolveLink(program.c_str());
    if (target) location.link_dir = FolderOfPath(*target);
  }
  return true;
}

std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int FindUserHome(const std::string& user_name, std::string* home) {
  home->clear();
  if (!user_name.empty()) {
    const passwd* entry = getpwnam(user_name.c_str());
    // A named user never falls back to HOME; `home` was cleared above, so it stays empty here.
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
      return kHomeUserUnknown;
    }
    *home = entry->pw_dir;
  } else if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    *home = env;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
    *home = entry->pw_dir;
  }
  if (home->empty()) return kHomeNotFound;
  *home = WithoutTrailingSlash(*home);
  return kHomeFound;
}

std::string FindHomeFolder(std::FILE* out) {
  std::string home;
  if (FindUserHome("", &home) != kHomeFound) {
    std::fputs("I cannot found user home directory!\n", out);
    std::fflush(out);
  }
  return home;
}

std::string ProgramFileForCheck(const char* first_argument, const std::string& dir,
                                const std::string& start_dir, const char* program_file) {
  if (first_argument != nullptr && access(first_argument, F_OK) == 0) return first_argument;
  const std::string path = WithTrailingSlash(dir) + program_file;
  if (access(path.c_str(), F_OK) == 0) return path;
  // The last choice is returned without testing that it exists.
  return WithTrailingSlash(start_dir) + program_file;
}
