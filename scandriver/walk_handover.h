// How the walk hands the engine a file whose path does not fit the ScanObject name: the engine is
// given a shortened name to show, and reads the file by its name in its folder while that folder
// is the working folder.
#pragma once

#include <string>

// The path itself when it fits the ScanObject name; otherwise its leading folders up to a "/",
// "/..." and its trailing folders from a "/" (the file's own name always whole), 511 characters
// at most.
[[nodiscard]] std::string ShortenedObjectName(const std::string& path);

// Makes the folder `folder_fd` the working folder while it lives and puts the previous one back.
// ok() is false (and nothing changed) when the previous folder cannot be kept or the change fails.
class WorkingFolderScope {
 public:
  explicit WorkingFolderScope(int folder_fd);
  ~WorkingFolderScope();
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};
