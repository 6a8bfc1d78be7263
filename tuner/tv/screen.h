// The screen the text windows draw on: a grid of cells (a character and a colour attribute) with
// two back ends, the terminal (curses_screen.h) and an in-memory grid for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tuner/tv/event.h"

// One character cell. `attr` is a PC text attribute: background colour in the high nibble,
// foreground in the low nibble (bit 3: bright).
struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Box and shade characters the views draw (their code page 437 shapes, as Unicode).
namespace glyph {
constexpr char32_t kHLine = U'\u2500';
constexpr char32_t kVLine = U'\u2502';
constexpr char32_t kTopLeft = U'\u250C';
constexpr char32_t kTopRight = U'\u2510';
constexpr char32_t kDHLine = U'\u2550';
constexpr char32_t kDVLine = U'\u2551';
constexpr char32_t kDTopLeft = U'\u2554';
constexpr char32_t kDTopRight = U'\u2557';
constexpr char32_t kDBottomLeft = U'\u255A';
constexpr char32_t kDBottomRight = U'\u255D';
constexpr char32_t kLowerHalf = U'\u2584';
constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kLightShade = U'\u2591';
constexpr char32_t kBullet = U'\u2022';
constexpr char32_t kArrowLeft = U'\u25C4';
constexpr char32_t kArrowRight = U'\u25BA';
constexpr char32_t kArrowUp = U'\u25B2';
constexpr char32_t kArrowDown = U'\u25BC';
// Shown for every byte that is not part of valid UTF-8.
constexpr char32_t kReplacement = U'\uFFFD';
// The second cell of a wide character (never drawn itself).
constexpr char32_t kWideTail = U'\0';
}  // namespace glyph

class Screen {
 public:
  virtual ~Screen() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Sets one cell; cells outside the screen are ignored. A wide character takes the next cell
  // too (a blank when there is none); a wide character partly overwritten leaves a blank in its
  // other cell.
  void Put(int x, int y, Cell cell);
  const Cell& At(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  // Where the cursor is shown (x < 0: hidden).
  void SetCursor(int x, int y) {
    cursor_x_ = x;
    cursor_y_ = y;
  }
  // Shows what was put since the last call.
  virtual void Flush() = 0;
  // The next input event, waiting at most `timeout_ms`; evNothing when none came.
  virtual TEvent NextEvent(int timeout_ms) = 0;
  // Takes the terminal's current size (after a resize); true when it changed.
  virtual bool UpdateSize() { return false; }
  // Leaves and re-enters the full-screen mode (around a shell).
  virtual void Suspend() {}
  virtual void Resume() {}
  // True when no input can come any more (the loops then end as if cancelled).
  virtual bool Exhausted() const { return false; }
  // True when input is already waiting (keys typed ahead, a paste): the loops take it before
  // they draw again, so that a long paste is not drawn key by key.
  virtual bool InputWaiting() const { return false; }
  // Row `y` as UTF-8 text (for tests and logs; the second cell of a wide character adds
  // nothing).
  std::string RowText(int y) const;

 protected:
  void Resize(int width, int height);
  Cell& CellAt(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  // The cell at (x, y) is about to be overwritten: the other half of a wide character it is part
  // of becomes a blank.
  void Unpair(int x, int y);
  int cursor_x_ = -1;
  int cursor_y_ = 0;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

// The in-memory screen: a fixed grid and a queue of events the test feeds.
class MemoryScreen : public Screen {
 public:
  MemoryScreen(int width, int height) { Resize(width, height); }
  void Flush() override { ++flushes_; }
  TEvent NextEvent(int timeout_ms) override;
  void Feed(const TEvent& event) { queue_.push_back(event); }
  void FeedKey(int key) { Feed(KeyEvent(key)); }
  // Feeds every character of `text` as a key.
  void FeedText(const std::string& text);
  void SetSize(int width, int height) { Resize(width, height); }
  // Feeds a change of the screen's size to `width` by `height`, taken when the event is.
  void FeedResize(int width, int height);
  // Every fed event has been taken.
  bool Exhausted() const override { return next_ >= queue_.size(); }
  int Flushes() const { return flushes_; }
  // Events fed and not yet taken.
  std::size_t Unread() const { return queue_.size() - next_; }
  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  // The whole screen as lines of text.
  std::string Text() const;

 private:
  std::vector<TEvent> queue_;
  std::size_t next_ = 0;
  int flushes_ = 0;
};

// UTF-8 of one character.
std::string Utf8(char32_t ch);
