/*
 * Moves install documents between disk and memory and guards the database while a run changes it.
 * Both loaders end in one reader that works on an already opened descriptor, so a check made on
 * that descriptor holds for the bytes parsed. Saving, probing and cleaning up share one
 * temporary-name prefix, which lets the cleanup recognise what the other two left. None of these
 * functions takes the lock itself, so a caller must hold it from load to save.
 */
#include "installer/install_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/atomic_file.h"
#include "support/trusted_file.h"

namespace {

// Takes over the descriptor, which closes on every return. The document is assigned only after end
// of file, so a read error leaves its earlier content in place.
int LoadInstallTextFrom(UniqueFd fd, InstallDocument* document) {
  if (!fd.Valid()) return kInstallTextCannotOpen;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return kInstallTextReadError;
  if (!S_ISREG(st.st_mode)) return kInstallTextCannotOpen;
  std::string text;
  try {
    char buffer[65536];
    for (;;) {
      // One read may return only part of the file: 70000 bytes need at least two reads, and only a
      // result of 0 ends the loop.
      const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kInstallTextReadError;
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    *document = ParseInstallDocument(text);
  } catch (const std::bad_alloc&) {
    return kInstallTextNoMemory;
  }
  return kInstallTextOk;
}

}  // namespace

int LoadInstallText(const std::string& path, InstallDocument* document) {
  return LoadInstallTextFrom(UniqueFd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
                             document);
}

int LoadInstallDatabase(const std::string& path, InstallDocument* document) {
  // Root's or, for a run of another user, that user's; the file read is the one judged.
  TrustedOpen opened = OpenTrustedFile(path, TrustRule{.other_owner = geteuid()});
  if (opened.Missing()) return kInstallTextCannotOpen;
  if (!opened.Trusted()) {
    // Said once a run: the database is read at several steps.
    static std::string told;
    const std::string text = NotTrustedText(path, opened.why);
    // Only the last text is remembered, so another path or another reason is still reported.
    if (told != text) ReportMessage(0, "%s", text.c_str());
    told = text;
    return kInstallTextUntrusted;
  }
  return LoadInstallTextFrom(std::move(opened.fd), document);
}

namespace {

std::string DatabaseTempPrefix(const std::string& path) {
  return "." + PathLastComponent(path) + ".";
}

}  // namespace

int SaveInstallDatabase(const std::string& path, const InstallDocument& document) {
  UniqueFd folder(open(PathFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return kAtomicFileFolderFailed;
  AtomicFileWriter writer;
  const std::string text = FormatInstallDocument(document);
  int rc = writer.Begin(folder.Get(), DatabaseTempPrefix(path));
  if (rc == kAtomicFileOk) rc = writer.Write(text.data(), text.size());
  if (rc == kAtomicFileOk) {
    rc = writer.Commit(PathLastComponent(path).c_str(), AtomicCommit::kReplace, 0644);
  }
  return rc;
}

int RemoveDatabaseLeftovers(const std::string& path) {
  UniqueFd folder(open(PathFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return 0;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // the folder's own stays open for fstatat and unlinkat.
  const int listed = dup(folder.Get());
  DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return 0;
  }
  const std::string prefix = DatabaseTempPrefix(path);
  // Names are collected before any is removed, because deleting entries during readdir can disturb
  // the listing.
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    // For install.tez the prefix has 13 characters, so only names of exactly 21 match.
    const std::string name = entry->d_name;
    // The random part of the name is eight letters long: the lock file and others never match.
    if (name.size() == prefix.size() + 8 && name.starts_with(prefix)) found.push_back(name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : found) {
    struct stat st;
    // A symbolic link is judged as itself, not by its target, and so is left alone.
    if (fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    if (unlinkat(folder.Get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool InstallTextWritable(const std::string& path) {
  UniqueFd folder(open(PathFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  AtomicFileWriter probe;
  // Named as the file's own temporary files are, so that a probe a kill left is removed with them.
  return folder.Valid() && probe.Begin(folder.Get(), DatabaseTempPrefix(path)) == kAtomicFileOk;
}

int LockInstaller(const std::string& database, int wait_ms, LockFile* lock) {
  const std::string folder = PathFolder(database);
  const int code = lock->Acquire(folder, kInstallerLockName, LockMode::kExclusive, wait_ms);
  if (code == kLockOk) return 0;
  // A database directly under the root would otherwise give a path with two slashes in the
  // message.
  const std::string path = (folder == "/" ? "" : folder) + "/" + kInstallerLockName;
  ReportMessage(0, "%s", LockFailureText(code, lock->Error(), path, wait_ms).c_str());
  return kExitLockNotTaken;
}
