/*
 * Runs the text-mode program: an event loop for the whole program and nested loops for modal
 * dialogs, with the menu bar and the desktop as the fixed views. A turn of a loop redraws, takes
 * one event (queued ones before screen input), and passes it through Dispatch, which decides
 * between the menu bar and the running modal view. A menu choice comes back as a command event in
 * the queue, so it is handled on a later turn, after the menu has closed. A loop ends when its
 * view gets an end state, a stop is requested or input runs out. MessageBox builds a dialog and
 * runs it through the same path.
 */
#include "tuner/tv/program.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "tuner/tv/text_cells.h"

namespace {

// A function-local static is built at its first use, so the palette is ready even for code that
// runs before main.
TPalette& Palette() {
  static TPalette palette;
  return palette;
}

std::deque<TEvent>& Pending() {
  static std::deque<TEvent> queue;
  return queue;
}

TProgram* g_application = nullptr;

const TPalette kMenuPalette = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// The nine rows are the frame's top line, five rows of text, two rows of buttons and the frame's
// bottom line.
constexpr int kMessageBoxWidth = 40;
constexpr int kMessageBoxHeight = 9;
constexpr int kMessageBoxMinWidth = 16;

// Tells every window of `group` (but the two views named) that the group's size changed.
void RefitWindows(TGroup& group, TRect old_bounds, const TView* skip1, const TView* skip2) {
  for (const auto& v : group.views()) {
    if (v.get() != skip1 && v.get() != skip2) v->OwnerResized(old_bounds);
  }
}

}  // namespace

// These flags have the type that a signal handler may set. The loops poll them between events, so
// a request takes effect once the current wait for input returns.
volatile std::sig_atomic_t TProgram::stop_requested = 0;
volatile std::sig_atomic_t TProgram::stop_signal = 0;
volatile std::sig_atomic_t TProgram::suspend_requested = 0;

const TPalette& ProgramPalette() { return Palette(); }
void SetProgramPalette(TPalette palette) { Palette() = std::move(palette); }
// Events leave the queue in the order they were put in, and GetEvent empties it before it asks the
// screen for input.
void PutEvent(const TEvent& event) { Pending().push_back(event); }
TProgram* Application() { return g_application; }

std::vector<std::string>& PendingMessages() {
  static std::vector<std::string> messages;
  return messages;
}

// A title takes its length plus the blank Draw puts on either side. With the titles File and Edit
// the columns are 1 and 7, and asking for menu 2 gives 13, the column after the last title.
// HandleEvent measures clicks with the same sum, so the two must change together.
int TMenuBar::MenuX(int menu) const {
  int x = 1;
  for (int i = 0; i < menu; ++i)
    x += static_cast<int>(StripTilde(menus_[static_cast<std::size_t>(i)].title).size()) + 2;
  return x;
}

// Gives the item lit when a menu opens: the first that is not a separator, or 0 when there is
// none.
int TMenuBar::FirstItem(int menu) const {
  const auto& items = menus_[static_cast<std::size_t>(menu)].items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].text.empty()) return static_cast<int>(i);
  }
  return 0;
}

// Colour 1 is plain text, 3 its hot letter, 4 the lit title or item and 6 the hot letter on it.
void TMenuBar::Draw(Screen& screen) {
  Fill(screen, U' ', GetColor(1));
  for (int m = 0; m < static_cast<int>(menus_.size()); ++m) {
    bool lit = m == open_;
    WriteText(screen, MenuX(m), 0, " " + menus_[static_cast<std::size_t>(m)].title + " ",
              GetColor(lit ? 4 : 1), GetColor(lit ? 6 : 3), true);
  }
  if (open_ < 0) return;
  // The open menu's box, drawn below the bar (outside the bar's own bounds: drawn on the screen
  // directly, clipped to it).
  const TMenu& menu = menus_[static_cast<std::size_t>(open_)];
  // The six extra cells are two borders, a blank inside each border and two blanks between text
  // and key. Save with Alt-S gives 4 + 5 + 6 = 15: the text fills columns 2 to 5, the key 8 to 12,
  // and the border is column 14.
  int width = 0;
  for (const TMenuItem& item : menu.items) {
    width =
        std::max(width, static_cast<int>(StripTilde(item.text).size() + item.key_text.size()) + 6);
  }
  // Starting one column left of the title puts the item texts, at column 2 of the box, exactly
  // under the title's first letter.
  int x0 = AbsX() + MenuX(open_) - 1;
  int y0 = AbsY() + 1;
  auto put = [&](int x, int y, char32_t ch, std::uint8_t attr) {
    screen.Put(x0 + x, y0 + y, Cell{ch, attr});
  };
  std::uint8_t normal = GetColor(1);
  int height = static_cast<int>(menu.items.size()) + 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(x, y, U' ', normal);
    put(0, y, glyph::kVLine, normal);
    put(width - 1, y, glyph::kVLine, normal);
  }
  for (int x = 1; x < width - 1; ++x) {
    put(x, 0, glyph::kHLine, normal);
    put(x, height - 1, glyph::kHLine, normal);
  }
  put(0, 0, glyph::kTopLeft, normal);
  put(width - 1, 0, glyph::kTopRight, normal);
  put(0, height - 1, U'\u2514', normal);
  put(width - 1, height - 1, U'\u2518', normal);
  for (int i = 0; i < static_cast<int>(menu.items.size()); ++i) {
    const TMenuItem& item = menu.items[static_cast<std::size_t>(i)];
    int y = i + 1;
    // A separator joins the side borders and skips the text drawing, but still takes a row, so
    // rows and item indexes stay in step for mouse clicks.
    if (item.text.empty()) {
      for (int x = 1; x < width - 1; ++x) put(x, y, glyph::kHLine, normal);
      put(0, y, U'\u251C', normal);
      put(width - 1, y, U'\u2524', normal);
      continue;
    }
    bool lit = i == item_;
    std::uint8_t attr = GetColor(lit ? 4 : 1);
    std::uint8_t hot = GetColor(lit ? 6 : 3);
    for (int x = 1; x < width - 1; ++x) put(x, y, U' ', attr);
    int x = 2;
    bool hot_on = false;
    // A tilde switches the hot colour on or off and takes no cell, which is why the width above is
    // counted without tildes.
    for (char c : item.text) {
      if (c == '~') {
        hot_on = !hot_on;
        continue;
      }
      put(x++, y, static_cast<unsigned char>(c), hot_on ? hot : attr);
    }
    int kx = width - 2 - static_cast<int>(item.key_text.size());
    for (char c : item.key_text) put(kx++, y, static_cast<unsigned char>(c), attr);
  }
}

// Closes the menu and queues the command rather than running it here. The key or click is used up,
// and the command then travels through Dispatch with the menu bar already closed.
void TMenuBar::Choose(TEvent& event, int command) {
  open_ = -1;
  event.what = evNothing;
  PutEvent(CommandEvent(command));
}

// With a menu open, keys and clicks are used up here, even those that match nothing. With all
// menus closed, only title letters, shortcuts, clicks on titles and cmMenu are taken, and other
// events are left for the views.
void TMenuBar::HandleEvent(TEvent& event) {
  if (event.what == evCommand && event.command == cmMenu) {
    Open(0);
    event.what = evNothing;
    return;
  }
  if (event.what == evMouseDown) {
    // Titles are tried before the open box, so a click on another title switches menus instead of
    // just closing this one.
    for (int m = 0; m < static_cast<int>(menus_.size()); ++m) {
      int x = AbsX() + MenuX(m);
      int w = static_cast<int>(StripTilde(menus_[static_cast<std::size_t>(m)].title).size()) + 2;
      if (event.y == AbsY() && event.x >= x && event.x < x + w) {
        Open(m);
        event.what = evNothing;
        return;
      }
    }
    if (open_ >= 0) {
      // The box's top border lies one row below the bar and its first item two rows below, so with
      // the bar on row 0 a click on row 2 gives item 0.
      int row = event.y - AbsY() - 2;
      const auto& items = menus_[static_cast<std::size_t>(open_)].items;
      if (row >= 0 && row < static_cast<int>(items.size()) &&
          !items[static_cast<std::size_t>(row)].text.empty()) {
        Choose(event, items[static_cast<std::size_t>(row)].command);
        return;
      }
      // A click on a separator or outside the item rows closes the menu and is used up, so it does
      // not also act on the view underneath.
      open_ = -1;
      event.what = evNothing;
    }
    return;
  }
  if (event.what != evKeyDown) return;
  char alt = AltLetter(event.key);
  if (open_ < 0) {
    for (int m = 0; m < static_cast<int>(menus_.size()) && alt != 0; ++m) {
      if (HotLetter(menus_[static_cast<std::size_t>(m)].title) == alt) {
        Open(m);
        event.what = evNothing;
        return;
      }
    }
    for (const TMenu& menu : menus_) {
      for (const TMenuItem& item : menu.items) {
        // Items without a shortcut hold key 0, so the test for 0 keeps them from matching an event
        // whose key is 0.
        if (item.key != 0 && item.key == event.key) {
          Choose(event, item.command);
          return;
        }
      }
    }
    return;
  }
  auto& items = menus_[static_cast<std::size_t>(open_)].items;
  auto count = static_cast<int>(items.size());
  auto menus = static_cast<int>(menus_.size());
  // Moves the lit item with wrap-around, passing over separators. Adding count keeps the remainder
  // from going negative: up from item 0 of 5 gives (0 - 1 + 5) % 5 = 4. At most count steps are
  // tried, so the search ends even if no item has text.
  auto step = [&](int direction) {
    for (int k = 0; k < count; ++k) {
      item_ = (item_ + direction + count) % count;
      if (!items[static_cast<std::size_t>(item_)].text.empty()) break;
    }
  };
  if (event.key == kbEsc || event.key == kbF10) {
    open_ = -1;
  } else if (event.key == kbLeft) {
    Open((open_ + menus - 1) % menus);
  } else if (event.key == kbRight) {
    Open((open_ + 1) % menus);
  } else if (event.key == kbUp) {
    step(-1);
  } else if (event.key == kbDown) {
    step(1);
  } else if (event.key == kbEnter) {
    Choose(event, items[static_cast<std::size_t>(item_)].command);
    return;
  } else {
    // A plain letter is raised to upper case to compare with the hot letter, so both s and S
    // choose the same item. Keys of 0x80 and above that are not Alt letters become 0 and match
    // nothing.
    char letter =
        alt != 0 ? alt : static_cast<char>(event.key < 0x80 ? std::toupper(event.key) : 0);
    for (const TMenuItem& item : items) {
      if (letter != 0 && HotLetter(item.text) == letter) {
        Choose(event, item.command);
        return;
      }
    }
    // Items are searched first, so when an Alt letter belongs both to an item of the open menu and
    // to another title, the item wins.
    for (int m = 0; m < menus && alt != 0; ++m) {
      if (HotLetter(menus_[static_cast<std::size_t>(m)].title) == alt) Open(m);
    }
  }
  event.what = evNothing;
}
const TPalette& TMenuBar::Palette() const { return kMenuPalette; }

// The current window is left out of the loop and drawn last, because later drawing covers earlier
// drawing.
void TDeskTop::Draw(Screen& screen) {
  Fill(screen, glyph::kLightShade, GetColor(1));
  for (const auto& v : views()) {
    if (v.get() != current() && v->visible()) v->Draw(screen);
  }
  if (current() != nullptr && current()->visible()) current()->Draw(screen);
}

void TDeskTop::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown && current() != nullptr &&
      current()->Clip().Contains(event.x, event.y)) {
    // The window in front takes a click inside it, whatever lies below.
    current()->HandleEvent(event);
    return;
  }
  // The windows see the event first. F6 and cmClose are handled below only if no window has used
  // the event up.
  TGroup::HandleEvent(event);
  if (event.what == evKeyDown && event.key == kbF6) {
    SelectNext(false);
    event.what = evNothing;
  } else if (event.what == evCommand && event.command == cmClose && event.info != nullptr) {
    // Remove hands over ownership, so the window is destroyed at the end of this block. A null
    // result leaves the event unhandled.
    std::unique_ptr<TView> closed = Remove(static_cast<TView*>(event.info));
    if (closed != nullptr) event.what = evNothing;
  }
}

TProgram::TProgram(Screen& screen, std::vector<TMenu> menus)
    : TGroup(TRect{0, 0, screen.Width(), screen.Height()}), screen_(screen) {
  g_application = this;
  SetFocused(true);
  desktop_ = Insert(std::make_unique<TDeskTop>(TRect{0, 1, screen.Width(), screen.Height() - 1}));
  menu_bar_ = Insert(std::make_unique<TMenuBar>(TRect{0, 0, screen.Width(), 1}, std::move(menus)));
  // Keys go to the current view, so the desktop has to be current rather than the menu bar, which
  // gets its keys through Dispatch.
  SetCurrent(desktop_);
}

TProgram::~TProgram() {
  // If a later program has already taken the global pointer, it is left alone.
  if (g_application == this) g_application = nullptr;
}

// The order sets what covers what: desktop, then dialogs, then the menu bar, whose open box must
// lie over everything. The cursor is hidden first, so one left from the last drawing does not stay
// on.
void TProgram::Draw(Screen& screen) {
  screen.SetCursor(-1, 0);
  desktop_->Draw(screen);
  for (const auto& v : views()) {
    if (v.get() != desktop_ && v.get() != menu_bar_ && v->visible()) v->Draw(screen);
  }
  menu_bar_->Draw(screen);
}

void TProgram::Redraw() {
  Draw(screen_);
  screen_.Flush();
}

// Queued events are returned unchanged. Resize, redraw and F10 are translated here for events that
// come from the screen, and the wait of 100 ms sets the pace of Idle.
void TProgram::GetEvent(TEvent& event) {
  if (!Pending().empty()) {
    event = Pending().front();
    Pending().pop_front();
    return;
  }
  event = screen_.NextEvent(100);
  if (event.what == evCommand && event.command == cmScreenChanged) {
    screen_.UpdateSize();
    // The old rectangles are saved before SetBounds replaces them, since the windows are refitted
    // from the old size to the new.
    TRect old_bounds = bounds();
    TRect old_desktop = desktop_->bounds();
    SetBounds(TRect{0, 0, screen_.Width(), screen_.Height()});
    desktop_->SetBounds(TRect{0, 1, screen_.Width(), std::max(0, screen_.Height() - 1)});
    menu_bar_->SetBounds(TRect{0, 0, screen_.Width(), 1});
    // Windows opened at the old size are moved into the new one (dialogs over the program,
    // windows on the desktop).
    RefitWindows(*this, old_bounds, desktop_, menu_bar_);
    RefitWindows(*desktop_, old_desktop, nullptr, nullptr);
    event.what = evNothing;
  } else if (event.what == evCommand && event.command == cmRedraw) {
    event.what = evNothing;
  } else if (event.what == evKeyDown && event.key == kbF10) {
    event = CommandEvent(cmMenu);
  }
}

void TProgram::Suspend() {
  screen_.Suspend();
  // When our process group is the session leader's own, no job-control shell would continue us
  // after a stop, so a shell is run as a child instead.
  if (getpgrp() != getsid(0)) {
    // A shell with job control started us: stop, and go on when it continues us.
    raise(SIGSTOP);
  } else {
    const char* shell = std::getenv("SHELL");
    const ChildSetup setup{.program = shell != nullptr && *shell != '\0' ? shell : "/bin/sh",
                           .argv = {"sh"}};
    ChildProcess child;
    const int code = RunChildProcess(setup, ChildWait{}, &child);
    if (code == kChildForkFailed) {
      // perror reads errno, so the child's error is put there first. The screen is still
      // suspended, so the message goes to the ordinary terminal.
      errno = child.Error();
      std::perror("fork");
    } else if (code == kChildNotStarted) {
      errno = child.Error();
      std::perror(setup.program.c_str());
    }
  }
  screen_.Resume();
}

// Routes one event. Pasted keys go to the focused input line or are dropped, and an open menu
// comes next. After that the program's own loop offers keys to the menu bar before its views,
// while a dialog's loop passes them to the dialog, so menu shortcuts do not work behind a dialog.
void TProgram::Dispatch(TGroup* modal, TEvent& event) {
  if (event.what == evKeyDown && event.pasted) {
    // Pasted text is typed into the focused line and nowhere else: none of it is a hot letter,
    // a shortcut or a key that moves the focus.
    TView* focused = modal;
    while (auto* group = dynamic_cast<TGroup*>(focused)) focused = group->current();
    if (auto* line = dynamic_cast<TInputLine*>(focused); line != nullptr && !menu_bar_->open()) {
      line->HandleEvent(event);
    }
    event.what = evNothing;
    return;
  }
  if (menu_bar_->open() &&
      (event.what == evKeyDown || event.what == evMouseDown || event.what == evCommand)) {
    menu_bar_->HandleEvent(event);
    // A command other than cmMenu is not used up by the open menu and goes on to the views.
    if (event.what == evNothing) return;
  }
  if (modal == this) {
    if (event.what == evMouseDown && event.y == 0) {
      menu_bar_->HandleEvent(event);
      return;
    }
    // The menu bar sees keys first: its titles' Alt letters and its shortcuts win over controls.
    if (event.what == evKeyDown || (event.what == evCommand && event.command == cmMenu)) {
      menu_bar_->HandleEvent(event);
      if (event.what == evNothing) return;
    }
    HandleEvent(event);
    return;
  }
  // A click outside the dialog is dropped, which is what keeps the views behind it out of reach.
  if (event.what == evMouseDown && !modal->Clip().Contains(event.x, event.y)) return;
  modal->HandleEvent(event);
}

void TProgram::HandleEvent(TEvent& event) {
  TGroup::HandleEvent(event);
  if (event.what == evCommand && event.command == cmQuit) {
    EndModal(cmQuit);
    event.what = evNothing;
  }
}

int TProgram::Run() {
  modal_.push_back(this);
  ClearEndState();
  while (end_state() == 0 && stop_requested == 0) {
    // Drawing waits until typed-ahead input has been taken, so a long paste costs one redraw
    // instead of one for each key.
    if (!screen_.InputWaiting()) Redraw();
    TEvent event;
    GetEvent(event);
    if (suspend_requested != 0) {
      // The flag is cleared before the shell runs, so a request that arrives meanwhile is kept for
      // the next turn.
      suspend_requested = 0;
      Suspend();
      continue;
    }
    if (event.what == evNothing) {
      if (screen_.Exhausted()) break;
      Idle();
      continue;
    }
    Dispatch(this, event);
  }
  modal_.pop_back();
  // An end state of 0 means the loop stopped without a command, as when input ran out, and counts
  // as a cancel.
  return stop_requested != 0 || end_state() == 0 ? cmCancel : end_state();
}

TRect TProgram::WindowArea() const { return TRect{0, 1, bounds().w, std::max(1, bounds().h - 1)}; }

// Nests a second event loop inside the caller's, so the caller waits here until the view ends. The
// view belongs to the program while it runs.
int TProgram::ExecView(std::unique_ptr<TGroup> view, TGroup** keep) {
  TGroup* raw = Insert(std::move(view));
  // A dialog made for a bigger screen (or under the menu bar) is moved and cut into view, as it
  // would be had the screen shrunk after it opened.
  TRect area = WindowArea();
  const TRect& made = raw->bounds();
  // On an 80 by 25 screen the area is rows 1 to 24, so a dialog placed at row 0 is refitted even
  // if it is small enough.
  if (made.x < area.x || made.y < area.y || made.x + made.w > area.x + area.w ||
      made.y + made.h > area.y + area.h) {
    raw->OwnerResized(bounds());
  } else if (auto* dialog = dynamic_cast<TDialog*>(raw)) {
    dialog->LayOutControls();
  }
  TView* was = current();
  SetCurrent(raw);
  modal_.push_back(raw);
  raw->ClearEndState();
  while (raw->end_state() == 0 && stop_requested == 0) {
    if (!screen_.InputWaiting()) Redraw();
    TEvent event;
    GetEvent(event);
    if (event.what == evNothing) {
      if (screen_.Exhausted()) break;
      Idle();
      continue;
    }
    Dispatch(raw, event);
  }
  modal_.pop_back();
  int result = stop_requested != 0 || raw->end_state() == 0 ? cmCancel : raw->end_state();
  std::unique_ptr<TView> removed = Remove(raw);
  // The view that was current before the dialog gets the keys back.
  SetCurrent(was);
  // With `keep` the caller receives the view and must delete it, and can still read its controls.
  // Without it the view is destroyed on return.
  if (keep != nullptr) {
    *keep = static_cast<TGroup*>(removed.release());
  }
  return result;
}

int MessageBox(const std::string& text, int flags) {
  TProgram* app = Application();
  // With no program to draw on, the text is stored and the answer is cmCancel, so callers that ask
  // a question must treat cmCancel as no consent.
  if (app == nullptr) {
    PendingMessages().push_back(text);
    return cmCancel;
  }
  int sw = app->screen().Width();
  int sh = app->screen().Height();
  // On a narrower screen the box is made as wide as the screen, its text wrapped to fit.
  int w = std::clamp(sw, kMessageBoxMinWidth, kMessageBoxWidth);
  // Four cells go to the frame and one blank on either side, which leaves 36 for text in a box of
  // 40.
  std::vector<std::string> lines = WrapCells(text, w - 4);
  // A text of more than five lines makes the box taller, as far as the screen allows, so that a
  // reason at its end is not cut off.
  int h = std::max(kMessageBoxHeight, std::min(static_cast<int>(lines.size()) + 4,
                                               std::max(sh - 1, kMessageBoxHeight)));
  // The two low bits of the flags index this table, so its order must follow mfWarning to
  // mfConfirmation.
  static const char* const kTitles[] = {"Warning", "Error", "Information", "Confirm"};
  auto dialog = std::make_unique<TDialog>(TRect{(sw - w) / 2, std::max(1, (sh - h) / 2), w, h},
                                          kTitles[flags & 3]);
  // Eight lines on a 25-line screen give a box 12 high: text on rows 1 to 8, buttons on 9 and 10,
  // the frame on 11. Lines beyond h - 4 would run into the buttons and are left out.
  for (std::size_t i = 0; i < lines.size() && i < static_cast<std::size_t>(h - 4); ++i) {
    dialog->Insert(
        std::make_unique<TStaticText>(TRect{2, 1 + static_cast<int>(i), w - 4, 1}, lines[i]));
  }
  struct ButtonSpec {
    int flag;
    const char* title;
    int command;
  };
  // Buttons appear in the order of this table, however the flags were combined.
  const ButtonSpec specs[] = {{mfYesButton, "~Y~es", cmYes},
                              {mfNoButton, "~N~o", cmNo},
                              {mfOKButton, "O~K~", cmOK},
                              {mfCancelButton, "~C~ancel", cmCancel}};
  int count = 0;
  for (const ButtonSpec& s : specs) count += (flags & s.flag) != 0 ? 1 : 0;
  // A button is 10 wide with a gap of 2, and the last gap is not counted. Three buttons in a box
  // of 40 start at (40 - 36 + 2) / 2 = 3, then at 15 and 27.
  int x = std::max(1, (w - count * 12 + 2) / 2);
  bool first = true;
  for (const ButtonSpec& s : specs) {
    if ((flags & s.flag) == 0) continue;
    dialog->Insert(std::make_unique<TButton>(TRect{x, h - 3, 10, 2}, s.title, s.command, first));
    first = false;
    x += 12;
  }
  return app->ExecView(std::move(dialog));
}
