// The private folder of one filter run under the temporary path: every file the run hands the
// service is made in it, it is locked for as long as the run lives, and the folders of runs that
// were killed (a mail transfer agent's time-out) are removed by a later run.
#pragma once

#include <string>

#include "support/unique_fd.h"

constexpr const char* kRunFolderPrefix = "tezkeep.";

class RunFolder {
 public:
  RunFolder() = default;
  // Removes the folder and what it holds.
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  // Makes a new folder `base`/tezkeep.XXXXXX (mode 0700) and locks it. Returns 0 or an errno.
  [[nodiscard]] int Create(const std::string& base);
  // The folder's path ("" before Create).
  const std::string& Path() const { return path_; }
  // Removes the folder's files and the folder now.
  void Remove();

 private:
  std::string path_;
  UniqueFd folder_;
};

// Removes the run folders under `base` that belong to this user, are held by no living run (no
// lock) and were last changed at least `min_age_s` seconds ago. Returns how many were removed.
int RemoveAbandonedRunFolders(const std::string& base, int min_age_s);
