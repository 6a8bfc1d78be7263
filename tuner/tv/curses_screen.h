// The terminal back end of the screen: ncursesw output (PC attributes as colour pairs, Unicode box
// characters) and input (keys with ESC as the Alt prefix, Shift+Tab, mouse presses, resizes) with
// a timeout for the idle tick.
#pragma once

#include <deque>

#include "tuner/tv/screen.h"

struct screen;

// The letter of the terminal's line-drawing character (the VT100 alternate set) that stands for a
// line, corner, block, shade, bullet or arrow the views draw; 0 for any other character.
char AcsLetterOf(char32_t ch);

class CursesScreen : public Screen {
 public:
  CursesScreen();
  ~CursesScreen() override;
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;
  // Whether the terminal could be set up.
  bool ok() const { return ok_; }
  void Flush() override;
  TEvent NextEvent(int timeout_ms) override;
  bool UpdateSize() override;
  void Suspend() override;
  void Resume() override;
  // Whether the terminal has gone (hang-up on the input).
  bool Lost() const { return lost_; }
  bool Exhausted() const override { return lost_; }
  bool InputWaiting() const override;

 private:
  struct screen* terminal_ = nullptr;
  bool ok_ = false;
  bool lost_ = false;
  bool active_ = false;
  // Turns the terminal's bracketed-paste mode on or off.
  static void BracketedPaste(bool on);
  // The next event as the terminal sent it (NextEvent then marks the keys of a paste).
  TEvent ReadEvent(int timeout_ms);
  // Keys read ahead: the bytes of a character that did not come whole, one key each.
  std::deque<int> pending_keys_;
  // Between the marks of a paste.
  bool pasting_ = false;
  // The key as a pasted one: text goes on as text, a tab or line end becomes a blank, every other
  // key is dropped.
  TEvent PastedKey(int key) const;
};
