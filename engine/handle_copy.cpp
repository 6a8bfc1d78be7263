#include "engine/handle_copy.h"

#include <sys/stat.h>

#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_file.h"
#include "engine/host_message.h"

namespace {

constexpr std::uint32_t kCopyPieceSize = 4096;

bool ValidHandle(CachedFile* file) { return file != nullptr && file != CachedNoFile(); }

// The opened file is the one the caller means: a regular file, and the expected one when known.
bool IsExpectedFile(CachedFile* file, const ExpectedFile& expected) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  const bool on_disk = HostFileIdentity(file->host, &device, &inode, &mode);
  if (on_disk && !S_ISREG(mode)) return false;
  if (!expected.known) return true;
  return on_disk && device == expected.device && inode == expected.inode;
}

}  // namespace

bool CopyHandleToHandle(CachedFile* from, CachedFile* to) {
  if (!ValidHandle(from) || !ValidHandle(to) ||
      CachedFileSeek(from, 0, nullptr, 0) == kCachedFileFailed ||
      CachedFileSeek(to, 0, nullptr, 0) == kCachedFileFailed) {
    return false;
  }
  std::uint8_t piece[kCopyPieceSize];
  for (;;) {
    HostMessage(kMsgProgress, 0);
    std::uint32_t got = 0;
    if (CachedFileRead(from, piece, sizeof piece, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    std::uint32_t written = 0;
    if (CachedFileWrite(to, piece, got, &written, nullptr) == 0 || written != got) return false;
  }
}

int CopyHandleToFile(CachedFile* from, const char* path, const ExpectedFile* expected) {
  if (!ValidHandle(from) || path == nullptr || path[0] == '\0') return 0;
  // A file that must be the scanned one is never made anew.
  const std::uint32_t disposition = expected != nullptr ? kHostOpenExisting : kHostCreateKeep;
  CachedFile* to = CachedFileOpen(path, kHostAccessReadWrite, 0, nullptr, disposition, 0, nullptr);
  if (!ValidHandle(to)) return 0;
  if (expected != nullptr && !IsExpectedFile(to, *expected)) {
    CachedFileClose(to);
    return 0;
  }
  const bool copied = CopyHandleToHandle(from, to);
  // The pages reach the file only when it is closed.
  const bool closed = CachedFileClose(to) == 1;
  return copied && closed ? 1 : 0;
}
