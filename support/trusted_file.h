// Opening a file that root reads to decide what to do (an ini file, a profile, a set file, a key
// list, a database) once, and judging it on that open descriptor: what was checked is what is read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "support/unique_fd.h"

// What a trusted file may be: owned by root or by `other_owner` (root alone when it is 0), a
// regular file not writable by group or others, in folders that nobody but root or the file's
// owner can change.
struct TrustRule {
  uid_t other_owner = 0;
};

// The outcome of OpenTrustedFile.
struct TrustedOpen {
  UniqueFd fd;        // open read-only, blocking reads; invalid unless trusted
  struct stat st {};  // the file as the descriptor saw it (when it was opened)
  int error = 0;      // the errno of a failed open (ENOENT: no such file), 0 when it opened
  std::string why;    // why an opened file is not trusted ("" when it is, or when it did not open)

  bool Trusted() const { return fd.Valid(); }
  bool Missing() const { return !fd.Valid() && why.empty(); }
};

// Opens `path` read-only once: a symbolic link in its last component is not followed, and a FIFO
// or device never makes the open wait. Every check is made on the descriptor: a regular file, owned
// as `rule` says, not writable by group or others, and every folder above it (walked upwards
// through the descriptors, up to the root) owned by root or the file's owner and writable by no
// one else; a folder higher up that others may write counts only when it has the sticky bit, so
// that nobody can move the folders under it. The file's own folder never counts with others'
// write bit, sticky or not: anyone could have linked a file there.
[[nodiscard]] TrustedOpen OpenTrustedFile(const std::string& path, const TrustRule& rule);

// The same checks for a file already open as `fd` whose folder is open as `folder_fd` (the file
// named `name` there must still be that file). Returns "" when trusted, else why not.
[[nodiscard]] std::string WhyNotTrusted(int folder_fd, const char* name, int fd,
                                        const TrustRule& rule);

// The checks of the folders above: the folder open as `folder_fd` and every one above it, for a
// file owned by `file_owner`. Returns "" when nobody else can write them, else why not.
[[nodiscard]] std::string WhyFoldersNotTrusted(int folder_fd, uid_t file_owner);

// The line that says a file is passed over: "<path> is not used: <why>.\n".
[[nodiscard]] std::string NotTrustedText(const std::string& path, const std::string& why);
