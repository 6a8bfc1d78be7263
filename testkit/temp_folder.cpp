/*
 * Makes scratch folders and deletes them again, with helpers to list and read what they hold. An
 * empty path_ means that no folder is owned, which is how failed creation, a moved-from object and
 * a finished removal all make Remove do nothing.
 */
#include "testkit/temp_folder.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "support/fd_io.h"

namespace testkit {

namespace {

std::string DefaultParent() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

TempFolder::TempFolder() : TempFolder(DefaultParent()) {}

TempFolder::TempFolder(const std::string& parent) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string pattern = parent + "/tzXXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() { Remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  // Without this test, self-assignment would delete the folder being kept.
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
  const std::string full = Path(name);
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // path is returned.
  std::ofstream(full, std::ios::binary) << text;
  return full;
}

void TempFolder::Remove() {
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Tests take permissions away from their folders; give them back so that everything goes.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  std::error_code error;
  // The iterator enters a folder only on increment, after the body has restored its permissions.
  for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end;
       it.increment(error)) {
    // is_directory follows links, so links are left out to keep the permissions of targets
    // elsewhere unchanged.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
  path_.clear();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  (void)ReadRegularFile(path, &text);
  return text;
}

}  // namespace testkit
