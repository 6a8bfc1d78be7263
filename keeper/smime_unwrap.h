// S/MIME opaque signed data (application/pkcs7-mime, smime-type=signed-data): the signed MIME
// entity rides inside the CMS structure, and mail clients show it without any key. Unwrapping it
// takes no key and checks no signature: it only hands out the content to be checked.
#pragma once

#include <functional>
#include <string_view>

#include "textsub/text_buffer.h"

enum class SmimeUnwrap {
  kNotSignedData,  // not CMS (or PKCS #7) data at all, or another content type (enveloped, ...)
  kUnwrapped,      // signed data: its content was appended to the output
  kNoContent,      // signed data without content of its own (a detached signature)
  kTooLarge,       // the memory for the content could not be had
};

// True when `data` begins as CMS signed data does (a ContentInfo whose type is signedData, in any
// length form): what readers that look at a part's bytes open whatever its type or name says. It
// looks at a dozen bytes at most.
bool LooksLikeSignedData(std::string_view data);

// Reads `der` (DER or BER) as CMS signed data and appends its content to `content`. `read`, when
// given, is called once the structure is read whole and before its content is copied out: `der`
// is not looked at after it (a caller may let its bytes go there).
SmimeUnwrap UnwrapSignedData(std::string_view der, TextBuffer* content,
                             const std::function<void()>& read = nullptr);
