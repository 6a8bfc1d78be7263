#include "tuner/tv/curses_screen.h"

#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

#include "tuner/tv/key_sequences.h"
#include "tuner/tv/text_cells.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, gray) to curses colours.
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short PairOf(std::uint8_t attr) {
  return static_cast<short>(((attr >> 4) & 7) * 8 + (attr & 7) + 1);
}

int KeyFromCurses(int code, bool is_key) {
  if (!is_key) {
    if (code == '\n' || code == '\r') return kbEnter;
    if (code == 127) return kbBackspace;
    return code;
  }
  switch (code) {
    case KEY_UP:
      return kbUp;
    case KEY_DOWN:
      return kbDown;
    case KEY_LEFT:
      return kbLeft;
    case KEY_RIGHT:
      return kbRight;
    case KEY_HOME:
      return kbHome;
    case KEY_END:
      return kbEnd;
    case KEY_DC:
      return kbDel;
    case KEY_IC:
      return kbIns;
    case KEY_PPAGE:
      return kbPgUp;
    case KEY_NPAGE:
      return kbPgDn;
    case KEY_BTAB:
      return kbShiftTab;
    case KEY_BACKSPACE:
      return kbBackspace;
    case KEY_ENTER:
      return kbEnter;
    case KEY_F(10):
      return kbF10;
    case KEY_F(6):
      return kbF6;
    default:
      break;
  }
  const char* name = keyname(code);
  if (name != nullptr && std::strcmp(name, "kPRV5") == 0) return kbCtrlPgUp;
  if (name != nullptr && std::strcmp(name, "kNXT5") == 0) return kbCtrlPgDn;
  return 0;
}

}  // namespace

char AcsLetterOf(char32_t ch) {
  switch (ch) {
    case glyph::kHLine:
    case glyph::kDHLine:
      return 'q';
    case glyph::kVLine:
    case glyph::kDVLine:
      return 'x';
    case glyph::kTopLeft:
    case glyph::kDTopLeft:
      return 'l';
    case glyph::kTopRight:
    case glyph::kDTopRight:
      return 'k';
    case U'\u2514':
    case glyph::kDBottomLeft:
      return 'm';
    case U'\u2518':
    case glyph::kDBottomRight:
      return 'j';
    case U'\u251C':
      return 't';
    case U'\u2524':
      return 'u';
    case U'\u252C':
      return 'w';
    case U'\u2534':
      return 'v';
    case glyph::kLightShade:
      return 'a';
    case glyph::kFullBlock:
    case glyph::kLowerHalf:
    case U'\u2580':
    case U'\u25A0':
      return '0';
    case glyph::kBullet:
      return '~';
    case glyph::kArrowLeft:
      return ',';
    case glyph::kArrowRight:
      return '+';
    case glyph::kArrowUp:
      return '-';
    case glyph::kArrowDown:
      return '.';
    default:
      return 0;
  }
}

CursesScreen::CursesScreen() {
  std::setlocale(LC_ALL, "");
  // newterm, unlike initscr, reports an unknown terminal instead of ending the process.
  terminal_ = newterm(nullptr, stdout, stdin);
  if (terminal_ == nullptr) return;
  set_term(terminal_);
  // A terminal that cannot place the cursor (TERM=dumb) cannot show the windows: it is refused
  // like an unknown one.
  const char* move_cursor = tigetstr("cup");
  if (move_cursor == nullptr || move_cursor == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(terminal_);
    terminal_ = nullptr;
    return;
  }
  ok_ = true;
  active_ = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  mouseinterval(0);
  if (has_colors()) {
    start_color();
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        init_pair(static_cast<short>(bg * 8 + fg + 1), kCursesColor[fg], kCursesColor[bg]);
      }
    }
  }
  Resize(COLS, LINES);
  BracketedPaste(true);
}

void CursesScreen::BracketedPaste(bool on) {
  static const char kOn[] = "\033[?2004h";
  static const char kOff[] = "\033[?2004l";
  std::fflush(stdout);
  (void)!write(STDOUT_FILENO, on ? kOn : kOff, on ? sizeof kOn - 1 : sizeof kOff - 1);
}

TEvent CursesScreen::PastedKey(int key) const {
  if (key == kbTab || key == kbEnter || key == '\n') key = ' ';
  if (TypedText(key).empty()) return TEvent{};
  TEvent event = KeyEvent(key);
  event.pasted = true;
  return event;
}

CursesScreen::~CursesScreen() {
  if (active_) {
    endwin();
    BracketedPaste(false);
  }
  if (terminal_ != nullptr) delscreen(terminal_);
}

void CursesScreen::Flush() {
  if (!active_) return;
  for (int y = 0; y < Height(); ++y) {
    for (int x = 0; x < Width(); ++x) {
      const Cell& c = At(x, y);
      if (c.ch == glyph::kWideTail) continue;
      auto ch = static_cast<wchar_t>(c.ch);
      int cells = CharCells(c.ch);
      attr_t attrs = (c.attr & 0x08) != 0 ? A_BOLD : A_NORMAL;
      if (wcwidth(ch) != cells) {
        // A line, block or arrow the locale cannot show is drawn with the terminal's own
        // line-drawing characters, which every locale has.
        if (char letter = AcsLetterOf(c.ch); letter != 0) {
          mvaddch(y, x, NCURSES_ACS(letter) | attrs | COLOR_PAIR(PairOf(c.attr)));
          continue;
        }
        // Any other character the terminal would give another width than the grid does (or
        // cannot show in its locale) is drawn as "?" and blanks, so that nothing after it moves.
        ch = L'?';
        if (cells == 2) {
          cchar_t blank;
          wchar_t space[2] = {L' ', L'\0'};
          setcchar(&blank, space, A_NORMAL, PairOf(c.attr), nullptr);
          mvadd_wch(y, x + 1, &blank);
        }
      }
      wchar_t text[2] = {ch, L'\0'};
      cchar_t cc;
      setcchar(&cc, text, attrs, PairOf(c.attr), nullptr);
      mvadd_wch(y, x, &cc);
    }
  }
  if (cursor_x_ >= 0) {
    curs_set(1);
    move(cursor_y_, cursor_x_);
  } else {
    curs_set(0);
  }
  refresh();
}

TEvent CursesScreen::NextEvent(int timeout_ms) {
  TEvent event = ReadEvent(timeout_ms);
  // A paste comes at once: a pause in the input ends one whose end mark was lost, so that the
  // keys typed next are keys again.
  if (event.what == evNothing && !InputWaiting()) pasting_ = false;
  if (event.what != evKeyDown) return event;
  if (event.key == kbPasteStart || event.key == kbPasteEnd) {
    pasting_ = event.key == kbPasteStart;
    return TEvent{};
  }
  return pasting_ ? PastedKey(event.key) : event;
}

TEvent CursesScreen::ReadEvent(int timeout_ms) {
  if (!pending_keys_.empty()) {
    int key = pending_keys_.front();
    pending_keys_.pop_front();
    return KeyEvent(key);
  }
  pollfd in{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  int ready = poll(&in, 1, timeout_ms);
  if (ready > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      (in.revents & POLLIN) == 0) {
    lost_ = true;
    return TEvent{};
  }
  // Without input curses may still hold a resize (its signal came outside the wait) as a key, so
  // it is asked either way. Input is read byte by byte, whatever the locale can decode: a byte
  // the locale cannot read is typed text like any other, never the end of the input.
  timeout(0);
  int ch = getch();
  if (ch == ERR) {
    // Readable but nothing to read: the terminal is gone.
    if (ready > 0) lost_ = true;
    return TEvent{};
  }
  if (ch == KEY_RESIZE) return CommandEvent(cmScreenChanged);
  if (ch == KEY_MOUSE) {
    MEVENT mouse;
    if (getmouse(&mouse) == OK) return MouseEvent(mouse.x, mouse.y);
    return TEvent{};
  }
  // A byte that comes at once (a character's further bytes, the rest of a sequence), or -1.
  auto next_byte = []() {
    timeout(25);
    int c = getch();
    if (c == ERR || c > 0xFF) {
      if (c != ERR) ungetch(c);
      return -1;
    }
    return c;
  };
  if (ch == 27) {
    // ESC followed at once by a character is Alt with that character, or the start of an escape
    // sequence the terminal description did not know.
    timeout(25);
    int second = getch();
    if (second != ERR && second > 0xFF) {
      int key = KeyFromCurses(second, true);
      return key != 0 ? KeyEvent(key) : TEvent{};
    }
    if (second != ERR && second >= 0x80) {
      // Alt with a character beyond ASCII is no key: the character is read whole and dropped.
      int unread = -1;
      (void)KeysOfTextBytes(second, next_byte, &unread);
      if (unread >= 0) ungetch(unread);
      return TEvent{};
    }
    int key = KeyAfterEscape(second == ERR ? -1 : second, next_byte);
    return key != 0 ? KeyEvent(key) : TEvent{};
  }
  if (ch >= 0x80 && ch <= 0xFF) {
    int unread = -1;
    std::vector<int> keys = KeysOfTextBytes(ch, next_byte, &unread);
    if (unread >= 0) ungetch(unread);
    pending_keys_.insert(pending_keys_.end(), keys.begin() + 1, keys.end());
    return KeyEvent(keys.front());
  }
  int key = KeyFromCurses(ch, ch > 0xFF);
  return key != 0 ? KeyEvent(key) : TEvent{};
}

bool CursesScreen::InputWaiting() const {
  if (!pending_keys_.empty()) return true;
  if (!active_ || lost_) return false;
  pollfd in{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  return poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0;
}

bool CursesScreen::UpdateSize() {
  if (!active_) return false;
  if (COLS == Width() && LINES == Height()) return false;
  Resize(COLS, LINES);
  clear();
  return true;
}

void CursesScreen::Suspend() {
  if (!active_) return;
  endwin();
  BracketedPaste(false);
  active_ = false;
  pasting_ = false;
}

void CursesScreen::Resume() {
  if (active_) return;
  refresh();
  BracketedPaste(true);
  active_ = true;
  clearok(stdscr, TRUE);
  UpdateSize();
}
