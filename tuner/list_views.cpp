/*
 * Shows the objects of all the profile's locations as one numbered list in columns and edits them
 * in place. The view keeps no copy: ItemAt walks the linked locations to turn an item number into
 * an object, and Recount refreshes the cached count after the lists change. Drawing, mouse hits
 * and scrolling share Rows and ColumnWidth, so they agree on where an item stands. Edits go
 * straight into the profile, and Changed then tells the owner through on_change.
 */
#include "tuner/list_views.h"

#include <algorithm>
#include <cstring>

#include "support/location.h"
#include "support/profile_writer.h"
#include "support/text_helpers.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/text_cells.h"

namespace {

const TPalette kListPalette = {0x1a, 0x1a, 0x1d, 0x1c, 0x1d};

// Accepts "C:" and "C:\" but neither "C:x" nor a longer path.
bool IsDriveName(const std::string& name) {
  if (name.size() < 2 || name.size() > 3 || !std::isalpha(static_cast<unsigned char>(name[0])) ||
      name[1] != ':') {
    return false;
  }
  return name.size() == 2 || name[2] == '\\';
}

}  // namespace

std::string ShownName(const char* name) { return EscapeControlChars(name); }

TListViews::TListViews(TRect bounds, TScrollBar* scroll_bar, int rows_per_column)
    : TView(bounds), scroll_bar_(scroll_bar), rows_per_column_(rows_per_column) {
  selectable_ = true;
  if (scroll_bar_ != nullptr) scroll_bar_->SetParams(0, 0, std::max(0, bounds.w - 1));
}

const TPalette& TListViews::Palette() const { return kListPalette; }

// The profile is only pointed at, not copied or owned, so it must outlive its use here; null gives
// an empty list.
void TListViews::SetProfile(Profile* profile) {
  profile_ = profile;
  focused_ = 0;
  top_ = 0;
  Recount();
}

// Has to run after objects are added or removed, because count_ bounds the loops and clamps
// elsewhere. A focus or top past the new end goes back to 0.
void TListViews::Recount() {
  count_ = 0;
  for (ScanLocation* g = profile_ != nullptr ? profile_->Groups : nullptr; g != nullptr;
       g = g->Next) {
    for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) ++count_;
  }
  if (focused_ >= count_) focused_ = 0;
  if (top_ >= count_) top_ = 0;
  if (scroll_bar_ != nullptr) scroll_bar_->SetParams(focused_, 0, std::max(0, count_ - 1));
}

LocationObject* TListViews::ItemAt(int item, ScanLocation** location) const {
  if (profile_ == nullptr) return nullptr;
  int n = 0;
  for (ScanLocation* g = profile_->Groups; g != nullptr; g = g->Next) {
    for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      // Numbers run on across locations: with 2 objects in the first and 3 in the second, item 3
      // is the second location's second object.
      if (n++ == item) {
        if (location != nullptr) *location = g;
        return o;
      }
    }
  }
  return nullptr;
}

int TListViews::Rows() const {
  int h = bounds().h;
  // A view of height 0 still gives 1, as the result serves as a divisor and as the step of the
  // column loops.
  return rows_per_column_ == 0 || rows_per_column_ > h ? std::max(1, h) : rows_per_column_;
}

int TListViews::ColumnWidth(int col_start, int rows) const {
  int widest = 0;
  for (int i = col_start; i < std::min(count_, col_start + rows); ++i) {
    LocationObject* o = ItemAt(i, nullptr);
    if (o != nullptr) widest = std::max(widest, TextCells(ShownName(o->Name)));
  }
  // Two cells hold the mark and its blank, which is why names are drawn at x + 2, and two separate
  // the columns: a widest name of 10 cells takes 14.
  return std::max(4, widest + 4);
}

void TListViews::FocusItem(int item) {
  if (count_ == 0) return;
  focused_ = std::clamp(item, 0, count_ - 1);
  int rows = Rows();
  // Lands on the start of a column: with 10 rows, going back to item 17 gives top 10.
  if (focused_ < top_) top_ = focused_ - focused_ % rows;
  // Move forward column by column until the item is in a shown column.
  while (true) {
    int x = 0;
    int last_shown = -1;
    for (int col_start = top_; col_start < count_ && x < bounds().w; col_start += rows) {
      int width = ColumnWidth(col_start, rows);
      // Counts only columns that fit whole, except the first, which counts even when too wide.
      // With 10 rows, columns of 30 cells and a view of 70, top 0 shows items up to 19, so item 25
      // moves top_ to 10, where 10 to 29 show.
      if (x + width <= bounds().w || x == 0) last_shown = std::min(count_, col_start + rows) - 1;
      x += width;
    }
    if (focused_ <= last_shown || top_ + rows > focused_ || last_shown < 0) break;
    top_ += rows;
  }
  if (scroll_bar_ != nullptr) scroll_bar_->SetParams(focused_, 0, std::max(0, count_ - 1));
}

void TListViews::Draw(Screen& screen) {
  bool active = focused();
  std::uint8_t normal = GetColor(active ? 1 : 2);
  std::uint8_t lit = GetColor(3);
  Fill(screen, U' ', normal);
  int rows = Rows();
  int x = 0;
  for (int col_start = top_; col_start < count_ && x < bounds().w; col_start += rows) {
    for (int i = col_start; i < std::min(count_, col_start + rows); ++i) {
      LocationObject* o = ItemAt(i, nullptr);
      if (o == nullptr) continue;
      int y = i - col_start;
      std::uint8_t attr = active && i == focused_ ? lit : normal;
      std::string name = ShownName(o->Name);
      std::replace(name.begin(), name.end(), '~', ' ');
      const char* mark = o->Flags == kObjectSelected   ? "+"
                         : o->Flags == kObjectExcluded ? "-"
                                                       : " ";
      WriteText(screen, x, y, mark, attr);
      WriteText(screen, x + 2, y, name, attr);
      if (active && i == focused_) ShowCursor(screen, x + 2, y);
    }
    x += ColumnWidth(col_start, rows);
  }
}

void TListViews::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown) {
    int rows = Rows();
    int x = 0;
    int cx = event.x - AbsX();
    int cy = event.y - AbsY();
    // Columns differ in width, so the hit is found by adding them up as Draw does; a click below
    // the last item changes nothing.
    for (int col_start = top_; col_start < count_; col_start += rows) {
      int width = ColumnWidth(col_start, rows);
      if (cx >= x && cx < x + width && col_start + cy < count_) {
        FocusItem(col_start + cy);
        break;
      }
      x += width;
    }
    event.what = evNothing;
    return;
  }
  if (event.what == evBroadcast && event.command == cmScrollBarChanged &&
      event.info == scroll_bar_ && scroll_bar_ != nullptr) {
    FocusItem(scroll_bar_->value());
    event.what = evNothing;
    return;
  }
  if (event.what != evKeyDown || !focused() || phase() != Phase::kFocused) return;
  int rows = Rows();
  int item = focused_;
  switch (event.key) {
    case ' ': {
      LocationObject* o = ItemAt(focused_, nullptr);
      // Marks step only in a list made with rows_per_column 0: from none to selected to excluded
      // and back to none.
      if (o != nullptr && rows_per_column_ == 0) {
        o->Flags = static_cast<std::uint8_t>(o->Flags == 0                 ? kObjectSelected
                                             : o->Flags == kObjectSelected ? kObjectExcluded
                                                                           : 0);
        Changed();
      }
      break;
    }
    case kbHome:
      // The first item shown, unlike Ctrl+PgUp, which goes to the first of the whole list.
      item = top_;
      break;
    case kbUp:
      item = focused_ - 1;
      break;
    case kbDown:
      item = focused_ + 1;
      break;
    case kbLeft:
      item = focused_ >= rows ? focused_ - rows : 0;
      break;
    case kbRight:
      item = focused_ + rows < count_ ? focused_ + rows : count_ - 1;
      break;
    case kbCtrlPgUp:
      item = 0;
      break;
    case kbCtrlPgDn:
      item = count_ - 1;
      break;
    case kbDel: {
      LocationObject* o = ItemAt(focused_, nullptr);
      // The name becomes a temporary std::string here, so it can still be compared after
      // RemoveObject has freed the object it came from.
      if (o != nullptr) RemoveObject(o->Name);
      item = 0;
      break;
    }
    default:
      return;
  }
  FocusItem(item);
  event.what = evNothing;
}

ScanLocation* TListViews::AddObjectToList(bool copy_current, ScanLocation* current,
                                          const char* name, std::uint8_t flags) {
  if (profile_ == nullptr || name == nullptr) return nullptr;
  // 255 is not a mark but a request to use the first location; the object itself is then added
  // unmarked.
  std::uint8_t mark = flags == 255 ? 0 : flags;
  if (!ProfileObjectNameFits(name, mark)) {
    MessageBoxText(
        "The name " + ShownName(name) +
        " cannot be kept in a profile (blanks, \";\", or a leading \"*\", \".\" or tab).");
    return nullptr;
  }
  ScanLocation* holder = nullptr;
  if (flags == 255) {
    holder = profile_->Groups;
    if (holder != nullptr && AddObject(holder, name, 0) < 0) holder = nullptr;
  } else {
    for (ScanLocation* g = profile_->Groups; g != nullptr && holder == nullptr; g = g->Next) {
      for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
        if (std::strcmp(o->Name, name) == 0) {
          MessageBoxText("Object " + ShownName(name) + " exists in the list\n");
          o->Flags = flags;
          holder = g;
          break;
        }
      }
    }
    if (holder == nullptr) {
      // Until it is appended, `fresh` belongs to this method and is freed when it is not used;
      // afterwards the profile owns it.
      ScanLocation* fresh = InitLocation(nullptr);
      if (fresh == nullptr) return nullptr;
      if (copy_current && current != nullptr && CopyLocation(fresh, current) != 0) {
        FreeLocation(fresh);
        return nullptr;
      }
      // A profile whose only location holds nothing yet takes the object into that location.
      if (profile_->Groups != nullptr && profile_->Groups->FirstObject == nullptr &&
          profile_->Groups->Next == nullptr && !copy_current) {
        FreeLocation(fresh);
        fresh = profile_->Groups;
      } else {
        AppendLocation(&profile_->Groups, fresh);
      }
      if (AddObject(fresh, name, flags) < 0) return nullptr;
      holder = fresh;
    }
  }
  Recount();
  // A new location goes to the end, so its object is the last item. With 255 the focus stays where
  // it was.
  if (flags != 255) FocusItem(count_ - 1);
  Changed();
  return holder;
}

void TListViews::RemoveObject(const std::string& name) {
  if (profile_ == nullptr || IsDriveName(name)) return;
  for (ScanLocation* g = profile_->Groups; g != nullptr; g = g->Next) {
    // `link` is the pointer that leads to the current object, so a first object is unlinked like a
    // later one. It moves on only past a kept object, and LastObject ends as the last one kept, or
    // null.
    LocationObject** link = &g->FirstObject;
    g->LastObject = nullptr;
    while (*link != nullptr) {
      LocationObject* o = *link;
      if (name == o->Name) {
        *link = o->Next;
        std::free(o->Name);
        std::free(o);
      } else {
        g->LastObject = o;
        link = &o->Next;
      }
    }
  }
  // Locations left without objects go (the first one stays: a profile keeps one location).
  ScanLocation** link = &profile_->Groups->Next;
  // The walk starts at the second location, so the profile must hold at least one.
  while (*link != nullptr) {
    ScanLocation* g = *link;
    if (g->FirstObject == nullptr) {
      *link = g->Next;
      FreeLocation(g);
    } else {
      link = &g->Next;
    }
  }
  // Recount comes first because FocusItem clamps with count_. The focus goes to the last item
  // here; the Delete key then moves it to the first.
  Recount();
  FocusItem(count_ - 1);
  Changed();
}

// The name is copied out, so it outlasts the object, while the location still belongs to the
// profile. When null is returned, *name is left untouched.
ScanLocation* TListViews::GetSelected(std::string* name) const {
  ScanLocation* location = nullptr;
  LocationObject* o = count_ > 0 ? ItemAt(focused_, &location) : nullptr;
  if (o == nullptr) return nullptr;
  *name = o->Name;
  return location;
}
