/*
 * Draws a stack of pages with a two-row strip of tabs above them and switches between the pages by
 * mouse click or Alt key. The notebook owns the selection and the first tab in view; each panel
 * draws its own tab and frame from these. A panel's index_ has to equal its position in pages_,
 * because drawing goes by the one and clicks and Alt keys by the other. Events reach the child
 * views first, and the panel and notebook act on what is left.
 */
#include "tuner/tv/notebook.h"

#include <algorithm>

#include "tuner/tv/program.h"

namespace {

const TPalette kPanelPalette = {0x20, 0x02, 0x22, 0x23, 0x24, 0x25, 0x02, 0x02, 0x28, 0x29, 0x2a,
                                0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                                0x36, 0x37, 0x38, 0x39, 0x3e, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

// Rows of the tab area above the pages, and the columns of a caption inside its tab.
constexpr int kTabRows = 2;
constexpr std::size_t kCaptionColumns = 12;

// The first `columns` shown characters of a text with "~" marks (the marks kept).
std::string CutShown(const std::string& text, std::size_t columns) {
  // Marks are copied without being counted, and the cut comes only at the next shown character, so
  // a closing mark right after the last one is kept: "~T~uner" cut to 2 gives "~T~u".
  std::string out;
  std::size_t shown = 0;
  for (char c : text) {
    if (c != '~') {
      if (shown == columns) break;
      ++shown;
    }
    out += c;
  }
  return out;
}

}  // namespace

void TNotebook::AddPage(std::unique_ptr<TPanel> panel, const std::string& key) {
  TPanel* raw = panel.get();
  raw->SetBounds(TRect{0, 0, bounds().w, bounds().h});
  raw->SetVisible(false);
  Insert(std::move(panel));
  // A panel beyond kMaxPages is still inserted as a child, but it stays hidden and gets no tab.
  if (pages_.size() >= static_cast<std::size_t>(kMaxPages)) return;
  pages_.push_back(Page{key.substr(0, kMaxKeyLength), raw});
  // Selecting the current page again sets the visibility of all pages, the new one included.
  SelectPage(current_page_);
}

void TNotebook::SelectPage(int n) {
  if (n < 0 || n >= page_count()) return;
  current_page_ = n;
  if (n < first_tab_) first_tab_ = n;
  // Scrolls just far enough to make n the last tab in view: with 4 visible tabs and the first at
  // 0, selecting 5 moves the first to 2.
  if (n >= first_tab_ + kVisibleTabs) first_tab_ = n - (kVisibleTabs - 1);
  for (int i = 0; i < page_count(); ++i) page(i)->SetVisible(i == n);
  SetCurrent(page(n));
}

void TNotebook::Draw(Screen& screen) {
  Fill(screen, U' ', GetColor(1));
  for (const Page& p : pages_) p.panel->DrawTab(screen, *this);
  if (page_count() > 0) page(current_page_)->Draw(screen);
}

void TNotebook::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown && event.y - AbsY() < kTabRows) {
    int tab = (event.x - AbsX()) / kTabWidth + first_tab_;
    if (tab >= first_tab_ && tab < first_tab_ + kVisibleTabs && tab < page_count()) SelectPage(tab);
    // A click in the tab rows is used up even when it hits no tab.
    event.what = evNothing;
    return;
  }
  TGroup::HandleEvent(event);
  if (event.what != evKeyDown) return;
  char alt = AltLetter(event.key);
  // The match is exact and AltLetter gives upper case, so HotLetter has to as well; the first
  // matching page wins.
  for (int i = 0; i < page_count() && alt != 0; ++i) {
    if (HotLetter(pages_[static_cast<std::size_t>(i)].key) == alt) {
      SelectPage(i);
      event.what = evNothing;
      return;
    }
  }
}

void TPanel::DrawTab(Screen& screen, const TNotebook& book) const {
  int slot = index_ - book.first_tab();
  if (slot < 0 || slot >= TNotebook::kVisibleTabs) return;
  int x = slot * TNotebook::kTabWidth;
  bool current = book.current_page() == index_;
  std::uint8_t tab = GetColor(current && focused() ? 3 : 1);
  std::uint8_t shadow = GetColor(7);
  // The current tab sits one column further left than the others, which leaves x + 15 for its
  // shadow.
  if (current) {
    book.WriteChar(screen, x + 1, 0, glyph::kDTopLeft, tab);
    book.WriteChar(screen, x + 2, 0, glyph::kDHLine, tab, 12);
    book.WriteChar(screen, x + 14, 0, glyph::kDTopRight, tab);
    book.WriteChar(screen, x + 1, 1, glyph::kDVLine, tab);
    book.WriteChar(screen, x + 2, 1, U' ', tab, 12);
    book.WriteChar(screen, x + 14, 1, glyph::kDVLine, tab);
    book.WriteChar(screen, x + 15, 0, glyph::kLowerHalf, shadow);
    book.WriteChar(screen, x + 15, 1, glyph::kFullBlock, shadow);
    book.WriteText(screen, x + 2, 1, CutShown(title_, kCaptionColumns), GetColor(focused() ? 4 : 2),
                   GetColor(focused() ? 5 : 4), true);
  } else {
    book.WriteChar(screen, x + 2, 0, glyph::kTopLeft, tab);
    book.WriteChar(screen, x + 3, 0, glyph::kHLine, tab, 12);
    book.WriteChar(screen, x + 15, 0, glyph::kTopRight, tab);
    book.WriteChar(screen, x + 2, 1, glyph::kVLine, tab);
    book.WriteChar(screen, x + 3, 1, U' ', tab, 12);
    book.WriteChar(screen, x + 15, 1, glyph::kVLine, tab);
    book.WriteText(screen, x + 3, 1, CutShown(title_, kCaptionColumns), GetColor(1), GetColor(3),
                   true);
  }
}

void TPanel::Draw(Screen& screen) {
  int w = bounds().w;
  int h = bounds().h;
  const auto* book = static_cast<const TNotebook*>(owner());
  std::uint8_t frame = GetColor(3);
  std::uint8_t shadow = GetColor(7);
  // The last column and row are left to the shadow: at 40 by 20 the frame covers columns 0 to 38
  // and rows 2 to 18.
  for (int y = kTabRows; y < h - 1; ++y) WriteChar(screen, 0, y, U' ', frame, w - 1);
  WriteChar(screen, 0, kTabRows, glyph::kDTopLeft, frame);
  WriteChar(screen, 1, kTabRows, glyph::kDHLine, frame, w - 3);
  WriteChar(screen, w - 2, kTabRows, glyph::kDTopRight, frame);
  int slot = book != nullptr ? index_ - book->first_tab() : 0;
  if (slot >= 0 && slot < TNotebook::kVisibleTabs) {
    int x = slot * TNotebook::kTabWidth;
    // Opens the top edge under the tab, so this has to follow the horizontal line it overwrites.
    WriteChar(screen, x + 1, kTabRows, glyph::kDBottomRight, frame);
    WriteChar(screen, x + 2, kTabRows, U' ', frame, 12);
    WriteChar(screen, x + 14, kTabRows, glyph::kDBottomLeft, frame);
  }
  for (int y = kTabRows + 1; y < h - 2; ++y) {
    WriteChar(screen, 0, y, glyph::kDVLine, frame);
    WriteChar(screen, w - 2, y, glyph::kDVLine, frame);
  }
  WriteChar(screen, 0, h - 2, glyph::kDBottomLeft, frame);
  WriteChar(screen, 1, h - 2, glyph::kDHLine, frame, w - 3);
  WriteChar(screen, w - 2, h - 2, glyph::kDBottomRight, frame);
  WriteChar(screen, w - 1, kTabRows, glyph::kLowerHalf, shadow);
  for (int y = kTabRows + 1; y < h; ++y) WriteChar(screen, w - 1, y, glyph::kFullBlock, shadow);
  WriteChar(screen, 1, h - 1, glyph::kFullBlock, shadow, w - 1);
  if (book != nullptr) DrawTab(screen, *book);
  // The children come last, or the background fill would cover them.
  TGroup::Draw(screen);
}

void TPanel::HandleEvent(TEvent& event) {
  TGroup::HandleEvent(event);
  if (event.what == evKeyDown) {
    if (event.key == kbTab || event.key == kbShiftTab) {
      SelectNext(event.key == kbShiftTab);
      event.what = evNothing;
    } else if (event.key == kbEnter) {
      event.what = evNothing;
      // Enter goes on as a queued cmDefault broadcast, and the key itself ends here.
      PutEvent(TEvent{.what = evBroadcast, .command = cmDefault});
    }
  }
}
const TPalette& TPanel::Palette() const { return kPanelPalette; }
