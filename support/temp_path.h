// TempPath: a move-only owner of a file-system name that is removed when the owner ends, unless it
// was kept: the temporary file a step writes and then hands on, renames or gives up.
#pragma once

#include <string>
#include <utility>

#include "support/unique_fd.h"

class TempPath {
 public:
  TempPath() = default;
  // Takes charge of removing `path` (relative names against the working folder at removal).
  explicit TempPath(std::string path) : path_(std::move(path)) {}
  // Takes charge of removing `name` inside the folder `folder` (the owner keeps its own duplicate
  // of the descriptor, so the name is removed in that folder even if the folder is renamed or its
  // descriptor closed meanwhile; when no duplicate can be made the name is never removed).
  TempPath(int folder, std::string name);
  // Removes the name (unlink, never a folder), unless it was kept or given up.
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  TempPath(TempPath&& other) noexcept;
  // Removes the name held first, then takes over `other`'s.
  TempPath& operator=(TempPath&& other) noexcept;

  // Creates a new file from `pattern`, whose last six characters are "XXXXXX" (mkostemp:
  // exclusively, mode 0600, close-on-exec). Returns 0 with the file's name in `*path` and its
  // descriptor in `*fd`; EINVAL when the pattern does not end in "XXXXXX", else the errno of the
  // creation (nothing is then held and nothing is left on disk).
  [[nodiscard]] static int CreateFile(std::string pattern, TempPath* path, UniqueFd* fd);

  // The name held ("" when none).
  const std::string& Path() const { return path_; }
  // True while a name is held.
  bool Held() const { return !path_.empty(); }
  // Stops owning the name, which stays on disk; returns it.
  std::string Keep();
  // Removes the name now. Returns 0 (also when nothing is held or the name is already gone), EBADF
  // when the folder of the name could not be kept, or the errno of unlink; either way nothing is
  // held afterwards.
  [[nodiscard]] int Remove();

 private:
  bool in_folder_ = false;  // the name is relative to folder_, not to the working folder
  UniqueFd folder_;
  std::string path_;
};
