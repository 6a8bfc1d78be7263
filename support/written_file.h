// Opening a file the program writes (a report, a list) at a name another user may have made
// first: never through a symbolic link, and an existing name only when it is a plain file of the
// writer's own, judged on the descriptor that is then written.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/unique_fd.h"

// How a written file is opened.
struct WriteRule {
  bool truncate = false;      // an existing file is emptied (otherwise it keeps its bytes)
  mode_t create_mode = 0644;  // a new file's mode (the umask applies)
  // Besides the process's own effective user, the user an existing file may belong to (the user a
  // request is made for); -1 for nobody else.
  uid_t other_owner = static_cast<uid_t>(-1);
  bool create_folders = false;  // missing folders above are made (mode 0755)
};

// The outcome of OpenWrittenFile.
struct WrittenOpen {
  UniqueFd fd;      // open write-only, non-blocking, at offset 0; invalid when not opened
  int error = 0;    // the errno of a failed open or creation (0 when opened or refused)
  std::string why;  // why an existing name was refused ("" when opened or on a failed open)

  bool Opened() const { return fd.Valid(); }
};

// Opens the folder `path` (relative names from the working folder) as an O_PATH descriptor,
// component by component, so that no symbolic link is followed that lies in a folder someone
// other than root or the process's effective user may change (such a link could lead the
// process's writes anywhere): a link is followed only in a folder owned by root or that user and
// writable by nobody else. With `create`, a missing folder is made with `mode` (the umask
// applies). Returns the descriptor, or an invalid one with `*why` set ("" with errno after a
// failed open or creation).
[[nodiscard]] UniqueFd OpenFolderWithoutUserLinks(const std::string& path, bool create, mode_t mode,
                                                  std::string* why);

// Opens `path` for writing. A missing file is created exclusively with `rule.create_mode`; an
// existing one is opened without following a symbolic link in its last component and without
// opening a device or waiting on a FIFO, and is used only when the descriptor shows a regular
// file with one link, owned by the process's effective user or `rule.other_owner`, that is still
// the file the name led to; only then is it emptied when `rule.truncate` says so. A name that is
// refused is left untouched. The folders above are reached as OpenFolderWithoutUserLinks reaches
// them (made when `rule.create_folders` says so).
[[nodiscard]] WrittenOpen OpenWrittenFile(const std::string& path, const WriteRule& rule);
