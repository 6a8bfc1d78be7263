#include "support/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A name that comes and goes between the exclusive creation and the open of what exists is tried
// again only so often.
constexpr int kOpenAttempts = 4;

constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why the existing file `st` may not be written ("" when it may).
std::string WhyNotWritable(const struct stat& st, const WriteRule& rule) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid() && st.st_uid != rule.other_owner) {
    return "it is owned by user " + std::to_string(st.st_uid);
  }
  // Another name of the same file may be one its owner never meant to be written this way.
  if (st.st_nlink != 1) return "it has more than one link";
  return std::string();
}

// Opens the existing `path` when it may be written. Sets `out->error` (ENOENT: gone again) or
// `out->why`.
void OpenExisting(const std::string& path, const WriteRule& rule, WrittenOpen* out) {
  // Looked at first without being opened for writing, so that a device is never opened and a
  // FIFO never waited on.
  UniqueFd probe(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat before;
  if (!probe.Valid() || fstat(probe.Get(), &before) != 0) {
    out->error = errno;
    return;
  }
  if (S_ISLNK(before.st_mode)) {
    out->why = "it is a symbolic link";
    return;
  }
  out->why = WhyNotWritable(before, rule);
  if (!out->why.empty()) return;
  UniqueFd fd(open(path.c_str(), kWriteFlags));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    out->error = errno;
    if (out->error == ELOOP) out->why = "it is a symbolic link";
    return;
  }
  out->why = WhyNotWritable(st, rule);
  if (out->why.empty() && (st.st_dev != before.st_dev || st.st_ino != before.st_ino)) {
    out->why = "it was replaced while it was opened";
  }
  if (!out->why.empty()) return;
  if (rule.truncate && ftruncate(fd.Get(), 0) != 0) {
    out->error = errno;
    return;
  }
  out->fd = std::move(fd);
}

}  // namespace

WrittenOpen OpenWrittenFile(const std::string& path, const WriteRule& rule) {
  WrittenOpen out;
  if (path.empty()) {
    out.error = ENOENT;
    return out;
  }
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    out = WrittenOpen{};
    out.fd.Reset(open(path.c_str(), kWriteFlags | O_CREAT | O_EXCL, rule.create_mode));
    if (out.fd.Valid()) return out;
    if (errno != EEXIST) {
      out.error = errno;
      return out;
    }
    OpenExisting(path, rule, &out);
    if (out.Opened() || !out.why.empty() || out.error != ENOENT) return out;
  }
  return out;
}
