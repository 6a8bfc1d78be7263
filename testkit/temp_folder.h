// The temporary folder of the tests, fuzz targets and benchmarks: a private folder (mode 0700)
// made when the object is made and removed with everything in it when the object ends.
#pragma once

#include <string>
#include <vector>

namespace testkit {

class TempFolder {
 public:
  // A new folder "tzXXXXXX" under $TMPDIR, or under /tmp when that is not set.
  TempFolder();
  // A new folder "tzXXXXXX" under `parent`.
  explicit TempFolder(const std::string& parent);
  // A new folder directly under /tmp, whatever $TMPDIR says: its paths are short, for the tests of
  // fixed-size path fields (device paths of the drive table).
  static TempFolder Short() { return TempFolder("/tmp"); }
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the folder could not be made (path() is then empty).
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes `text` into the file `name` (its folders must exist); returns the file's path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  void Remove();

  std::string path_;
};

// The names in `folder` (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace testkit
