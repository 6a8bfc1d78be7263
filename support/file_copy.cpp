#include "support/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "support/written_file.h"

namespace {

constexpr std::size_t kCopyBlock = 512;

}  // namespace

int CopyFile(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return -1;
  // Opened without truncation first: truncating a destination that is the source itself would
  // destroy the data before it is read.
  // Never through a link or over another user's file planted at the destination.
  WriteRule rule;
  rule.create_mode = 0400;
  UniqueFd out = std::move(OpenWrittenFile(destination, rule).fd);
  if (!out.Valid()) return -1;
  bool ok = true;
  struct stat in_st, out_st;
  if (fstat(in.Get(), &in_st) != 0 || fstat(out.Get(), &out_st) != 0 ||
      (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)) {
    ok = false;
  }
  if (ok && S_ISREG(out_st.st_mode) && ftruncate(out.Get(), 0) != 0) ok = false;
  char block[kCopyBlock];
  while (ok) {
    ssize_t n = read(in.Get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (WriteAll(out.Get(), block, static_cast<std::size_t>(n)) != 0) ok = false;
  }
  if (in.Close() != 0) ok = false;
  if (out.Close() != 0) ok = false;
  return ok ? 0 : -1;
}
