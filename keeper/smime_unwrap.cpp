#include "keeper/smime_unwrap.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <memory>

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};

}  // namespace

SmimeUnwrap UnwrapSignedData(std::string_view der, TextBuffer* content) {
  // Every CMS structure is a SEQUENCE: anything else is not tried.
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30 || der.size() > INT_MAX) {
    return SmimeUnwrap::kNotSignedData;
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  if (!bio) return SmimeUnwrap::kTooLarge;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(bio.get(), nullptr));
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
  if (!AppendBytes(content, bytes, static_cast<std::size_t>(length))) return SmimeUnwrap::kTooLarge;
  return SmimeUnwrap::kUnwrapped;
}
