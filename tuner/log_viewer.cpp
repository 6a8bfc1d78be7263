#include "tuner/log_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/text_cells.h"

namespace {

constexpr int kTabStop = 8;

const TPalette kWindowPalette = {8, 9, 10, 11, 12, 13, 14, 15};

// The viewer's place on a desktop of the size of `area`.
TRect ViewerBounds(TRect area) {
  return TRect{2, 4, std::max(24, area.w - 4), std::max(6, area.h - 5)};
}

// A modeless window on the desktop; Esc (or Alt+F3) closes it.
class TViewWindow : public TGroup {
 public:
  TViewWindow(TRect bounds, const std::string& title, std::vector<std::string> lines)
      : TGroup(bounds), title_(title), lines_(std::move(lines)) {}
  const TPalette& Palette() const override { return kWindowPalette; }
  // The viewer takes the desktop's new size with its margins kept.
  void OwnerResized(TRect) override {
    SetBounds(ViewerBounds(owner()->bounds()));
    top_ = std::clamp(top_, 0, std::max(0, static_cast<int>(lines_.size()) - (bounds().h - 2)));
  }
  void Draw(Screen& screen) override {
    DrawDoubleFrame(*this, screen, GetColor(focused() ? 2 : 1), title_,
                    GetColor(focused() ? 2 : 1));
    int rows = bounds().h - 2;
    int cols = bounds().w - 2;
    for (int y = 0; y < rows; ++y) {
      std::size_t at = static_cast<std::size_t>(top_ + y);
      if (at >= lines_.size()) break;
      WriteText(screen, 1, 1 + y, SliceCells(lines_[at], left_, cols), GetColor(6));
    }
  }
  void HandleEvent(TEvent& event) override {
    if (event.what == evKeyDown) {
      int rows = bounds().h - 2;
      int last = std::max(0, static_cast<int>(lines_.size()) - rows);
      int key = TranslateKey(event.key);
      if (key == 0) {
        event.what = evNothing;
        return;
      }
      switch (key) {
        case kbUp:
          top_ = std::max(0, top_ - 1);
          break;
        case kbDown:
          top_ = std::min(last, top_ + 1);
          break;
        case kbPgUp:
          top_ = std::max(0, top_ - rows);
          break;
        case kbPgDn:
          top_ = std::min(last, top_ + rows);
          break;
        case kbHome:
          left_ = 0;
          break;
        case kbEnd:
          left_ = std::max(0, Longest() - (bounds().w - 2));
          break;
        case kbCtrlPgUp:
          top_ = 0;
          left_ = 0;
          break;
        case kbCtrlPgDn:
          top_ = last;
          break;
        case kbLeft:
          left_ = std::max(0, left_ - 8);
          break;
        case kbRight:
          left_ += 8;
          break;
        default:
          // Printable keys and Tab change nothing in a read-only text.
          if ((key >= 0x20 && key < 0x7F) || key == kbTab) {
            event.what = evNothing;
            return;
          }
          if (key == kbEsc) {
            event.what = evNothing;
            PutEvent(TEvent{.what = evCommand, .command = cmClose, .info = this});
          }
          return;
      }
      event.what = evNothing;
    }
  }

 private:
  std::string title_;
  // The editor's control keys as movement keys: Ctrl+E/X/R/C/S/D, and Ctrl+Q followed by R, C, S or
  // D for the text's start and end and the line's start and end. Returns 0 for a consumed prefix.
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
    return key;
  }
  int Longest() const {
    std::size_t longest = 0;
    for (std::size_t i = static_cast<std::size_t>(top_);
         i < lines_.size() && i < static_cast<std::size_t>(top_ + bounds().h); ++i) {
      longest = std::max(longest, static_cast<std::size_t>(TextCells(lines_[i])));
    }
    return static_cast<int>(longest);
  }
  bool after_q_ = false;
  std::vector<std::string> lines_;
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
