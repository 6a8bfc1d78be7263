#include "support/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A name that comes and goes between the exclusive creation and the open of what exists is tried
// again only so often.
constexpr int kOpenAttempts = 4;

constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why the existing file `st` may not be written ("" when it may).
std::string WhyNotWritable(const struct stat& st, const WriteRule& rule) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid() && st.st_uid != rule.other_owner) {
    return "it is owned by user " + std::to_string(st.st_uid);
  }
  // Another name of the same file may be one its owner never meant to be written this way.
  if (st.st_nlink != 1) return "it has more than one link";
  return std::string();
}

// True when someone other than root or the process's effective user may change the folder `fd`.
bool OthersMayChange(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  return (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Opens the existing `name` in `folder` when it may be written. Sets `out->error` (ENOENT: gone
// again) or `out->why`.
void OpenExisting(int folder, const char* name, const WriteRule& rule, WrittenOpen* out) {
  // Looked at first without being opened for writing, so that a device is never opened and a
  // FIFO never waited on.
  UniqueFd probe(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat before;
  if (!probe.Valid() || fstat(probe.Get(), &before) != 0) {
    out->error = errno;
    return;
  }
  if (S_ISLNK(before.st_mode)) {
    out->why = "it is a symbolic link";
    return;
  }
  out->why = WhyNotWritable(before, rule);
  if (!out->why.empty()) return;
  UniqueFd fd(openat(folder, name, kWriteFlags));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    out->error = errno;
    if (out->error == ELOOP) out->why = "it is a symbolic link";
    return;
  }
  out->why = WhyNotWritable(st, rule);
  if (out->why.empty() && (st.st_dev != before.st_dev || st.st_ino != before.st_ino)) {
    out->why = "it was replaced while it was opened";
  }
  if (!out->why.empty()) return;
  if (rule.truncate && ftruncate(fd.Get(), 0) != 0) {
    out->error = errno;
    return;
  }
  out->fd = std::move(fd);
}

}  // namespace

UniqueFd OpenFolderWithoutUserLinks(const std::string& path, bool create, mode_t mode,
                                    std::string* why) {
  why->clear();
  if (path.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  UniqueFd folder(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked = path[0] == '/' ? "" : ".";
  std::size_t at = 0;
  while (folder.Valid() && at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(at, slash - at);
    at = slash + 1;
    if (name.empty() || name == ".") continue;
    walked += "/" + name;
    int fd = openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (mkdirat(folder.Get(), name.c_str(), mode) != 0 && errno != EEXIST) return UniqueFd();
      fd = openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 && errno == ENOTDIR) {
      const int error = errno;
      struct stat st;
      if (fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        errno = error;
        return UniqueFd();
      }
      if (OthersMayChange(folder.Get())) {
        *why = "the folder " + walked + " on its path is a symbolic link in a folder others may " +
               "change";
        return UniqueFd();
      }
      fd = openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    folder.Reset(fd);
  }
  return folder;
}

namespace {

WrittenOpen OpenInFolder(const std::string& path, const WriteRule& rule) {
  WrittenOpen out;
  if (path.empty()) {
    out.error = ENOENT;
    return out;
  }
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder;
  if (slash == std::string::npos) {
    folder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else {
    folder = OpenFolderWithoutUserLinks(slash == 0 ? "/" : path.substr(0, slash),
                                        rule.create_folders, 0755, &out.why);
  }
  if (!folder.Valid()) {
    if (out.why.empty()) out.error = errno;
    return out;
  }
  if (name.empty()) {
    out.error = EISDIR;
    return out;
  }
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    out = WrittenOpen{};
    out.fd.Reset(
        openat(folder.Get(), name.c_str(), kWriteFlags | O_CREAT | O_EXCL, rule.create_mode));
    if (out.fd.Valid()) return out;
    if (errno != EEXIST) {
      out.error = errno;
      return out;
    }
    OpenExisting(folder.Get(), name.c_str(), rule, &out);
    if (out.Opened() || !out.why.empty() || out.error != ENOENT) return out;
  }
  return out;
}

}  // namespace

WrittenOpen OpenWrittenFile(const std::string& path, const WriteRule& rule) {
  WrittenOpen out = OpenInFolder(path, rule);
  // The folders' descriptors are closed by now: the file takes the lowest free number, as a plain
  // open would give it, so that a long-lived descriptor (a service's report) keeps its place.
  if (out.Opened()) {
    const int low = fcntl(out.fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (low >= 0 && low < out.fd.Get()) {
      out.fd.Reset(low);
    } else if (low >= 0) {
      close(low);
    }
  }
  return out;
}
