#include "keeper/mime_reading.h"

#include <gmime/gmime.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "keeper/lenient_readings.h"
#include "keeper/mime_message.h"
#include "keeper/mime_structure.h"
#include "support/text_helpers.h"

namespace {

// GMime owns its objects through reference counts; this drops one reference when it goes.
template <typename T>
class GObjectRef {
 public:
  explicit GObjectRef(T* object) : object_(object) {}
  ~GObjectRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

void InitGmimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

bool IsLoneCarriageReturn(std::string_view text, std::size_t i) {
  return text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n');
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return true;
  }
  return false;
}

// What GMime's tree of a text could hold at most, from one look at its lines (a lone carriage
// return ends a line, as in the copy GMime reads).
struct StructureCount {
  long parts = 1;                  // every part follows a line beginning with "--" or is a message
  long header_lines = 0;           // lines of header blocks that hold a colon
  std::size_t header_bytes = 0;    // the bytes of those lines and their continuation lines
  bool repeated_boundary = false;  // some Content-Type names "boundary" more than once
  bool repeated_type = false;      // some header block has two Content-Type fields
};

// How many boundary parameters `text` (a line of a Content-Type field) names: "boundary" after a
// ';' or a blank, and before '=' (blanks between allowed).
int CountBoundaryParameters(std::string_view text) {
  int count = 0;
  for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
    if (!StartsWithNoCase(text.substr(i), "boundary")) continue;
    if (i > 0 && text[i - 1] != ';' && text[i - 1] != ' ' && text[i - 1] != '\t') continue;
    std::size_t after = i + 8;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == '=') ++count;
  }
  return count;
}

StructureCount CountStructure(std::string_view text) {
  StructureCount count;
  // A multipart/digest makes each of its parts without a Content-Type a message; its parts
  // follow its Content-Type.
  bool digest = false;
  bool in_headers = true;        // the text begins with the message's headers
  bool part_block = false;       // the block follows a delimiter line
  bool has_type = false;         // the block so far has a Content-Type line
  bool makes_message = false;    // the block's Content-Type names a message type
  bool in_header_field = false;  // the line before was a header field or its continuation
  bool in_content_type = false;  // ... and that field is the Content-Type
  int boundaries = 0;            // how often that Content-Type says "boundary" so far
  std::size_t p = 0;
  while (p < text.size()) {
    const LineEnd end = FindLineEnd(text, p);
    const std::string_view line = text.substr(p, end.content_end - p);
    p = end.next;
    if (line.starts_with("--")) {
      // A delimiter line of some boundary: a part with its own headers follows.
      ++count.parts;
      in_headers = part_block = true;
      has_type = makes_message = in_header_field = in_content_type = false;
      continue;
    }
    if (!in_headers) continue;
    if (line.empty()) {
      // A message part's body begins with the headers of the message it holds; a digest's
      // part without a Content-Type is such a part (one more than its delimiter line counts).
      const bool digest_message = digest && part_block && !has_type;
      if (digest_message) ++count.parts;
      in_headers = makes_message || digest_message;
      has_type = makes_message = in_header_field = in_content_type = part_block = false;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!in_header_field) continue;
      count.header_bytes += line.size() + 1;
      if (in_content_type && ContainsNoCase(line, "message")) makes_message = true;
      if (in_content_type && ContainsNoCase(line, "digest")) digest = true;
      if (in_content_type && (boundaries += CountBoundaryParameters(line)) > 1) {
        count.repeated_boundary = true;
      }
      continue;
    }
    in_header_field = line.find(':') != std::string_view::npos;
    in_content_type = false;
    if (!in_header_field) continue;
    ++count.header_lines;
    count.header_bytes += line.size() + 1;
    if (StartsWithNoCase(line, "content-type:")) {
      if (has_type) count.repeated_type = true;
      has_type = in_content_type = true;
      if ((boundaries = CountBoundaryParameters(line)) > 1) count.repeated_boundary = true;
      if (ContainsNoCase(line, "message")) makes_message = true;
      if (ContainsNoCase(line, "digest")) digest = true;
    }
  }
  return count;
}

// The memory GMime's tree of `count` takes at most, as measured on GMime 3.2: some 870 bytes a
// part and 210 a header field, and while a header is read some twice its bytes (rounded up).
std::size_t TreeCost(const StructureCount& count) {
  constexpr std::size_t kPartCost = 1000;
  constexpr std::size_t kHeaderCost = 240;
  return static_cast<std::size_t>(count.parts) * kPartCost +
         static_cast<std::size_t>(count.header_lines) * kHeaderCost + 3 * count.header_bytes;
}

// The encoding a Content-Transfer-Encoding value names as the most lenient readers read it;
// `exact` tells whether it named it plainly (readers that want the exact name take anything else
// for no encoding).
LeafEncoding EncodingOfValue(std::string_view value, bool* exact) {
  const std::string name = ReaderEncodingName(value);
  *exact = EncodingName(value) == name;
  if (name == "base64") return LeafEncoding::kBase64;
  if (name == "quoted-printable") return LeafEncoding::kQuotedPrintable;
  if (name == "x-uuencode" || name == "uuencode" || name == "x-uue" || name == "uue")
    return LeafEncoding::kUuencode;
  return LeafEncoding::kNone;
}

// The leaf encoding of GMime's own reading of a part's encoding.
LeafEncoding EncodingOfGmime(GMimeContentEncoding encoding) {
  switch (encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
      return LeafEncoding::kBase64;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return LeafEncoding::kQuotedPrintable;
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return LeafEncoding::kUuencode;
    default:
      return LeafEncoding::kNone;
  }
}

// What a part's type and name say mail readers do with its decoded content.
LeafKind KindOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* given =
      GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
  const std::string_view name = given == nullptr ? "" : given;
  const auto is = [type](const char* media, const char* subtype) {
    return type != nullptr && g_mime_content_type_is_type(type, media, subtype);
  };
  if (is("message", "*")) return LeafKind::kMessage;
  if (is("application", "pkcs7-mime") || is("application", "x-pkcs7-mime")) return LeafKind::kSmime;
  if (is("application", "ms-tnef") || is("application", "vnd.ms-tnef")) return LeafKind::kTnef;
  return KindOfName(name);
}

class Reader {
 public:
  Reader(const ReadingLimits& limits, MimeReading* reading, std::string_view text)
      : limits_(limits), reading_(reading), text_(text), size_(static_cast<gint64>(text.size())) {}

  // Reads the message held by `stream` (bounded to its range) at `depth`.
  bool ReadMessageStream(GMimeStream* stream, int depth) {
    GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (message.get() == nullptr) {
      // Not a message to GMime: its bytes are one leaf.
      AddLeaf(stream->bound_start, stream->bound_end < 0 ? size_ : stream->bound_end,
              LeafEncoding::kNone);
      return true;
    }
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    return body == nullptr || ReadObject(body, stream, depth);
  }

 private:
  bool Limit(const char* reason) {
    reading_->reason = reason;
    return false;
  }

  void AddLeaf(gint64 begin, gint64 end, LeafEncoding encoding, LeafKind kind = LeafKind::kPlain,
               int depth = 0) {
    if (begin < 0 || end < begin) {
      // A part whose place in the text is unknown cannot be mapped onto the flat split.
      if (reading_->reason.empty()) reading_->reason = "a part could not be placed";
      return;
    }
    reading_->leaves.push_back(
        {static_cast<std::size_t>(begin), static_cast<std::size_t>(end), encoding, kind, depth});
  }

  bool ReadObject(GMimeObject* object, GMimeStream* stream, int depth) {
    ++parts_;
    reading_->parts = std::max(reading_->parts, parts_);
    if (parts_ > limits_.max_parts) return Limit("too many parts");
    if (depth > limits_.max_depth) return Limit("nested too deep");
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      // Readers that cannot split it (or take another of its type headers) read its body as one
      // leaf, decoded by its encoding.
      if (IsUnsplittable(object, count)) AddBodyLeaves(object, stream, depth);
      const char* boundary = g_mime_multipart_get_boundary(multipart);
      boundaries_.emplace_back(boundary == nullptr ? "" : boundary);
      bool ok = true;
      for (int i = 0; ok && i < count; ++i) {
        ok = ReadObject(g_mime_multipart_get_part(multipart, i), stream, depth + 1);
      }
      boundaries_.pop_back();
      return ok;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      GMimeObject* body = inner == nullptr ? nullptr : g_mime_message_get_mime_part(inner);
      return body == nullptr || ReadObject(body, stream, depth + 1);
    }
    if (!GMIME_IS_PART(object)) return true;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* raw = content == nullptr ? nullptr : g_mime_data_wrapper_get_stream(content);
    if (raw == nullptr) return true;
    const gint64 begin = raw->bound_start;
    // An unbounded stream runs to the end of the text.
    const gint64 end = raw->bound_end < 0 ? size_ : raw->bound_end;
    if (begin >= 0) {
      // A fragment cannot be checked until it is joined with the others.
      if (GMIME_IS_MESSAGE_PARTIAL(object)) {
        reading_->fragments.push_back({static_cast<std::size_t>(begin), "message fragment"});
      }
      if (const std::string kind = EncryptedKind(object); !kind.empty()) {
        reading_->encrypted.push_back({static_cast<std::size_t>(begin), kind});
      }
    }
    // GMime's own reading of the encoding, as it reads the headers.
    const LeafEncoding own = EncodingOfGmime(g_mime_part_get_content_encoding(GMIME_PART(object)));
    // Every transfer encoding the part names is tried (readers differ in which of two they
    // take, and in whether blanks after the name count); the raw bytes when none is plain.
    AddEncodedLeaves(object, begin, end, own, KindOf(object), depth);
    // Readers parse the body of any message/* part as a message; GMime only some of them.
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr && g_mime_content_type_is_type(type, "message", "*")) {
      GObjectRef<GMimeStream> inner(g_mime_stream_substream(stream, begin, end));
      if (inner.get() != nullptr && !ReadMessageStream(inner.get(), depth + 1)) return false;
    }
    return true;
  }

  // Adds the range [begin, end) as a leaf in every transfer encoding its headers name, as lenient
  // readers read them, and in `own` (GMime's reading); the raw bytes when a name is not plain
  // or none is named.
  void AddEncodedLeaves(GMimeObject* object, gint64 begin, gint64 end, LeafEncoding own,
                        LeafKind kind, int depth) {
    bool seen[4] = {false, false, false, false};
    bool plain = false;
    const auto add = [&](LeafEncoding encoding) {
      if (seen[static_cast<int>(encoding)]) return;
      seen[static_cast<int>(encoding)] = true;
      AddLeaf(begin, end, encoding, kind, depth);
    };
    for (const std::string& value : TransferEncodingValues(object)) {
      bool exact = true;
      const LeafEncoding encoding = EncodingOfValue(value, &exact);
      if (!exact) plain = true;
      add(encoding);
    }
    if (own != LeafEncoding::kNone) add(own);
    const bool named = seen[1] || seen[2] || seen[3];
    if (!seen[0] && (plain || !named)) AddLeaf(begin, end, LeafEncoding::kNone, kind, depth);
  }

  // The body of a multipart that readers read as one leaf.
  void AddBodyLeaves(GMimeObject* object, GMimeStream* stream, int depth) {
    const std::size_t limit =
        static_cast<std::size_t>(stream->bound_end < 0 ? size_ : stream->bound_end);
    std::size_t begin = 0;
    std::size_t end = 0;
    const std::string_view boundary =
        boundaries_.empty() ? std::string_view() : std::string_view(boundaries_.back());
    if (!BodyRange(text_, object, boundary, limit, &begin, &end)) return;
    AddEncodedLeaves(object, static_cast<gint64>(begin), static_cast<gint64>(end),
                     LeafEncoding::kNone, KindOf(object), depth);
  }

  const ReadingLimits& limits_;
  MimeReading* reading_;
  std::string_view text_;
  gint64 size_;
  std::vector<std::string> boundaries_;  // of the multiparts around the object being read
  int parts_ = 0;                        // every part of this pass so far, containers included
};

// Readers drop comments from a Content-Type value and blanks before a closing quote; GMime keeps
// them in a boundary. In the copy it reads, a comment becomes blanks and such blanks move out of
// the quotes: same length, same offsets.
// Returns whether anything was changed.
bool TidyContentTypeValue(char* value, std::size_t length) {
  bool changed = false;
  bool quoted = false;
  int comment = 0;
  std::size_t blanks_from = std::string_view::npos;  // trailing blanks inside the quotes
  for (std::size_t i = 0; i < length; ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < length) {
        ++i;
        blanks_from = std::string_view::npos;
      } else if (c == '"') {
        quoted = false;
        if (blanks_from != std::string_view::npos) {
          changed = true;
          value[blanks_from] = '"';
          for (std::size_t j = blanks_from + 1; j <= i; ++j) value[j] = ' ';
        }
      } else if (c == ' ' || c == '\t') {
        if (blanks_from == std::string_view::npos) blanks_from = i;
      } else {
        blanks_from = std::string_view::npos;
      }
      continue;
    }
    if (comment > 0) {
      if (c == '\\' && i + 1 < length) {
        value[i] = ' ';
        if (value[i + 1] != '\n') value[i + 1] = ' ';
        ++i;
        continue;
      }
      if (c == '(') ++comment;
      if (c == ')') --comment;
      if (c != '\n') value[i] = ' ';
      continue;
    }
    if (c == '"') {
      quoted = true;
      blanks_from = std::string_view::npos;
    } else if (c == '(') {
      comment = 1;
      changed = true;
      value[i] = ' ';
    }
  }
  return changed;
}

// How the copy GMime reads is prepared beyond its line ends.
enum class Tidy {
  kNone,
  kReaders,       // Content-Type values as most readers read them
  kLastBoundary,  // ... and of repeated boundary parameters the last one taken, as some do
  kFirstType,     // ... and of two Content-Type fields the first one taken (GMime takes the last)
};

// Blanks the name of each boundary parameter of the Content-Type value but the last, so that
// GMime takes the last (same length, same offsets). Returns whether there was more than one.
bool KeepLastBoundary(char* value, std::size_t length) {
  std::vector<std::size_t> names;
  const std::string_view text(value, length);
  for (std::size_t at = 0; at + 8 <= length; ++at) {
    if (!StartsWithNoCase(text.substr(at), "boundary")) continue;
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' ||
                          text[before - 1] == '\n' || text[before - 1] == '\r')) {
      --before;
    }
    std::size_t after = at + 8;
    while (after < length && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (before > 0 && text[before - 1] == ';' && after < length && text[after] == '=') {
      names.push_back(at);
    }
  }
  if (names.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) value[names[i]] = 'x';
  return true;
}

// The copy of `text` that GMime reads: a line feed for each lone carriage return (unless
// `returns_kept`) and Content-Type values prepared as `tidy` says. Returns whether tidying changed
// anything (for kLastBoundary: whether some boundary parameter was repeated).
bool PrepareForGmime(std::string_view text, guint8* copy, Tidy tidy, bool returns_kept) {
  bool changed = false;
  for (std::size_t i = 0; i < text.size() && !returns_kept; ++i) {
    if (IsLoneCarriageReturn(text, i)) copy[i] = '\n';
  }
  if (tidy == Tidy::kNone) return false;
  const std::string_view lines(reinterpret_cast<const char*>(copy), text.size());
  std::size_t p = 0;
  bool type_seen = false;  // the header block so far has a Content-Type field
  while (p < lines.size()) {
    const std::size_t feed = lines.find('\n', p);
    const std::size_t line_end = feed == std::string_view::npos ? lines.size() : feed;
    const std::string_view line = lines.substr(p, line_end - p);
    // A header block ends at an empty line; the next begins after a delimiter line.
    if (line.empty() || line.starts_with("--")) type_seen = false;
    if (StartsWithNoCase(line, "content-type:")) {
      if (tidy == Tidy::kFirstType && type_seen) {
        // Renamed in the copy, the field is one GMime passes over.
        copy[p] = 'X';
        changed = true;
      }
      type_seen = true;
      // The value runs on over continuation lines.
      std::size_t end = line_end;
      while (end + 1 < lines.size() && (lines[end + 1] == ' ' || lines[end + 1] == '\t')) {
        const std::size_t next = lines.find('\n', end + 1);
        end = next == std::string_view::npos ? lines.size() : next;
      }
      const std::size_t start = p + 13;
      char* value = reinterpret_cast<char*>(copy) + start;
      const bool tidied = TidyContentTypeValue(value, end - start);
      if (tidy == Tidy::kLastBoundary ? KeepLastBoundary(value, end - start) : tidied) {
        changed = true;
      }
      p = end;
    } else {
      p = line_end;
    }
    if (p < lines.size()) ++p;
  }
  return changed;
}

// One pass of GMime over a copy of `text` prepared as PrepareForGmime says; returns whether the
// copy was changed by tidying (false without it).
bool ReadPass(std::string_view text, const ReadingLimits& limits, Tidy tidy, MimeReading* reading,
              bool returns_kept = false) {
  GByteArray* bytes = g_byte_array_sized_new(static_cast<guint>(text.size()));
  g_byte_array_append(bytes, reinterpret_cast<const guint8*>(text.data()),
                      static_cast<guint>(text.size()));
  const bool changed = PrepareForGmime(text, bytes->data, tidy, returns_kept);
  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes));
  Reader reader(limits, reading, text);
  (void)reader.ReadMessageStream(stream.get(), 0);
  return changed;
}

}  // namespace

LeafKind KindOfName(std::string_view name) {
  const auto ends_with = [name](std::string_view tail) {
    return name.size() >= tail.size() &&
           StartsWithNoCase(name.substr(name.size() - tail.size()), tail);
  };
  if (ends_with(".eml")) return LeafKind::kMessage;
  if (ends_with(".p7m")) return LeafKind::kSmime;
  if (name.size() == 11 && StartsWithNoCase(name, "winmail.dat")) return LeafKind::kTnef;
  return LeafKind::kPlain;
}

bool ReadMimeLeaves(std::string_view text, const ReadingLimits& limits, MimeReading* reading) {
  *reading = MimeReading{};
  // GMime builds its whole tree at once: what it would cost is known before it is built, and a
  // message whose tree could pass the limits is not read.
  const StructureCount count = CountStructure(text);
  // The count takes each multipart's closing line for one more part: one is allowed for.
  if (count.parts > static_cast<long>(limits.max_parts) + 1) {
    reading->reason = "too many parts";
    return false;
  }
  const std::size_t room =
      text.size() + static_cast<std::size_t>(limits.max_parts) * kTreeBytesPerPart;
  if (TreeCost(count) > room) {
    reading->reason = "too many headers";
    reading->too_many_headers = true;
    return false;
  }
  InitGmimeOnce();
  // GMime ends lines at line feeds only; mail readers also at a lone carriage return. The copy
  // it reads has a line feed there instead (see PrepareForGmime), so offsets stay those of the
  // received text.
  const bool tidied = ReadPass(text, limits, Tidy::kReaders, reading);
  if (tidied && reading->reason.empty()) {
    // Readers differ on comments and blanks in a boundary: the untidied reading is one more.
    (void)ReadPass(text, limits, Tidy::kNone, reading);
  }
  if (count.repeated_boundary && reading->reason.empty()) {
    // ... and on which of two boundary parameters they take: GMime takes the first.
    (void)ReadPass(text, limits, Tidy::kLastBoundary, reading);
  }
  if (count.repeated_type && reading->reason.empty()) {
    // ... and on which of two Content-Type fields: GMime takes the last.
    (void)ReadPass(text, limits, Tidy::kFirstType, reading);
  }
  if (text.find("\r\r") != std::string_view::npos && reading->reason.empty()) {
    // ... and GMime itself takes a line that ends in two carriage returns before its line feed
    // as one line (a delimiter line, the end of a part's headers): that reading is one more.
    (void)ReadPass(text, limits, Tidy::kReaders, reading, true);
  }
  return reading->reason.empty();
}

namespace {

bool DecodeWithGmime(std::string_view raw, GMimeContentEncoding encoding, TextBuffer* out) {
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, encoding);
  // Decoded data is never longer than its text: one reservation, no regrowth.
  if (!out->Reserve(raw.size() + 64, raw.size() + 64)) return false;
  constexpr std::size_t kChunk = 65536;
  std::size_t p = 0;
  do {
    const std::size_t n = std::min(kChunk, raw.size() - p);
    const bool last = p + n >= raw.size();
    const std::size_t room = g_mime_encoding_outlen(&state, n) + 16;
    if (!out->Reserve(room, std::max<std::size_t>(room, 65536))) return false;
    char* into = out->MutableData() + out->Length();
    const std::size_t made = last ? g_mime_encoding_flush(&state, raw.data() + p, n, into)
                                  : g_mime_encoding_step(&state, raw.data() + p, n, into);
    out->SetLength(out->Length() + static_cast<std::int32_t>(made));
    p += n;
  } while (p < raw.size());
  return true;
}

// One line of uuencoded text: its first character gives the length, each further four give
// three bytes; characters missing at the end count as zero bits.
bool AppendUuLine(std::string_view line, TextBuffer* out) {
  if (line.empty()) return true;
  std::size_t length = static_cast<std::size_t>((line[0] - 32) & 63);
  std::size_t i = 1;
  while (length > 0) {
    unsigned group = 0;
    for (int k = 0; k < 4; ++k, ++i) {
      const unsigned c = i < line.size() ? static_cast<unsigned>((line[i] - 32) & 63) : 0;
      group = (group << 6) | c;
    }
    for (int k = 2; k >= 0 && length > 0; --k, --length) {
      if (!AppendChar(out, static_cast<char>((group >> (8 * k)) & 0xff))) return false;
    }
  }
  return true;
}

// Appends the uuencoded lines of `data` from `p` to `file` up to an "end" line (its word in any
// case when `end_any_case`) or the end of `data`; returns where the next line begins, or npos when
// the memory could not be had.
std::size_t UudecodeUntilEnd(std::string_view data, std::size_t p, bool end_any_case,
                             TextBuffer* file) {
  while (p < data.size()) {
    const LineEnd end = FindLineEnd(data, p);
    const std::string_view line = data.substr(p, end.content_end - p);
    p = std::min(end.next, data.size());
    const std::size_t start = line.find_first_not_of(" \t\f");
    if (start != std::string_view::npos &&
        (end_any_case ? StartsWithNoCase(line.substr(start), "end")
                      : line.substr(start).starts_with("end")) &&
        line.substr(start + 3).find_first_not_of(" \t\f") == std::string_view::npos) {
      break;
    }
    if (!AppendUuLine(line, file)) return std::string_view::npos;
  }
  return p;
}

}  // namespace

bool IsUuBeginAnyCase(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos || !StartsWithNoCase(line.substr(start), "begin")) {
    return false;
  }
  line.remove_prefix(start + 5);
  return line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '\r';
}

bool HasUuBeginLine(std::string_view line) {
  if (IsUuBeginAnyCase(line)) return true;
  // Readers that read a long line in pieces of 254 or 1023 bytes take each piece for a line.
  constexpr std::size_t kCuts[] = {254, 1023};
  for (const std::size_t cut : kCuts) {
    for (std::size_t at = cut; at + 5 <= line.size(); at += cut) {
      if ((line[at] | 0x20) == 'b' && IsUuBeginAnyCase(line.substr(at))) return true;
    }
  }
  return false;
}

std::size_t UudecodeLines(std::string_view data, std::size_t p, TextBuffer* file) {
  return UudecodeUntilEnd(data, p, /*end_any_case=*/true, file);
}

namespace {

// Where "begin" (any case) next stands in `data` from `from` on; npos when nowhere. The word's
// first letter is looked for in each case by memchr, which passes over most bytes many at a time.
std::size_t FindBeginNoCase(std::string_view data, std::size_t from) {
  const char* d = data.data();
  const std::size_t size = data.size();
  const auto next = [d, size](std::size_t at, char c) {
    if (at >= size) return size;
    const void* hit = std::memchr(d + at, c, size - at);
    return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - d);
  };
  std::size_t lower = next(from, 'b');
  std::size_t upper = next(from, 'B');
  while (true) {
    const std::size_t at = std::min(lower, upper);
    if (at + 5 > size) return std::string_view::npos;
    if ((d[at + 1] | 0x20) == 'e' && (d[at + 2] | 0x20) == 'g' && (d[at + 3] | 0x20) == 'i' &&
        (d[at + 4] | 0x20) == 'n') {
      return at;
    }
    if (at == lower) {
      lower = next(at + 1, 'b');
    } else {
      upper = next(at + 1, 'B');
    }
  }
}

}  // namespace

void ForEachUuencodedBlock(std::string_view data,
                           const std::function<bool(const TextBuffer& file)>& found) {
  std::size_t p = 0;  // always the start of a line
  while (p < data.size()) {
    const std::size_t at = FindBeginNoCase(data, p);
    if (at == std::string_view::npos) return;
    // The line that holds the word: a begin line when the word stands where a reader starts one.
    std::size_t start = at;
    while (start > p && data[start - 1] != '\n' && data[start - 1] != '\r') --start;
    const LineEnd end = FindLineEnd(data, start);
    const std::string_view line = data.substr(start, end.content_end - start);
    p = std::min(end.next, data.size());
    if (!HasUuBeginLine(line)) continue;
    TextBuffer file;
    p = UudecodeUntilEnd(data, p, /*end_any_case=*/true, &file);
    if (p == std::string_view::npos || !found(file)) return;
  }
}

std::string_view LeafEncodingName(LeafEncoding encoding) {
  switch (encoding) {
    case LeafEncoding::kBase64:
      return "base64";
    case LeafEncoding::kQuotedPrintable:
      return "quoted-printable";
    default:
      return "";
  }
}

bool DecodeLeaf(std::string_view text, const MimeLeaf& leaf, TextBuffer* out) {
  if (leaf.begin > text.size()) return true;
  const std::string_view raw =
      text.substr(leaf.begin, std::min(leaf.end, text.size()) - leaf.begin);
  switch (leaf.encoding) {
    case LeafEncoding::kBase64:
      return DecodeWithGmime(raw, GMIME_CONTENT_ENCODING_BASE64, out);
    case LeafEncoding::kQuotedPrintable:
      return DecodeWithGmime(raw, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, out);
    case LeafEncoding::kUuencode: {
      bool ok = true;
      ForEachUuencodedBlock(raw, [&](const TextBuffer& file) {
        ok = AppendBuffer(out, file);
        return false;
      });
      return ok;
    }
    case LeafEncoding::kNone:
      break;
  }
  return AppendView(out, raw);
}
