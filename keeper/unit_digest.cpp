#include "keeper/unit_digest.h"

#include <glib.h>
#include <openssl/evp.h>

namespace {

// Below this size GLib's digest is taken: OpenSSL's first digest costs a start-up (its
// providers and settings) larger than hashing an ordinary message; above it OpenSSL's, which
// uses the processor's SHA instructions and is several times faster on a large attachment.
constexpr std::size_t kLargeUnit = 256u << 10;

UnitDigest DigestWithGlib(std::string_view data) {
  UnitDigest digest{};
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()),
                    static_cast<gssize>(data.size()));
  gsize length = digest.size();
  g_checksum_get_digest(sum, digest.data(), &length);
  g_checksum_free(sum);
  return digest;
}

}  // namespace

UnitDigest DigestOfUnit(std::string_view data) {
  if (data.size() >= kLargeUnit) {
    UnitDigest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
        length == digest.size()) {
      return digest;
    }
  }
  return DigestWithGlib(data);
}
