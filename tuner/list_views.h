// The Location page's list: every object of every location in columns, "+" for selected and "-"
// for excluded ones; Space steps an object's mark, Delete removes it from every location.
#pragma once

#include <string>

#include "support/profile.h"
#include "tuner/tv/controls.h"

// An object's name as the editor shows it: as the scanners' reports write it, each control
// character (a tab among them) and each backslash as "\xNN", so that a name shown stands for one
// name only.
[[nodiscard]] std::string ShownName(const char* name);

class TListViews : public TView {
 public:
  TListViews(TRect bounds, TScrollBar* scroll_bar, int rows_per_column);
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  // The profile whose locations are listed.
  void SetProfile(Profile* profile);
  // Adds `name` as an object: with flags 255 to the first location; otherwise a name that some
  // location holds already gets the flags as its mark ("Object %s exists in the list\n" is
  // shown), else a new location (with the current location's settings when `copy_current`) holds
  // it. Returns the location that holds it, or null (name the profile cannot carry, no memory).
  ScanLocation* AddObjectToList(bool copy_current, ScanLocation* current, const char* name,
                                std::uint8_t flags);
  // Removes every object of that name (locations left empty go too); drive names are ignored.
  void RemoveObject(const std::string& name);
  // The focused object's name and its location; null when the list is empty.
  ScanLocation* GetSelected(std::string* name) const;
  int count() const { return count_; }
  int focused_item() const { return focused_; }
  void FocusItem(int item);
  void Recount();
  std::function<void()> on_change;

 private:
  LocationObject* ItemAt(int item, ScanLocation** location) const;
  int Rows() const;
  // Cells a column of the list takes: its widest name (in screen cells), the mark and the gap.
  int ColumnWidth(int col_start, int rows) const;
  void Changed() {
    if (on_change) on_change();
  }
  Profile* profile_ = nullptr;
  TScrollBar* scroll_bar_;
  int rows_per_column_;
  int count_ = 0;
  int top_ = 0;
  int focused_ = 0;
};
