// The original of a file cured in place, kept whole beside it until the cured bytes are: a copy
// in the same folder under the file's name with kKeptOriginalSuffix (created exclusively, mode
// 0600, never through a link), synced before the first byte of the file changes, removed once the
// cured file is synced, and written back over the file (same inode, so its owner, mode and links
// stay) when any step of the cure fails. A copy left by a run that was killed stays where it is;
// a later run that meets the file tells where it lies, and no cure of the file starts while it
// is there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/unique_fd.h"

struct ExpectedFile;

// What a kept original's name adds to the name of the file it was taken from.
constexpr const char* kKeptOriginalSuffix = ".TezKept";

// The name of the kept original of the file `name` (a name in its folder, no "/").
[[nodiscard]] std::string KeptOriginalName(const std::string& name);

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
  // when the file holds the cured bytes; false when it holds the original again (or, when even
  // that write failed, the kept copy stays beside it).
  [[nodiscard]] bool Finish(bool cured);
  // Gives the copy up when nothing of the file was written after Keep.
  void Release() { Drop(); }
  // True between a successful Keep and Finish.
  [[nodiscard]] bool Held() const { return copy_.Valid(); }

 private:
  [[nodiscard]] bool Restore();
  // Links the unnamed copy `fd` into the folder under the kept name (never over what is there).
  [[nodiscard]] bool NameCopy(int fd);
  void Drop();

  UniqueFd folder_;  // the folder of the file and of its copy
  UniqueFd copy_;    // the kept copy, read-write
  std::string name_;
  std::string kept_name_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  off_t size_ = 0;
};
