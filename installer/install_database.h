// Reading and rewriting the install database and the other install texts on disk: the whole file
// is read into an InstallDocument, changed in memory, and written back by a temporary file and a
// rename while a lock on the file's folder keeps other installers out.
#pragma once
#include <string>

#include "installer/install_text.h"
#include "support/unique_fd.h"

// LoadInstallText results.
constexpr int kInstallTextOk = 0;
constexpr int kInstallTextNoMemory = 2;
constexpr int kInstallTextCannotOpen = 4;
constexpr int kInstallTextReadError = 8;

// Reads `path` (never through a symbolic link, and only a regular file) into `document`. Returns
// kInstallTextOk, kInstallTextCannotOpen (missing, a link, not a regular file) or
// kInstallTextReadError.
[[nodiscard]] int LoadInstallText(const std::string& path, InstallDocument* document);
// Replaces `path` with the document's text (temporary file, sync, rename; a new file gets `mode`).
// Returns 0, or an AtomicFileCode (support/atomic_file.h): the old file is then unchanged.
[[nodiscard]] int SaveInstallText(const std::string& path, const InstallDocument& document,
                                  unsigned mode);

// True when a new file can be made in the folder of `path` (a temporary file is made and dropped),
// so that `path` can be rewritten.
[[nodiscard]] bool InstallTextWritable(const std::string& path);

// An exclusive lock (flock) on the folder that holds a file, held while the owner lives; the
// folder is the lock because the file itself is replaced by renames.
class InstallTextLock {
 public:
  // Locks the folder of `path`, waiting for another holder. Held() tells whether it worked.
  explicit InstallTextLock(const std::string& path);
  bool Held() const { return folder_.Valid(); }

 private:
  UniqueFd folder_;
};
