#include "support/config_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/program_location.h"
#include "support/trusted_file.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool NeedsTrustCheck(const ConfigSearchIds& ids) {
  return ids.effective_uid == 0 || ids.real_uid != ids.effective_uid ||
         ids.real_gid != ids.effective_gid;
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
                       std::size_t result_size, const char* default_extension, int flags,
                       UniqueFd* opened) {
  if (opened != nullptr) opened->Reset();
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
  UniqueFd kept;
  // A candidate from a folder the user controls: opened once, without following a link, and
  // judged on that descriptor; passed over (with a notice saying why) when not trusted.
  auto usable = [&](const std::string& path, bool user_place) {
    if (!check || !user_place) return Exists(path);
    TrustedOpen judged = OpenTrustedFile(path, TrustRule{.other_owner = ids.real_uid});
    if (judged.Trusted()) {
      kept = std::move(judged.fd);
      return true;
    }
    if (judged.Missing()) return false;
    if (path == file) rejected_here = true;
    if (notices != nullptr) {
      // A name of the working folder is told with that folder: the reader must know which file
      // was passed over.
      std::string told = path;
      if (told[0] != '/') {
        if (std::string cwd = CurrentWorkingFolder(); !cwd.empty()) told = InFolder(cwd, told);
      }
      std::fputs(NotTrustedText(told, judged.why).c_str(), notices);
      std::fflush(notices);
    }
    return false;
  };
  auto found = [&](const std::string& path) {
    if (!CopyOut(path, result, result_size)) return kLocateTooLong;
    if (opened != nullptr) {
      // Non-blocking, so that a FIFO in the file's place cannot hold the open.
      *opened = kept.Valid() ? std::move(kept)
                             : UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    }
    return 0;
  };

  if (file[0] == '/' && Exists(file)) return found(file);
  if ((flags & kLocateSkipUserFolder) == 0 && !folders.home.empty()) {
    std::string path = InFolder(folders.home, ".TEZ/" + file);
    if (usable(path, true)) return found(path);
  }
  if (usable(file, true)) return found(file);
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
  // Found nowhere: the name itself, which a caller that opens it finds missing (or, when it came
  // meanwhile, judged like the working folder's file).
  if (opened != nullptr && check) {
    if (!CopyOut(file, result, result_size)) return kLocateTooLong;
    TrustedOpen judged = OpenTrustedFile(file, TrustRule{.other_owner = ids.real_uid});
    *opened = std::move(judged.fd);
    return 0;
  }
  return found(file);
}

int LocateConfigFile(char* name, std::size_t name_size, char* result, std::size_t result_size,
                     const char* default_extension, int flags) {
  return LocateConfigFileIn(CurrentProgramFolders(), CurrentConfigSearchIds(), stderr, name,
                            name_size, result, result_size, default_extension, flags);
}

int OpenConfigFile(char* name, std::size_t name_size, char* result, std::size_t result_size,
                   const char* default_extension, int flags, UniqueFd* opened) {
  return LocateConfigFileIn(CurrentProgramFolders(), CurrentConfigSearchIds(), stderr, name,
                            name_size, result, result_size, default_extension, flags, opened);
}
