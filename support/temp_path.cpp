/*
 * Every removal runs through Remove(), which the destructor and move assignment also call,
 * dropping its result. An empty path_ marks an owner with nothing to remove, so Keep(), Remove()
 * and both moves leave it empty behind them. folder_ counts only while in_folder_ is set;
 * otherwise unlinkat gets AT_FDCWD.
 */
#include "support/temp_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

TempPath::TempPath(int folder, std::string name)
    : in_folder_(true), folder_(fcntl(folder, F_DUPFD_CLOEXEC, 0)), path_(std::move(name)) {}

TempPath::~TempPath() { (void)Remove(); }

// The source's path_ is exchanged for an empty string because a moved-from std::string has an
// unspecified value, and leftover text would make the source remove the name too.
TempPath::TempPath(TempPath&& other) noexcept
    : in_folder_(std::exchange(other.in_folder_, false)),
      folder_(std::move(other.folder_)),
      path_(std::exchange(other.path_, std::string())) {}

TempPath& TempPath::operator=(TempPath&& other) noexcept {
  if (this != &other) {
    (void)Remove();
    in_folder_ = std::exchange(other.in_folder_, false);
    folder_ = std::move(other.folder_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

int TempPath::CreateFile(std::string pattern, TempPath* path, UniqueFd* fd) {
  constexpr std::string_view kSuffix = "XXXXXX";
  if (pattern.size() < kSuffix.size() ||
      pattern.compare(pattern.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return EINVAL;
  }
  // mkostemp writes the chosen characters over the X's in pattern itself, so pattern is the real
  // name afterwards.
  const int made = mkostemp(pattern.data(), O_CLOEXEC);
  if (made < 0) return errno;
  fd->Reset(made);
  *path = TempPath(std::move(pattern));
  return 0;
}

std::string TempPath::Keep() {
  in_folder_ = false;
  folder_.Reset();
  return std::exchange(path_, std::string());
}

int TempPath::Remove() {
  if (path_.empty()) return 0;
  int rc = EBADF;
  // Without its folder a relative name could only be removed in the wrong place.
  if (!in_folder_ || folder_.Valid()) {
    const int folder = in_folder_ ? folder_.Get() : AT_FDCWD;
    rc = unlinkat(folder, path_.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  path_.clear();
  in_folder_ = false;
  folder_.Reset();
  return rc;
}
