// The readings of an encoded body that lenient mail readers make beside the strict one: the
// transfer encoding named as readers read the header (the first word, after encoded words,
// comments and quotes are undone), Python's base64 (which stops at the padding and hands back
// the text itself when it cannot be decoded) and Python's quoted-printable (a soft line break runs
// to the next line feed), and the raw bytes where a decoder had to skip or guess.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "textsub/text_buffer.h"

// The transfer encoding a Content-Transfer-Encoding value names as the most lenient readers read
// it: RFC 2047 encoded words decoded, comments and quotes dropped, the first word up to a blank
// or ';', in lower case ("" for none).
std::string ReaderEncodingName(std::string_view value);

// True when `raw` (base64 text) holds something a strict decoder skips or a lenient one reads
// differently: a byte outside the alphabet and the blanks, padding before the end, or a last
// group left short.
bool Base64Irregular(std::string_view raw);
// Appends `raw` as Python's email decodes base64: line ends dropped, bytes outside the alphabet
// skipped, decoding ends at the padding; when what is left cannot be decoded, the text itself.
[[nodiscard]] bool PythonBase64Decode(std::string_view raw, TextBuffer* out);

// True when `raw` holds padding with more of the alphabet after it (groups padded one by one).
bool Base64PaddedInside(std::string_view raw);
// Appends `raw` as a decoder that restarts at each padded group reads it: every group up to its
// padding decoded on its own (a group left short gives the bytes it holds), the results joined;
// bytes outside the alphabet skipped.
[[nodiscard]] bool GroupedBase64Decode(std::string_view raw, TextBuffer* out);

// True when `raw` (quoted-printable text) holds an '=' that neither ends a line nor begins two
// hexadecimal digits.
bool QuotedPrintableIrregular(std::string_view raw);
// Appends `raw` as Python decodes quoted-printable: '=' and a line end skip up to the next line
// feed, "==" is one '=', an '=' before anything else stays.
[[nodiscard]] bool PythonQuotedPrintableDecode(std::string_view raw, TextBuffer* out);

// What a body of transfer encoding `encoding` ("base64", "quoted-printable" or another name) is
// read as beyond the strict decoding, each reading handed to `each`: for an irregular body the
// lenient decoding and the raw bytes, and for base64 padded inside, its groups decoded one by one.
// Returns false when the memory for a reading could not be had.
[[nodiscard]] bool ForEachLenientReading(std::string_view raw, std::string_view encoding,
                                         const std::function<void(TextBuffer data)>& each);
