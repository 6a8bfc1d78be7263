#include "tuner/log_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/key_sequences.h"
#include "tuner/tv/text_cells.h"

namespace {

constexpr int kTabStop = 8;

const TPalette kWindowPalette = {8, 9, 10, 11, 12, 13, 14, 15};

// The viewer's place on a desktop of the size of `area`.
TRect ViewerBounds(TRect area) {
  return TRect{2, 4, std::max(24, area.w - 4), std::max(6, area.h - 5)};
}

// The widest column the horizontal scroll bar reaches: the longest line and three more, at
// least this many.
constexpr int kMinColumnLimit = 256;

// A modeless window on the desktop that shows a text read-only: a cursor moves through it as
// through an editor's text (by whole characters, from the end of a line to the start of the
// next, never past the end of the text) and the view follows the cursor. While the window is
// the current one it shows a vertical and a horizontal scroll bar on its frame and the cursor's
// line and column; the bars scroll the view. Esc closes it.
class TViewWindow : public TGroup {
 public:
  TViewWindow(TRect bounds, const std::string& title, std::vector<std::string> lines)
      : TGroup(bounds), title_(title), lines_(std::move(lines)) {
    if (lines_.empty()) lines_.emplace_back();
    for (const std::string& line : lines_) longest_ = std::max(longest_, TextCells(line));
    vertical_ = Insert(std::make_unique<TScrollBar>(TRect{}));
    horizontal_ = Insert(std::make_unique<TScrollBar>(TRect{}));
    PlaceBars();
  }
  const TPalette& Palette() const override { return kWindowPalette; }
  // The viewer takes the desktop's new size with its margins kept.
  void OwnerResized(TRect) override {
    SetBounds(ViewerBounds(owner()->bounds()));
    PlaceBars();
    Follow();
  }
  void Draw(Screen& screen) override {
    const bool active = focused();
    DrawDoubleFrame(*this, screen, GetColor(active ? 2 : 1), title_, GetColor(active ? 2 : 1));
    for (int y = 0; y < Rows(); ++y) {
      std::size_t at = static_cast<std::size_t>(top_ + y);
      if (at >= lines_.size()) break;
      WriteText(screen, 1, 1 + y, SliceCells(lines_[at], left_, Columns()), GetColor(6));
    }
    vertical_->SetVisible(active);
    horizontal_->SetVisible(active);
    if (!active) return;
    vertical_->SetParams(top_, 0, std::max(0, static_cast<int>(lines_.size()) + 1 - Rows()));
    horizontal_->SetParams(left_, 0, std::max(0, ColumnLimit() - Columns()));
    vertical_->Draw(screen);
    horizontal_->Draw(screen);
    char position[32];
    std::snprintf(position, sizeof position, " %d:%d ", line_ + 1, CursorColumn() + 1);
    WriteText(screen, 2, bounds().h - 1, SliceCells(position, 0, 14), GetColor(2));
    ShowCursor(screen, 1 + CursorColumn() - left_, 1 + line_ - top_);
  }
  void HandleEvent(TEvent& event) override {
    if (event.what == evMouseDown) {
      TGroup::HandleEvent(event);
      if (event.what != evMouseDown) return;
      // A click in the text puts the cursor there.
      int row = event.y - AbsY() - 1;
      int column = event.x - AbsX() - 1;
      if (row >= 0 && row < Rows() && column >= 0 && column < Columns()) {
        line_ = std::min(static_cast<int>(lines_.size()) - 1, top_ + row);
        SetColumn(left_ + column);
        Follow();
      }
      event.what = evNothing;
      return;
    }
    if (event.what == evBroadcast && event.command == cmScrollBarChanged) {
      if (event.info == vertical_) {
        top_ = vertical_->value();
      } else if (event.info == horizontal_) {
        left_ = horizontal_->value();
      } else {
        return;
      }
      event.what = evNothing;
      return;
    }
    if (event.what != evKeyDown) return;
    int key = TranslateKey(event.key);
    if (key == 0 || !Move(key)) {
      // Printable keys and Tab change nothing in a read-only text.
      if (key == 0 || !TypedText(key).empty() || key == kbTab) event.what = evNothing;
      if (key == kbEsc) {
        event.what = evNothing;
        PutEvent(TEvent{.what = evCommand, .command = cmClose, .info = this});
      }
      return;
    }
    Follow();
    event.what = evNothing;
  }

 private:
  int Rows() const { return std::max(1, bounds().h - 2); }
  int Columns() const { return std::max(1, bounds().w - 2); }
  int Last() const { return static_cast<int>(lines_.size()) - 1; }
  int ColumnLimit() const { return std::max(longest_ + 3, kMinColumnLimit); }
  const std::string& Line() const { return lines_[static_cast<std::size_t>(line_)]; }
  int CursorColumn() const { return TextCells(Line().substr(0, byte_)); }
  // Puts the cursor on the character at (or the end of the line before) cell `column`.
  void SetColumn(int column) {
    byte_ = 0;
    while (byte_ < Line().size() &&
           TextCells(Line().substr(0, NextCharStart(Line(), byte_))) <= column) {
      byte_ = NextCharStart(Line(), byte_);
    }
  }
  void PlaceBars() {
    const TRect& b = bounds();
    vertical_->SetBounds(TRect{b.w - 1, 1, 1, std::max(1, b.h - 2)});
    horizontal_->SetBounds(TRect{18, b.h - 1, std::max(1, b.w - 20), 1});
  }
  // The view follows the cursor.
  void Follow() {
    line_ = std::clamp(line_, 0, Last());
    byte_ = std::min(byte_, Line().size());
    if (line_ < top_) top_ = line_;
    if (line_ >= top_ + Rows()) top_ = line_ - Rows() + 1;
    const int column = CursorColumn();
    if (column < left_) left_ = column;
    if (column >= left_ + Columns()) left_ = column - Columns() + 1;
  }
  bool IsBlankAt(std::size_t at) const { return at >= Line().size() || Line()[at] == ' '; }
  // Moves the cursor for a movement key; false for any other key.
  bool Move(int key) {
    const int page = std::max(1, Rows() - 1);
    switch (key) {
      case kbLeft:
        if (byte_ > 0) {
          byte_ = PreviousCharStart(Line(), byte_);
        } else if (line_ > 0) {
          --line_;
          byte_ = Line().size();
        }
        wanted_ = CursorColumn();
        return true;
      case kbRight:
        if (byte_ < Line().size()) {
          byte_ = NextCharStart(Line(), byte_);
        } else if (line_ < Last()) {
          ++line_;
          byte_ = 0;
        }
        wanted_ = CursorColumn();
        return true;
      case kbWordLeft:
        if (byte_ == 0 && line_ > 0) {
          --line_;
          byte_ = Line().size();
        }
        while (byte_ > 0 && IsBlankAt(byte_ - 1)) --byte_;
        while (byte_ > 0 && !IsBlankAt(byte_ - 1)) --byte_;
        wanted_ = CursorColumn();
        return true;
      case kbWordRight:
        if (byte_ >= Line().size() && line_ < Last()) {
          ++line_;
          byte_ = 0;
        } else {
          while (byte_ < Line().size() && !IsBlankAt(byte_)) ++byte_;
          while (byte_ < Line().size() && IsBlankAt(byte_)) ++byte_;
        }
        wanted_ = CursorColumn();
        return true;
      case kbUp:
      case kbDown:
      case kbPgUp:
      case kbPgDn:
        line_ += key == kbUp ? -1 : key == kbDown ? 1 : key == kbPgUp ? -page : page;
        line_ = std::clamp(line_, 0, Last());
        SetColumn(wanted_);
        return true;
      case kbHome:
        byte_ = 0;
        wanted_ = 0;
        return true;
      case kbEnd:
        byte_ = Line().size();
        wanted_ = CursorColumn();
        return true;
      case kbCtrlPgUp:
        line_ = 0;
        byte_ = 0;
        wanted_ = 0;
        return true;
      case kbCtrlPgDn:
        line_ = Last();
        byte_ = Line().size();
        wanted_ = CursorColumn();
        return true;
      default:
        return false;
    }
  }

  // Word movements, which have no key of their own: Ctrl+A and Ctrl+F.
  static constexpr int kbWordLeft = 0x3000001;
  static constexpr int kbWordRight = 0x3000002;

  std::string title_;
  // The editor's control keys as movement keys: Ctrl+E/X/R/C/S/D/A/F, and Ctrl+Q followed by R,
  // C, S or D for the text's start and end and the line's start and end. Returns 0 for a
  // consumed prefix.
  int TranslateKey(int key) {
    auto ctrl = [](char c) { return c - 'A' + 1; };
    if (after_q_) {
      after_q_ = false;
      int letter = key < 0x20 ? key + 'A' - 1 : key < 0x80 ? std::toupper(key) : 0;
      switch (letter) {
        case 'R':
          return kbCtrlPgUp;
        case 'C':
          return kbCtrlPgDn;
        case 'S':
          return kbHome;
        case 'D':
          return kbEnd;
        default:
          return key;
      }
    }
    if (key == ctrl('Q')) {
      after_q_ = true;
      return 0;
    }
    if (key == ctrl('E')) return kbUp;
    if (key == ctrl('X')) return kbDown;
    if (key == ctrl('R')) return kbPgUp;
    if (key == ctrl('C')) return kbPgDn;
    if (key == ctrl('S')) return kbLeft;
    if (key == ctrl('D')) return kbRight;
    if (key == ctrl('A')) return kbWordLeft;
    if (key == ctrl('F')) return kbWordRight;
    return key;
  }
  bool after_q_ = false;
  std::vector<std::string> lines_;
  int longest_ = 0;
  TScrollBar* vertical_ = nullptr;
  TScrollBar* horizontal_ = nullptr;
  int line_ = 0;          // the cursor's line
  std::size_t byte_ = 0;  // the cursor's place in its line
  int wanted_ = 0;        // the column Up and Down keep to
  int top_ = 0;
  int left_ = 0;
};

}  // namespace

std::string LoadLogLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return "Cannot open log file " + path;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return "Not a regular file: " + path;
  if (static_cast<long long>(st.st_size) > kMaxViewedFile)
    return "The log file is larger than 64 MB: " + path;
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  long got = ReadFull(fd.Get(), data.data(), data.size());
  if (got < 0) return "Cannot read log file " + path;
  data.resize(static_cast<std::size_t>(got));
  std::string line;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    char c = i < data.size() ? data[i] : '\n';
    if (c == '\n') {
      if (i < data.size() || !line.empty()) lines->push_back(line);
      line.clear();
    } else if (c == '\t') {
      line.append(static_cast<std::size_t>(kTabStop - TextCells(line) % kTabStop), ' ');
    } else if (c == '\r') {
      line += ' ';
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      line += '.';
    } else {
      line += c;
    }
  }
  return "";
}

void RunLogViewer(TProgram& app, const std::string& path) {
  std::vector<std::string> lines;
  std::string problem = LoadLogLines(path, &lines);
  if (!problem.empty()) {
    MessageBoxText(problem);
    return;
  }
  TViewWindow* window = app.desktop()->Insert(
      std::make_unique<TViewWindow>(ViewerBounds(app.desktop()->bounds()), path, std::move(lines)));
  app.desktop()->SetCurrent(window);
}
