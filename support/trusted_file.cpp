#include "support/trusted_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Deeper than any real tree; a walk that gets this far is refused rather than followed on.
constexpr int kMaxFolderLevels = 256;

// The folder open as `fd` by name, for the messages ("" when the system does not say).
std::string FolderName(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<std::size_t>(n));
}

std::string FolderText(int fd, int level) {
  std::string name = FolderName(fd);
  if (name.empty()) name = level == 0 ? "holding it" : "above it";
  return "the folder " + name;
}

std::string OwnerText(uid_t other_owner) {
  return other_owner == 0 ? std::string("not by root")
                          : "not by root or user " + std::to_string(other_owner);
}

}  // namespace

std::string WhyFoldersNotTrusted(int folder_fd, uid_t file_owner) {
  UniqueFd current(fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return "its folder cannot be examined";
  for (int level = 0; level < kMaxFolderLevels; ++level) {
    struct stat st;
    if (fstat(current.Get(), &st) != 0)
      return FolderText(current.Get(), level) + " cannot be examined";
    if (st.st_uid != 0 && st.st_uid != file_owner) {
      return FolderText(current.Get(), level) + " belongs to user " + std::to_string(st.st_uid);
    }
    // A sticky folder higher up lets others add names but not move the folders below it; the
    // file's own folder must not let others add a name at all.
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && (level == 0 || (st.st_mode & S_ISVTX) == 0)) {
      return FolderText(current.Get(), level) + " can be written by others";
    }
    UniqueFd parent(openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.Valid() || fstat(parent.Get(), &up) != 0) {
      return FolderText(current.Get(), level) + " has a folder above it that cannot be examined";
    }
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return std::string();  // the root
    current = std::move(parent);
  }
  return "its folders are nested too deep to be examined";
}

std::string WhyNotTrusted(int folder_fd, const char* name, int fd, const TrustRule& rule) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "it cannot be examined";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != 0 && st.st_uid != rule.other_owner) {
    return "it is owned by user " + std::to_string(st.st_uid) + ", " + OwnerText(rule.other_owner);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "group or others can write to it";
  std::string why = WhyFoldersNotTrusted(folder_fd, st.st_uid);
  if (!why.empty()) return why;
  // The name must still lead to the file judged (no rename came in between).
  struct stat named;
  if (fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return "it was replaced while it was opened";
  }
  return std::string();
}

TrustedOpen OpenTrustedFile(const std::string& path, const TrustRule& rule) {
  TrustedOpen result;
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    result.error = EISDIR;
    result.why = "it is not a regular file";
    return result;
  }
  UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    result.error = errno;
    return result;
  }
  UniqueFd fd(
      openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    result.error = errno;
    struct stat st;
    if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        result.why = "it is a symbolic link";
      } else if (!S_ISREG(st.st_mode)) {
        result.why = "it is not a regular file";
      }
    }
    return result;
  }
  (void)fstat(fd.Get(), &result.st);
  result.why = WhyNotTrusted(dir.Get(), name.c_str(), fd.Get(), rule);
  if (!result.why.empty()) return result;
  // Reads wait as usual from now on (the file is regular).
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) (void)fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  result.fd = std::move(fd);
  return result;
}

std::string NotTrustedText(const std::string& path, const std::string& why) {
  return path + " is not used: " + why + ".\n";
}
