// Folders and copies of the installer and the base updater: the temp folder, the private work
// folder, folder removal, and file copies that replace their destination whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/unique_fd.h"

// The size of the temp folder's buffer, terminator included.
constexpr std::size_t kTempFolderSize = 513;

// Chooses the temp folder into `buffer` (`size` bytes, terminator included): the first of "/tmp",
// "/usr/tmp" and `home` + "/.TEZ" that exists, else the first of TEMP, TMP, HOME that is set;
// one trailing "/" removed. Returns the length, 0 when none applies.
std::size_t GetTempDir(char* buffer, std::size_t size, const std::string& home);

// A private work folder: made exclusively with a fresh name (mode 0700) and used through its
// descriptor, so that nothing planted under a guessed name is ever used or emptied. Move-only;
// the folder and everything in it are removed when the owner ends (unless Keep was called).
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder();
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes "<parent>/<prefix>XXXXXX" (mkdtemp) and opens it without following links. Returns 0,
  // or the errno of the step that failed (nothing is then held or left behind).
  // `before_made`, when given, is told the folder's path before the folder is made (and again
  // for each name tried), so that a run killed in between can be known to have made it.
  [[nodiscard]] int Create(const std::string& parent, const std::string& prefix,
                           const std::function<void(const std::string&)>& before_made = {});
  // The folder's path and descriptor ("" and -1 when none is held).
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }
  bool Held() const { return fd_.Valid(); }
  // Removes everything inside the folder, through its descriptor, never following a link.
  // Returns 0, or the errno of the first removal that failed (the rest is still tried).
  [[nodiscard]] int Empty();
  // Empties and removes the folder. Returns 0 or an errno; nothing is held afterwards.
  [[nodiscard]] int Remove();

 private:
  std::string path_;
  UniqueFd fd_;
  UniqueFd parent_fd_;
  std::string name_;
};

// Removes everything below the folder open as `folder_fd`, never following a link. Returns 0 or
// the errno of the first failure.
[[nodiscard]] int RemoveTreeAt(int folder_fd);

// PrepareWorkFolder results (bits).
constexpr int kWorkFolderExisted = 0;
constexpr int kWorkFolderCreated = 2;
constexpr int kWorkFolderFailed = 3;
constexpr int kWorkFolderNotWritable = 4;

// Makes the temp folder when missing (reporting "Error on creating %s. Program will be
// closed.\n" and returning kWorkFolderFailed when it cannot be), then a private work folder in it
// named `prefix` and six random characters, held by `work`; a probe file is created and deleted
// inside the work folder ("Error on creating file in temp directory(%s). Access denyed. Action
// will be closed.\n" and kWorkFolderNotWritable added when it cannot be). The working folder
// never changes. Returns kWorkFolderCreated (usable), kWorkFolderFailed, or either plus
// kWorkFolderNotWritable; only kWorkFolderCreated leaves `work` held.
// `before_made` as for WorkFolder::Create.
[[nodiscard]] int PrepareWorkFolder(
    const char* temp_folder, const char* prefix, WorkFolder* work,
    const std::function<void(const std::string&)>& before_made = {});

// Removes the empty folder `folder` (one trailing "/" dropped) of the folder `base`. Returns 0
// removed, 1 not.
[[nodiscard]] int RemoveFolder(const char* base, const char* folder);

// Removes the folder part of `path` (up to its last "/"; the path itself when it holds none)
// when it is empty.
void RemoveParentFolder(const char* path);

// The copy buffer for `wanted` bytes: the first of 10000, 20000, ... 60000 that reaches it and can
// be allocated; the last size that could be allocated when a larger one cannot (0 when even
// 10000 cannot); never more than 60000.
[[nodiscard]] std::size_t CopyBufferSize(std::size_t wanted);

// CopyFileRange modes: kCopyFromOffset copies from `offset` on, any other mode the whole file.
constexpr int kCopyWhole = 0;
constexpr int kCopyFromOffset = 3;

// CopyFileRange results.
constexpr int kCopyOk = 0;
constexpr int kCopySourceFailed = 1;
constexpr int kCopyCreateFailed = 2;
constexpr int kCopySourceCloseFailed = 3;
constexpr int kCopyDestinationFailed = 4;
constexpr int kCopyStatusFailed = 5;

// Copies `source` (from `offset` on with kCopyFromOffset; an offset at or past its end copies
// nothing) onto `destination` through a temporary file in the destination's folder that takes
// the destination's name by one rename: a replaced file keeps its mode and owner, a new one gets
// mode 0600. A failure leaves the destination as it was. Returns kCopyOk, kCopySourceFailed (the
// source cannot be opened), kCopyCreateFailed (no temporary file in the destination's folder),
// kCopySourceCloseFailed, kCopyDestinationFailed (a read, write, sync or the rename failed) or
// kCopyStatusFailed.
[[nodiscard]] int CopyFileRange(const char* source, const char* destination, int mode,
                                off_t offset);

// The answers of the overwrite questions.
constexpr int kAnswerCopy = 0;
constexpr int kAnswerKeep = 1;

// Copies `file` into `folder` under its last component, asking "%s found in destination
// directory. Overwrite it?" and "Apply to all?" when the destination exists and `*apply_to_all`
// is 0 (a yes to the second makes `*answer` stand for every later file of the caller), and only
// when AskOverwriteOlder gives kAnswerCopy. Returns 0 copied or kept, 1 the copy failed ("I
// cannot copy %s to %s.\n" reported).
int CopyIntoFolder(const char* file, const char* folder, int* apply_to_all, int* answer);

// kAnswerCopy when either file cannot be examined or the source is not older than the
// destination; kAnswerKeep for two names of one file; otherwise the answer to "%s older then %s.
// Overwrite it?" (and "Apply to all?", whose yes makes the answer stand for the rest of the run).
[[nodiscard]] int AskOverwriteOlder(const char* source, const char* destination);
// Forgets the run's stored answer of AskOverwriteOlder (for a new run in tests).
void ResetOverwriteAnswers();

// Replaces `destination` with a copy of `source` (CopyFileRange), reporting "Copied file %s to
// %s.\n" or "I cannot copy %s to %s.\n". Returns 0 or -1.
int ReplaceFile(const char* source, const char* destination);
