#include "keeper/smime_unwrap.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};

// The DER of the signedData type: OBJECT IDENTIFIER 1.2.840.113549.1.7.2.
constexpr unsigned char kSignedDataType[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                             0xf7, 0x0d, 0x01, 0x07, 0x02};

}  // namespace

bool LooksLikeSignedData(std::string_view data) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x30) return false;
  // The SEQUENCE's length: one byte, indefinite (0x80), or 1 to 4 bytes after 0x81 to 0x84.
  const unsigned char length = static_cast<unsigned char>(data[1]);
  std::size_t type_at = 2;
  if (length > 0x80) {
    if (length > 0x84) return false;
    type_at += length & 0x7f;
  }
  if (data.size() < type_at + sizeof kSignedDataType) return false;
  return std::memcmp(data.data() + type_at, kSignedDataType, sizeof kSignedDataType) == 0;
}

SmimeUnwrap UnwrapSignedData(std::string_view der, TextBuffer* content,
                             const std::function<void()>& read) {
  // Every CMS structure is a SEQUENCE: anything else is not tried.
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30 || der.size() > LONG_MAX) {
    return SmimeUnwrap::kNotSignedData;
  }
  // Read from memory where it is (a BIO reader would first copy it whole).
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  // The reader's complaints about hostile input are of no further use.
  ERR_clear_error();
  if (!cms) return SmimeUnwrap::kNotSignedData;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return SmimeUnwrap::kNotSignedData;
  }
  ASN1_OCTET_STRING** inner = CMS_get0_content(cms.get());
  if (inner == nullptr || *inner == nullptr) return SmimeUnwrap::kNoContent;
  const int length = ASN1_STRING_length(*inner);
  const unsigned char* bytes = ASN1_STRING_get0_data(*inner);
  if (length <= 0 || bytes == nullptr) return SmimeUnwrap::kNoContent;
  if (read) read();
  if (!AppendBytes(content, bytes, static_cast<std::size_t>(length))) return SmimeUnwrap::kTooLarge;
  return SmimeUnwrap::kUnwrapped;
}
