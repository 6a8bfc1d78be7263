// A notebook of tabbed pages: the pages are groups of controls, four tabs are shown at a time, and
// Alt plus a page's hot letter, a click on a tab or NextPage/PreviousPage change the page (arrow
// keys stay with the controls). Only the page in front receives keys.
#pragma once

#include <string>
#include <vector>

#include "tuner/tv/view.h"

class TPanel;

class TNotebook : public TGroup {
 public:
  static constexpr int kMaxPages = 10;
  static constexpr int kTabWidth = 16;
  static constexpr int kVisibleTabs = 4;
  static constexpr std::size_t kMaxKeyLength = 20;

  explicit TNotebook(TRect bounds) : TGroup(bounds) {}
  // Inserts the page; records it (and its key text, "First~t~") unless kMaxPages are recorded.
  void AddPage(std::unique_ptr<TPanel> panel, const std::string& key);
  // Brings page n to the front and makes it current.
  void SelectPage(int n);
  void NextPage() { SelectPage(page_count() == 0 ? 0 : (current_page_ + 1) % page_count()); }
  void PreviousPage() {
    SelectPage(page_count() == 0 ? 0 : (current_page_ + page_count() - 1) % page_count());
  }
  int current_page() const { return current_page_; }
  int first_tab() const { return first_tab_; }
  int page_count() const { return static_cast<int>(pages_.size()); }
  TPanel* page(int n) const { return pages_[static_cast<std::size_t>(n)].panel; }
  const std::string& page_key(int n) const { return pages_[static_cast<std::size_t>(n)].key; }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;

 private:
  struct Page {
    std::string key;
    TPanel* panel;
  };
  std::vector<Page> pages_;
  int current_page_ = 0;
  int first_tab_ = 0;
};

// One page: its controls, drawn inside a double frame that opens under its tab.
class TPanel : public TGroup {
 public:
  TPanel(TRect bounds, std::string title, int index)
      : TGroup(bounds), title_(std::move(title)), index_(index) {}
  int index() const { return index_; }
  const std::string& title() const { return title_; }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  // Draws the page's tab into the notebook area (the caption too).
  void DrawTab(Screen& screen, const TNotebook& book) const;

 private:
  std::string title_;
  int index_;
};
