/*
 * Walks a folder tree depth first and applies the actions chosen by flags to each regular file.
 * WalkDir lists a folder, calls itself for sub-folders and hands files to PathAction, which sorts
 * names through ArchiveType and passes verified archives to the callback in the run settings. The
 * recursion switch, the callback and the found profile are shared through CurrentRunSettings.
 */
#include "installer/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/run_settings.h"
#include "reporting/questions.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/signature_tests.h"

const char* BaseName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int ArchiveType(const char* path) {
  if (path == nullptr) return kArchiveNone;
  struct Ending {
    const char* upper;
    const char* lower;
    int type;
  };
  static constexpr Ending kEndings[] = {{".ZIP", ".zip", kArchiveZip},
                                        {".RAR", ".rar", kArchiveRar},
                                        {".BZ2", ".bz2", kArchiveBz2},
                                        {".TGZ", ".tgz", kArchiveTgz}};
  // The order of the table decides, not the place in the path: "/x.zip/p.rar" gives kArchiveZip.
  for (const Ending& e : kEndings) {
    if (std::strstr(path, e.upper) != nullptr || std::strstr(path, e.lower) != nullptr) {
      return e.type;
    }
  }
  return kArchiveNone;
}

int PathAction(const char* path, int flags) {
  if (path == nullptr) return 0;
  RunSettings& state = CurrentRunSettings();
  const int type = ArchiveType(path);
  if ((flags & (kPathAddPackage | kPathOfferDelete)) != 0 && type != kArchiveNone) {
    // The signature test comes before the null test of the callback, so its messages appear even
    // when no callback is set.
    if ((flags & kPathAddPackage) != 0 &&
        CheckSignedFile(path, (flags & kPathQuietTest) != 0 ? 1 : 0) == 0 &&
        state.add_package != nullptr) {
      state.add_package(path, type, 1);
    }
    if ((flags & kPathOfferDelete) != 0 && AskYesNo("File will be deleted. A you sure?") != 0) {
      (void)unlink(path);
    }
  }
  if ((flags & kPathDelete) != 0) (void)unlink(path);
  if ((flags & kPathRememberProfile) != 0 &&
      (std::strstr(path, "install.prf") != nullptr || std::strstr(path, ".tgz") != nullptr)) {
    state.found_profile = path;
    return 1;
  }
  return 0;
}

void WalkDir(const char* folder, dev_t device, int flags) {
  if (folder == nullptr) return;
  std::string name = folder;
  // With a trailing slash, open would follow a symbolic link in spite of O_NOFOLLOW, and child
  // paths would get a double slash.
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  UniqueFd fd(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return;
  DIR* dir = fdopendir(fd.Get());
  if (dir == nullptr) return;
  // From here closedir closes the descriptor; leaving it in `fd` as well would close it twice.
  fd.Release();
  // Names are collected first, so that the deletions below cannot disturb readdir.
  std::vector<std::string> entries;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.emplace_back(entry->d_name);
    }
  }
  // The stream stays open during the loop because fstatat and unlinkat work relative to its
  // descriptor; a deep tree therefore holds one descriptor for each level.
  const int dir_fd = dirfd(dir);
  for (const std::string& entry : entries) {
    struct stat st;
    if (fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = (name == "/" ? std::string() : name) + "/" + entry;
    if (S_ISDIR(st.st_mode)) {
      if (CurrentRunSettings().recursion != 0) WalkDir(path.c_str(), device, flags);
      // The system refuses to remove a folder that still has entries, so one holding a link, or
      // one not entered because recursion is off, stays unless it was empty.
      if ((flags & (kPathDelete | kPathRemoveFolders)) != 0) {
        (void)unlinkat(dir_fd, entry.c_str(), AT_REMOVEDIR);
      }
    } else if (S_ISREG(st.st_mode)) {
      (void)PathAction(path.c_str(), flags);
    }
  }
  closedir(dir);
}
