#include "scandriver/walk_handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "engine/scan_object.h"

namespace {

constexpr std::size_t kMaxShownName = kScanObjectNameSize - 1;
// How much of the path's start a shortened name keeps (less, to end at a "/").
constexpr std::size_t kShownHead = 120;
constexpr std::string_view kGapMarker = "/...";

}  // namespace

std::string ShortenedObjectName(const std::string& path) {
  if (path.size() <= kMaxShownName) return path;
  std::string head = path.substr(0, kShownHead);
  const std::size_t head_slash = head.rfind('/');
  if (head_slash != std::string::npos && head_slash > 0) head.resize(head_slash);
  const std::size_t tail_room = kMaxShownName - head.size() - kGapMarker.size();
  std::size_t tail_start = path.size() - tail_room;
  // The tail begins at a "/" so that it shows whole names; a file name never passes 255
  // characters, so one is always found.
  const std::size_t slash = path.find('/', tail_start);
  if (slash != std::string::npos) tail_start = slash;
  return head + std::string(kGapMarker) + path.substr(tail_start);
}

WorkingFolderScope::WorkingFolderScope(int folder_fd) {
  // O_PATH: the folder the process works in need not be readable to be returned to.
  saved_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (saved_ < 0) return;
  if (fchdir(folder_fd) != 0) {
    close(saved_);
    saved_ = -1;
    return;
  }
  ok_ = true;
}

WorkingFolderScope::~WorkingFolderScope() {
  if (saved_ < 0) return;
  (void)fchdir(saved_);
  close(saved_);
}
