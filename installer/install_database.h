// Reading and rewriting the install database and the other install texts on disk: the whole file
// is read into an InstallDocument, changed in memory, and written back by a temporary file and a
// rename while the run's lock (LockInstaller) keeps other installers out.
#pragma once
#include <string>

#include "installer/install_text.h"
#include "support/lock_file.h"
#include "support/unique_fd.h"

// LoadInstallText results.
constexpr int kInstallTextOk = 0;
constexpr int kInstallTextNoMemory = 2;
constexpr int kInstallTextCannotOpen = 4;
constexpr int kInstallTextReadError = 8;
constexpr int kInstallTextUntrusted = 16;

// Reads `path` (never through a symbolic link, and only a regular file) into `document`. Returns
// kInstallTextOk, kInstallTextCannotOpen (missing, a link, not a regular file) or
// kInstallTextReadError.
[[nodiscard]] int LoadInstallText(const std::string& path, InstallDocument* document);
// LoadInstallText for the install database, which decides what root deletes: opened once without
// following a link, it must be a regular file owned by root (or the effective user) that nobody
// else may write, in folders nobody else may change (OpenTrustedFile), and the descriptor judged
// is the one read. Otherwise "<path> is not used: <why>.\n" is reported (once a run) and
// kInstallTextUntrusted returned; a missing database gives kInstallTextCannotOpen.
[[nodiscard]] int LoadInstallDatabase(const std::string& path, InstallDocument* document);

// Replaces the install database `path` with the document's text (temporary file, sync, rename; a
// new file gets 0644). Returns 0, or an AtomicFileCode (support/atomic_file.h): the old file is
// then unchanged. Its temporary file is named after it (".install.tez." and random letters), so
// that one left by a killed run is known as the database's and removed by RemoveDatabaseLeftovers.
[[nodiscard]] int SaveInstallDatabase(const std::string& path, const InstallDocument& document);
// Removes the database's temporary files that killed runs left in its folder (only plain files of
// the effective user). Called with the installer's lock held. Returns the number removed.
int RemoveDatabaseLeftovers(const std::string& path);

// True when a new file can be made in the folder of `path` (a temporary file named as
// SaveInstallDatabase names them is made and dropped), so that `path` can be rewritten.
[[nodiscard]] bool InstallTextWritable(const std::string& path);

// The name of the installer's lock file, made beside the install database.
inline constexpr const char* kInstallerLockName = "install.tez.lock";

// Takes the lock of the runs that change the install database and the boot scripts: the lock
// file beside the database (root's folder, a file only its owner opens), waiting at most
// `wait_ms`. Returns 0 with `lock` held, or kExitLockNotTaken with the reason reported.
[[nodiscard]] int LockInstaller(const std::string& database, int wait_ms, LockFile* lock);
