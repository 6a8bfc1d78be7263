// The profile editor's application: menu bar with the clock, the main notebook, and the commands
// of the menus and pages (save, load, scan now, property, add folder, showing, log viewer).
#pragma once

#include <memory>
#include <string>

#include "support/profile.h"
#include "tuner/pages.h"
#include "tuner/tv/program.h"

// Command numbers of the menus.
constexpr int cmUnixShell = 107;
// A start-up notice to show once the screen is up (the text in the event's info).
constexpr int cmShowNotice = 4311;
constexpr int cmLoadProfile = 32772;
constexpr int cmSaveProfileAs = 32773;
constexpr int cmAbout = 32782;
constexpr int cmScanNow = 32783;
constexpr int cmScanNowToo = 4097;
constexpr int cmSaveDefault = 32785;
constexpr int cmViewLog = 37914;
constexpr int cmLocationPage = 37919;
constexpr int cmNextPage = 37923;
constexpr int cmPreviousPage = 37924;
constexpr int cmOptionPage = 38043;
constexpr int cmReportPage = 38044;
constexpr int cmActionWithPage = 38045;
constexpr int cmCustomizePage = 38046;
constexpr int cmMailPage = 38999;

// The application palette (entries 1 to 63).
const TPalette& TunerPalette();

// The menus; the Scan menu only with a scan request.
std::vector<TMenu> TunerMenus(bool scan_menu);

class TunerApp : public TProgram {
 public:
  // Edits `profile` (owned by the caller); `default_profile` is the ini's profile name.
  TunerApp(Screen& screen, bool scan_menu, Profile& profile, std::string default_profile);
  void HandleEvent(TEvent& event) override;
  void Idle() override;
  void Draw(Screen& screen) override;
  MainPages& pages() { return pages_; }
  // Writes the profile (controls first) to `path`; shows why when it fails. True when written.
  bool SaveTo(const std::string& path, bool scan_profile);

 private:
  void SaveDefault();
  void LoadProfile();
  // Loads the profile `path` in place of the one edited; tells why when it cannot.
  void LoadFrom(const std::string& path);
  void SaveAs();
  void ScanNow();
  void AddFolder();
  void Property();
  void Showing();
  void ViewLog();
  void ShowAbout();

  Profile& profile_;
  std::string default_profile_;
  bool default_named_ = false;  // the file "Save profile as default" writes was named and agreed
  MainPages pages_;
  char clock_[9] = "        ";
};
