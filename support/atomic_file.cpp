/*
 * Puts new content into a randomly named temporary file beside its target, then renames it into
 * place. Calls run in the order Begin, Write, Commit and share the duplicated folder descriptor,
 * the open file and the held temporary path. The first Commit passes through Seal, which syncs,
 * sets attributes and closes; a later one only renames the sealed file. ReplaceFileAtomically
 * chains these steps for a path.
 */
#include "support/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fd_io.h"

namespace {

constexpr int kTempAttempts = 100;
// Must be at least sizeof(unsigned), since the fallback in RandomName copies a whole unsigned into
// the buffer.
constexpr std::size_t kRandomLetters = 8;
constexpr std::string_view kReplacePrefix = ".tezwrite.";

// `prefix` followed by random letters.
std::string RandomName(std::string_view prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLetters] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Without the random source the name is only less hard to guess: the exclusive creation
    // still refuses any name that exists.
    static unsigned counter = 0;
    // The counter makes successive calls in one process differ; unsigned arithmetic wraps instead
    // of overflowing.
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(random, &value, sizeof value);
  }
  std::string name(prefix);
  // The modulus is 36, the letters without the terminating null: byte 0 gives 'a', 26 gives '0'
  // and 37 gives 'b'.
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos;
}

}  // namespace

int RenameWithoutReplacing(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  // Any other error is final, EEXIST included, and its errno goes to the caller.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link never replaces either.
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);
  return 0;
}

int AtomicFileWriter::Begin(int folder, std::string_view prefix) {
  // The old path is dropped first, because it was built on folder_'s descriptor, which must still
  // be open when the file is removed.
  temp_ = TempPath();
  file_.Reset();
  folder_.Reset();
  sealed_ = false;
  if (folder < 0 || !ValidName(prefix)) return kAtomicFileBadArgument;
  folder_.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!folder_.Valid()) return kAtomicFileCreateFailed;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = RandomName(prefix);
    file_.Reset(openat(folder_.Get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (file_.Valid()) {
      temp_ = TempPath(folder_.Get(), std::move(name));
      return kAtomicFileOk;
    }
    // Only a name collision is worth another random name.
    if (errno != EEXIST) break;
  }
  folder_.Reset();
  return kAtomicFileCreateFailed;
}

int AtomicFileWriter::Write(const void* data, std::size_t length) {
  // Seal closes the file, so this also refuses writes after a Commit that returned
  // kAtomicFileExists.
  if (!file_.Valid()) return kAtomicFileNotBegun;
  return WriteAll(file_.Get(), data, length) == 0 ? kAtomicFileOk : kAtomicFileWriteFailed;
}

int AtomicFileWriter::Seal(const char* name, AtomicCommit how, mode_t mode) {
  struct stat old;
  const bool replace = how == AtomicCommit::kReplace;
  const bool exists = replace && fstatat(folder_.Get(), name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return kAtomicFileNotFile;
  // The data is on disk before the file can take the name.
  if (fsync(file_.Get()) != 0) return kAtomicFileWriteFailed;
  const bool take_old = exists && S_ISREG(old.st_mode);
  if (take_old) {
    struct stat now;
    if (fstat(file_.Get(), &now) != 0) return kAtomicFileAttributesFailed;
    // The owner first: a change of owner clears the setuid and setgid bits the mode then sets.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(file_.Get(), old.st_uid, old.st_gid) != 0) {
      return kAtomicFileAttributesFailed;
    }
  }
  // The mask drops the file type bits: an old st_mode of 0100644 becomes 0644.
  if (fchmod(file_.Get(), (take_old ? old.st_mode : mode) & 07777) != 0) {
    return kAtomicFileAttributesFailed;
  }
  // Closed before the rename, so an error that close reports still leaves the old file in place.
  if (file_.Close() != 0) return kAtomicFileWriteFailed;
  sealed_ = true;
  return kAtomicFileOk;
}

int AtomicFileWriter::Commit(const char* name, AtomicCommit how, mode_t mode) {
  if (!temp_.Held()) return kAtomicFileNotBegun;
  if (name == nullptr || !ValidName(name)) return kAtomicFileBadArgument;
  if (!sealed_) {
    const int sealed = Seal(name, how, mode);
    if (sealed != kAtomicFileOk) return sealed;
  } else if (how == AtomicCommit::kReplace) {
    // An earlier Commit sealed the file: its owner and mode stay as set then, and only the type of
    // what holds the name is checked.
    struct stat old;
    if (fstatat(folder_.Get(), name, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(old.st_mode) &&
        !S_ISLNK(old.st_mode)) {
      return kAtomicFileNotFile;
    }
  }
  const char* from = temp_.Path().c_str();
  if (how == AtomicCommit::kNoReplace) {
    if (RenameWithoutReplacing(folder_.Get(), from, name) != 0) {
      return errno == EEXIST ? kAtomicFileExists : kAtomicFileRenameFailed;
    }
  } else if (renameat(folder_.Get(), from, folder_.Get(), name) != 0) {
    return kAtomicFileRenameFailed;
  }
  (void)temp_.Keep();
  // The file's own fsync does not cover the folder entry, so the rename is synced separately.
  fsync(folder_.Get());
  folder_.Reset();
  return kAtomicFileOk;
}

int ReplaceFileAtomically(const char* path, std::string_view bytes, mode_t mode) {
  if (path == nullptr) return kAtomicFileBadArgument;
  const std::string full = path;
  const std::size_t slash = full.rfind('/');
  // Split at the last slash: "b" gives "." and "b", "/b" gives "/" and "b", "a/b" gives "a" and
  // "b", and "a/" gives an empty name, which is refused below.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (!ValidName(name)) return kAtomicFileBadArgument;
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.Valid()) return kAtomicFileFolderFailed;
  AtomicFileWriter writer;
  int rc = writer.Begin(folder_fd.Get(), kReplacePrefix);
  if (rc == kAtomicFileOk) rc = writer.Write(bytes.data(), bytes.size());
  if (rc == kAtomicFileOk) rc = writer.Commit(name.c_str(), AtomicCommit::kReplace, mode);
  return rc;
}
