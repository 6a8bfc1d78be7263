#include "installer/package_unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "installer/walk.h"
#include "reporting/messages.h"
#include "signature/signed_file.h"
#include "support/fd_io.h"
#include "support/paths.h"
#include "support/unique_fd.h"
#include "upkeep/archive_members.h"
#include "upkeep/end_signals.h"
#include "upkeep/external_programs.h"

namespace {

int ReadFromDescriptor(intptr_t handle, uint8_t* buffer, int size) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle), buffer, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

int CopyDescriptor(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (WriteAll(to, buffer, static_cast<std::size_t>(n)) != 0) return -1;
  }
}

// Walks one folder of the unpacked tree.
int CheckTreeFolder(int folder_fd, const std::string& path, std::string* profile, int* profiles) {
  DIR* dir = fdopendir(folder_fd);
  if (dir == nullptr) {
    close(folder_fd);
    return kExitNoProfile;
  }
  int result = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = path + "/" + name;
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = kExitNoProfile;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      result = sub < 0 ? kExitNoProfile : CheckTreeFolder(sub, entry_path, profile, profiles);
      if (result != 0) break;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      ReportMessage(0, "Package holds %s, which is not a plain file.\n", entry_path.c_str());
      result = kExitNoProfile;
      break;
    }
    if (name == "install.prf") {
      ++*profiles;
      *profile = entry_path;
    }
  }
  closedir(dir);
  return result;
}

// Opens a package file for reading. A link is followed (what it leads to is verified like any
// package); a FIFO or device never blocks the open, and the caller checks the type on the
// descriptor.
int OpenPackageSource(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Where the archivers and the programs a package names run: with the fixed PATH alone.
ExternalPlace CleanPlace(const std::string& folder, bool no_input) {
  return ExternalPlace{.folder = folder,
                       .only_given_environment = true,
                       .no_input = no_input,
                       .end_with_parent = false};
}

// The fixed PATH followed by `environment`.
std::vector<std::string> CleanEnvironment(const std::vector<std::string>& environment) {
  std::vector<std::string> texts = {std::string("PATH=") + kFixedProgramPath};
  texts.insert(texts.end(), environment.begin(), environment.end());
  return texts;
}

// Adds the entries below the folder open as `folder_fd` (closed here), `depth` folders below the
// top, to `usage`: every entry counts as one file, regular files with their size. Entries that
// vanish meanwhile are passed over; links are never followed. Returns false when the tree cannot
// be measured whole: a folder deeper than kUnpackMaxDepth, or one that cannot be opened.
bool AddTreeUsage(int folder_fd, int depth, UnpackLimits* usage) {
  DIR* dir = fdopendir(folder_fd);
  if (dir == nullptr) {
    close(folder_fd);
    return false;
  }
  bool measured = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++usage->files;
    if (S_ISREG(st.st_mode)) usage->bytes += static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    const int sub =
        depth < kUnpackMaxDepth
            ? openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    if (sub < 0 && depth < kUnpackMaxDepth && errno == ENOENT) continue;
    if (sub < 0 || !AddTreeUsage(sub, depth + 1, usage)) {
      measured = false;
      break;
    }
  }
  closedir(dir);
  return measured;
}

// True when the tree at `folder` holds more than `limits` allow, or cannot be measured whole.
bool TreeOverLimits(const std::string& folder, const UnpackLimits& limits) {
  UnpackLimits usage{.bytes = 0, .files = 0};
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && !AddTreeUsage(fd, 0, &usage)) return true;
  return usage.bytes > limits.bytes || usage.files > limits.files;
}

}  // namespace

int RunCleanProgram(const std::string& path, const std::vector<std::string>& argv,
                    const std::string& folder, const std::vector<std::string>& environment,
                    bool no_input) {
  int status = -1;
  (void)RunExternalBoundedIn(path.c_str(), argv, CleanEnvironment(environment), ExternalLimits{},
                             CleanPlace(folder, no_input), &status);
  return status;
}

int RunBoundedProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::string& folder, const UnpackLimits& limits, bool* exceeded) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kShortestPause{10};
  *exceeded = false;
  Clock::time_point next_look = Clock::now();
  // The tree as a whole is measured while it grows; a large tree is looked at less often, so
  // that the looks never cost more than the unpacking.
  const auto tree_within_limits = [&] {
    const Clock::time_point before = Clock::now();
    if (before < next_look) return true;
    if (TreeOverLimits(folder, limits)) return false;
    const Clock::time_point after = Clock::now();
    next_look = after + std::max<Clock::duration>(kShortestPause, 2 * (after - before));
    return true;
  };
  // No single file may pass the whole budget.
  // An ending signal stops the archiver as well.
  const ExternalLimits bounds{.seconds = 0,
                              .file_bytes = static_cast<unsigned long>(limits.bytes + 1),
                              .keep_going = tree_within_limits,
                              .stop = EndSignalFlag()};
  int status = -1;
  const int result = RunExternalBoundedIn(path.c_str(), argv, CleanEnvironment({}), bounds,
                                          CleanPlace(folder, true), &status);
  if (result == kExternalStopped) {
    *exceeded = true;
    return -1;
  }
  // What was written between the last look and the end counts too.
  if (TreeOverLimits(folder, limits) || result == kExternalTooLarge) *exceeded = true;
  return status;
}

UnpackLimits UnpackLimitsFor(std::uint64_t packed_size) {
  const std::uint64_t bytes = packed_size * kUnpackRatio;
  return {.bytes = std::clamp(bytes, kUnpackFloorBytes, kUnpackCeilingBytes),
          .files = kUnpackMaxFiles};
}

int VerifyPackageDescriptor(int fd, std::uint64_t* signed_length) {
  if (lseek(fd, 0, SEEK_SET) != 0) return kPackageUnreadable;
  uint8_t buffer[kSignatureChunkSize];
  const int code = CheckSignatureStream(ReadFromDescriptor, fd, buffer, sizeof buffer,
                                        signed_length, 1, nullptr, 0, 0);
  if (code == kSigReadFailed) return kPackageUnreadable;
  return code == kSigOk ? kPackageVerified : kPackageCorrupted;
}

int VerifyPackageFile(const std::string& path) {
  UniqueFd fd(OpenPackageSource(path));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return kPackageUnreadable;
  std::uint64_t length = 0;
  return VerifyPackageDescriptor(fd.Get(), &length);
}

int CopyVerifiedPackage(const std::string& source, std::uint64_t offset, int folder_fd,
                        const std::string& name) {
  UniqueFd from(OpenPackageSource(source));
  struct stat st;
  if (!from.Valid() || fstat(from.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ReportMessage(0, "File %s doesn't exist.\n", source.c_str());
    return kExitPackageMissing;
  }
  const int result = CopyVerifiedPackageFrom(from.Get(), offset, folder_fd, name, true);
  if (result != 0) ReportMessage(0, "File %s was corrupted\n", source.c_str());
  return result;
}

int CopyVerifiedPackageFrom(int from_fd, std::uint64_t offset, int folder_fd,
                            const std::string& name, bool cut) {
  UniqueFd to(
      openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.Valid() || lseek(from_fd, static_cast<off_t>(offset), SEEK_SET) < 0 ||
      CopyDescriptor(from_fd, to.Get()) != 0) {
    return kExitPackageNotCopied;
  }
  std::uint64_t signed_length = 0;
  if (VerifyPackageDescriptor(to.Get(), &signed_length) != kPackageVerified) {
    return kExitPackageNotCopied;
  }
  // Only the signed data is unpacked: whatever follows it (the signature lines) goes.
  if (cut && ftruncate(to.Get(), static_cast<off_t>(signed_length)) != 0) {
    return kExitPackageNotCopied;
  }
  return 0;
}

int UnpackPackage(int archive_type, const std::string& package, const std::string& shown,
                  const std::string& folder, const UnpackLimits& limits) {
  std::string program;
  std::vector<std::string> argv;
  const bool verbose = CurrentRunSettings().verbose != 0;
  switch (archive_type) {
    case kArchiveZip:
      // An empty password: an encrypted member is skipped, never asked for on the terminal.
      program = "unzip";
      argv = {"unzip", "-o", "-q", "-P", "", package};
      break;
    case kArchiveRar:
      // The free unrar takes its options apart from the archive; the other one takes a command.
      program = FindFixedProgram("unrar-free").empty() ? "unrar" : "unrar-free";
      argv = program == "unrar" ? std::vector<std::string>{"unrar", "x", "-o+", "-p-", package}
                                : std::vector<std::string>{"unrar-free", "-x", "-f", package};
      break;
    case kArchiveBz2:
      program = "tar";
      argv = {"tar", "--no-same-owner", "--no-same-permissions", verbose ? "-xjvf" : "-xjf",
              package};
      break;
    case kArchiveTgz:
      program = "tar";
      argv = {"tar", "--no-same-owner", "--no-same-permissions", verbose ? "-xzvf" : "-xzf",
              package};
      break;
    default:
      ReportMessage(0, "I can unpack only rar, bz2 and zip archives! %s is uncnown type for me.\n",
                    shown.c_str());
      return kExitUnknownArchive;
  }
  if (archive_type == kArchiveZip || archive_type == kArchiveRar) {
    UniqueFd fd(open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Valid() &&
        ArchiveEncryption(fd.Get(), archive_type == kArchiveZip) == kArchiveEncrypted) {
      ReportMessage(0,
                    "Package %s holds encrypted files, which cannot be unpacked without a "
                    "password. Refused.\n",
                    shown.c_str());
      return kExitNoProfile;
    }
  }
  const std::string path = FindFixedProgram(program.c_str());
  if (path.empty()) {
    ReportMessage(0, "I cannot find %s\n", program.c_str());
    return kExitNoProfile;
  }
  argv[0] = path;
  bool exceeded = false;
  const int status = RunBoundedProgram(path, argv, folder, limits, &exceeded);
  if (EndSignalNoted() != 0) return kExitNoProfile;
  if (exceeded) {
    ReportMessage(0,
                  "Package %s unpacks to more than %llu bytes or %llu files, or to folders more "
                  "than %d deep. Refused.\n",
                  shown.c_str(), static_cast<unsigned long long>(limits.bytes),
                  static_cast<unsigned long long>(limits.files), kUnpackMaxDepth);
    return kExitNoProfile;
  }
  if (status != 0) {
    ReportMessage(0, "%s ended with status %d on %s\n", program.c_str(), status, shown.c_str());
    return kExitNoProfile;
  }
  return 0;
}

int CheckUnpackedTree(const std::string& folder, std::string* profile) {
  profile->clear();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kExitNoProfile;
  int profiles = 0;
  const int result = CheckTreeFolder(fd, folder, profile, &profiles);
  if (result != 0) {
    profile->clear();
    return result;
  }
  if (profiles != 1) {
    if (profiles > 1) ReportMessage(0, "Package holds more than one install.prf.\n");
    if (profiles == 0) ReportMessage(0, "Archive dount have install.prf.\n");
    profile->clear();
    return kExitNoProfile;
  }
  return 0;
}
