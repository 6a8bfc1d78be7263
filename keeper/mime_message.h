// Mail messages as the filter sees them: a flat list of parts split at the message's first
// boundary (a multipart inside a part stays one part), parsed from the received text and written
// back with line feeds. Whatever the parser could not place in a part cleanly is noted, so that
// the filter checks the whole text too.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textsub/text_buffer.h"

struct MimeMessage;

struct MimeHeader {
  std::string name;       // without the colon
  TextBuffer value;       // everything after the colon, continuation lines and line ends included
  bool raw_line = false;  // a "From " line among the headers: `name` is the whole line
};

struct MimePart {
  std::size_t offset = 0;  // where the part's headers begin in the parsed text
  std::vector<MimeHeader> headers;
  TextBuffer body;  // the raw body lines with their line ends (see Body)
  // The body where it stands in the parsed text, when that text outlives the message and the
  // body is its bytes unchanged (not owned; `body` is then unused).
  std::string_view text_body;
  bool body_in_text = false;
  // The body: `text_body` or `body`.
  std::string_view Body() const { return body_in_text ? text_body : body.View(); }
  // A whole message written in place of this part's headers and body (notices); not owned.
  const MimeMessage* nested = nullptr;
  bool has_content_type = false;
  std::string content_type;
  bool has_name = false;
  std::string name;
  bool has_encoding = false;
  std::string transfer_encoding;
  // The empty line after the headers was a lone carriage return: it is written back as one.
  bool blank_line_cr = false;
};

struct MimeMessage {
  std::vector<MimePart> parts;
  bool has_boundary = false;
  std::string boundary;
  // What did not fit the part structure cleanly: a header line without a colon, a repeated
  // Content-Type among the message's own headers, bytes after the closing delimiter.
  bool odd = false;
  int top_content_types = 0;
  TextBuffer epilogue;              // the bytes after the closing delimiter (not written back)
  std::size_t epilogue_offset = 0;  // where the epilogue begins in the parsed text
  bool too_many_parts = false;      // the split stopped at its part limit; the rest is one body
  bool too_many_headers = false;    // header fields past the limit were kept in the one before
};

// Where the line that starts at `start` of `text` ends: at a line feed, a CR LF pair or a lone
// carriage return (mail readers end lines at each).
struct LineEnd {
  std::size_t content_end;  // the end of the line's content
  std::size_t next;         // the start of the next line, npos at the end of the text
};
LineEnd FindLineEnd(std::string_view text, std::size_t start);

// The lines of a text: copies from `position` up to and including the line end into `out`: a line
// feed, a CR LF pair (copied as a line feed) or a lone carriage return (copied as it is). Returns
// the position after the line end, or -1 at the end of the text (`out` then holds what was left).
long ReadMessageLine(std::string_view text, long position, std::string* out);

// Splits `text` into `message` (always succeeds; an empty text gives one empty part). After
// `max_parts` parts the split stops: the rest of the text is the last part's body. After
// `max_headers` header fields each further field of a part is kept, as it was written, in the
// value of the field before it (the message is written back the same; its meaning is not read).
// With `bodies_in_text`, `text` outlives `message`: a body that is the text's bytes unchanged is
// left where it stands (Body), not copied.
void ParseMessage(std::string_view text, MimeMessage* message,
                  std::size_t max_parts = static_cast<std::size_t>(-1),
                  std::size_t max_headers = static_cast<std::size_t>(-1),
                  bool bodies_in_text = false);
// Writes `message` into `out`: a single part alone, several parts between delimiter lines.
void RebuildMessage(const MimeMessage& message, TextBuffer* out);
// Writes one part: its headers, a blank line, its body.
void WriteMimePart(const MimePart& part, TextBuffer* out);
// A new boundary "=NEXT=TEZCHECK=<year>=<day>=<seconds>=<pid>=<counter>=".
std::string MakeBoundary();
// The prefix of every boundary this filter makes.
constexpr std::string_view kOwnBoundaryPrefix = "=NEXT=TEZCHECK=";

// A header whose value is `value` as written (no blank after the colon).
MimeHeader NewMimeHeader(std::string name, std::string_view value);
// Adds `part` to `message` (see the notices): into an empty message it becomes the first part;
// adding a second part makes the message multipart/mixed with a new boundary; every added part
// after the first gets Content-Type `content_type` and Content-Transfer-Encoding `encoding`.
void AddMimePart(MimeMessage* message, MimePart part, std::string_view content_type,
                 std::string_view encoding);
// Calls `remove` on each part in order and drops those for which it returns true.
void RemoveMimeParts(MimeMessage* message, const std::function<bool(MimePart&)>& remove);

// Appends the decoded body of `part` to `out`; `*bad_bytes` is set when a base64 body held bytes
// outside the alphabet.
void DecodePart(const MimePart& part, TextBuffer* out, bool* bad_bytes = nullptr);
// Appends `body` decoded by the transfer encoding `encoding` (compared as EncodingName has it).
void DecodeBody(std::string_view body, std::string_view encoding, TextBuffer* out,
                bool* bad_bytes = nullptr);
// Replaces the body of `part` by `data` in the part's own transfer encoding.
void EncodePart(MimePart* part, const TextBuffer& data);
// A transfer encoding's name as compared: blanks and line ends around it dropped, lower case.
std::string EncodingName(std::string_view encoding);
// The transfer encoding of `part` as EncodingName has it ("" for none).
std::string PartEncoding(const MimePart& part);
