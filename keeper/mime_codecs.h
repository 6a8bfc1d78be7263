// The transfer encodings of mail parts: base64 with 73-character lines and quoted-printable with a
// soft line break at 72 columns, written so that the rebuilt bytes stay what peers expect.
#pragma once

#include <string_view>

#include "textsub/text_buffer.h"

// Appends the base64 form of `in` to `out`. Returns 1, or 0 for an empty input.
int Base64Encode(const TextBuffer& in, TextBuffer* out);
// Appends the bytes that the base64 text `in` holds. TAB, line ends, blanks and '=' are skipped;
// any other byte outside the alphabet is skipped too and sets `*bad_bytes` (when given), since
// what follows it must still be checked. Returns 1, or 0 for an empty input or after bad bytes.
int Base64Decode(std::string_view in, TextBuffer* out, bool* bad_bytes = nullptr);
inline int Base64Decode(const TextBuffer& in, TextBuffer* out, bool* bad_bytes = nullptr) {
  return Base64Decode(in.View(), out, bad_bytes);
}
// Appends the quoted-printable form of `in`. Returns 1, or 0 for an empty input.
int QuotedPrintableEncode(const TextBuffer& in, TextBuffer* out);
// Appends the bytes that the quoted-printable text `in` holds. Returns 1, or 0 for an empty input.
int QuotedPrintableDecode(std::string_view in, TextBuffer* out);
inline int QuotedPrintableDecode(const TextBuffer& in, TextBuffer* out) {
  return QuotedPrintableDecode(in.View(), out);
}
