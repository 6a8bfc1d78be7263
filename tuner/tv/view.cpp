/*
 * Places views on the screen, finds their colours and routes events through a tree of groups. A
 * view's coordinates are relative to its owner, so its origin and clip are found by walking up the
 * owner chain, and colours pass through the palettes along the same chain. A group's vector is its
 * stacking order: drawing runs from first to last, the search for a clicked view from last to
 * first. Handlers clear an event to stop it travelling further.
 */
#include "tuner/tv/view.h"

#include <algorithm>
#include <cctype>

#include "tuner/tv/program.h"
#include "tuner/tv/text_cells.h"

namespace {

const TPalette kNoPalette;

// The attribute shown for a colour index no palette holds.
constexpr std::uint8_t kErrorAttr = 0xCF;

}  // namespace

const TPalette& TView::Palette() const { return kNoPalette; }

// Indices are 1-based at each step: through a palette {8, 9}, index 2 becomes 9, which the next
// non-empty palette takes as its ninth entry. Only the program's entry is an attribute. Index 0 or
// one past a palette's end gives kErrorAttr.
std::uint8_t TView::GetColor(int index) const {
  int color = index;
  for (const TView* v = this; v != nullptr; v = v->owner_) {
    const TPalette& palette = v->Palette();
    if (palette.empty()) continue;
    if (color < 1 || color > static_cast<int>(palette.size())) return kErrorAttr;
    color = palette[static_cast<std::size_t>(color - 1)];
  }
  const TPalette& app = ProgramPalette();
  if (color < 1 || color > static_cast<int>(app.size())) return kErrorAttr;
  return app[static_cast<std::size_t>(color - 1)];
}

Phase TView::phase() const { return owner_ != nullptr ? owner_->phase() : Phase::kFocused; }

int TView::AbsX() const { return bounds_.x + (owner_ != nullptr ? owner_->AbsX() : 0); }
int TView::AbsY() const { return bounds_.y + (owner_ != nullptr ? owner_->AbsY() : 0); }

TRect TView::Clip() const {
  TRect clip{AbsX(), AbsY(), bounds_.w, bounds_.h};
  for (const TView* v = owner_; v != nullptr; v = v->owner_) {
    int x0 = std::max(clip.x, v->AbsX());
    int y0 = std::max(clip.y, v->AbsY());
    int x1 = std::min(clip.x + clip.w, v->AbsX() + v->bounds_.w);
    int y1 = std::min(clip.y + clip.h, v->AbsY() + v->bounds_.h);
    // Areas that do not meet would give a negative length, so it is cut to 0 and Contains then
    // fails. A view at 5 of width 10 in an owner 12 wide at 0 keeps width 7.
    clip = TRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }
  return clip;
}

void TView::SetHome(TRect home, TRect owner_extent) {
  has_home_ = true;
  home_ = home;
  home_owner_ = owner_extent;
}

TRect FitToOwner(TRect home, TRect home_owner, TRect owner) {
  auto refit = [](int home_at, int home_length, int home_owner_length, int new_length, int* at,
                  int* length) {
    *length = std::max(1, std::min(home_length, new_length));
    // A home of 40 at 20 in an owner of 80 counts as centred, so an owner of 100 puts it at 30. A
    // home of 20 at 50 in that 80 does not, and an owner of 60 clamps it to 40.
    if (home_at == std::max(0, (home_owner_length - home_length) / 2)) {
      *at = std::max(0, (new_length - *length) / 2);
    } else {
      *at = std::clamp(home_at, 0, std::max(0, new_length - *length));
    }
  };
  TRect fitted;
  refit(home.x, home.w, home_owner.w, owner.w, &fitted.x, &fitted.w);
  refit(home.y, home.h, home_owner.h, owner.h, &fitted.y, &fitted.h);
  return fitted;
}

// The length is at least 1 even in an area of length 0, so the upper bound is raised to area_at:
// std::clamp needs a high bound no lower than the low one.
TRect KeepWithin(TRect rect, TRect area) {
  auto keep = [](int at, int length, int area_at, int area_length, int* new_at, int* new_length) {
    *new_length = std::max(1, std::min(length, area_length));
    *new_at = std::clamp(at, area_at, std::max(area_at, area_at + area_length - *new_length));
  };
  TRect kept;
  keep(rect.x, rect.w, area.x, area.w, &kept.x, &kept.w);
  keep(rect.y, rect.h, area.y, area.h, &kept.y, &kept.h);
  return kept;
}

void TView::OwnerResized(TRect old_owner) {
  if (owner_ == nullptr) return;
  if (!has_home_) SetHome(bounds_, old_owner);
  bounds_ = KeepWithin(FitToOwner(home_, home_owner_, owner_->bounds()), owner_->WindowArea());
}

void TView::Select() {
  if (owner_ != nullptr) owner_->SetCurrent(this);
}

// Repeats step by the character's width, so three wide characters take six cells. One whose first
// cell lies outside the clip is left out whole.
void TView::WriteChar(Screen& screen, int x, int y, char32_t ch, std::uint8_t attr,
                      int count) const {
  TRect clip = Clip();
  int width = CharCells(ch);
  for (int i = 0; i < count; ++i) {
    int sx = AbsX() + x + i * width;
    int sy = AbsY() + y;
    if (!clip.Contains(sx, sy)) continue;
    // A wide character the view's edge cuts would spill over it: a blank stands in for it.
    bool fits = width == 1 || clip.Contains(sx + 1, sy);
    screen.Put(sx, sy, Cell{fits ? ch : U' ', attr});
  }
}

void TView::WriteText(Screen& screen, int x, int y, const std::string& text, std::uint8_t attr,
                      std::uint8_t hot_attr, bool tilde) const {
  bool hot = false;
  int column = x;
  for (char32_t ch : ShownChars(text)) {
    if (tilde && ch == U'~') {
      hot = !hot;
      continue;
    }
    WriteChar(screen, column, y, ch, hot ? hot_attr : attr);
    column += CharCells(ch);
  }
}

void TView::Fill(Screen& screen, char32_t ch, std::uint8_t attr) const {
  for (int y = 0; y < bounds_.h; ++y) WriteChar(screen, 0, y, ch, attr, bounds_.w);
}

void TView::ShowCursor(Screen& screen, int x, int y) const {
  if (Clip().Contains(AbsX() + x, AbsY() + y)) screen.SetCursor(AbsX() + x, AbsY() + y);
}

void TGroup::Draw(Screen& screen) {
  for (auto& v : views_) {
    if (v->visible()) v->Draw(screen);
  }
}

void TGroup::InsertView(std::unique_ptr<TView> view) {
  view->owner_ = this;
  TView* raw = view.get();
  views_.push_back(std::move(view));
  if (current_ == nullptr && raw->selectable()) SetCurrent(raw);
}

std::unique_ptr<TView> TGroup::Remove(TView* view) {
  auto it = std::find_if(views_.begin(), views_.end(),
                         [view](const std::unique_ptr<TView>& v) { return v.get() == view; });
  if (it == views_.end()) return nullptr;
  std::unique_ptr<TView> out = std::move(*it);
  views_.erase(it);
  out->owner_ = nullptr;
  if (current_ == view) {
    // Cleared first, so that SetCurrent makes no call on the removed view. The topmost selectable,
    // visible view that is left takes over.
    current_ = nullptr;
    for (auto r = views_.rbegin(); r != views_.rend(); ++r) {
      if ((*r)->selectable() && (*r)->visible()) {
        SetCurrent(r->get());
        break;
      }
    }
  }
  return out;
}

void TGroup::SetCurrent(TView* view) {
  if (view == current_) return;
  if (current_ != nullptr) current_->SetFocused(false);
  current_ = view;
  // In a group without focus the view is only noted; TGroup::SetFocused passes the focus on when
  // the group gains it.
  if (current_ != nullptr && focused()) current_->SetFocused(true);
}

void TGroup::SetFocused(bool focused) {
  TView::SetFocused(focused);
  if (current_ != nullptr) current_->SetFocused(focused);
}

void TGroup::SelectNext(bool backwards) {
  if (views_.empty()) return;
  auto n = static_cast<int>(views_.size());
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (views_[static_cast<std::size_t>(i)].get() == current_) at = i;
  }
  for (int step = 1; step <= n; ++step) {
    // Adding n keeps the remainder from being negative: one step back from 0 among 3 views gives
    // -1, then 2. Step n returns to the starting view.
    int i = ((at + (backwards ? -step : step)) % n + n) % n;
    TView* v = views_[static_cast<std::size_t>(i)].get();
    if (v->selectable() && v->visible()) {
      SetCurrent(v);
      return;
    }
  }
}

void TGroup::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown) {
    for (auto r = views_.rbegin(); r != views_.rend(); ++r) {
      TView* v = r->get();
      if (!v->visible()) continue;
      TRect clip = v->Clip();
      if (!clip.Contains(event.x, event.y)) continue;
      if (v->selectable()) SetCurrent(v);
      v->HandleEvent(event);
      // The handler may have changed views_ and so invalidated the iterator; the loop must not go
      // on.
      return;
    }
    return;
  }
  if (event.what == evBroadcast) {
    // Views are reached by index and the size is read afresh, since a handler may insert or remove
    // views.
    for (std::size_t i = 0; i < views_.size() && event.what != evNothing; ++i) {
      views_[i]->HandleEvent(event);
    }
    return;
  }
  if (current_ != nullptr && current_->visible()) {
    phase_ = Phase::kFocused;
    current_->HandleEvent(event);
  }
  // A key the current view handled is evNothing by now and skips this pass.
  if (event.what == evKeyDown) {
    phase_ = Phase::kPostProcess;
    for (std::size_t i = 0; i < views_.size() && event.what != evNothing; ++i) {
      TView* v = views_[i].get();
      if (v != current_ && v->visible() && v->post_process()) v->HandleEvent(event);
    }
    phase_ = Phase::kFocused;
  }
}

bool TGroup::Valid(int command) {
  for (auto& v : views_) {
    if (!v->Valid(command)) return false;
  }
  return true;
}

void TGroup::EndModal(int command) {
  if (Valid(command)) end_state_ = command;
}

std::string StripTilde(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '~') out += c;
  }
  return out;
}

// Gives X for "E~x~it". The byte goes through unsigned char because std::toupper is undefined for
// other negative values than EOF.
char HotLetter(const std::string& text) {
  std::size_t at = text.find('~');
  if (at == std::string::npos || at + 1 >= text.size()) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 1])));
}
