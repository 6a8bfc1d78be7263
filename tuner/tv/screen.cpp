#include "tuner/tv/screen.h"

void Screen::Put(int x, int y, Cell cell) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[static_cast<std::size_t>(y * width_ + x)] = cell;
}

void Screen::Resize(int width, int height) {
  width_ = width > 0 ? width : 1;
  height_ = height > 0 ? height : 1;
  cells_.assign(static_cast<std::size_t>(width_ * height_), Cell{});
}

std::string Screen::RowText(int y) const {
  std::string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) text += Utf8(At(x, y).ch);
  return text;
}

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
  if (next_ < queue_.size()) return queue_[next_++];
  return TEvent{};
}

void MemoryScreen::FeedText(const std::string& text) {
  for (char c : text) FeedKey(static_cast<unsigned char>(c));
}

std::string MemoryScreen::Text() const {
  std::string text;
  for (int y = 0; y < Height(); ++y) text += RowText(y) + "\n";
  return text;
}
