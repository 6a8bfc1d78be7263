#include "keeper/encoded_sweep.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "keeper/lenient_readings.h"
#include "keeper/mime_codecs.h"
#include "keeper/mime_reading.h"
#include "support/text_helpers.h"

namespace {

// What one byte is to the pass.
enum ByteClass : std::uint8_t {
  kOther = 0,
  kAlphabet = 1,  // A-Z a-z 0-9 + /
  kPad = 2,       // =
  kBlank = 3,     // space, TAB
  kFeed = 4,      // line feed
  kReturn = 5,    // carriage return
};

struct ClassTable {
  std::uint8_t of[256];
  constexpr ClassTable() : of() {
    for (int c = 0; c < 256; ++c) of[c] = kOther;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kAlphabet;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kAlphabet;
    for (int c = '0'; c <= '9'; ++c) of[c] = kAlphabet;
    of[static_cast<unsigned char>('+')] = kAlphabet;
    of[static_cast<unsigned char>('/')] = kAlphabet;
    of[static_cast<unsigned char>('=')] = kPad;
    of[static_cast<unsigned char>(' ')] = kBlank;
    of[static_cast<unsigned char>('\t')] = kBlank;
    of[static_cast<unsigned char>('\n')] = kFeed;
    of[static_cast<unsigned char>('\r')] = kReturn;
  }
};
constexpr ClassTable kClass;

// A byte's bit among those a line is first looked at for: a line of the alphabet alone (most of
// a large mail) needs no further look.
struct NotAlphabetTable {
  std::uint8_t of[256];
  constexpr NotAlphabetTable() : of() {
    for (int c = 0; c < 256; ++c) of[c] = ClassTable().of[c] == kAlphabet ? 0 : 1;
  }
};
constexpr NotAlphabetTable kNotAlphabet;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// One line of the text and what the pass needs to know of it.
struct SweptLine {
  std::size_t begin = 0;    // its first byte
  std::size_t end = 0;      // the end of its content
  std::size_t next = 0;     // where the next line begins
  bool blank = true;        // nothing but blanks
  bool base64 = false;      // base64 characters, blanks around them, padding at the end only
  bool padded = false;      // ... ending in padding
  std::size_t letters = 0;  // its base64 characters
  bool escape = false;      // holds "=XX"
  bool grouped = false;     // base64 characters and padding (anywhere) alone, blanks around them
  bool has_pad = false;     // holds padding
};

// Reads the line at `p`. A line ends at a line feed (carriage returns before it included) or a
// lone carriage return, as mail readers end lines; a carriage return right after a line feed
// opens the next line as a blank would (line ends written LF CR). Inlined into both sweeps: a
// call per line would cost the sweep of a large mail a few percent.
[[gnu::always_inline]] inline SweptLine ReadLine(std::string_view text, std::size_t p) {
  SweptLine line;
  line.begin = p;
  const std::size_t size = text.size();
  const void* feed_at = std::memchr(text.data() + p, '\n', size - p);
  const std::size_t feed_end =
      feed_at == nullptr
          ? size
          : static_cast<std::size_t>(static_cast<const char*>(feed_at) - text.data());
  unsigned others = 0;
  for (std::size_t i = p; i < feed_end; ++i)
    others |= kNotAlphabet.of[static_cast<unsigned char>(text[i])];
  if (others == 0) {
    line.end = feed_end;
    line.next = feed_end < size ? feed_end + 1 : size;
    line.letters = feed_end - p;
    line.blank = line.letters == 0;
    line.base64 = !line.blank;
    return line;
  }
  if (p < size && text[p] == '\r' && p > 0 && text[p - 1] == '\n' &&
      (p + 1 >= size || text[p + 1] != '\n')) {
    ++p;
  }
  bool alphabet_only = true;  // no byte outside the alphabet, padding and blanks so far
  bool pure = true;           // no byte outside the alphabet, padding and blanks at all
  bool padding = false;       // padding seen
  bool trailing = false;      // blanks after some character
  std::size_t i = p;
  for (; i < size; ++i) {
    const char c = text[i];
    const std::uint8_t kind = kClass.of[static_cast<unsigned char>(c)];
    if (kind == kAlphabet) {
      if (padding || trailing) alphabet_only = false;
      ++line.letters;
      line.blank = false;
    } else if (kind == kBlank) {
      if (!line.blank) trailing = true;
    } else if (kind == kFeed || kind == kReturn) {
      break;
    } else if (kind == kPad) {
      if (trailing) alphabet_only = false;
      padding = true;
      line.blank = false;
      if (i + 2 < size && IsHex(text[i + 1]) && IsHex(text[i + 2])) line.escape = true;
    } else {
      alphabet_only = false;
      pure = false;
      line.blank = false;
    }
  }
  line.end = i;
  // Carriage returns before a line feed are one line end with it.
  std::size_t feed = i;
  while (feed < size && text[feed] == '\r') ++feed;
  if (feed < size && text[feed] == '\n') i = feed;
  line.next = i < size ? i + 1 : size;
  line.base64 = alphabet_only && line.letters > 0;
  line.padded = line.base64 && padding;
  line.has_pad = padding;
  line.grouped = pure && padding && line.letters > 0;
  return line;
}

bool StartsDelimiter(std::string_view text, const SweptLine& line) {
  return line.end - line.begin >= 2 && text[line.begin] == '-' && text[line.begin + 1] == '-';
}

constexpr std::string_view kField = "content-transfer-encoding";

// Where `kField` (in any case) first stands in `name`; npos when nowhere.
std::size_t FindField(std::string_view name) {
  for (std::size_t at = 0; at + kField.size() <= name.size(); ++at) {
    if ((name[at] | 0x20) == 'c' && EqualsNoCase(name.substr(at, kField.size()), kField)) return at;
  }
  return std::string_view::npos;
}

// The value of a header line when it is a Content-Transfer-Encoding field, its name as readers
// take it: any field whose name holds that one, whatever is glued before or after it
// ("zzContent-Transfer-Encoding", "X-Content-Transfer-Encoding"); npos when it is none. A line
// with no colon costs one look for it.
std::size_t FieldValue(std::string_view line) {
  const void* colon_at = std::memchr(line.data(), ':', line.size());
  if (colon_at == nullptr) return std::string_view::npos;
  const std::size_t colon =
      static_cast<std::size_t>(static_cast<const char*>(colon_at) - line.data());
  if (colon < kField.size() || FindField(line.substr(0, colon)) == std::string_view::npos) {
    return std::string_view::npos;
  }
  return colon + 1;
}

// The transfer encoding a field's value (or a piece of it, on a continuation line) names: "" when
// none. A value that holds "base64" anywhere, after other words too, is base64, as readers that
// look for the word take it.
std::string NamedEncoding(std::string_view value) {
  const std::string name = ReaderEncodingName(value);
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("base64") != std::string::npos || lower.find("base64") != std::string::npos) {
    return "base64";
  }
  if (name.find("quoted") != std::string::npos || lower.find("quoted") != std::string::npos) {
    return "quoted-printable";
  }
  return "";
}

// The part of a transfer encoding field's name that a search looks for: its first byte is rare in
// most bytes, so that a text without the field costs one quick look.
constexpr std::string_view kFieldTail = "-transfer-encoding";

// Where the next `kFieldTail` (in any case) stands in `text` from `from` on; npos when nowhere.
std::size_t FindFieldTail(std::string_view text, std::size_t from) {
  const char* data = text.data();
  while (from + kFieldTail.size() <= text.size()) {
    const void* hit = std::memchr(data + from, '-', text.size() - kFieldTail.size() + 1 - from);
    if (hit == nullptr) return std::string_view::npos;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    // A run of dashes is stepped over here, not by a call for each.
    for (; at + kFieldTail.size() <= text.size() && data[at] == '-'; ++at) {
      if ((data[at + 1] | 0x20) == 't' &&
          EqualsNoCase(text.substr(at, kFieldTail.size()), kFieldTail))
        return at;
    }
    from = at;
  }
  return std::string_view::npos;
}

// `kBlocksOnly`: only header blocks naming a transfer encoding, and their bodies, are read; the
// lines before each such field are not looked at one by one. (A parameter of the type, so that
// the whole sweep pays nothing for it.)
template <bool kBlocksOnly>
class Sweep {
 public:
  Sweep(std::string_view text, const SweptKnown& known, const SweptUnit& unit)
      : text_(text), known_(known), unit_(unit) {}

  bool Run() {
    std::size_t p = kBlocksOnly ? NextFieldLine(0) : 0;
    while (p < text_.size() && ok_ && !stopped_) {
      const SweptLine line = ReadLine(text_, p);
      Take(line);
      p = line.next;
      if constexpr (kBlocksOnly) {
        if (pending_.empty() && body_begin_ == kNone && !field_open_) p = NextFieldLine(p);
      }
    }
    EndRun();
    EndGrouped();
    EndSection(text_.size());
    EndBody(text_.size());
    EndShortLines();
    return ok_;
  }

 private:
  // The start of the line (from `p` on, `p` a line's start) holding the next transfer encoding
  // field's name; the text's end when there is none.
  std::size_t NextFieldLine(std::size_t p) const {
    const std::size_t at = FindFieldTail(text_, p);
    if (at == std::string_view::npos) return text_.size();
    std::size_t begin = at;
    while (begin > p && text_[begin - 1] != '\n' && text_[begin - 1] != '\r') --begin;
    return begin;
  }

  void Take(const SweptLine& line) {
    const std::string_view content = text_.substr(line.begin, line.end - line.begin);
    if (field_open_) TakeFolded(content, line);
    if constexpr (!kBlocksOnly) {
      if (line.base64 || line.grouped) {
        TakeGrouped(line);
      } else {
        EndGrouped();
      }
    }
    if constexpr (kBlocksOnly) {
      // No runs of base64 are read.
    } else if (line.base64) {
      TakeBase64(line);
    } else if (!line.blank) {
      EndRun();
    } else if (run_begin_ != kNone && first_blank_ == kNone) {
      first_blank_ = line.next;
      letters_before_blank_ = run_letters_;
    }
    if (StartsDelimiter(text_, line)) {
      EndSection(line.begin);
      EndBody(line.begin);
      pending_.clear();
      section_ = line.next;
      return;
    }
    if (line.blank) {
      if (section_body_ == kNone) section_body_ = line.next;
      if (!pending_.empty() && body_begin_ == kNone) {
        body_begin_ = line.next;
        body_encoding_ = pending_;
        pending_.clear();
      }
      return;
    }
    if constexpr (kBlocksOnly) {
      if (!line.base64) TakeField(content, line);
      return;
    }
    if (line.escape) {
      if (section_body_ == kNone) {
        escape_in_head_ = true;
      } else {
        escape_in_body_ = true;
      }
    }
    const char first = content.front();
    if (line.begin >= uu_resume_ &&
        (first == 'b' || first == 'B' || first == ' ' || first == '\t' || first == '\r' ||
         content.size() >= 254) &&
        HasUuBeginLine(content)) {
      TakeUuencoded(line);
    }
    if (line.base64) return;
    TakeField(content, line);
  }

  // A line naming a transfer encoding opens a header block.
  void TakeField(std::string_view content, const SweptLine& line) {
    const std::size_t value = FieldValue(content);
    if (value == std::string_view::npos) return;
    field_open_ = true;
    field_begin_ = line.begin;
    const std::string_view rest = content.substr(value);
    field_has_value_ = rest.find_first_not_of(" \t") != std::string_view::npos;
    TakeEncodingNamed(rest);
  }

  // The field's value may go on over continuation lines (the encoding on one of its own); a line
  // of blanks alone continues it too while it has no value yet. Any other line ends it.
  void TakeFolded(std::string_view content, const SweptLine& line) {
    const bool folded = !content.empty() && (content.front() == ' ' || content.front() == '\t');
    if (!folded || (line.blank && field_has_value_)) {
      field_open_ = false;
      return;
    }
    if (line.blank) return;
    field_has_value_ = true;
    TakeEncodingNamed(content);
  }

  void TakeEncodingNamed(std::string_view value) {
    std::string named = NamedEncoding(value);
    if (named.empty()) return;
    // A header block inside a body ends that body.
    EndBody(field_begin_);
    pending_ = std::move(named);
  }

  void TakeBase64(const SweptLine& line) {
    if (run_begin_ == kNone) {
      run_begin_ = line.begin;
      run_letters_ = 0;
      run_lines_ = 0;
      first_blank_ = kNone;
      after_blank_ = kNone;
    }
    ++run_lines_;
    if (first_blank_ != kNone && after_blank_ == kNone) after_blank_ = line.begin;
    run_letters_ += line.letters;
    run_end_ = line.end;
    // Padding closes the encoded data: what follows is another piece.
    if (line.padded) EndRun();
  }

  // Lines of base64 whose groups are padded one by one, read as a decoder that restarts at each
  // padded group reads them. Only runs whose padding stands where groups end are read so: a line
  // of quoted-printable escapes is none.
  void TakeGrouped(const SweptLine& line) {
    if (group_begin_ == kNone) {
      group_begin_ = line.begin;
      group_letters_ = 0;
      group_tail_ = 0;
      group_inside_ = false;
      group_regular_ = true;
      group_pad_seen_ = false;
    }
    group_end_ = line.end;
    group_letters_ += line.letters;
    if (!line.has_pad) {
      if (group_pad_seen_) group_inside_ = true;
      group_tail_ = (group_tail_ + line.letters) % 4;
      return;
    }
    for (std::size_t i = line.begin; i < line.end;) {
      const std::uint8_t kind = kClass.of[static_cast<unsigned char>(text_[i])];
      if (kind == kAlphabet) {
        if (group_pad_seen_) group_inside_ = true;
        group_tail_ = (group_tail_ + 1) % 4;
        ++i;
      } else if (kind == kPad) {
        std::size_t pads = 0;
        while (i < line.end && text_[i] == '=') {
          ++pads;
          ++i;
        }
        if (pads > 2 || group_tail_ + pads != 4) group_regular_ = false;
        group_tail_ = 0;
        group_pad_seen_ = true;
      } else {
        ++i;
      }
    }
  }

  void EndGrouped() {
    if (group_begin_ == kNone) return;
    const std::size_t begin = group_begin_;
    group_begin_ = kNone;
    if (!group_inside_ || !group_regular_ || group_letters_ < kMinSweptBase64) return;
    Decode(begin, group_end_, Kind::kGrouped);
  }

  void EndRun() {
    if (run_begin_ == kNone) return;
    const std::size_t begin = run_begin_;
    run_begin_ = kNone;
    if (run_letters_ < kMinSweptBase64) return;
    if (run_lines_ == 1 && run_letters_ < kMaxShortBase64Line) {
      TakeShortLine(begin, run_end_);
      return;
    }
    Decode(begin, run_end_, Kind::kBase64);
    // Words before an empty line would shift the decoding of what follows it: that is read on
    // its own as well.
    if (after_blank_ != kNone && letters_before_blank_ < run_letters_ - letters_before_blank_ &&
        run_letters_ - letters_before_blank_ >= kMinSweptBase64) {
      Decode(after_blank_, run_end_, Kind::kBase64);
    }
  }

  // A line of base64 shorter than an encoder's line, alone: a commit id, a token, a hash. Such
  // lines are decoded and joined into one unit, handed out at the end: a text of very many of
  // them is checked at the cost of one unit.
  void TakeShortLine(std::size_t begin, std::size_t end) {
    if (!ok_ || stopped_) return;
    const auto range = TrimmedRange(text_, begin, end);
    if (range.first >= range.second || known_.base64.count(range) != 0) return;
    const std::string_view raw = text_.substr(range.first, range.second - range.first);
    if (!short_lines_.Reserve(raw.size(), std::max<std::size_t>(short_lines_.Capacity(), 4096))) {
      ok_ = false;
      return;
    }
    (void)Base64Decode(raw, &short_lines_);
    if (short_begin_ == kNone) short_begin_ = range.first;
    short_end_ = range.second;
  }

  void EndShortLines() {
    if (short_begin_ == kNone || short_lines_.Length() == 0 || !ok_ || stopped_) return;
    if (!unit_(std::move(short_lines_), short_begin_, short_end_)) stopped_ = true;
    short_begin_ = kNone;
  }

  // The section between delimiter lines ends: its body (after its first empty line, or the
  // whole section without one) is read as quoted-printable when it holds escapes.
  void EndSection(std::size_t end) {
    if (section_body_ != kNone ? escape_in_body_ : escape_in_head_) {
      Decode(section_body_ != kNone ? section_body_ : section_, end, Kind::kQuotedPrintable);
    }
    section_body_ = kNone;
    escape_in_head_ = escape_in_body_ = false;
  }

  void EndBody(std::size_t end) {
    if (body_begin_ == kNone) return;
    const std::size_t begin = body_begin_;
    body_begin_ = kNone;
    Decode(begin, end, body_encoding_ == "base64" ? Kind::kBase64 : Kind::kQuotedPrintable);
  }

  void TakeUuencoded(const SweptLine& line) {
    if (stopped_) return;
    TextBuffer file;
    const std::size_t end = UudecodeLines(text_, line.next, &file);
    if (end == std::string_view::npos) {
      ok_ = false;
      return;
    }
    uu_resume_ = end;
    if (file.Length() > 0 && !unit_(std::move(file), line.begin, end)) stopped_ = true;
  }

  enum class Kind { kBase64, kQuotedPrintable, kGrouped };

  void Decode(std::size_t begin, std::size_t end, Kind kind) {
    if (begin >= end || !ok_ || stopped_) return;
    const auto range = TrimmedRange(text_, begin, end);
    if (range.first >= range.second) return;
    const auto& known = kind == Kind::kQuotedPrintable ? known_.quoted_printable : known_.base64;
    // Other readings decode a known range as a whole, never group by group.
    if (kind != Kind::kGrouped && known.count(range) != 0) return;
    const std::string_view raw = text_.substr(range.first, range.second - range.first);
    TextBuffer data;
    if (!data.Reserve(raw.size() + 16, raw.size() + 16)) {
      ok_ = false;
      return;
    }
    if (kind == Kind::kBase64) {
      (void)Base64Decode(raw, &data);
    } else if (kind == Kind::kGrouped) {
      (void)GroupedBase64Decode(raw, &data);
    } else {
      (void)QuotedPrintableDecode(raw, &data);
    }
    if (data.Length() > 0 && !unit_(std::move(data), range.first, range.second)) stopped_ = true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static TextBuffer NoRoom() {
    TextBuffer buffer;
    buffer.Free();
    return buffer;
  }

  std::string_view text_;
  const SweptKnown& known_;
  const SweptUnit& unit_;
  bool ok_ = true;
  bool stopped_ = false;  // the caller wants no more units
  // The base64 run being read.
  std::size_t run_begin_ = kNone;
  std::size_t run_end_ = 0;
  std::size_t run_letters_ = 0;
  std::size_t first_blank_ = kNone;  // after the run's first empty line
  std::size_t after_blank_ = kNone;  // the run's first line after it
  std::size_t letters_before_blank_ = 0;
  std::size_t run_lines_ = 0;
  // The short lines of base64 alone, decoded and joined (see TakeShortLine).
  TextBuffer short_lines_ = NoRoom();
  std::size_t short_begin_ = kNone;
  std::size_t short_end_ = 0;
  // The section since the last delimiter line.
  std::size_t section_ = 0;
  std::size_t section_body_ = kNone;  // after its first empty line
  bool escape_in_head_ = false;
  bool escape_in_body_ = false;
  // A header block naming a transfer encoding, and the body after it.
  bool field_open_ = false;       // a transfer encoding field's value may go on
  bool field_has_value_ = false;  // ... and has some
  std::size_t field_begin_ = 0;   // the field's first line
  std::string pending_;
  std::size_t body_begin_ = kNone;
  std::string body_encoding_;
  // The run of lines of base64 groups padded one by one being read.
  std::size_t group_begin_ = kNone;
  std::size_t group_end_ = 0;
  std::size_t group_letters_ = 0;
  std::size_t group_tail_ = 0;  // the letters of the group not yet complete
  bool group_inside_ = false;   // letters after some padding
  bool group_regular_ = true;   // every padding ends a group
  bool group_pad_seen_ = false;
  // Lines before this were read as part of a uuencoded file.
  std::size_t uu_resume_ = 0;
};

}  // namespace

std::pair<std::size_t, std::size_t> TrimmedRange(std::string_view text, std::size_t begin,
                                                 std::size_t end) {
  end = std::min(end, text.size());
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return {begin, end};
}

SweptKnown KnownSweptRanges(std::string_view text, const MimeReading& reading) {
  SweptKnown known;
  for (const MimeLeaf& leaf : reading.leaves) {
    if (leaf.encoding == LeafEncoding::kBase64) {
      known.base64.insert(TrimmedRange(text, leaf.begin, leaf.end));
    } else if (leaf.encoding == LeafEncoding::kQuotedPrintable) {
      known.quoted_printable.insert(TrimmedRange(text, leaf.begin, leaf.end));
    }
  }
  return known;
}

bool SweepEncodedContent(std::string_view text, const SweptKnown& known, const SweptUnit& unit) {
  return Sweep<false>(text, known, unit).Run();
}

bool SweepEncodedBlocks(std::string_view text, const SweptUnit& unit) {
  return Sweep<true>(text, {}, unit).Run();
}
