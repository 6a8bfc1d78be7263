// The second reading of a mail message: every part at every depth as a conforming mail reader
// (GMime) sees it, message/* bodies and multipart/digest parts included, with each leaf kept as
// the place of its raw content in the received text, to be decoded when it is checked. The flat
// parser's split serves the actions and the rebuilt message; this reading finds what a mail
// reader would open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textsub/text_buffer.h"

// The bounds of one reading; what passes them is not read whole.
struct ReadingLimits {
  int max_depth = 64;
  int max_parts = 2500;
};

// The memory the reading may take for its tree, for each part `max_parts` allows, beyond the
// size of the message (a part of a few header fields takes some 1.5 KB).
constexpr std::size_t kTreeBytesPerPart = 2000;

// The transfer encodings a leaf is decoded with.
enum class LeafEncoding { kNone, kBase64, kQuotedPrintable, kUuencode };

// What a leaf's type or name says its decoded content is, beyond bytes to check: something mail
// readers open in turn.
enum class LeafKind {
  kPlain,
  kMessage,  // a message/* type or a name ending in ".eml"
  kSmime,    // application/pkcs7-mime (or x-pkcs7-mime), or a name ending in ".p7m"
  kTnef,     // application/ms-tnef (or vnd.ms-tnef), or the name "winmail.dat"
};

// What a part's file name alone says it is (kPlain when it says nothing).
LeafKind KindOfName(std::string_view name);

// One decoded leaf: its raw content is text[begin, end) of the received text.
struct MimeLeaf {
  std::size_t begin = 0;
  std::size_t end = 0;
  LeafEncoding encoding = LeafEncoding::kNone;
  LeafKind kind = LeafKind::kPlain;
  int depth = 0;  // how deep in the reader's tree the leaf is (the message's own body is 0)
};

// A part the reading found but could not check, or whose content cannot be read.
struct MimeNote {
  std::size_t offset = 0;  // where its content begins in the received text
  std::string what;        // "message fragment"; for encrypted content, what it is
};

struct MimeReading {
  std::vector<MimeLeaf> leaves;
  std::string reason;  // why the message could not be read whole ("" when it was)
  int parts = 0;       // the parts the reading counted against the limits, containers included
  // The header fields would take more memory than the limits allow: refused before any tree of
  // the message was built (the reason is "too many headers").
  bool too_many_headers = false;
  std::vector<MimeNote> fragments;  // message/partial parts: unchecked until joined
  std::vector<MimeNote> encrypted;  // encrypted content (S/MIME enveloped data, PGP)
};

// Reads `text` as a mail reader does (a lone carriage return ends a line) and lists its leaves.
// Returns true when the whole message was read; false with `reading->reason` set when a limit was
// reached (the leaves found until then are kept).
bool ReadMimeLeaves(std::string_view text, const ReadingLimits& limits, MimeReading* reading);

// The transfer encoding's name of `encoding` as the flat split names it ("" for none and
// uuencode).
std::string_view LeafEncodingName(LeafEncoding encoding);

// Appends the decoded content of `leaf` (a range of `text`) to `out`. Returns false when the
// memory for it could not be had.
[[nodiscard]] bool DecodeLeaf(std::string_view text, const MimeLeaf& leaf, TextBuffer* out);

// Calls `found` with each uuencoded file (from a begin line, see HasUuBeginLine, up to "end")
// that `data` holds, decoded as mail readers decode it; stops early when `found` returns false.
void ForEachUuencodedBlock(std::string_view data,
                           const std::function<bool(const TextBuffer& file)>& found);
// True for a uuencode begin line as the most lenient readers take it: "begin" in any case after
// any blanks (a carriage return among them), then the line's end or a blank and anything (a mode
// word, a name, nothing).
bool IsUuBeginAnyCase(std::string_view line);
// True when a reader takes `line` (its content, without its line end) for a begin line: from its
// start, or from where a reader with a short line buffer cuts it into pieces (every 254 and every
// 1023 bytes).
bool HasUuBeginLine(std::string_view line);
// Appends the uuencoded lines of `data` from `p` to `file`, up to an "end" line (any case) or the
// end of `data`; returns where the next line begins, or npos when the memory could not be had.
std::size_t UudecodeLines(std::string_view data, std::size_t p, TextBuffer* file);
