// The program: menu bar, desktop, the event loop with its idle tick, modal execution of dialogs,
// and message boxes.
#pragma once

#include <csignal>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tuner/tv/controls.h"
#include "tuner/tv/screen.h"
#include "tuner/tv/view.h"

// The palette of the running program (colour index i+1 gives entry i, a PC text attribute).
const TPalette& ProgramPalette();
void SetProgramPalette(TPalette palette);

// Puts an event into the program's queue, taken before the next input event.
void PutEvent(const TEvent& event);

struct TMenuItem {
  std::string text;  // "~S~ave ..."; empty for a separator
  int command = 0;
  int key = 0;  // shortcut key (kbAlt(...)); 0 for none
  std::string key_text;
};

struct TMenu {
  std::string title;
  std::vector<TMenuItem> items;
};

// The menu bar on the first screen line: F10 or Alt plus a menu's hot letter opens a menu; arrows
// move; Enter or an item's hot letter chooses; Esc closes. Item shortcuts work while it is closed.
class TMenuBar : public TView {
 public:
  TMenuBar(TRect bounds, std::vector<TMenu> menus) : TView(bounds), menus_(std::move(menus)) {
    post_process_ = true;
  }
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  const TPalette& Palette() const override;
  bool open() const { return open_ >= 0; }
  // The column after the last menu title.
  int TitlesEnd() const { return MenuX(static_cast<int>(menus_.size())); }
  void Open(int menu) {
    open_ = menu;
    item_ = FirstItem(menu);
  }

 private:
  int FirstItem(int menu) const;
  void Choose(TEvent& event, int command);
  int MenuX(int menu) const;
  std::vector<TMenu> menus_;
  int open_ = -1;
  int item_ = 0;
};

// The desktop: its windows drawn with the current one on top; F6 moves to the next window, and a
// window asks to be closed with an evCommand cmClose whose info is the window.
class TDeskTop : public TGroup {
 public:
  explicit TDeskTop(TRect bounds) : TGroup(bounds) {}
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
};

// Message box flags.
constexpr int mfWarning = 0x0000;
constexpr int mfError = 0x0001;
constexpr int mfInformation = 0x0002;
constexpr int mfConfirmation = 0x0003;
constexpr int mfYesButton = 0x0100;
constexpr int mfNoButton = 0x0200;
constexpr int mfOKButton = 0x0400;
constexpr int mfCancelButton = 0x0800;
constexpr int mfYesNoCancel = mfYesButton | mfNoButton | mfCancelButton;

class TProgram : public TGroup {
 public:
  // Runs on `screen` with the menus given; the program becomes the one application.
  TProgram(Screen& screen, std::vector<TMenu> menus);
  ~TProgram() override;
  // Runs the event loop until the program ends its modal state; returns the ending command.
  int Run();
  // Inserts `view`, runs it modally and removes it. A view that does not fit below the menu bar
  // is fitted there first, as at a resize. Returns the command that ended it (cmCancel when the
  // program was asked to stop).
  int ExecView(std::unique_ptr<TGroup> view, TGroup** keep = nullptr);
  void Draw(Screen& screen) override;
  void HandleEvent(TEvent& event) override;
  // Dialogs over the program are kept below the menu bar.
  TRect WindowArea() const override;
  // The regular tick (about every 100 ms without input).
  virtual void Idle() {}
  // Draws everything now.
  void Redraw();
  Screen& screen() { return screen_; }
  TDeskTop* desktop() { return desktop_; }
  TMenuBar* menu_bar() { return menu_bar_; }
  // Asks every loop to end (a signal, a lost terminal); read by Run and ExecView.
  static volatile std::sig_atomic_t stop_requested;
  // The signal that asked it (0: none).
  static volatile std::sig_atomic_t stop_signal;
  static volatile std::sig_atomic_t suspend_requested;

 protected:
  virtual void GetEvent(TEvent& event);
  // Leaves the screen, runs the shell (or stops for the job control), comes back.
  void Suspend();

 private:
  void Dispatch(TGroup* modal, TEvent& event);
  Screen& screen_;
  TMenuBar* menu_bar_ = nullptr;
  TDeskTop* desktop_ = nullptr;
  std::vector<TGroup*> modal_;
};

// The running program, or null.
TProgram* Application();

// Shows `text` in a message box (centred, 40 by 9, text wrapped; taller for a text of more than
// five lines, up to the screen's height) with the buttons of `flags`;
// returns the command of the button (cmCancel for Esc, or when no program runs).
int MessageBox(const std::string& text, int flags);

// Texts the message boxes showed while no program ran (start-up messages wait for the screen).
std::vector<std::string>& PendingMessages();
