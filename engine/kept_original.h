// The original of a file cured in place, kept whole beside it until the cured bytes are: a copy
// in the same folder under the file's name with kKeptOriginalSuffix (created exclusively, mode
// 0600, never through a link), synced before the first byte of the file changes, removed once the
// cured file is synced, and written back over the file (same inode, so its owner, mode and links
// stay) when any step of the cure fails. A copy left by a run that was killed stays where it is;
// a later run that meets the file tells where it lies, and no cure of the file starts while it
// is there. Only what a cure made counts as a kept original (IsKeptOriginal); anything else at
// that name is never touched, and the copy then takes the next free of a few other names beside
// it. The copy is kept without a name where every name would be too long or the folder may not be
// written (in the program's private temporary folder).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/unique_fd.h"

struct ExpectedFile;

// What a kept original's name adds to the name of the file it was taken from.
constexpr const char* kKeptOriginalSuffix = ".TezKept";

// How many other names a kept original may take beside the file when the kept name is another's
// (the kept name, then ".1" to ".9" after it).
constexpr int kOtherKeptNames = 9;

// The name of the kept original of the file `name` (a name in its folder, no "/"); with `other`
// from 1 to kOtherKeptNames, the other name of that number.
[[nodiscard]] std::string KeptOriginalName(const std::string& name, int other = 0);

// The name of a kept original of the file `name` in the folder `folder_fd` (the kept name or one
// of the others, what IsKeptOriginal accepts), or an empty string.
[[nodiscard]] std::string FindKeptOriginal(int folder_fd, const std::string& name);

// True when `st` (not following a link) is what a cure makes as a kept original: a regular file
// with one link, mode 0600, of the process's effective user or of root.
[[nodiscard]] bool IsKeptOriginal(const struct stat& st);

// True when `name` in the folder `folder_fd` is the kept original of a file that is there too
// (a name with kKeptOriginalSuffix or one of the others, what IsKeptOriginal accepts, beside a
// regular file of the name without it): such a copy is the only whole original of that file, and is
// neither scanned nor acted on.
[[nodiscard]] bool IsKeptOriginalBesideItsFile(int folder_fd, const std::string& name);

class KeptOriginal {
 public:
  KeptOriginal() = default;
  // A copy still held (the cure neither finished nor given up) is written back.
  ~KeptOriginal();
  KeptOriginal(const KeptOriginal&) = delete;
  KeptOriginal& operator=(const KeptOriginal&) = delete;

  // Copies the regular file `path` (relative names from the working folder) aside and syncs the
  // copy; with `expected` known the file must be that device and inode. False, with nothing left
  // behind, when the copy cannot be made whole (a kept original of an earlier cure already there
  // included): the file must then not be cured.
  [[nodiscard]] bool Keep(const char* path, const ExpectedFile& expected);
  // Ends the cure once its writes have reached the file (`cured` false: a write, the write-back
  // of its pages or the cure itself failed): the cured file is synced and the copy removed; when
  // `cured` is false or the sync fails, the original is first written back over the file. True
  // when the file holds the cured bytes and the copy is gone; false when it holds the original
  // again, or when even that write failed or the copy could not be removed (the kept copy then
  // stays beside it; an unnamed one is first given a name there).
  [[nodiscard]] bool Finish(bool cured);
  // Removes the copy when nothing of the file was written after Keep. False when a copy named in
  // the folder could not be removed (it stays there, to be told).
  [[nodiscard]] bool RemoveCopy() { return Drop(); }
  // True between a successful Keep and Finish.
  [[nodiscard]] bool Held() const { return copy_.Valid(); }

 private:
  [[nodiscard]] bool Restore();
  // Links the unnamed copy `fd` into the folder under the kept name (never over what is there).
  [[nodiscard]] bool NameCopy(int fd);
  // Names an unnamed copy that must outlive the process (its file could not be given its
  // original back).
  void NameUnnamedCopy();
  [[nodiscard]] bool Drop();

  UniqueFd folder_;  // the folder of the file and of its copy
  UniqueFd copy_;    // the kept copy, read-write
  std::string name_;
  std::string kept_name_;
  bool named_ = false;  // the copy is in the folder under kept_name_
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  off_t size_ = 0;
};
