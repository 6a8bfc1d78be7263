// Views and groups: rectangles that draw themselves and handle events, nested in groups that route
// events (focused view first, then the others in the post-processing phase) and look colours up
// through each owner's palette.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tuner/tv/event.h"
#include "tuner/tv/screen.h"

struct TRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Rectangle from corners, as (ax, ay)-(bx, by) with b exclusive.
inline TRect Bounds(int ax, int ay, int bx, int by) { return TRect{ax, ay, bx - ax, by - ay}; }

using TPalette = std::vector<std::uint8_t>;

// The phase in which a group offers a key to a view.
enum class Phase { kFocused, kPreProcess, kPostProcess };

class TGroup;

class TView {
 public:
  explicit TView(TRect bounds) : bounds_(bounds) {}
  virtual ~TView() = default;
  TView(const TView&) = delete;
  TView& operator=(const TView&) = delete;

  virtual void Draw(Screen& screen) = 0;
  // Handles the event; a handled event is cleared (what = evNothing).
  virtual void HandleEvent(TEvent& event) { (void)event; }
  // The view's palette: entry i maps colour index i+1 into the owner's palette. Empty: indices
  // pass through.
  virtual const TPalette& Palette() const;
  // Whether the view may end a modal run with `command`.
  virtual bool Valid(int command) {
    (void)command;
    return true;
  }
  // Called when the view becomes (or stops being) the current view of its owner.
  virtual void SetFocused(bool focused) { focused_ = focused; }
  // Called on a window when its owner's size changed (the owner had `old_owner` before). The
  // window is fitted from the place and size it was made with (its home), never from a place an
  // earlier resize gave it, so that a round trip brings it back: on each axis it is as long as
  // its home but no longer than the owner, and a window that was centred is centred again, any
  // other keeps its home place as far as it fits.
  virtual void OwnerResized(TRect old_owner);
  // Sets the place and size the window is fitted from, and the owner's extent it was meant for
  // (by default the bounds it had when the owner first changed size).
  void SetHome(TRect home, TRect owner_extent);
  bool has_home() const { return has_home_; }
  // The place and size the view was made with (its bounds until SetHome or a refit).
  TRect home() const { return has_home_ ? home_ : bounds_; }

  // The attribute of colour index `index`, looked up through this view's and every owner's
  // palette down to the program's.
  std::uint8_t GetColor(int index) const;

  const TRect& bounds() const { return bounds_; }
  void SetBounds(TRect bounds) { bounds_ = bounds; }
  TGroup* owner() const { return owner_; }
  bool focused() const { return focused_; }
  bool selectable() const { return selectable_; }
  bool visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  // Offered keys in the post-processing phase (hot letters without Alt).
  bool post_process() const { return post_process_; }
  // The phase the owner is in while offering the current event.
  Phase phase() const;
  // The view's origin on the screen.
  int AbsX() const;
  int AbsY() const;
  // The screen area the view may draw in (its bounds clipped by every owner).
  TRect Clip() const;
  // Asks the owner to make this view current.
  void Select();

  // Writes text at (x, y) of the view, clipped; "~" toggles between the two attributes when
  // `tilde` is set.
  void WriteText(Screen& screen, int x, int y, const std::string& text, std::uint8_t attr,
                 std::uint8_t hot_attr = 0, bool tilde = false) const;
  void WriteChar(Screen& screen, int x, int y, char32_t ch, std::uint8_t attr, int count = 1) const;
  void Fill(Screen& screen, char32_t ch, std::uint8_t attr) const;
  void ShowCursor(Screen& screen, int x, int y) const;

 protected:
  bool selectable_ = false;
  bool post_process_ = false;
  bool visible_ = true;

 private:
  friend class TGroup;
  TRect bounds_;
  TGroup* owner_ = nullptr;
  bool focused_ = false;
  bool has_home_ = false;
  TRect home_;
  TRect home_owner_;
};

class TGroup : public TView {
 public:
  explicit TGroup(TRect bounds) : TView(bounds) { selectable_ = true; }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  bool Valid(int command) override;
  void SetFocused(bool focused) override;

  // Inserts a view (on top); returns it. The first selectable view becomes current.
  template <typename V>
  V* Insert(std::unique_ptr<V> view) {
    V* raw = view.get();
    InsertView(std::move(view));
    return raw;
  }
  void InsertView(std::unique_ptr<TView> view);
  // The part of the group its windows are kept in, in the group's own coordinates.
  virtual TRect WindowArea() const { return TRect{0, 0, bounds().w, bounds().h}; }
  // Removes and returns a view.
  std::unique_ptr<TView> Remove(TView* view);
  void SetCurrent(TView* view);
  TView* current() const { return current_; }
  // Selects the next (or previous) selectable visible view.
  void SelectNext(bool backwards);
  const std::vector<std::unique_ptr<TView>>& views() const { return views_; }
  Phase phase() const { return phase_; }
  // Ends the modal run of this group with `command` (when Valid agrees).
  void EndModal(int command);
  int end_state() const { return end_state_; }
  void ClearEndState() { end_state_ = 0; }

 private:
  std::vector<std::unique_ptr<TView>> views_;
  TView* current_ = nullptr;
  Phase phase_ = Phase::kFocused;
  int end_state_ = 0;
};

// The bounds of a window made as `home` for an owner of the extent `home_owner`, in an owner of
// the extent `owner` (see TView::OwnerResized).
TRect FitToOwner(TRect home, TRect home_owner, TRect owner);

// `rect` moved into `area` (and cut to its size where longer).
TRect KeepWithin(TRect rect, TRect area);

// Text with "~" marks: the text without them, and its hot letter (upper-cased; 0 when none).
std::string StripTilde(const std::string& text);
char HotLetter(const std::string& text);
