#include "keeper/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The names in the open folder `folder` that begin with `prefix` ("." and ".." left out). The
// descriptor stays open.
std::vector<std::string> NamesIn(int folder, const char* prefix) {
  std::vector<std::string> names;
  const int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return names;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
        std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

// Unlinks every entry of the open folder `folder` that is not itself a folder.
void EmptyFolder(int folder) {
  for (const std::string& name : NamesIn(folder, "")) (void)unlinkat(folder, name.c_str(), 0);
}

}  // namespace

RunFolder::~RunFolder() { Remove(); }

int RunFolder::Create(const std::string& base) {
  std::string pattern = base + "/" + kRunFolderPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return errno;
  UniqueFd fd(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    (void)rmdir(pattern.c_str());
    return error;
  }
  path_ = std::move(pattern);
  folder_ = std::move(fd);
  return 0;
}

void RunFolder::Remove() {
  if (!folder_.Valid()) return;
  EmptyFolder(folder_.Get());
  (void)rmdir(path_.c_str());
  folder_.Reset();
  path_.clear();
}

int RemoveAbandonedRunFolders(const std::string& base, int min_age_s) {
  UniqueFd base_fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.Valid()) return 0;
  const std::vector<std::string> names = NamesIn(base_fd.Get(), kRunFolderPrefix);
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const std::string& name : names) {
    // Another user's folder, or a name that is not a plain folder, is never touched.
    UniqueFd fd(
        openat(base_fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid() ||
        now - st.st_mtime < min_age_s) {
      continue;
    }
    // A living run holds its folder's lock: a folder without one belongs to a run that ended
    // without cleaning up.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    EmptyFolder(fd.Get());
    if (unlinkat(base_fd.Get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}
