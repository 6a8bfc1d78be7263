#include "updater/fetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reporting/messages.h"
#include "support/fd_io.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "updater/base_checks.h"
#include "upkeep/archive_members.h"
#include "upkeep/external_programs.h"

bool ParseSourceAddress(const std::string& url, SourceAddress* address) {
  std::size_t scheme_end;
  if (url.rfind("ftp://", 0) == 0) {
    scheme_end = 6;
  } else if (url.rfind("http://", 0) == 0) {
    scheme_end = 7;
  } else {
    return false;
  }
  std::string rest = url.substr(scheme_end);
  const std::size_t slash = rest.find('/');
  const std::size_t at = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  std::string shown = url;
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::string info = rest.substr(0, at);
    const std::size_t colon = info.find(':');
    address->user = info.substr(0, colon);
    address->password = colon == std::string::npos ? "" : info.substr(colon + 1);
    rest = rest.substr(at + 1);
    shown = url.substr(0, scheme_end) + address->user + ":***@" + rest;
  }
  address->prefix = url.substr(0, scheme_end) + rest;
  if (address->prefix.back() != '/') address->prefix += '/';
  address->shown_prefix = shown;
  if (address->shown_prefix.back() != '/') address->shown_prefix += '/';
  return true;
}

namespace {

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Adds up the files below the folder open as `folder_fd` (and the folder entries themselves);
// false once either sum passes its limit, or the tree is deeper than kMaxArchiveDepth.
bool WithinLimits(int folder_fd, unsigned long long* bytes, int* files, const FetchLimits& limits,
                  int depth) {
  const int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return true;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return true;
  }
  // The copy shares its position with the folder's descriptor, which an earlier walk left at
  // the end.
  rewinddir(dir);
  bool within = true;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++*files;
    *bytes += static_cast<unsigned long long>(st.st_blocks) * 512;
    if (*files > limits.archive_files || *bytes > limits.archive_bytes) {
      within = false;
      break;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    // What cannot be measured is not within the limits: a tree nested deeper than any base
    // archive is, or a folder that cannot be opened (the unpacker may only have renamed it).
    if (depth >= kMaxArchiveDepth) {
      within = false;
      break;
    }
    UniqueFd sub(openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.Valid() && errno == ENOENT) continue;
    if (!sub.Valid() || !WithinLimits(sub.Get(), bytes, files, limits, depth + 1)) {
      within = false;
      break;
    }
  }
  closedir(dir);
  return within;
}

}  // namespace

Fetcher::Fetcher(std::string wget_path, const SourceAddress& address, const WorkFolder& work,
                 const std::string& temp_folder, const FetchLimits& limits,
                 const volatile std::sig_atomic_t* stop)
    : wget_path_(std::move(wget_path)),
      address_(address),
      work_(work),
      limits_(limits),
      run_end_ms_(NowMs() + static_cast<long>(limits.run_seconds) * 1000),
      stop_(stop) {
  // The rc file is readable by its owner only; without credentials it is empty, so that no
  // other rc file of the user changes the run.
  if (own_.Create(temp_folder, "QZW") != 0) return;
  std::string rc;
  if (!address_.user.empty()) rc += "user = " + address_.user + "\n";
  if (!address_.password.empty()) rc += "password = " + address_.password + "\n";
  UniqueFd fd(
      openat(own_.Fd(), "wgetrc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Valid() && WriteAll(fd.Get(), rc.data(), rc.size()) == 0 && fd.Close() == 0) {
    rc_path_ = own_.Path() + "/wgetrc";
  }
}

bool TellDiskFull(int fd, const std::string& path) {
  struct statvfs st;
  if (fstatvfs(fd, &st) != 0 || st.f_bavail > 0) return false;
  (void)ReportMessage(0, "Cannot write in %s: %s.\n", EscapeControlChars(path.c_str()).c_str(),
                      std::strerror(ENOSPC));
  return true;
}

int Fetcher::Fetch(const std::string& name) {
  if (!IsPlainBaseName(name) || rc_path_.empty()) return kFetchFailed;
  if (disk_full_) return kFetchDiskFull;
  if (stop_ != nullptr && *stop_ != 0) return kFetchStopped;
  const long left_ms = run_end_ms_ - NowMs();
  if (left_ms <= 0) {
    (void)ReportMessage(0, "Downloads stopped: they took longer than %d s in all.\n",
                        limits_.run_seconds);
    return kFetchRunOver;
  }
  const std::string out = work_.Path() + "/" + name;
  const std::vector<std::string> argv = {"wget",
                                         "--tries=2",
                                         "--timeout=10",
                                         "--no-hsts",
                                         "--no-netrc",
                                         "-o",
                                         own_.Path() + "/wget.loc",
                                         "-O",
                                         out,
                                         "--",
                                         address_.prefix + name};
  ExternalLimits bounds;
  bounds.seconds = static_cast<int>(std::min<long>(limits_.file_seconds, (left_ms + 999) / 1000));
  bounds.file_bytes = limits_.file_bytes;
  bounds.stop = stop_;
  // The caller's HOME (root's, or a user's under sudo -E) is no place for wget's files.
  const std::vector<std::string> environment = {"WGETRC=" + rc_path_, "HOME=" + own_.Path(),
                                                std::string("PATH=") + kFixedProgramPath};
  const ExternalPlace place{
      .folder = {}, .only_given_environment = false, .no_input = true, .end_with_parent = true};
  const int rc =
      RunExternalBoundedIn(wget_path_.c_str(), argv, environment, bounds, place, nullptr);
  if (rc == kExternalOk) return kFetchOk;
  (void)unlinkat(work_.Fd(), name.c_str(), 0);
  if (stop_ != nullptr && *stop_ != 0) return kFetchStopped;
  const std::string shown = EscapeControlChars((address_.shown_prefix + name).c_str());
  if (rc == kExternalTimedOut) {
    (void)ReportMessage(0, "Download of %s stopped: it took longer than %d s.\n", shown.c_str(),
                        bounds.seconds);
    return bounds.seconds < limits_.file_seconds ? kFetchRunOver : kFetchTimedOut;
  }
  if (rc == kExternalTooLarge) {
    (void)ReportMessage(0, "Download of %s stopped: it is larger than %lu bytes.\n", shown.c_str(),
                        limits_.file_bytes);
    return kFetchTooLarge;
  }
  if (TellDiskFull(work_.Fd(), work_.Path())) {
    disk_full_ = true;
    return kFetchDiskFull;
  }
  return kFetchFailed;
}

int UnpackArchive(const std::string& archive, const WorkFolder& work, const FetchLimits& limits,
                  const volatile std::sig_atomic_t* stop) {
  const bool zip =
      archive.find(".ZIP") != std::string::npos || archive.find(".zip") != std::string::npos;
  const bool rar = !zip && (archive.find(".RAR") != std::string::npos ||
                            archive.find(".rar") != std::string::npos);
  if (!zip && !rar) return kUnpackUnknownType;
  const std::string into = work.Path() + "/";
  std::string program;
  std::vector<std::string> argv;
  {
    UniqueFd fd(open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Valid() && ArchiveEncryption(fd.Get(), zip) == kArchiveEncrypted) {
      return kUnpackEncrypted;
    }
  }
  // An empty password: a member the directory did not show as encrypted is skipped, never asked
  // for.
  if (zip) {
    program = FindFixedProgram("unzip");
    argv = {"unzip", "-o", "-qq", "-P", "", archive, "-d", into};
  } else if (!(program = FindFixedProgram("unrar-free")).empty()) {
    argv = {"unrar-free", "-x", "-f", archive, into};
  } else {
    program = FindFixedProgram("unrar");
    argv = {"unrar", "x", "-o+", "-y", "-p-", archive, into};
  }
  if (program.empty()) return kUnpackNoProgram;
  ExternalLimits bounds;
  bounds.seconds = limits.file_seconds;
  bounds.file_bytes = limits.file_bytes;
  bounds.keep_going = [&]() {
    unsigned long long bytes = 0;
    int files = 0;
    return WithinLimits(work.Fd(), &bytes, &files, limits, 0);
  };
  bounds.stop = stop;
  const std::vector<std::string> environment = {"HOME=" + work.Path(),
                                                std::string("PATH=") + kFixedProgramPath};
  const ExternalPlace place{
      .folder = {}, .only_given_environment = false, .no_input = true, .end_with_parent = true};
  const int rc = RunExternalBoundedIn(program.c_str(), argv, environment, bounds, place, nullptr);
  unsigned long long bytes = 0;
  int files = 0;
  if (rc == kExternalTimedOut || rc == kExternalTooLarge || rc == kExternalStopped ||
      !WithinLimits(work.Fd(), &bytes, &files, limits, 0)) {
    (void)RemoveTreeAt(work.Fd());
    return kUnpackTooLarge;
  }
  return kUnpackDone;
}
