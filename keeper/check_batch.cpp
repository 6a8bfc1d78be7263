#include "keeper/check_batch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "keeper/part_check.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// The SHA-256 of `data`, the unit's identity: a part decoded again later is known by its bytes.
bool DigestOf(std::string_view data, std::array<unsigned char, 32>* out) {
  unsigned int length = 0;
  return EVP_Digest(data.data(), data.size(), out->data(), &length, EVP_sha256(), nullptr) == 1 &&
         length == out->size();
}

}  // namespace

int CheckBatch::Add(const TextBuffer& data) {
  if (data.Length() == 0) return 0;
  Digest digest{};
  if (!DigestOf(data.View(), &digest)) return EINVAL;
  if (units_.count(digest) != 0) return 0;
  char name[32];
  std::snprintf(name, sizeof name, "u%06zu", names_.size());
  const std::string path = folder_ + "/" + name;
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return errno;
  if (WriteAll(fd.Get(), data.View().data(), data.View().size()) != 0 || fd.Close() != 0) {
    const int error = errno != 0 ? errno : EIO;
    (void)unlink(path.c_str());
    return error;
  }
  units_.emplace(digest, names_.size());
  names_.emplace_back(name);
  return 0;
}

int CheckBatch::Run(const FilterSettings& settings) {
  return SocketCheckFolder(folder_, names_, &clean_, settings) == 0 ? 0 : kCheckFailed;
}

bool CheckBatch::KnownClean(const TextBuffer& data) const {
  if (data.Length() == 0) return true;
  Digest digest{};
  if (!DigestOf(data.View(), &digest)) return false;
  const auto found = units_.find(digest);
  return found != units_.end() && found->second < clean_.size() && clean_[found->second];
}
