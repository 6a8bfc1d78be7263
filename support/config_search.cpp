#include "support/config_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool NeedsTrustCheck(const ConfigSearchIds& ids) {
  return ids.effective_uid == 0 || ids.real_uid != ids.effective_uid ||
         ids.real_gid != ids.effective_gid;
}

// A file the running user may rely on: owned by root or the real user, writable by no one else.
bool IsTrusted(const std::string& path, const ConfigSearchIds& ids) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (st.st_uid != 0 && st.st_uid != ids.real_uid) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CopyOut(const std::string& text, char* buffer, std::size_t size) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

ProgramFolders& CurrentProgramFolders() {
  static ProgramFolders folders;
  return folders;
}

ConfigSearchIds CurrentConfigSearchIds() { return {getuid(), geteuid(), getgid(), getegid()}; }

int LocateConfigFileIn(const ProgramFolders& folders, const ConfigSearchIds& ids,
                       std::FILE* notices, char* name, std::size_t name_size, char* result,
                       std::size_t result_size, const char* default_extension, int flags) {
  if (name == nullptr || result == nullptr || result_size == 0) return kLocateTooLong;
  std::string file(name, strnlen(name, name_size));

  if (default_extension != nullptr && default_extension[0] != '\0') {
    std::size_t dot = file.rfind('.');
    std::size_t slash = file.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      std::string extended = file + default_extension;
      if (extended.size() + 1 > name_size) {
        result[0] = '\0';
        return kLocateTooLong;
      }
      std::memcpy(name, extended.c_str(), extended.size() + 1);
      file = extended;
    }
  }

  const bool check = NeedsTrustCheck(ids);
  bool rejected_here = false;
  // A candidate from a folder the user controls; passed over (with a notice) when not trusted.
  auto usable = [&](const std::string& path, bool user_place) {
    if (!Exists(path)) return false;
    if (!check || !user_place || IsTrusted(path, ids)) return true;
    if (notices != nullptr) {
      std::fprintf(notices,
                   "%s is not used: it is not owned by root or by the user, or others can write "
                   "to it.\n",
                   path.c_str());
      std::fflush(notices);
    }
    return false;
  };
  auto found = [&](const std::string& path) {
    return CopyOut(path, result, result_size) ? 0 : kLocateTooLong;
  };

  if (file[0] == '/' && Exists(file)) return found(file);
  if ((flags & kLocateSkipUserFolder) == 0 && !folders.home.empty()) {
    std::string path = InFolder(folders.home, ".TEZ/" + file);
    if (usable(path, true)) return found(path);
  }
  if (usable(file, true)) return found(file);
  if (Exists(file)) rejected_here = true;
  if (!folders.program.empty()) {
    std::string path = InFolder(folders.program, file);
    if (usable(path, false)) return found(path);
  }
  if (!folders.start.empty()) {
    std::string path = InFolder(folders.start, file);
    if (usable(path, true)) return found(path);
  }
  if (!folders.link_target.empty()) {
    std::string path = InFolder(folders.link_target, file);
    if (usable(path, false)) return found(path);
  }
  // The name as it is would open the very file passed over above.
  if (rejected_here) {
    result[0] = '\0';
    return kLocateUntrusted;
  }
  return found(file);
}

int LocateConfigFile(char* name, std::size_t name_size, char* result, std::size_t result_size,
                     const char* default_extension, int flags) {
  return LocateConfigFileIn(CurrentProgramFolders(), CurrentConfigSearchIds(), stderr, name,
                            name_size, result, result_size, default_extension, flags);
}
