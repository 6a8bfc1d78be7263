// The controls: static text, labels, buttons, check boxes, radio buttons, input lines with history,
// a scroll bar, and the dialog window that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tuner/tv/view.h"

class TStaticText : public TView {
 public:
  TStaticText(TRect bounds, std::string text) : TView(bounds), text_(std::move(text)) {}
  void Draw(Screen& screen) override;
  const TPalette& Palette() const override;
  void SetText(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// A label: its hot letter (Alt, or alone in post-processing) selects the view it is linked to.
class TLabel : public TView {
 public:
  TLabel(TRect bounds, std::string text, TView* link)
      : TView(bounds), text_(std::move(text)), link_(link) {
    post_process_ = true;
  }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;

 private:
  std::string text_;
  TView* link_;
};

// A button sends its command (evCommand) when pressed: Enter or Space while focused, Alt plus its
// hot letter, a click, or (default button) the default-button broadcast.
class TButton : public TView {
 public:
  TButton(TRect bounds, std::string title, int command, bool is_default = false)
      : TView(bounds), title_(std::move(title)), command_(command), default_(is_default) {
    selectable_ = true;
    post_process_ = true;
  }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  void SetPalette(TPalette palette) { palette_ = std::move(palette); }
  int command() const { return command_; }
  void Press(TEvent& event);

 private:
  std::string title_;
  int command_;
  bool default_;
  TPalette palette_;
};

// A cluster of items with hot letters, drawn one per row step; the check box and the radio
// buttons differ in their marks and values.
class TCluster : public TView {
 public:
  TCluster(TRect bounds, int row_step) : TView(bounds), row_step_(row_step) {
    selectable_ = true;
    post_process_ = true;
  }
  static constexpr std::size_t kMaxItems = 20;
  // Appends an item (nothing past kMaxItems); `extra_rows` rows stay free under it.
  void AddItem(const std::string& text, int extra_rows = 0);
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  std::uint16_t value() const { return value_; }
  virtual void SetValue(std::uint16_t value) { value_ = value; }
  int cursor() const { return cursor_; }
  std::size_t size() const { return items_.size(); }
  // Called when the user changes the value.
  std::function<void()> on_change;

  virtual bool Mark(int item) const = 0;
  virtual void Press(int item) = 0;
  virtual void MovedTo(int item) = 0;

 protected:
  virtual const char* Prefix() const = 0;
  virtual char32_t MarkChar() const = 0;
  void Changed() {
    if (on_change) on_change();
  }
  std::uint16_t value_ = 0;
  int cursor_ = 0;

 private:
  int ItemRow(int item) const;
  int ItemAt(int row) const;
  struct Item {
    std::string text;
    int extra_rows;
  };
  std::vector<Item> items_;
  int row_step_;
};

class TCheckBox : public TCluster {
 public:
  using TCluster::TCluster;
  bool Mark(int item) const override { return (value_ >> item) & 1; }
  void Press(int item) override;
  void MovedTo(int) override {}

 protected:
  const char* Prefix() const override { return " [ ] "; }
  char32_t MarkChar() const override { return U'X'; }
};

class TRadioBattons : public TCluster {
 public:
  using TCluster::TCluster;
  bool Mark(int item) const override { return value_ == item; }
  void Press(int item) override;
  void MovedTo(int item) override;
  void SetValue(std::uint16_t value) override {
    value_ = value;
    cursor_ = value;
  }

 protected:
  const char* Prefix() const override { return " ( ) "; }
  char32_t MarkChar() const override { return glyph::kBullet; }
};

// A one-line text editor: when it gets the focus (and when the program sets its text) the whole
// text is selected, and the first printable character typed replaces it; any other key it takes
// drops the selection. Printable characters insert (up to the maximum length), Backspace and
// Delete remove, Left/Right/Home/End move, by whole characters; the text scrolls to keep the
// cursor visible. With a history id, Down shows the texts entered before under that id (newest
// first) in turn.
class TInputLine : public TView {
 public:
  TInputLine(TRect bounds, std::size_t max_length, int history_id = 0)
      : TView(bounds), max_length_(max_length), history_id_(history_id) {
    selectable_ = true;
  }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  void SetFocused(bool focused) override;
  const std::string& text() const { return text_; }
  // Sets the text as given (a longer text is kept whole: a value the user did not touch stays).
  void SetText(std::string text);
  std::size_t max_length() const { return max_length_; }
  // Whether the user changed the text since SetText.
  bool edited() const { return edited_; }
  // Whether the whole text is selected (the next character typed replaces it).
  bool selected() const { return selected_; }
  std::function<void()> on_change;

 private:
  void Changed();
  std::string text_;
  std::size_t max_length_;
  int history_id_;
  std::size_t cursor_ = 0;
  std::size_t first_ = 0;
  int history_at_ = -1;
  bool edited_ = false;
  bool selected_ = false;
};

// The texts entered in the input lines of one history id, newest first, at most 20.
std::vector<std::string>& InputHistory(int id);
void AddToHistory(int id, const std::string& text);

// A scroll bar, vertical when its bounds are more than one row high: value within a range, drawn
// as arrows, track and thumb; a click moves the value and broadcasts cmScrollBarChanged.
class TScrollBar : public TView {
 public:
  explicit TScrollBar(TRect bounds) : TView(bounds) {}
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  void SetParams(int value, int minimum, int maximum);
  int value() const { return value_; }

 private:
  int value_ = 0;
  int min_ = 0;
  int max_ = 0;
};

// A modal window with a double frame, a centred title and the gray dialog colours. Esc cancels;
// Tab and Shift+Tab move between controls; Enter presses the default button.
class TDialog : public TGroup {
 public:
  TDialog(TRect bounds, std::string title) : TGroup(bounds), title_(std::move(title)) {}
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  void SetTitle(std::string title) { title_ = std::move(title); }
  // Fitted like every window; a dialog cut shorter or narrower than it was made keeps its frame
  // whole and its buttons in sight: the buttons of its lower half move up with its bottom edge,
  // the other controls are cut off above them, every control is cut at the frame, and a button
  // cut off whole at the right moves in from the right side where it covers no other button.
  // When a button is still not whole and in sight, all buttons go in rows at the bottom.
  void OwnerResized(TRect old_owner) override;
  // Lays the controls out for the dialog's size now, as after a resize: a button made partly
  // outside the frame is brought in.
  void LayOutControls();

 private:
  // Cuts and moves the controls into a dialog smaller than it was made (see OwnerResized).
  void CutControls();
  // Puts every button in rows at the bottom (see OwnerResized).
  void FlowButtons();
  std::string title_;
};

// Draws a double-line frame over the whole view with a centred title.
void DrawDoubleFrame(const TView& view, Screen& screen, std::uint8_t attr, const std::string& title,
                     std::uint8_t title_attr);
