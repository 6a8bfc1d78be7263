// The reading of a mail that needs no structure: one pass over the received text that decodes
// whatever a reader might decode, wherever it stands (preamble, epilogue, inside any body, after
// junk), so that no boundary, delimiter or header a reader takes differently from the filter
// hides encoded content. Each piece found is handed out decoded as a unit of its own:
//  - every run of lines that reads as base64 (any width; a line outside the alphabet, a delimiter
//    line among them, ends it, and so does a line that ends in padding), the runs of a single
//    short line joined into one unit;
//  - every run of lines of base64 groups padded one by one, decoded group by group;
//  - every uuencoded file, its begin line in any case and with any mode word;
//  - the body after every header block naming a transfer encoding (any field whose name holds
//    Content-Transfer-Encoding, junk glued before or after it; the value folded over continuation
//    lines too), decoded by it, as base64 where the value holds "base64";
//  - the quoted-printable decoding of every body that holds =XX escapes.
// The pass is linear in the text: the pieces of one kind never overlap.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "keeper/mime_reading.h"
#include "textsub/text_buffer.h"

// Runs shorter than this many base64 characters are words, not content.
constexpr std::size_t kMinSweptBase64 = 16;
// A run of one line shorter than this many characters (an encoder's line) is a token, a hash or
// an id more often than content: all such lines of a text are decoded and joined into one unit.
constexpr std::size_t kMaxShortBase64Line = 76;

// Ranges of the text (blanks and line ends around them left out) that another reading has
// decoded and checked already, by encoding: the same range is not decoded again.
struct SweptKnown {
  std::set<std::pair<std::size_t, std::size_t>> base64;
  std::set<std::pair<std::size_t, std::size_t>> quoted_printable;
};

// The ranges of `text` that `reading` (its second reading) decoded as base64 or
// quoted-printable.
SweptKnown KnownSweptRanges(std::string_view text, const MimeReading& reading);

// `text[begin, end)` without the blanks and line ends around it.
std::pair<std::size_t, std::size_t> TrimmedRange(std::string_view text, std::size_t begin,
                                                 std::size_t end);

// Calls `unit` with each decoded piece of `text` and the range it was read from, until it
// returns false. Returns false when the memory for a piece could not be had.
using SweptUnit = std::function<bool(TextBuffer data, std::size_t begin, std::size_t end)>;
[[nodiscard]] bool SweepEncodedContent(std::string_view text, const SweptKnown& known,
                                       const SweptUnit& unit);

// As SweepEncodedContent, for bytes that are not text (a decoded binary attachment): only the
// bodies after header blocks naming a transfer encoding are handed out, as a reader that takes
// such a block wherever it stands finds them. The field's name is searched for, so bytes without
// it cost one quick look.
[[nodiscard]] bool SweepEncodedBlocks(std::string_view text, const SweptUnit& unit);
