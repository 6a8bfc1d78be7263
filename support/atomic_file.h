// Files replaced whole or not at all: the new content goes to a temporary file in the target's
// folder, is synced, and takes the target's name by one rename, so a reader (or a crash) sees the
// old file or the new one, never a mix; on any failure the old file stays as it was and the
// temporary file is removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "support/temp_path.h"
#include "support/unique_fd.h"

// Result codes of AtomicFileWriter and ReplaceFileAtomically.
enum AtomicFileCode : int {
  kAtomicFileOk = 0,
  kAtomicFileBadArgument = 1,       // no folder, an empty name, or a name holding '/'
  kAtomicFileFolderFailed = 2,      // the target's folder cannot be opened
  kAtomicFileCreateFailed = 3,      // no temporary file could be created in the folder
  kAtomicFileWriteFailed = 4,       // a write, the sync or the close of the temporary file failed
  kAtomicFileNotFile = 5,           // replacing: something other than a file or symbolic link has
                                    // the name
  kAtomicFileAttributesFailed = 6,  // the new file could not be given its mode or owner
  kAtomicFileExists = 7,            // without replacing: the name is taken
  kAtomicFileRenameFailed = 8,      // the rename failed for another reason
  kAtomicFileNotBegun = 9,          // Write or Commit without a temporary file (never begun, or
                                    // already committed)
};

// How Commit treats a file that already has the name.
enum class AtomicCommit {
  kReplace,    // it is replaced, and the new file takes its mode and owner
  kNoReplace,  // it is never touched: the commit fails with kAtomicFileExists
};

// One new file on its way to its name. Move-only; a writer that ends without a successful Commit
// removes its temporary file.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter() = default;
  AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
  AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept = default;

  // Creates the temporary file in the folder `folder` (a descriptor the writer duplicates; the
  // caller keeps its own): `prefix` followed by random letters, created exclusively, never through
  // a symbolic link, close-on-exec, mode 0600. A writer already begun drops its file first.
  // Returns kAtomicFileOk, kAtomicFileBadArgument (no folder, or a prefix that is empty or holds
  // '/') or kAtomicFileCreateFailed.
  [[nodiscard]] int Begin(int folder, std::string_view prefix);
  // The temporary file's descriptor for writing (-1 before Begin and after the first Commit).
  int Fd() const { return file_.Get(); }
  // The temporary file's name in the folder ("" when none is held).
  const std::string& TempName() const { return temp_.Path(); }
  // Appends `length` bytes (short writes and EINTR are gone on with). Returns kAtomicFileOk,
  // kAtomicFileNotBegun or kAtomicFileWriteFailed.
  [[nodiscard]] int Write(const void* data, std::size_t length);
  // Gives the new file the name `name` in the folder. The first call syncs and closes the
  // temporary file and sets its attributes: with kReplace and a regular file under `name`, that
  // file's owner and mode (setuid and setgid bits included); otherwise `mode` exactly (the umask
  // does not apply) and the caller's owner. A symbolic link under `name` is itself replaced by the
  // new file (the file it points to is untouched) and the new file gets `mode`. Then the rename:
  // kReplace replaces atomically, kNoReplace never replaces (renameat2 RENAME_NOREPLACE; a hard
  // link and an unlink on file systems without the flag). The folder is synced after the rename
  // (a failing folder sync is not reported: the new file already has its name). Returns
  // kAtomicFileOk (the temporary file is now the named file); kAtomicFileExists (kNoReplace: the
  // file is kept, and Commit may be called again with another name); or kAtomicFileNotBegun,
  // kAtomicFileBadArgument, kAtomicFileWriteFailed, kAtomicFileNotFile,
  // kAtomicFileAttributesFailed or kAtomicFileRenameFailed (the file under `name` is untouched;
  // the temporary file is removed when the writer ends).
  [[nodiscard]] int Commit(const char* name, AtomicCommit how, mode_t mode);

 private:
  // Syncs and closes the temporary file after giving it its attributes.
  int Seal(const char* name, AtomicCommit how, mode_t mode);

  UniqueFd folder_;
  UniqueFd file_;
  TempPath temp_;
  bool sealed_ = false;
};

// Renames `from` to `to`, both in the folder `folder`, unless something already has the name `to`
// (renameat2 RENAME_NOREPLACE; on file systems without the flag a hard link, which never replaces
// either, and an unlink of `from`). Returns 0, or -1 with errno set (EEXIST when the name is
// taken).
[[nodiscard]] int RenameWithoutReplacing(int folder, const char* from, const char* to);

// Replaces (or creates) the file `path` with `bytes` through an AtomicFileWriter in the path's
// folder: the new file takes the old file's mode and owner, or `mode` when there was none (see
// Commit for symbolic links). Returns an AtomicFileCode: kAtomicFileOk, or a failure after which
// the old file is byte-identical and no temporary file is left.
[[nodiscard]] int ReplaceFileAtomically(const char* path, std::string_view bytes, mode_t mode);
