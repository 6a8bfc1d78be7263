/*
 * Measures, cuts and wraps UTF-8 text by screen cells instead of bytes. DecodeCharAt is the base
 * of it all: it reads one character and its byte length, and the other functions step through a
 * text with it. Widths are taken from the character as shown, after control and joining characters
 * are replaced, so they agree with what ShownChars gives for drawing.
 */
#include "tuner/tv/text_cells.h"

#include "tuner/tv/screen.h"

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Wide characters: the East Asian wide and full-width blocks and the emoji planes.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18AFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7},
    {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Characters a terminal draws over the cell before them, or not at all.
constexpr Range kJoining[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF},
    {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xE0000, 0xE0FFF},
};

// The ranges must be in ascending order without overlap, because the search gives up at the first
// range that starts after `ch`.
template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t ch) {
  for (const Range& r : ranges) {
    if (ch < r.first) return false;
    if (ch <= r.last) return true;
  }
  return false;
}

bool IsContinuation(const std::string& text, std::size_t at, unsigned char low = 0x80,
                    unsigned char high = 0xBF) {
  if (at >= text.size()) return false;
  auto c = static_cast<unsigned char>(text[at]);
  return c >= low && c <= high;
}

// The character drawn for `ch`.
char32_t Shown(char32_t ch) {
  // Control characters are never sent to the terminal as they are.
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return U'?';
  // A joining character would take no cell of its own and shift the rest of the row, so a one-cell
  // sign stands in for it.
  if (InRanges(kJoining, ch)) return glyph::kReplacement;
  return ch;
}

}  // namespace

// `at` must be inside the text. Malformed input gives the replacement character with length 1, so
// callers move on by at least one byte and try again from the next.
char32_t DecodeCharAt(const std::string& text, std::size_t at, std::size_t* length) {
  auto c = static_cast<unsigned char>(text[at]);
  *length = 1;
  if (c < 0x80) return c;
  // The lead byte fixes the length and the range of the second byte (no overlong forms, no
  // surrogates, nothing past U+10FFFF).
  std::size_t extra = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t ch = 0;
  // C0 and C1 could start only overlong forms, so they fall through to the replacement like stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    ch = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    ch = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    ch = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return glyph::kReplacement;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    // A sequence cut short counts byte by byte: E2 94 at the end of a text gives two replacement
    // characters.
    if (!IsContinuation(text, at + k, k == 1 ? low : 0x80, k == 1 ? high : 0xBF)) {
      return glyph::kReplacement;
    }
    // Each continuation byte adds six bits: E2 94 80 starts as 2, becomes 0x94 and then 0x2500.
    ch = (ch << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  *length = extra + 1;
  return ch;
}

std::vector<char32_t> ShownChars(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    char32_t ch = DecodeCharAt(text, i, &length);
    i += length;
    out.push_back(Shown(ch));
  }
  return out;
}

// The first wide range starts at 0x1100, so common text skips the table.
int CharCells(char32_t ch) { return ch >= 0x1100 && InRanges(kWide, ch) ? 2 : 1; }

int TextCells(const std::string& text) {
  int cells = 0;
  for (char32_t ch : ShownChars(text)) cells += CharCells(ch);
  return cells;
}

// Copies the original bytes of the characters that lie wholly within the columns. With a wide
// character in columns 1 and 2, a slice of two cells from 0 leaves it out, and so does one from 2.
std::string SliceCells(const std::string& text, int skip, int cells) {
  std::string out;
  int column = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    int width = CharCells(Shown(DecodeCharAt(text, i, &length)));
    if (column >= skip && column + width <= skip + cells) out += text.substr(i, length);
    // Stops at the first character that does not fit, so a narrower one after it is not pulled
    // forward into its place.
    if (column + width > skip + cells && column >= skip) break;
    column += width;
    i += length;
  }
  return out;
}

std::size_t NextCharStart(const std::string& text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t length = 0;
  (void)DecodeCharAt(text, at, &length);
  return at + length;
}

std::size_t PreviousCharStart(const std::string& text, std::size_t at) {
  if (at == 0) return 0;
  // The start of the last character that ends at `at`: walk from a few bytes back, as a
  // sequence is at most four bytes long.
  std::size_t from = at > 4 ? at - 4 : 0;
  std::size_t start = from;
  // The walk may begin inside a character; its leftover bytes then count singly until the next
  // lead byte. For ab followed by E2 94 80 and `at` 5, it goes from 1 to 2 to 5 and returns 2.
  for (std::size_t i = from; i < at;) {
    start = i;
    i = NextCharStart(text, i);
  }
  return start;
}

// Breaks at spaces and newlines, gathering bytes into a word and words into a line.
std::vector<std::string> WrapCells(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::string word;
  auto flush_word = [&]() {
    while (TextCells(word) > width) {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      std::string piece = SliceCells(word, 0, width);
      // When even the first character is wider than the line, it is taken whole; an empty piece
      // would make this loop endless.
      if (piece.empty()) piece = word.substr(0, NextCharStart(word, 0));
      lines.push_back(piece);
      word.erase(0, piece.size());
    }
    // The 1 is the space before the word. At width 10, hello and world need 5 + 1 + 5 = 11, so
    // world starts a new line.
    if (TextCells(line) + (line.empty() ? 0 : 1) + TextCells(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!word.empty()) line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flush_word();
      // The line is stored even when empty, which keeps blank lines between paragraphs; those at
      // the end are removed below.
      lines.push_back(line);
      line.clear();
    } else if (c == ' ') {
      flush_word();
    } else {
      word += c;
    }
  }
  // The last word has no space or newline after it to bring it into the line.
  flush_word();
  if (!line.empty()) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}
