/*
 * Keeps the grid of cells that views draw into, and provides the in-memory back end that replays
 * fed events. Put is the way in for drawing and keeps the halves of wide characters paired;
 * RowText and Text read the grid back as UTF-8.
 */
#include "tuner/tv/screen.h"

#include "tuner/tv/text_cells.h"

void Screen::Put(int x, int y, Cell cell) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  bool wide = CharCells(cell.ch) == 2;
  if (wide && x + 1 >= width_) {
    cell.ch = U' ';
    wide = false;
  }
  // Both target cells are unpaired before either is written, as Unpair looks at the old contents.
  // Writing a letter at column 5 over a wide character in 4 and 5 blanks column 4.
  Unpair(x, y);
  if (wide) Unpair(x + 1, y);
  CellAt(x, y) = cell;
  if (wide) CellAt(x + 1, y) = Cell{glyph::kWideTail, cell.attr};
}

void Screen::Unpair(int x, int y) {
  const Cell& cell = CellAt(x, y);
  if (cell.ch == glyph::kWideTail) {
    if (x > 0) CellAt(x - 1, y).ch = U' ';
  } else if (CharCells(cell.ch) == 2 && x + 1 < width_) {
    CellAt(x + 1, y).ch = U' ';
  }
}

// A size below 1 becomes 1, and the old contents are dropped, so everything must be drawn again.
void Screen::Resize(int width, int height) {
  width_ = width > 0 ? width : 1;
  height_ = height > 0 ? height : 1;
  cells_.assign(static_cast<std::size_t>(width_ * height_), Cell{});
}

std::string Screen::RowText(int y) const {
  std::string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) {
    if (At(x, y).ch != glyph::kWideTail) text += Utf8(At(x, y).ch);
  }
  return text;
}

// For example U+2500 takes the three-byte branch and gives E2 94 80.
std::string Utf8(char32_t ch) {
  std::string out;
  auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEvent MemoryScreen::NextEvent(int) {
  if (next_ >= queue_.size()) return TEvent{};
  const TEvent& event = queue_[next_++];
  // The grid changes size when the event is taken, not when it is fed, so events queued earlier
  // still meet the old size.
  if (event.what == evCommand && event.command == cmScreenChanged && event.x > 0) {
    Resize(event.x, event.y);
  }
  return event;
}

void MemoryScreen::FeedResize(int width, int height) {
  TEvent event = CommandEvent(cmScreenChanged);
  event.x = width;
  event.y = height;
  Feed(event);
}

void MemoryScreen::FeedText(const std::string& text) {
  for (char c : text) FeedKey(static_cast<unsigned char>(c));
}

std::string MemoryScreen::Text() const {
  std::string text;
  for (int y = 0; y < Height(); ++y) text += RowText(y) + "\n";
  return text;
}
