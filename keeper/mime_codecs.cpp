#include "keeper/mime_codecs.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBase64LineLength = 73;
constexpr int kQuotedLineLength = 72;

// The six bits of each byte in base64; -1 for a byte to skip quietly, -2 for a bad byte.
struct Base64Table {
  std::int8_t value[256];
  constexpr Base64Table() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -2;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    for (const char skip : {'\t', '\n', '\r', ' ', '='})
      value[static_cast<unsigned char>(skip)] = -1;
  }
};
constexpr Base64Table kBase64Table;

// Bytes that quoted-printable always writes encoded (a carriage return too: a bare one would be
// turned into a line end by some peer on the way).
bool AlwaysEncoded(unsigned char c) {
  return c <= 9 || c == 11 || c == 12 || c == 13 || (c >= 14 && c <= 31) || c == '=' || c >= 127;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int Base64Encode(const TextBuffer& in, TextBuffer* out) {
  const std::string_view data = in.View();
  if (data.empty()) return 0;
  std::string text;
  text.reserve(data.size() * 4 / 3 + data.size() / 54 + 8);
  int column = 0;
  auto put = [&](char c) {
    text.push_back(c);
    if (++column == kBase64LineLength) {
      text.push_back('\n');
      column = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    text += "==\n";
  } else if (rest == 2) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1]))
                                << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    text += "=\n";
  } else if (column != 0) {
    text.push_back('\n');
  }
  return AppendView(out, text) ? 1 : 0;
}

int Base64Decode(std::string_view text, TextBuffer* out, bool* bad_bytes) {
  if (text.empty()) return 0;
  // Decoded straight into the output: a large attachment is not held twice.
  const std::size_t most = text.size() / 4 * 3 + 3;
  if (!out->Reserve(most, (most / kTextBufferStep + 1) * kTextBufferStep)) return 0;
  char* const first = out->MutableData() + out->Length();
  char* put = first;
  std::uint32_t bits = 0;
  int count = 0;
  bool bad = false;
  for (const char ch : text) {
    const std::int8_t v = kBase64Table.value[static_cast<unsigned char>(ch)];
    if (v < 0) {
      bad = bad || v == -2;
      continue;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      *put++ = static_cast<char>(bits >> 16);
      *put++ = static_cast<char>(bits >> 8);
      *put++ = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    *put++ = static_cast<char>(bits >> 10);
    *put++ = static_cast<char>(bits >> 2);
  } else if (count == 2) {
    *put++ = static_cast<char>(bits >> 4);
  }
  out->SetLength(out->Length() + static_cast<std::int32_t>(put - first));
  if (bad && bad_bytes != nullptr) *bad_bytes = true;
  return bad ? 0 : 1;
}

int QuotedPrintableEncode(const TextBuffer& in, TextBuffer* out) {
  const std::string_view data = in.View();
  if (data.empty()) return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() + data.size() / 8);
  int column = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (column >= kQuotedLineLength && c != '\n') {
      text += "=\n";
      column = 0;
    }
    const bool blank_before_line_end =
        (c == ' ' || c == '\t') && i + 1 < data.size() && data[i + 1] == '\n';
    if (AlwaysEncoded(c) || blank_before_line_end) {
      text.push_back('=');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
      column += 3;
    } else {
      text.push_back(static_cast<char>(c));
      column = c == '\n' ? 0 : column + 1;
    }
  }
  return AppendView(out, text) ? 1 : 0;
}

int QuotedPrintableDecode(std::string_view text, TextBuffer* out) {
  if (text.empty()) return 0;
  std::string data;
  data.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=' || i + 1 >= text.size()) {
      data.push_back(c);
      continue;
    }
    if (text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 >= text.size()) {
      data.push_back(c);
      continue;
    }
    // The value of the hexadecimal digits the two characters begin with (0 when none).
    const int high = HexDigit(static_cast<unsigned char>(text[i + 1]));
    const int low = high < 0 ? -1 : HexDigit(static_cast<unsigned char>(text[i + 2]));
    const int value = high < 0 ? 0 : low < 0 ? high : high * 16 + low;
    data.push_back(static_cast<char>(value));
    i += 2;
  }
  return AppendView(out, data) ? 1 : 0;
}
