/*
 * Turns an encoded mail body into the texts that lenient readers would get from it, and a header
 * value into the encoding name they would act on. ForEachLenientReading drives the body side: a
 * test for irregular input decides whether there is anything to hand on, then the matching decoder
 * fills a fresh TextBuffer for the callback. The base64 functions share one lookup table, and both
 * base64 decoders feed a SextetJoiner that keeps the bits left over between characters.
 * ReaderEncodingName returns lower case, the form ForEachLenientReading compares with.
 */
#include "keeper/lenient_readings.h"

#include <array>
#include <cstdint>

namespace {

// A base64 byte's value: 0-63, -1 for a blank or a line end, -2 for '=', -3 for anything else.
struct Base64Values {
  std::array<std::int8_t, 256> value{};
  constexpr Base64Values() {
    // The order matters: every byte starts as outside the alphabet, and the steps below overwrite
    // those that have a meaning.
    for (auto& v : value) v = -3;
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    for (const char blank : {' ', '\t', '\r', '\n'}) value[static_cast<unsigned char>(blank)] = -1;
    value['='] = -2;
  }
};
constexpr Base64Values kValues;

// Gives 0 to 15, or -1 for a byte that is no hexadecimal digit, so callers test for >= 0 before
// they combine two results.
int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of an RFC 2047 encoded word "=?charset?q|b?text?=" at the start of `value`, decoded;
// `length` gets the word's length (0 when `value` does not begin with one).
std::string DecodedWord(std::string_view value, std::size_t* length) {
  *length = 0;
  if (!value.starts_with("=?")) return "";
  const std::size_t charset_end = value.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= value.size() ||
      value[charset_end + 2] != '?') {
    return "";
  }
  // Setting bit 0x20 folds the case: 'Q' (0x51) becomes 'q' (0x71).
  const char kind = static_cast<char>(value[charset_end + 1] | 0x20);
  const std::size_t text_begin = charset_end + 3;
  // The search starts after the third '?', so a text that begins with '=' does not close the word
  // at once: in "=?x?q?=41?=" the text is "=41", which decodes to "A".
  const std::size_t text_end = value.find("?=", text_begin);
  if ((kind != 'q' && kind != 'b') || text_end == std::string_view::npos) return "";
  const std::string_view text = value.substr(text_begin, text_end - text_begin);
  std::string out;
  if (kind == 'b') {
    TextBuffer decoded;
    if (!PythonBase64Decode(text, &decoded)) return "";
    out = std::string(decoded.View());
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        out += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() &&
                 Hex(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                 Hex(static_cast<unsigned char>(text[i + 2])) >= 0) {
        out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
  }
  *length = text_end + 2;
  return out;
}

// Joins six-bit values into bytes: a byte goes out as soon as its last bit is in.
struct SextetJoiner {
  int quad = 0;
  std::uint32_t left = 0;

  // For "YWJj" the values are 24, 22, 9 and 35: the second gives 24 * 4 + 1 = 97 ('a') and leaves
  // 6, the third gives 6 * 16 + 2 = 98 ('b') and leaves 1, the fourth gives 64 + 35 = 99 ('c').
  void Put(std::uint32_t bits, char** put) {
    switch (quad) {
      case 0:
        left = bits;
        quad = 1;
        break;
      case 1:
        *(*put)++ = static_cast<char>((left << 2) | (bits >> 4));
        left = bits & 0x0f;
        quad = 2;
        break;
      case 2:
        *(*put)++ = static_cast<char>((left << 4) | (bits >> 2));
        left = bits & 0x03;
        quad = 3;
        break;
      default:
        *(*put)++ = static_cast<char>((left << 6) | bits);
        quad = 0;
        break;
    }
  }
};

}  // namespace

std::string ReaderEncodingName(std::string_view value) {
  // NUL and the other control bytes (blanks and line ends aside) are dropped first, as readers
  // drop them: "base\0" "64" names base64.
  std::string visible;
  visible.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, a byte from 128 up would be negative and pass for a control byte; the
    // unsigned copy keeps such bytes in the value.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 32 && !IsBlank(c)) || u == 127) continue;
    visible += c;
  }
  // Encoded words next: what they hold is read like the rest of the value.
  std::string plain;
  for (std::size_t i = 0; i < visible.size();) {
    std::size_t length = 0;
    const std::string word = DecodedWord(std::string_view(visible).substr(i), &length);
    if (length > 0) {
      plain += word;
      i += length;
    } else {
      plain += visible[i++];
    }
  }
  // Comments (nested, with quoted pairs) become blanks; quotes are dropped.
  std::string bare;
  int comment = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (comment > 0) {
      // The backslash takes the next byte with it, so "\)" does not close the comment. A comment
      // that is never closed swallows the rest of the value.
      if (c == '\\') ++i;
      if (c == '(') ++comment;
      if (c == ')') --comment;
      // The blank parts what stood around the comment: "base64(x)y" becomes "base64 y" and names
      // "base64".
      if (comment == 0) bare += ' ';
      continue;
    }
    // Inside quotes a parenthesis is plain text and opens no comment.
    if (quoted) {
      if (c == '\\' && i + 1 < plain.size()) {
        bare += plain[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        bare += c;
      }
      continue;
    }
    if (c == '(') {
      comment = 1;
    } else if (c == '"') {
      quoted = true;
    } else {
      bare += c;
    }
  }
  std::size_t start = 0;
  while (start < bare.size() && IsBlank(bare[start])) ++start;
  // A value of blanks alone, or one whose first word starts with ';', leaves `end` at `start` and
  // gives an empty name.
  std::size_t end = start;
  while (end < bare.size() && !IsBlank(bare[end]) && bare[end] != ';') ++end;
  std::string name = bare.substr(start, end - start);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Padding counts toward the groups of four, so "YWI=" is regular with 4 and "YQ=" irregular with
// 3. Empty text is regular.
bool Base64Irregular(std::string_view raw) {
  std::size_t count = 0;  // the alphabet's characters and the padding
  bool padded = false;
  for (const char ch : raw) {
    const std::int8_t v = kValues.value[static_cast<unsigned char>(ch)];
    if (v >= 0) {
      if (padded) return true;
      ++count;
    } else if (v == -2) {
      padded = true;
      ++count;
    } else if (v == -3) {
      return true;
    }
  }
  return count % 4 != 0;
}

bool PythonBase64Decode(std::string_view raw, TextBuffer* out) {
  const std::int32_t start = out->Length();
  // Three bytes for each full four characters and three more for a short last group: 6 characters
  // reserve 6 bytes and write at most 4.
  const std::size_t most = raw.size() / 4 * 3 + 3;
  if (!out->Reserve(most, most)) return false;
  char* put = out->MutableData() + out->Length();
  char* const first = put;
  SextetJoiner group;
  int pads = 0;
  bool done = false;
  for (const char ch : raw) {
    const std::int8_t v = kValues.value[static_cast<unsigned char>(ch)];
    if (v == -2) {
      // Padding ends the text only when it fills up a group: "YQ==" stops at the second '=' (2 +
      // 2), "YWI=" at the first (3 + 1). An '=' before a group's second character is passed over
      // uncounted.
      if (group.quad >= 2 && group.quad + ++pads >= 4) {
        done = true;
        break;
      }
      continue;
    }
    if (v < 0) continue;
    group.Put(static_cast<std::uint32_t>(v), &put);
  }
  out->SetLength(out->Length() + static_cast<std::int32_t>(put - first));
  // A group of one character cannot be decoded even padded: the text, its line ends dropped.
  if (done || group.quad != 1) return true;
  // Takes back the bytes of the full groups already decoded, so the buffer gains either decoded
  // bytes or the text, not both.
  out->SetLength(start);
  for (const char ch : raw) {
    if (ch != '\r' && ch != '\n' && !AppendChar(out, ch)) return false;
  }
  return true;
}

bool Base64PaddedInside(std::string_view raw) {
  const std::size_t pad = raw.find('=');
  if (pad == std::string_view::npos) return false;
  for (std::size_t i = pad + 1; i < raw.size(); ++i) {
    if (kValues.value[static_cast<unsigned char>(raw[i])] >= 0) return true;
  }
  return false;
}

// There is no fallback to the text here: a single character left in a group gives no byte and is
// dropped. A second '=' finds the group already reset and changes nothing.
bool GroupedBase64Decode(std::string_view raw, TextBuffer* out) {
  const std::size_t most = raw.size() / 4 * 3 + 3;
  if (!out->Reserve(most, most)) return false;
  char* put = out->MutableData() + out->Length();
  char* const first = put;
  SextetJoiner group;
  for (const char ch : raw) {
    const std::int8_t v = kValues.value[static_cast<unsigned char>(ch)];
    if (v == -2) {
      // The padding ends the group: what it held is out already, the next group starts afresh.
      group.quad = 0;
      continue;
    }
    if (v < 0) continue;
    group.Put(static_cast<std::uint32_t>(v), &put);
  }
  out->SetLength(out->Length() + static_cast<std::int32_t>(put - first));
  return true;
}

// An '=' as the last byte counts as ending a line; a lone carriage return after '=' does not.
bool QuotedPrintableIrregular(std::string_view raw) {
  for (std::size_t at = raw.find('='); at != std::string_view::npos; at = raw.find('=', at + 1)) {
    const std::string_view rest = raw.substr(at + 1);
    if (rest.empty() || rest.starts_with("\n") || rest.starts_with("\r\n")) continue;
    if (rest.size() >= 2 && Hex(rest[0]) >= 0 && Hex(rest[1]) >= 0) continue;
    return true;
  }
  return false;
}

bool PythonQuotedPrintableDecode(std::string_view raw, TextBuffer* out) {
  std::string data;
  data.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '=') {
      data += raw[i++];
      continue;
    }
    if (++i >= raw.size()) break;
    // Without a later line feed, the rest of the input is dropped.
    if (raw[i] == '\n' || raw[i] == '\r') {
      while (i < raw.size() && raw[i] != '\n') ++i;
      if (i < raw.size()) ++i;
    } else if (raw[i] == '=') {
      data += '=';
      ++i;
    } else if (i + 1 < raw.size() && Hex(raw[i]) >= 0 && Hex(raw[i + 1]) >= 0) {
      data += static_cast<char>(Hex(raw[i]) * 16 + Hex(raw[i + 1]));
      i += 2;
    } else {
      // `i` already stands on the byte after the '=', which the next round reads as ordinary text:
      // "=ZZ" stays "=ZZ".
      data += '=';
    }
  }
  return AppendView(out, data);
}

// `encoding` is matched exactly, so "BASE64" gives no readings. When the result is false, earlier
// readings may already have reached `each`.
bool ForEachLenientReading(std::string_view raw, std::string_view encoding,
                           const std::function<void(TextBuffer data)>& each) {
  const bool base64 = encoding == "base64";
  const bool quoted = encoding == "quoted-printable";
  if (!(base64 && Base64Irregular(raw)) && !(quoted && QuotedPrintableIrregular(raw))) return true;
  TextBuffer lenient;
  if (!(base64 ? PythonBase64Decode(raw, &lenient) : PythonQuotedPrintableDecode(raw, &lenient))) {
    return false;
  }
  each(std::move(lenient));
  TextBuffer bytes;
  if (!AppendView(&bytes, raw)) return false;
  each(std::move(bytes));
  // Characters after padding also make Base64Irregular true, so the early return above cannot skip
  // such a body.
  if (base64 && Base64PaddedInside(raw)) {
    TextBuffer grouped;
    if (!GroupedBase64Decode(raw, &grouped)) return false;
    each(std::move(grouped));
  }
  return true;
}
