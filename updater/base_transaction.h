// Installing a new base set whole or not at all. Every new file is first staged in a private
// folder inside the base folder; the commit then renames the staged files over the installed
// ones, after hard-linking each replaced file aside and writing a commit record, so that an
// interrupted commit is finished (or, when it had failed, undone) by the next run, and a failure
// before the commit leaves the installed set untouched. The base folder's lock file is held
// exclusively from staging to the end of the commit (never while fetching or asking); scanners
// hold it shared while they load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/lock_file.h"
#include "support/unique_fd.h"

// The names the transaction keeps in the base folder.
constexpr const char* kCommitRecordName = ".tzcommit";
constexpr const char* kStagePrefix = ".tzstage.";

// Base transaction codes.
enum BaseTransactionCode : int {
  kBaseTxOk = 0,
  kBaseTxBadName = 1,       // a name that is empty, holds "/" or is "." or ".."
  kBaseTxStageFailed = 2,   // the staging folder or a staged file could not be made or written
  kBaseTxCommitFailed = 3,  // the commit failed and was undone: the installed set is the old one
  kBaseTxUnfinished = 4,    // the commit failed and could not be undone now; the next run ends it
  kBaseTxRecordBad = 5,     // a commit record that cannot be read was found; nothing was touched
};

// The base folder, open, with its lock file held exclusively.
class BaseFolderLock {
 public:
  // Opens `folder` and takes the exclusive lock of its lock file, waiting at most `wait_ms` for
  // scanners that load and other updaters. Returns a LockFileCode (kLockFailed also when the
  // folder cannot be opened); Error() tells the errno behind it.
  [[nodiscard]] int Lock(const std::string& folder, int wait_ms = kLockWaitSeconds * 1000);
  // Gives the lock and the folder up.
  void Unlock();
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  int Error() const { return error_; }

 private:
  UniqueFd fd_;
  LockFile lock_;
  std::string path_;
  int error_ = 0;
};

// Finishes the commit that a commit record in the locked base folder describes (or undoes it when
// the record says it failed), then removes staging folders and temporary files left by
// interrupted runs. Returns kBaseTxOk, kBaseTxUnfinished (a step failed; the record stays) or
// kBaseTxRecordBad.
[[nodiscard]] int RecoverBaseFolder(int base_fd);

class BaseTransaction {
 public:
  BaseTransaction() = default;
  ~BaseTransaction();
  BaseTransaction(const BaseTransaction&) = delete;
  BaseTransaction& operator=(const BaseTransaction&) = delete;

  // Makes the private staging folder in the base folder open as `base_fd` (which must stay open
  // and locked). `base_path` is used to name staged files for checks. Returns kBaseTxOk or
  // kBaseTxStageFailed.
  [[nodiscard]] int Begin(int base_fd, const std::string& base_path);

  // Stages a copy of the file `source` to be installed as `name`: written to a new file in the
  // staging folder (made durable by the commit), given the mode and owner of the installed file it
  // replaces (0644 when new). A name staged before is replaced. Returns kBaseTxOk, kBaseTxBadName
  // or kBaseTxStageFailed (`*source_missing` set when the source could not be opened).
  [[nodiscard]] int StageCopy(const std::string& source, const std::string& name,
                              bool* source_missing = nullptr);
  // The same with the bytes given.
  [[nodiscard]] int StageBytes(const std::string& name, std::string_view bytes);
  // Drops a staged file.
  void Unstage(const std::string& name);
  // The path of a staged file (for its checks), and whether `name` is staged.
  [[nodiscard]] std::string StagedPath(const std::string& name) const;
  [[nodiscard]] bool IsStaged(const std::string& name) const;
  // The staged names in staging order.
  const std::vector<std::string>& Names() const { return names_; }

  // Installs every staged file under its name, in staging order. Returns kBaseTxOk,
  // kBaseTxCommitFailed or kBaseTxUnfinished. The staging folder is removed after a commit.
  [[nodiscard]] int Commit();
  // Removes the staging folder and everything staged.
  void Abandon();
  // The errno of the first step that failed since Begin (0 when none did), so that a full or
  // failing disk is told as such.
  int Error() const { return error_; }

 private:
  int Failed(int code);
  int AbandonFailed(int code);

  int base_fd_ = -1;
  std::string base_path_;
  std::string stage_name_;
  UniqueFd stage_fd_;
  UniqueFd new_fd_;
  UniqueFd old_fd_;
  std::vector<std::string> names_;
  int error_ = 0;
};

// True when `name` may be a file name in the base folder: not empty, no "/", not "." or "..".
[[nodiscard]] bool IsPlainFileName(const std::string& name);
