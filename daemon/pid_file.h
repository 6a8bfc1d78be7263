// The service's pid file: the decimal process id and a line feed, held under an exclusive lock for
// as long as the service lives, so that a second service is refused and a service that was killed
// leaves nothing that stops the next start (the lock goes with the process).
#pragma once

#include <sys/types.h>

#include "support/unique_fd.h"

// Result codes of PidFile::Acquire.
enum PidFileCode : int {
  kPidFileOk = 0,
  kPidFileOpenFailed = 1,   // cannot be opened or created (a symbolic link is never followed)
  kPidFileNotRegular = 2,   // not a regular file of one link
  kPidFileLocked = 3,       // another process holds the lock: a service runs
  kPidFileWriteFailed = 4,  // the pid could not be written
};

class PidFile {
 public:
  PidFile() = default;
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  PidFile(PidFile&& other) noexcept;
  PidFile& operator=(PidFile&& other) noexcept;

  // Opens or creates `path` (mode 0644, no symbolic link followed), takes the exclusive lock
  // without waiting, truncates the file and writes "<pid>\n". The lock is kept until Release, or
  // until every process holding the descriptor has ended. Returns a PidFileCode; on failure nothing
  // is held (a file this call created is left empty).
  [[nodiscard]] int Acquire(const char* path, pid_t pid);
  // Ends the service's hold: with `remove` the file is removed first (while still locked), then the
  // descriptor is closed.
  void Release(bool remove);
  // In a forked child that must not keep the lock alive: closes the descriptor without unlocking
  // (the parent's hold stays).
  void CloseInChild();
  bool Held() const { return fd_.Valid(); }

 private:
  UniqueFd fd_;
  char* path_ = nullptr;
};

// The pid at the start of the file at `path` (leading blanks skipped); 0 when the file cannot be
// opened (a symbolic link is not followed), is not a regular file, or holds no number above 1.
pid_t ReadPidFile(const char* path);
// True when some process holds the lock of the pid file at `path`.
bool PidFileLocked(const char* path);
// Removes the file at `path`; 0, or the errno of unlink.
int RemovePidFile(const char* path);
