#include "daemon/worker_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/host_temp.h"
#include "support/unique_fd.h"

namespace {

// Deep enough for any archive a scan unpacks; a deeper tree is left for the service's own
// removal at its end.
constexpr int kMostRemoveDepth = 64;

// Removes the entry `name` of the folder `dir_fd`: a file or link at once, a folder after what it
// holds. Every step is relative to a folder already opened without following links, so a name
// swapped for a link meanwhile never leads outside the tree.
int RemoveEntryAt(int dir_fd, const char* name, int depth) {
  if (unlinkat(dir_fd, name, 0) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth >= kMostRemoveDepth) return ELOOP;
  const int sub_fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub_fd < 0) return errno;
  DIR* dir = fdopendir(sub_fd);
  if (dir == nullptr) {
    const int error = errno;
    close(sub_fd);
    return error;
  }
  int result = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int error = RemoveEntryAt(dirfd(dir), entry->d_name, depth + 1);
    if (result == 0) result = error;
  }
  closedir(dir);
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && result == 0) result = errno;
  return result;
}

}  // namespace

std::string WorkerTempFolderPath(const char* parent, pid_t pid) {
  return std::string(parent != nullptr ? parent : "") + "/" + std::to_string(pid);
}

int WorkerTempFolderSetUp(const char* parent, const PeerIdentity& peer) {
  if (parent == nullptr || parent[0] == '\0') return EINVAL;
  const std::string own = WorkerTempFolderPath(parent, getpid());
  UniqueFd parent_fd(open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd.Valid()) return errno;
  const std::string name = std::to_string(getpid());
  // A folder of a dead worker whose pid came round again is not this worker's to reuse. It is
  // looked for only when it is in the way: every change of the parent folder waits for the
  // others, and all workers make their folders there.
  if (mkdirat(parent_fd.Get(), name.c_str(), 0700) != 0) {
    if (errno != EEXIST) return errno;
    (void)RemoveEntryAt(parent_fd.Get(), name.c_str(), 0);
    if (mkdirat(parent_fd.Get(), name.c_str(), 0700) != 0) return errno;
  }
  UniqueFd own_fd(
      openat(parent_fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!own_fd.Valid()) return errno;
  if (peer.uid != 0) {
    // Traversal only, so that the peer's rights reach the folder below, which is theirs.
    if (fchmod(own_fd.Get(), 0711) != 0) return errno;
    if (mkdirat(own_fd.Get(), "peer", 0700) != 0) return errno;
    if (fchownat(own_fd.Get(), "peer", peer.uid, peer.gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    if (!HostSetTempFolder((own + "/peer").c_str())) return ENAMETOOLONG;
  } else if (!HostSetTempFolder(own.c_str())) {
    return ENAMETOOLONG;
  }
  return HostAdoptPrivateTempFolder(own.c_str()) ? 0 : ENAMETOOLONG;
}

namespace {

// Removes `name` below `parent` and all below it; 0 also when there was nothing.
int RemoveBelow(const char* parent, const std::string& name) {
  if (parent == nullptr || parent[0] == '\0') return EINVAL;
  UniqueFd parent_fd(open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd.Valid()) return errno == ENOENT ? 0 : errno;
  return RemoveEntryAt(parent_fd.Get(), name.c_str(), 0);
}

}  // namespace

int WorkerTempFolderRemove(const char* parent, pid_t pid) {
  return pid <= 0 ? EINVAL : RemoveBelow(parent, std::to_string(pid));
}

int WorkerTempParentOpen(const char* parent) {
  if (parent == nullptr || parent[0] == '\0') return EINVAL;
  UniqueFd fd(open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  return fchmod(fd.Get(), 0711) == 0 ? 0 : errno;
}

std::string AcceptorTempFolderPath(const char* parent, pid_t pid) {
  return std::string(parent != nullptr ? parent : "") + "/a" + std::to_string(pid);
}

int AcceptorTempFolderRemove(const char* parent, pid_t pid) {
  return pid <= 0 ? EINVAL : RemoveBelow(parent, "a" + std::to_string(pid));
}
