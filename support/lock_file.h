// LockFile: a lock between runs of the programs, held on a lock file that only the lock's owner
// can open, in a folder that only root (or the owner) can write: no other user can take the lock
// and stall the programs that wait for it, and every wait has an end.
#pragma once

#include <string>

#include "support/unique_fd.h"

// Lock file codes.
enum LockFileCode : int {
  kLockOk = 0,
  kLockUnsafeFolder = 1,  // the folder is not a folder, or others can write it
  kLockUnsafeFile = 2,    // the lock file is a link, not a regular file, or others may open it
  kLockNoAccess = 3,      // the lock file cannot be opened or made by this user
  kLockTimedOut = 4,      // another run held the lock for the whole wait
  kLockFailed = 5,        // the folder could not be opened, or the lock call failed
};

enum class LockMode { kShared, kExclusive };

// The wait for a lock when the caller names none: long enough for any commit, short enough that
// a stuck run is noticed.
constexpr int kLockWaitSeconds = 60;

// The lock file of a base folder: the updater holds it exclusively while it changes the set, the
// scanners shared while they load it.
constexpr const char* kBaseLockName = ".tzlock";

class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens the lock file `name` in the folder open as `folder_fd` (making it, mode 0600, when it is
  // absent), checks folder and file, and takes the lock in `mode`, waiting at most `wait_ms`
  // milliseconds (0: one try). Returns a LockFileCode; Error() tells the errno behind it.
  [[nodiscard]] int Acquire(int folder_fd, const std::string& name, LockMode mode, int wait_ms);
  // The same for the lock file `name` in the folder `folder`.
  [[nodiscard]] int Acquire(const std::string& folder, const std::string& name, LockMode mode,
                            int wait_ms);
  // Gives the lock up (closing the file ends it).
  void Release() { fd_.Reset(); }
  bool Held() const { return fd_.Valid(); }
  // The open lock file (-1 when the lock is not held): a run may note in it what the next holder
  // is to clean up after it.
  int Fd() const { return fd_.Get(); }
  // The errno behind the last code other than kLockOk (0 when there was none).
  int Error() const { return error_; }

 private:
  int Fail(int code, int error);

  UniqueFd fd_;
  int error_ = 0;
};

// The line telling why the lock file `path` could not be taken (`code` and `error` as Acquire
// and Error gave them, `wait_ms` the wait that ran out); ends with a newline.
[[nodiscard]] std::string LockFailureText(int code, int error, const std::string& path,
                                          int wait_ms);
