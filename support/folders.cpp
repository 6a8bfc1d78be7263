/*
 * Builds folder chains one prefix at a time and, on top of that, puts a user's copy of a
 * configuration file in place or removes it. EnsureTargetDir cuts the folder off a file path and
 * passes it to CreateFolderPath without a question; ApplyUserFileOption calls it before looking up
 * and copying the system file. Messages go to PromptOut and are flushed before the function
 * returns.
 */
#include "support/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/config_search.h"
#include "support/file_copy.h"
#include "support/paths.h"
#include "support/prompts.h"

namespace {

constexpr std::size_t kPathSize = 512;

}  // namespace

int CreateFolderPath(const char* path, int flags) {
  if (path == nullptr || path[0] == '\0') return kFolderFailed;
  if (access(path, F_OK) == 0) {
    if (IsFolder(path)) return kFolderExists;
    std::fprintf(PromptOut(), "Folder %s was not created.", path);
    std::fflush(PromptOut());
    return kFolderFailed;
  }
  if ((flags & kCreateFolderNoQuestion) == 0 &&
      ConfirmYesNo("Folder %s doesn't exist. Create folder?", path) == 0) {
    return kFolderDeclined;
  }
  // The added slash makes the last folder a prefix too: "a/b/" yields "a", then "a/b". The search
  // starts at 1 so that the leading slash of an absolute path never yields an empty prefix.
  std::string chain = std::string(path) + "/";
  for (std::size_t at = chain.find('/', 1); at != std::string::npos; at = chain.find('/', at + 1)) {
    std::string prefix = chain.substr(0, at);
    // A plain file also passes here; the mkdir below it then fails, so for a file "x" and the path
    // "x/y" the message names "x/y".
    if (access(prefix.c_str(), F_OK) == 0) continue;
    // Another process may make the same folder at the same time; that counts as made.
    if (mkdir(prefix.c_str(), 0755) != 0 && !(errno == EEXIST && IsFolder(prefix.c_str()))) {
      std::fprintf(PromptOut(), "Folder %s was not created.", prefix.c_str());
      std::fflush(PromptOut());
      return kFolderFailed;
    }
  }
  return IsFolder(path) ? kFolderCreated : kFolderFailed;
}

int EnsureTargetDir(const char* file_path) {
  if (file_path == nullptr) return 1;
  const char* last_slash = std::strrchr(file_path, '/');
  // A bare file name lives in the working folder, which exists.
  if (last_slash == nullptr) return 0;
  // A file directly under "/" keeps "/" as its folder.
  const std::size_t folder_length = static_cast<std::size_t>(last_slash - file_path);
  // "logs/day/report.txt" gives "logs/day"; "/report.txt" has length 0 and gives "/".
  const std::string folder(file_path, folder_length == 0 ? 1 : folder_length);
  if (CreateFolderPath(folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
    std::fprintf(PromptOut(), "Error on creating target directory %s. Program will be closed.\n",
                 folder.c_str());
    std::fflush(PromptOut());
    return 1;
  }
  return 0;
}

int ApplyUserFileOption(const char* user_folder, const char* file_name, int options) {
  if (user_folder == nullptr || file_name == nullptr) return 0;
  // Joined without a separator, so `user_folder` must end in a slash.
  const std::string path = std::string(user_folder) + file_name;
  std::FILE* out = PromptOut();
  // Deletion is tested first and returns, so it wins when both options are set.
  if ((options & kUserFileDelete) != 0) {
    if (access(path.c_str(), F_OK) != 0) return 0;
    if (ConfirmYesNo("File %s contain you personal user parameters. Do you wait delete this file?",
                     path.c_str()) == 0) {
      return 0;
    }
    if (unlink(path.c_str()) == 0) {
      rmdir(user_folder);  // kept when other files remain
    } else {
      std::fprintf(out, "File %s cannot delete.\n", path.c_str());
    }
    std::fflush(out);
    return 0;
  }
  if ((options & kUserFileAdd) == 0) return 0;
  // Runs before the lookup, so a new user folder stays even when no system copy is found.
  if (EnsureTargetDir(path.c_str()) != 0) return 0;

  char name[kPathSize];
  char source[kPathSize];
  // The copy is cut at 511 characters; the length test below refuses a longer name, so a shortened
  // one is never looked up.
  std::snprintf(name, sizeof name, "%s", file_name);
  if (std::strlen(file_name) >= sizeof name ||
      LocateConfigFile(name, sizeof name, source, sizeof source, nullptr, kLocateSkipUserFolder) !=
          0) {
    std::fprintf(out, "I cannot copy %s to %s.\n", file_name, path.c_str());
    std::fflush(out);
    return 0;
  }
  // The user edits and saves the copy later, so it must be writable by its owner.
  if (CopyFile(source, path.c_str()) == 0 && chmod(path.c_str(), 0600) == 0) {
    std::fprintf(out, "Copied file %s to %s.\n", source, path.c_str());
  } else {
    std::fprintf(out, "I cannot copy %s to %s.\n", source, path.c_str());
  }
  std::fflush(out);
  return 0;
}
