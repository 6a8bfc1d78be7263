// How the walk hands one file to the engine: opened and checked first, then given by its name in
// its folder (the working folder while the engine reads it), under its whole path or, when that
// does not fit the ScanObject name, a shortened one; the profile's actions afterwards, through the
// same folder; and the status line of an object the engine never saw.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>

#include "scandriver/engine_callback.h"
#include "support/unique_fd.h"

// Status words of objects the walk cannot open.
constexpr const char* kStatusIoError = "I/O error.";
constexpr const char* kStatusAccessDenied = "read access denied.";
// The status of a file the engine cannot take: its sizes and positions are 32-bit.
constexpr const char* kStatusTooLarge = "not scanned: 4 GiB or larger.";
// The status of a file beside which a cure that did not end left its original (the copy's path
// follows).
constexpr const char* kCureNotEnded = "cure not ended, the original is kept in ";
// The status of a kept original named for a scan: it is not scanned.
constexpr const char* kStatusKeptOriginal = "not scanned: the original kept by a cure not ended.";
// 2^32 - 1 is the engine's mark of a size it cannot take, so the largest file it scans is one byte
// shorter.
constexpr std::uint64_t kLargestScannedFile = 0xFFFFFFFEu;

// Counts an object the walk could not open or read: an I/O error, and a scan that cannot end
// clean (the forced result class becomes 1 unless one is set; what is found still overrides it).
void CountWalkIoError();

// The status line of an object the engine never saw: on the console (not in daemon mode), in the
// request's reply lines and in the report, in the form of the engine's object lines.
void WalkStatusLine(const char* name, const char* status);

// A regular file to hand to the engine: its whole path, and where it is opened.
struct ScanFileRef {
  const char* path = nullptr;  // whole path: rules, names, messages
  int folder_fd = AT_FDCWD;    // the folder `name` lies in
  const char* name = nullptr;  // null: its folder is opened by `path`
  bool follow = true;          // a symbolic link in the file's place is followed
  // The caller's working folder, opened once for many files (-1: opened for this file).
  int working_fd = -1;
};

// Opens the regular file and hands it to the engine under `rules` (ScanFile's contract: the
// exclude masks, an I/O error with a status line for a file that cannot be opened, the action
// blocks afterwards). Returns the engine's result, or 0 when nothing was scanned.
int ScanFileByRef(const ScanFileRef& file, std::uint64_t size, std::uint32_t mode,
                  const EntryNameRules& rules);

// The path itself when it fits the ScanObject name; otherwise its leading folders up to a "/",
// "/..." and its trailing folders from a "/" (the file's own name always whole), 511 characters
// at most.
[[nodiscard]] std::string ShortenedObjectName(const std::string& path);

// Makes the folder `folder_fd` the working folder while it lives and puts the previous one back:
// `working_fd` when it is given (a descriptor of the working folder the caller keeps), else one
// opened here. ok() is false (and nothing changed) when the previous folder cannot be kept or the
// change fails.
class WorkingFolderScope {
 public:
  explicit WorkingFolderScope(int folder_fd, int working_fd = -1);
  ~WorkingFolderScope();
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;
  [[nodiscard]] bool ok() const { return back_ >= 0; }
  // The folder the destructor returns to (-1 unless ok()).
  [[nodiscard]] int previous() const { return back_; }

 private:
  UniqueFd saved_;  // the previous working folder when none was given
  int back_ = -1;   // where the destructor returns to, once the change is made
};
