// S/MIME opaque signed data (application/pkcs7-mime, smime-type=signed-data): the signed MIME
// entity rides inside the CMS structure, and mail clients show it without any key. Unwrapping it
// takes no key and checks no signature: it only hands out the content to be checked.
#pragma once

#include <string_view>

#include "textsub/text_buffer.h"

enum class SmimeUnwrap {
  kNotSignedData,  // not CMS (or PKCS #7) data at all, or another content type (enveloped, ...)
  kUnwrapped,      // signed data: its content was appended to the output
  kNoContent,      // signed data without content of its own (a detached signature)
  kTooLarge,       // the memory for the content could not be had
};

// Reads `der` (DER or BER) as CMS signed data and appends its content to `content`.
SmimeUnwrap UnwrapSignedData(std::string_view der, TextBuffer* content);
