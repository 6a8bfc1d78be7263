#include "support/proc_objects.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/unique_fd.h"

namespace {

// The kernel's own open with resolution rules; -1 with ENOSYS on a kernel without it.
int RawOpenAt2(int folder_fd, const char* path, int flags, std::uint64_t resolve) {
#ifdef SYS_openat2
  open_how how{};
  // A raw system call gets no large-file flag from the C library, which a 32-bit build needs to
  // open files of 2 GB and more; an O_PATH open takes no other flag than its own few.
  const int large = (flags & O_PATH) != 0 ? 0 : O_LARGEFILE;
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | large | O_CLOEXEC));
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, folder_fd, path, &how, sizeof how));
#else
  (void)folder_fd;
  (void)path;
  (void)flags;
  (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}

// Whether openat2 may be used: not judged yet, answered, or refused by the kernel or a sandbox
// (a seccomp filter answers EPERM or EACCES for a call it does not know, an old kernel ENOSYS, a
// kernel with a smaller argument EINVAL).
enum class OpenAt2State { kUnknown, kWorks, kRefused };
OpenAt2State open_at2_state = OpenAt2State::kUnknown;

bool RefusalOfTheCall(int error) {
  return error == ENOSYS || error == EPERM || error == EACCES || error == EINVAL;
}

// openat2, or -1 with ENOSYS once the call is known to be refused. An error that a refused call
// also gives is told apart from the file's own answer by one open of the root folder that cannot
// fail otherwise; the verdict holds for the rest of the run.
int OpenAt2(int folder_fd, const char* path, int flags, std::uint64_t resolve) {
  if (open_at2_state == OpenAt2State::kRefused) {
    errno = ENOSYS;
    return -1;
  }
  const int fd = RawOpenAt2(folder_fd, path, flags, resolve);
  if (fd >= 0) {
    open_at2_state = OpenAt2State::kWorks;
    return fd;
  }
  const int error = errno;
  if (open_at2_state == OpenAt2State::kWorks) return fd;
  if (!RefusalOfTheCall(error)) return fd;
  const int probe = RawOpenAt2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  if (probe >= 0) {
    close(probe);
    open_at2_state = OpenAt2State::kWorks;
    errno = error;
    return -1;
  }
  open_at2_state = OpenAt2State::kRefused;
  errno = ENOSYS;
  return -1;
}

}  // namespace

bool OnProcFileSystem(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

bool OnProcFileSystem(int fd, std::uint64_t device) {
  static bool judged = false;
  static std::uint64_t last_device = 0;
  static bool last_verdict = false;
  if (!judged || device != last_device) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    last_verdict = static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
    last_device = device;
    judged = true;
  }
  return last_verdict;
}

int OpenWithoutProcLinks(int folder_fd, const char* path, int flags) {
  const int fd = OpenAt2(folder_fd, path, flags, RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return openat(folder_fd, path, flags | O_CLOEXEC);
}

bool ReachedThroughProc(const char* path, bool follow) {
  if (path == nullptr || path[0] == '\0') return false;
  const int flags = O_PATH | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(OpenWithoutProcLinks(AT_FDCWD, path, flags));
  if (fd.Valid()) return OnProcFileSystem(fd.Get());
  if (errno != ELOOP) return false;
  // A loop of ordinary links fails the plain open as well; only a path that a link of the
  // process file system would have carried through opens without the rule.
  UniqueFd plain(open(path, flags | O_CLOEXEC));
  return plain.Valid();
}
