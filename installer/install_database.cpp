#include "installer/install_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/atomic_file.h"
#include "support/trusted_file.h"

namespace {

int LoadInstallTextFrom(UniqueFd fd, InstallDocument* document) {
  if (!fd.Valid()) return kInstallTextCannotOpen;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return kInstallTextReadError;
  if (!S_ISREG(st.st_mode)) return kInstallTextCannotOpen;
  std::string text;
  try {
    char buffer[65536];
    for (;;) {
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
    if (told != text) ReportMessage(0, "%s", text.c_str());
    told = text;
    return kInstallTextUntrusted;
  }
  return LoadInstallTextFrom(std::move(opened.fd), document);
}

int SaveInstallText(const std::string& path, const InstallDocument& document, unsigned mode) {
  return ReplaceFileAtomically(path.c_str(), FormatInstallDocument(document),
                               static_cast<mode_t>(mode));
}

bool InstallTextWritable(const std::string& path) {
  UniqueFd folder(open(PathFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  AtomicFileWriter probe;
  return folder.Valid() && probe.Begin(folder.Get(), ".tezprobe.") == kAtomicFileOk;
}

int LockInstaller(const std::string& database, int wait_ms, LockFile* lock) {
  const std::string folder = PathFolder(database);
  const int code = lock->Acquire(folder, kInstallerLockName, LockMode::kExclusive, wait_ms);
  if (code == kLockOk) return 0;
  const std::string path = (folder == "/" ? "" : folder) + "/" + kInstallerLockName;
  ReportMessage(0, "%s", LockFailureText(code, lock->Error(), path, wait_ms).c_str());
  return kExitLockNotTaken;
}
