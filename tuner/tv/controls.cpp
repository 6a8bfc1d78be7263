/*
 * Implements the dialog controls and the dialog that lays them out and routes their events. An
 * event is taken by setting its `what` to evNothing; a key the controls leave alone reaches the
 * dialog, which turns Esc into cancel, Enter into a default-button broadcast and Tab into a focus
 * move. Buttons and scroll bars report through PutEvent, clusters and input lines through
 * on_change. Input lines share history lists by id. Dialog layout starts from each control's home
 * rectangle, so that a dialog that shrinks and grows again gets its original arrangement back.
 */
#include "tuner/tv/controls.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "tuner/tv/key_sequences.h"
#include "tuner/tv/program.h"
#include "tuner/tv/text_cells.h"

namespace {

const TPalette kStaticTextPalette = {0x06};
const TPalette kLabelPalette = {0x07, 0x08, 0x09, 0x09};
// GetColor counts entries from 1. TButton::Draw takes 1 to 3 for the title (normal, default,
// focused), the entry four places later for its hot letter, and 8 for the shadow.
const TPalette kButtonPalette = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0E, 0x0E, 0x0F};
const TPalette kClusterPalette = {0x01, 0x11, 0x12, 0x12};
const TPalette kInputLinePalette = {0x13, 0x13, 0x14, 0x15};
const TPalette kScrollBarPalette = {0x04, 0x05, 0x05};

// Builds 32 consecutive entries, so entry 1 is 0x20 and entry 32 is 0x3F.
TPalette GrayDialogPalette() {
  TPalette p;
  for (int i = 0x20; i <= 0x3F; ++i) p.push_back(static_cast<std::uint8_t>(i));
  return p;
}
const TPalette kDialogPalette = GrayDialogPalette();

constexpr std::size_t kHistoryDepth = 20;

// Tests a key against a hot letter, which must be upper case because the typed key is raised
// before the comparison; 0 means there is none. Alt plus the letter matches in any phase. The bare
// letter matches only in post-processing or when the view has the focus, so it can still be typed
// into a focused input line.
bool IsHotKey(const TView& view, const TEvent& event, char hot) {
  if (hot == 0 || event.what != evKeyDown) return false;
  if (AltLetter(event.key) == hot) return true;
  // The range test comes first because toupper is defined only for unsigned char values and EOF,
  // while key codes can be larger.
  bool plain = event.key < 0x80 && std::toupper(event.key) == hot;
  return plain && (view.phase() == Phase::kPostProcess || view.focused());
}

}  // namespace

void TStaticText::Draw(Screen& screen) {
  Fill(screen, U' ', GetColor(1));
  WriteText(screen, 0, 0, text_, GetColor(1));
}
const TPalette& TStaticText::Palette() const { return kStaticTextPalette; }

void TLabel::Draw(Screen& screen) {
  bool lit = link_ != nullptr && link_->focused();
  Fill(screen, U' ', GetColor(lit ? 2 : 1));
  WriteText(screen, 1, 0, text_, GetColor(lit ? 2 : 1), GetColor(lit ? 4 : 3), true);
}

void TLabel::HandleEvent(TEvent& event) {
  // The event is taken even when no view is linked.
  if (event.what == evMouseDown || IsHotKey(*this, event, HotLetter(text_))) {
    if (link_ != nullptr) link_->Select();
    event.what = evNothing;
  }
}
const TPalette& TLabel::Palette() const { return kLabelPalette; }

void TButton::Draw(Screen& screen) {
  int w = bounds().w;
  std::uint8_t text = GetColor(focused() ? 3 : default_ ? 2 : 1);
  std::uint8_t hot = GetColor(focused() ? 7 : default_ ? 6 : 5);
  std::uint8_t shadow = GetColor(8);
  // The face leaves the last column to the shadow, so the title is centred in w - 1 cells without
  // counting the tildes: with w = 10, "OK" starts at (9 - 2) / 2 = 3.
  WriteChar(screen, 0, 0, U' ', text, w - 1);
  int x = std::max(0, (w - 1 - TextCells(StripTilde(title_))) / 2);
  WriteText(screen, x, 0, title_, text, hot, true);
  WriteChar(screen, w - 1, 0, glyph::kLowerHalf, shadow);
  if (bounds().h > 1) {
    WriteChar(screen, 0, 1, U' ', shadow);
    WriteChar(screen, 1, 1, U'\u2580', shadow, w - 1);
  }
  if (focused()) ShowCursor(screen, x, 0);
}

// Takes the event that caused the press, then posts the command as a new event. The command is
// therefore not carried out inside this call.
void TButton::Press(TEvent& event) {
  event.what = evNothing;
  PutEvent(CommandEvent(command_));
}

void TButton::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown) {
    Press(event);
  } else if (event.what == evKeyDown) {
    bool own = focused() && (event.key == kbEnter || event.key == ' ');
    if (own || IsHotKey(*this, event, HotLetter(title_))) Press(event);
  } else if (event.what == evBroadcast && event.command == cmDefault && default_) {
    Press(event);
  }
}
// Both arms are const lvalues of the same type, so the returned reference is to a lasting palette
// and not to a temporary.
const TPalette& TButton::Palette() const { return palette_.empty() ? kButtonPalette : palette_; }

void TCluster::AddItem(const std::string& text, int extra_rows) {
  if (items_.size() >= kMaxItems) return;
  std::string shown = text;
  // Five cells go to the prefix, such as " [ ] ". A cluster narrower than six cells leaves no room
  // for text, and there the item is stored uncut.
  int room = bounds().w - 5;
  if (bounds().w >= 6 && TextCells(StripTilde(shown)) > room) shown = SliceCells(shown, 0, room);
  items_.push_back(Item{shown, extra_rows});
}

// Adds up the heights of the items before this one. With a row step of 1 and extra rows 0, 2, 0,
// the items start at rows 0, 1 and 4.
int TCluster::ItemRow(int item) const {
  int row = 0;
  for (int i = 0; i < item; ++i) row += row_step_ + items_[static_cast<std::size_t>(i)].extra_rows;
  return row;
}

// Inverse of ItemRow: the free rows under an item count as part of it, and -1 means the row is
// below the last item. An item counts as at least one row high, so it can be hit even if its step
// and extra rows add up to zero.
int TCluster::ItemAt(int row) const {
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    int top = ItemRow(i);
    int rows = row_step_ + items_[static_cast<std::size_t>(i)].extra_rows;
    if (row >= top && row < top + std::max(1, rows)) return i;
  }
  return -1;
}

void TCluster::Draw(Screen& screen) {
  Fill(screen, U' ', GetColor(1));
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    int row = ItemRow(i);
    if (row >= bounds().h) break;
    bool lit = i == cursor_ && focused();
    std::uint8_t attr = GetColor(lit ? 2 : 1);
    std::uint8_t hot = GetColor(lit ? 4 : 3);
    WriteText(screen, 0, row, Prefix(), attr);
    // Column 2 is the blank between the brackets of the prefix, so the mark must be written after
    // it. The cursor is shown in the same cell.
    if (Mark(i)) WriteChar(screen, 2, row, MarkChar(), attr);
    WriteText(screen, 5, row, items_[static_cast<std::size_t>(i)].text, attr, hot, true);
    if (lit) ShowCursor(screen, 2, row);
  }
}

void TCluster::HandleEvent(TEvent& event) {
  if (!visible() || items_.empty()) return;
  auto count = static_cast<int>(items_.size());
  if (event.what == evMouseDown) {
    int item = ItemAt(event.y - AbsY());
    if (item >= 0) {
      cursor_ = item;
      Press(item);
    }
    // A click that hits no item is taken as well.
    event.what = evNothing;
    return;
  }
  if (event.what != evKeyDown) return;
  if (focused() && phase() == Phase::kFocused) {
    if (event.key == kbUp || event.key == kbLeft) {
      // Adding count before the remainder keeps the result from going negative: with three items,
      // going up from 0 gives (0 + 3 - 1) % 3 = 2.
      cursor_ = (cursor_ + count - 1) % count;
      MovedTo(cursor_);
      event.what = evNothing;
      return;
    }
    if (event.key == kbDown || event.key == kbRight) {
      cursor_ = (cursor_ + 1) % count;
      MovedTo(cursor_);
      event.what = evNothing;
      return;
    }
    if (event.key == ' ') {
      Press(cursor_);
      event.what = evNothing;
      return;
    }
  }
  // Hot letters are tried in item order, and the first match wins when two items share one.
  // MovedTo runs before Press, as a move alone already changes the value of radio buttons but not
  // of check boxes.
  for (int i = 0; i < count; ++i) {
    if (IsHotKey(*this, event, HotLetter(items_[static_cast<std::size_t>(i)].text))) {
      Select();
      cursor_ = i;
      MovedTo(i);
      Press(i);
      event.what = evNothing;
      return;
    }
  }
}
const TPalette& TCluster::Palette() const { return kClusterPalette; }

void TCheckBox::Press(int item) {
  if (item < 0 || item >= static_cast<int>(size())) return;
  // Flips one bit, with item 0 the lowest: value 5 (items 0 and 2) becomes 7 when item 1 is
  // pressed, and 5 again when it is pressed once more.
  value_ = static_cast<std::uint16_t>(value_ ^ (1u << item));
  Changed();
}

void TRadioBattons::Press(int item) {
  value_ = static_cast<std::uint16_t>(item);
  Changed();
}

// Moving the cursor chooses the item at once, so the arrow keys alone change the value and run
// on_change.
void TRadioBattons::MovedTo(int item) {
  value_ = static_cast<std::uint16_t>(item);
  Changed();
}

// Bypasses Changed(), so on_change does not run and the text is not put in the history unless the
// user edits it. The next Down starts again at the newest history entry.
void TInputLine::SetText(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
  first_ = 0;
  edited_ = false;
  history_at_ = -1;
  selected_ = !text_.empty();
}

void TInputLine::Changed() {
  // Set before the callback, so a handler that asks edited() already gets true.
  edited_ = true;
  if (on_change) on_change();
}

void TInputLine::SetFocused(bool focused) {
  // Both tests compare the new state with the old one, so TView::SetFocused, which stores the new
  // state, must come last. Only a text the user changed is remembered.
  if (!focused && this->focused() && history_id_ != 0 && edited_) {
    AddToHistory(history_id_, text_);
  }
  // Every time the line gets the focus its whole text is selected: typing replaces it.
  if (focused && !this->focused()) {
    cursor_ = text_.size();
    selected_ = !text_.empty();
  }
  TView::SetFocused(focused);
}

void TInputLine::Draw(Screen& screen) {
  int w = bounds().w;
  std::uint8_t attr = GetColor(focused() ? 2 : 1);
  WriteChar(screen, 0, 0, U' ', attr, w);
  // The first and last columns are kept for the scroll arrows.
  int room = std::max(1, w - 2);
  // The text scrolls by whole characters so that the cursor's cell stays inside the line.
  if (cursor_ < first_) first_ = cursor_;
  // Equality scrolls too, because the cursor needs a cell of its own: with w = 10 the room is 8,
  // so at most 7 cells may stand before the cursor, which puts it in column 8, just left of the
  // arrow.
  while (first_ < cursor_ && TextCells(text_.substr(first_, cursor_ - first_)) >= room) {
    first_ = NextCharStart(text_, first_);
  }
  std::string rest = text_.substr(first_);
  bool lit = focused() && selected_;
  WriteText(screen, 1, 0, SliceCells(rest, 0, room), lit ? GetColor(3) : attr);
  if (first_ > 0) WriteChar(screen, 0, 0, glyph::kArrowLeft, GetColor(4));
  if (TextCells(rest) > room) WriteChar(screen, w - 1, 0, glyph::kArrowRight, GetColor(4));
  if (focused()) ShowCursor(screen, 1 + TextCells(text_.substr(first_, cursor_ - first_)), 0);
}

void TInputLine::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown) {
    // A click puts the cursor on the character under it and drops the selection.
    int column = std::max(0, event.x - AbsX() - 1);
    cursor_ = first_;
    while (cursor_ < text_.size() &&
           TextCells(text_.substr(first_, NextCharStart(text_, cursor_) - first_)) <= column) {
      cursor_ = NextCharStart(text_, cursor_);
    }
    selected_ = false;
    event.what = evNothing;
    return;
  }
  if (event.what != evKeyDown || !focused() || phase() != Phase::kFocused) return;
  int key = event.key;
  // The selection is dropped in advance for every key the line takes; the old state is kept to
  // decide on replacing and to restore it for other keys.
  bool replace = selected_;
  selected_ = false;
  if (std::string typed = TypedText(key); !typed.empty()) {
    if (replace) {
      text_.clear();
      cursor_ = 0;
      first_ = 0;
    }
    // Lengths are in bytes, so a character of several bytes needs that much free space. A text
    // that SetText made longer than the maximum can be shortened here but not added to.
    if (text_.size() + typed.size() <= max_length_) {
      text_.insert(cursor_, typed);
      cursor_ += typed.size();
      Changed();
    }
  } else if (key == kbBackspace || key == 0x7F) {
    if (cursor_ > 0) {
      std::size_t start = PreviousCharStart(text_, cursor_);
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      Changed();
    }
  } else if (key == kbDel) {
    if (cursor_ < text_.size()) {
      text_.erase(cursor_, NextCharStart(text_, cursor_) - cursor_);
      Changed();
    }
  } else if (key == kbLeft) {
    cursor_ = PreviousCharStart(text_, cursor_);
  } else if (key == kbRight) {
    cursor_ = NextCharStart(text_, cursor_);
  } else if (key == kbHome) {
    cursor_ = 0;
  } else if (key == kbEnd) {
    cursor_ = text_.size();
  } else if (key == kbDown && history_id_ != 0 && !InputHistory(history_id_).empty()) {
    auto& history = InputHistory(history_id_);
    // Starts from -1, so with three entries repeated presses show 0, 1, 2 and then 0 again.
    history_at_ = (history_at_ + 1) % static_cast<int>(history.size());
    text_ = history[static_cast<std::size_t>(history_at_)].substr(0, max_length_);
    cursor_ = text_.size();
    Changed();
  } else {
    // Keys the line does not take leave the selection as it was.
    selected_ = replace;
    return;
  }
  // Reached also when nothing changed, such as Backspace at the start or a character that does not
  // fit, so the key goes no further.
  event.what = evNothing;
}
const TPalette& TInputLine::Palette() const { return kInputLinePalette; }

// The lists last as long as the program and are shared by input lines with the same id. Asking for
// an unknown id creates an empty list, and a std::map reference stays valid when other ids are
// added.
std::vector<std::string>& InputHistory(int id) {
  static std::map<int, std::vector<std::string>> histories;
  return histories[id];
}

void AddToHistory(int id, const std::string& text) {
  if (text.empty()) return;
  auto& history = InputHistory(id);
  // Removing the old copy first moves a repeated text to the front: A, B, C with C added becomes
  // C, A, B. The cut below then drops the oldest entries.
  std::erase(history, text);
  history.insert(history.begin(), text);
  if (history.size() > kHistoryDepth) history.resize(kHistoryDepth);
}

void TScrollBar::SetParams(int value, int minimum, int maximum) {
  min_ = minimum;
  // A maximum below the minimum is raised to it, because std::clamp requires ordered limits.
  max_ = std::max(minimum, maximum);
  value_ = std::clamp(value, min_, max_);
}

void TScrollBar::Draw(Screen& screen) {
  bool vertical = bounds().h > 1;
  int length = vertical ? bounds().h : bounds().w;
  auto put = [&](int at, char32_t ch, std::uint8_t attr) {
    WriteChar(screen, vertical ? 0 : at, vertical ? at : 0, ch, attr);
  };
  for (int i = 0; i < length; ++i) put(i, glyph::kLightShade, GetColor(1));
  put(0, vertical ? glyph::kArrowUp : glyph::kArrowLeft, GetColor(2));
  put(length - 1, vertical ? glyph::kArrowDown : glyph::kArrowRight, GetColor(2));
  // The thumb moves over cells 1 to length - 2, which is length - 3 steps. With length 10 and
  // range 0 to 100, value 50 gives 1 + 50 * 7 / 100 = 4 and value 100 gives 8. The span is at
  // least 1 to avoid dividing by zero on an empty range.
  int track = length - 3;
  if (track > 0) {
    int span = std::max(1, max_ - min_);
    int at = 1 + (value_ - min_) * track / span;
    put(std::min(at, length - 2), U'\u25A0', GetColor(3));
  }
}

void TScrollBar::HandleEvent(TEvent& event) {
  if (event.what != evMouseDown) return;
  bool vertical = bounds().h > 1;
  int at = vertical ? event.y - AbsY() : event.x - AbsX();
  int length = vertical ? bounds().h : bounds().w;
  if (at <= 0) {
    value_ = std::max(min_, value_ - 1);
  } else if (at >= length - 1) {
    value_ = std::min(max_, value_ + 1);
  } else {
    // Reverses the thumb formula: with length 10 and range 0 to 100, cell 1 gives 0 and cell 8
    // gives 100.
    value_ = min_ + (at - 1) * std::max(1, max_ - min_) / std::max(1, length - 3);
  }
  event.what = evNothing;
  // Carries the bar itself, so a receiver can tell which one moved. It is sent for each click,
  // even when the value was already at its limit.
  TEvent changed{.what = evBroadcast, .command = cmScrollBarChanged, .info = this};
  PutEvent(changed);
}
const TPalette& TScrollBar::Palette() const { return kScrollBarPalette; }

void DrawDoubleFrame(const TView& view, Screen& screen, std::uint8_t attr, const std::string& title,
                     std::uint8_t title_attr) {
  int w = view.bounds().w;
  int h = view.bounds().h;
  view.Fill(screen, U' ', attr);
  view.WriteChar(screen, 0, 0, glyph::kDTopLeft, attr);
  view.WriteChar(screen, 1, 0, glyph::kDHLine, attr, w - 2);
  view.WriteChar(screen, w - 1, 0, glyph::kDTopRight, attr);
  for (int y = 1; y < h - 1; ++y) {
    view.WriteChar(screen, 0, y, glyph::kDVLine, attr);
    view.WriteChar(screen, w - 1, y, glyph::kDVLine, attr);
  }
  view.WriteChar(screen, 0, h - 1, glyph::kDBottomLeft, attr);
  view.WriteChar(screen, 1, h - 1, glyph::kDHLine, attr, w - 2);
  view.WriteChar(screen, w - 1, h - 1, glyph::kDBottomRight, attr);
  if (!title.empty()) {
    // Cutting to w - 4 cells leaves the corner and at least one line cell on each side. With w =
    // 20, "Setup" and its two blanks take 7 cells and start at column 6.
    std::string shown = SliceCells(" " + title + " ", 0, std::max(0, w - 4));
    view.WriteText(screen, (w - TextCells(shown)) / 2, 0, shown, title_attr);
  }
}

void TDialog::Draw(Screen& screen) {
  // The frame fills the whole dialog, so it must be drawn before the controls or it would wipe
  // them out.
  DrawDoubleFrame(*this, screen, GetColor(2), title_, GetColor(2));
  TGroup::Draw(screen);
}

void TDialog::OwnerResized(TRect old_owner) {
  // The dialog's own bounds must be settled first, since the layout reads them.
  TView::OwnerResized(old_owner);
  LayOutControls();
}

void TDialog::LayOutControls() {
  const TRect made = home();
  const int w = bounds().w;
  const int h = bounds().h;
  for (const auto& v : views()) {
    // Recorded only once, before anything is cut; otherwise a shortened control would take its cut
    // size as the original.
    if (!v->has_home()) v->SetHome(v->bounds(), TRect{0, 0, made.w, made.h});
  }
  if (w >= made.w && h >= made.h) {
    for (const auto& v : views()) v->SetBounds(v->home());
  } else {
    CutControls();
  }
  // Every button must stay whole and in sight: where one is not, the buttons go in rows at the
  // bottom, as many to a row as fit, and the other controls are cut off above them.
  for (const auto& v : views()) {
    if (dynamic_cast<const TButton*>(v.get()) == nullptr) continue;
    const TRect r = v->bounds();
    // Inside means columns 1 to w - 2 and rows 1 to h - 2, clear of the frame. One failing button
    // is enough to rearrange them all, hence the return after FlowButtons.
    if (r.w != v->home().w || r.h != v->home().h || r.x < 1 || r.y < 1 || r.x + r.w > w - 1 ||
        r.y + r.h > h - 1) {
      FlowButtons();
      return;
    }
  }
}

void TDialog::CutControls() {
  const TRect made = home();
  const int w = bounds().w;
  const int h = bounds().h;
  // Example: a dialog made 20 high and now 16 has a cut of 4. A button at row 17 moves to 13, and
  // the other controls must end above row 13; one that starts there gets height 0.
  const int cut = std::max(0, made.h - h);
  auto moves_up = [&made](const TView& v) {
    return dynamic_cast<const TButton*>(&v) != nullptr && 2 * v.home().y > made.h;
  };
  // The first row the moved buttons take: the other controls end above it.
  int free_rows_end = h - 1;
  for (const auto& v : views()) {
    if (moves_up(*v)) free_rows_end = std::min(free_rows_end, std::max(1, v->home().y - cut));
  }
  for (const auto& v : views()) {
    TRect r = v->home();
    int end = free_rows_end;
    if (moves_up(*v)) {
      r.y = std::max(1, r.y - cut);
      end = h - 1;
    }
    r.h = std::clamp(end - r.y, 0, r.h);
    // A control that starts at or beyond the right frame column gets width 0. The loop below looks
    // for buttons in that state.
    r.w = std::clamp(w - 1 - r.x, 0, r.w);
    v->SetBounds(r);
  }
  // A button cut off whole at the right moves in from the right side, where it covers no other
  // button.
  auto overlap = [](const TRect& a, const TRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  for (const auto& v : views()) {
    if (dynamic_cast<const TButton*>(v.get()) == nullptr || v->bounds().w > 0) continue;
    TRect r = v->bounds();
    // With w = 40, a button 10 wide goes to columns 29 to 38. If another button is in the way it
    // keeps width 0, which makes LayOutControls call FlowButtons.
    r.x = std::max(1, w - 1 - v->home().w);
    r.w = std::min(v->home().w, w - 1 - r.x);
    bool free = r.w > 0;
    for (const auto& other : views()) {
      if (other != v && dynamic_cast<const TButton*>(other.get()) != nullptr &&
          overlap(r, other->bounds())) {
        free = false;
      }
    }
    if (free) v->SetBounds(r);
  }
}

void TDialog::FlowButtons() {
  const int w = bounds().w;
  const int h = bounds().h;
  const int room = std::max(1, w - 2);
  std::vector<std::vector<TView*>> rows;
  int used = 0;
  for (const auto& v : views()) {
    if (dynamic_cast<const TButton*>(v.get()) == nullptr) continue;
    const int bw = std::min(v->home().w, room);
    // The 1 is the gap between neighbours. With room 30 and buttons 10 wide, two use 21 cells and
    // a third would need 32, so it starts a new row. Widths are capped at the room, so a single
    // button always fits.
    if (!rows.empty() && used + 1 + bw <= room) {
      rows.back().push_back(v.get());
      used += 1 + bw;
    } else {
      rows.push_back({v.get()});
      used = bw;
    }
  }
  // Each row two lines high (the button and its shadow), one where that leaves no line above.
  const int count = static_cast<int>(rows.size());
  // With h = 10, three rows of two lines pass the test (6 <= 7) and start at row 9 - 6 = 3, which
  // ends them right above the bottom frame.
  const int row_h = count * 2 <= h - 3 ? 2 : 1;
  const int top = std::max(1, h - 1 - count * row_h);
  for (const auto& v : views()) {
    if (dynamic_cast<const TButton*>(v.get()) != nullptr) continue;
    TRect r = v->bounds();
    r.h = std::clamp(top - r.y, 0, r.h);
    v->SetBounds(r);
  }
  for (int i = 0; i < count; ++i) {
    // Starts at -1 because each button adds its width plus a gap, one gap too many: two buttons of
    // 10 give 21, and in a room of 30 the row starts at 1 + 9 / 2 = 5.
    int total = -1;
    for (TView* b : rows[static_cast<std::size_t>(i)]) total += 1 + std::min(b->home().w, room);
    int x = 1 + std::max(0, (room - total) / 2);
    for (TView* b : rows[static_cast<std::size_t>(i)]) {
      const int bw = std::min(b->home().w, room);
      // Rows that would run past the bottom are held on the last line inside the frame.
      b->SetBounds(TRect{x, std::min(top + i * row_h, h - 2), bw, row_h});
      x += bw + 1;
    }
  }
}

void TDialog::HandleEvent(TEvent& event) {
  // The controls go first, so a focused button takes Enter itself and the default button is not
  // pressed as well.
  TGroup::HandleEvent(event);
  if (event.what == evKeyDown) {
    if (event.key == kbEsc) {
      // Rewritten in place and not posted, so the command switch below ends the dialog in this
      // same call.
      event = CommandEvent(cmCancel);
    } else if (event.key == kbEnter) {
      event.what = evNothing;
      TEvent press{.what = evBroadcast, .command = cmDefault};
      // Goes straight to the controls. The button that answers posts its command, which comes back
      // here later as an evCommand event.
      TGroup::HandleEvent(press);
      return;
    } else if (event.key == kbTab || event.key == kbShiftTab) {
      SelectNext(event.key == kbShiftTab);
      event.what = evNothing;
      return;
    }
  }
  if (event.what == evCommand) {
    switch (event.command) {
      case cmOK:
      case cmCancel:
      case cmYes:
      case cmNo:
        EndModal(event.command);
        event.what = evNothing;
        break;
      // Other commands do not close the dialog and stay in the event for whoever called this
      // handler.
      default:
        break;
    }
  }
}
const TPalette& TDialog::Palette() const { return kDialogPalette; }
