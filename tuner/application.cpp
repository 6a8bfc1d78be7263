/*
 * Runs the main window of a full-screen profile editor: menus, settings pages, a clock, and
 * commands to load and save profiles, view a log and ask for a scan. HandleEvent turns commands
 * into calls; LoadFrom carries a file into profile_ and on to the page controls, and SaveTo goes
 * the other way. Tuner().ProfileModified marks unsaved edits and decides whether loading or
 * quitting asks first. A scan request writes a separate profile, sets ScanRequested and quits the
 * program, so it passes the same question about unsaved edits.
 */
#include "tuner/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/config_profile_reader.h"
#include "support/config_search.h"
#include "support/location.h"
#include "support/paths.h"
#include "support/profile_writer.h"
#include "tuner/disk_profile.h"
#include "tuner/empty_texts.h"
#include "tuner/file_dialogs.h"
#include "tuner/log_viewer.h"
#include "tuner/property_window.h"
#include "tuner/tuner_state.h"

namespace {

// `name` against the start folder, cleaned; an empty name gives the root.
std::string AbsoluteOrRoot(const std::string& name) {
  return name.empty() ? std::string("/") : CleanAbsoluteIn(Tuner().StartDirectory, name);
}

// Follows links, so a link whose target is missing counts as not existing. Folders count as
// existing.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Has the form the profile reader wants for its message callback, so that its messages appear in a
// box on the screen.
void ProfileMessage(const char* text, void*) { MessageBoxText(text); }

// Asks before a save over a profile whose state says it is not to be replaced lightly: a file
// its mode keeps from being written (root may write it all the same), or a file with more names
// than this one (the save gives this name a file of its own). False when the user says no.
bool ConfirmWriteOver(const std::string& path) {
  struct stat st;
  // With no regular file at the path there is nothing to ask about here.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // No write bit is set for anyone, yet access says that writing would succeed: this is how root's
  // case is told from an ordinary user's. A mode of 0444 is shown as "0444".
  if ((st.st_mode & 0222) == 0 && access(path.c_str(), W_OK) == 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (MessageBox("The profile " + path + " may not be written (mode " + mode + "). Overwrite it?",
                   mfConfirmation | mfYesButton | mfNoButton) != cmYes) {
      return false;
    }
  }
  // The count includes this name, so 2 means one other name for the same file.
  if (st.st_nlink > 1) {
    return MessageBox("The profile " + path +
                          " has another name (a hard link): the save gives this name a file of "
                          "its own, and the other names keep the old text. Save it?",
                      mfConfirmation | mfYesButton | mfNoButton) == cmYes;
  }
  return true;
}

// Why "Save profile as default" wrote nothing: the default profile `name` is in none of the
// places the scanners look for it, or a link there leads nowhere.
std::string MissingDefaultMessage(const std::string& name) {
  std::string text = "The default profile " + name + " was not found";
  const ProgramFolders& folders = CurrentProgramFolders();
  // An absolute name has only one place. Any other name is tried in the user's .TEZ folder first,
  // then in the program, start and link target folders.
  std::vector<std::string> places;
  if (!name.empty() && name[0] == '/') {
    places.push_back(name);
  } else if (!name.empty()) {
    if (!folders.home.empty()) places.push_back(folders.home + "/.TEZ/" + name);
    for (const std::string& folder : {folders.program, folders.start, folders.link_target}) {
      // These folders are joined as they are, so they have to end in '/'; only the home folder
      // gets its slash added above.
      if (!folder.empty()) places.push_back(folder + name);
    }
  }
  for (const std::string& path : places) {
    struct stat st;
    // lstat looks at the link itself, where stat would fail on a missing target. SaveDefault comes
    // here after finding no usable file, so a link in one of the places is given as the reason.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      text += ": " + path + " is a link to a file that does not exist";
      break;
    }
  }
  return text + ". Nothing was saved; \"Save profile As...\" writes a profile where you choose.";
}

}  // namespace

// Built on the first call and shared afterwards; the reference stays valid while the program runs.
const TPalette& TunerPalette() {
  static const TPalette palette = {0x77, 0x70, 0x78, 0x74, 0x20, 0x28, 0x24, 0x17, 0x1f, 0x1a, 0x31,
                                   0x31, 0x1e, 0x71, 0x00, 0x37, 0x3f, 0x3a, 0x13, 0x13, 0x3e, 0x21,
                                   0x00, 0x70, 0x7f, 0x7a, 0x13, 0x13, 0x70, 0x7f, 0x00, 0x70, 0x7f,
                                   0x7a, 0x13, 0x13, 0x70, 0x70, 0x7f, 0x7e, 0x20, 0x2b, 0x2f, 0x78,
                                   0x2e, 0x70, 0x30, 0x3f, 0x7e, 0x1f, 0x2f, 0x1a, 0x20, 0x72, 0x31,
                                   0x31, 0x30, 0x2f, 0x3e, 0x31, 0x13, 0x00};
  return palette;
}

// The Scan menu is added only when `scan_menu` is set. Apart from cmQuit, which goes on to the
// base class, the commands listed here are carried out in TunerApp::HandleEvent, so a new item
// also needs a case there.
std::vector<TMenu> TunerMenus(bool scan_menu) {
  std::vector<TMenu> menus;
  menus.push_back({"~F~ile",
                   {{"~S~ave profile as default", cmSaveDefault, kbAlt('s'), "Alt-S"},
                    {},
                    {"~L~oad profile...", cmLoadProfile, kbAlt('l'), "Alt-L"},
                    {"Save profile ~A~s...", cmSaveProfileAs, kbAlt('a'), "Alt-A"},
                    {},
                    {"~V~iew log...", cmViewLog, kbAlt('v'), "Alt-V"},
                    {},
                    {"~U~nix Shell", cmUnixShell, kbAlt('u'), "Alt-U"},
                    {},
                    {"E~x~it", cmQuit, kbAlt('x'), "Alt-X"}}});
  if (scan_menu) menus.push_back({"~S~can", {{"~S~can now", cmScanNow, kbAlt('s'), "Alt-S"}}});
  menus.push_back({"S~e~ttings",
                   {{"Loca~t~ion", cmLocationPage, 0, ""},
                    {"~O~ption", cmOptionPage, 0, ""},
                    {"~R~eport", cmReportPage, 0, ""},
                    {"Action~W~ith", cmActionWithPage, 0, ""},
                    {"~C~ustomize", cmCustomizePage, 0, ""},
                    {"~M~ail", cmMailPage, 0, ""},
                    {},
                    {"~N~ext page", cmNextPage, kbAlt('n'), "Alt-N"},
                    {"Previous pa~g~e", cmPreviousPage, kbAlt('g'), "Alt-G"}}});
  menus.push_back({"~H~elp", {{"A~b~out TEZ...", cmAbout, kbAlt('b'), "Alt-B"}}});
  return menus;
}

TunerApp::TunerApp(Screen& screen, bool scan_menu, Profile& profile, std::string default_profile)
    : TProgram(screen, TunerMenus(scan_menu)),
      profile_(profile),
      default_profile_(std::move(default_profile)) {
  SetProgramPalette(TunerPalette());
  // The notebook reports edits through this callback, which is how ProfileModified becomes true.
  auto book = BuildMainNotebook(pages_, &profile_, []() { Tuner().ProfileModified = true; });
  ProfileToControls(pages_, profile_);
  // Reset after the controls are filled, so that a change reported during the filling does not
  // count as an edit by the user.
  Tuner().ProfileModified = false;
  // `book` is empty after the move; from here on the notebook is reached through pages_.notebook.
  desktop()->Insert(std::move(book));
  pages_.notebook->SelectPage(0);
  // Fills the clock text before the first Draw needs it.
  Idle();
  // Messages of the start-up, shown once the screen is drawn.
  for (const std::string& text : PendingMessages()) {
    // The event carries a string of its own, since the pending list is cleared below. HandleEvent
    // takes it over and deletes it.
    PutEvent(TEvent{.what = evCommand, .command = cmOK, .info = new std::string(text)});
  }
  PendingMessages().clear();
  for (const std::string& text : PendingNotices()) {
    PutEvent(TEvent{.what = evCommand, .command = cmShowNotice, .info = new std::string(text)});
  }
  PendingNotices().clear();
}

// Leaves exactly eight characters, such as "09:05:30", in clock_; Draw relies on that length.
void TunerApp::Idle() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::snprintf(clock_, sizeof clock_, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

// The clock goes over the menu bar's row, so the base class has to draw first. On 80 columns it
// starts at column 71, and a ninth, blank cell fills column 79.
void TunerApp::Draw(Screen& screen) {
  TProgram::Draw(screen);
  int x = screen.Width() - 9;
  // On a narrow screen the menu titles come first: the clock is left out where it would cover
  // them.
  if (x < menu_bar()->TitlesEnd()) return;
  std::uint8_t attr = menu_bar()->GetColor(2);
  for (int i = 0; i < 9; ++i) {
    char32_t ch = i < 8 ? static_cast<unsigned char>(clock_[i]) : U' ';
    screen.Put(x + i, 0, Cell{ch, attr});
  }
}

// Writes the edited profile to `path`; true only when the file was written. The checks and
// questions come before ControlsToProfile, so a refused save does not copy the controls into the
// profile. With `scan_profile` the questions about replacing a file are skipped, and
// ProfileModified is left as it is, because the user's own file has not been saved.
bool TunerApp::SaveTo(const std::string& path, bool scan_profile) {
  std::string invalid = CheckControls(pages_);
  if (!invalid.empty()) {
    MessageBoxText(invalid + "\nThe profile was not saved.");
    return false;
  }
  // An empty text means that the pages can be saved; otherwise it says what is wrong.
  if (std::string empty = RestoreEmptyPageTexts(pages_, profile_, Tuner().HomeDirectory);
      !empty.empty()) {
    MessageBoxText(empty + "\nThe profile was not saved.");
    return false;
  }
  if (!scan_profile) {
    if (std::string problem = RootWriteProblem(path); !problem.empty()) {
      MessageBoxText(problem);
      return false;
    }
  }
  if (!scan_profile && ProfileChangedOnDisk(path)) {
    const int choice = AskChangedOnDisk(path);
    // Reloading takes the version on disk and then gives up this save through the next line. Only
    // the overwrite answer goes on.
    if (choice == cmReloadProfile) LoadFrom(path);
    if (choice != cmOverwriteProfile) return false;
  }
  if (!scan_profile && !ConfirmWriteOver(path)) return false;
  ControlsToProfile(pages_, profile_);
  WriteProfileOptions options;
  // When root saves into a user's folder, a link found there does not decide which file is
  // written.
  if (!scan_profile && RootWritesInUsersFolder(path)) options.follow_link = false;
  if (scan_profile) {
    // Only the owner can read or write the scan profile.
    options.create_mode = 0600;
    options.follow_link = false;
    options.in_place = false;
    options.keep_read_only = false;
  }
  std::string message;
  if (WriteProfile(path.c_str(), profile_, options, nullptr, &message) != kWriteProfileOk) {
    MessageBoxText(message);
    return false;
  }
  if (!scan_profile) {
    Tuner().ProfileModified = false;
    // Makes this write the state that ProfileChangedOnDisk compares with, so the next save does
    // not take it for a change made by someone else.
    RememberProfileOnDisk(path);
  }
  return true;
}

void TunerApp::SaveDefault() {
  // The file the search finds now: the user's copy, the program folder's, ... The default
  // profile is only ever replaced where it is: a new file put in the working folder would be
  // read by no scanner started elsewhere.
  char name[512];
  char found[512] = "";
  std::snprintf(name, sizeof name, "%s", default_profile_.c_str());
  // What the search passes over is told in the box: the screen is up, so nothing goes to the
  // terminal beneath it.
  char* notices = nullptr;
  std::size_t notices_size = 0;
  // If the stream cannot be opened, `notices` stays null and the text of skipped files is simply
  // empty.
  std::FILE* stream = open_memstream(&notices, &notices_size);
  int rc = LocateConfigFileIn(CurrentProgramFolders(), CurrentConfigSearchIds(), stream, name,
                              sizeof name, found, sizeof found, ".prf", 0);
  // The buffer's address and size are certain only after the stream is closed, so this comes
  // before `notices` is read. The buffer is then ours to free.
  if (stream != nullptr) std::fclose(stream);
  std::string passed_over = notices != nullptr ? notices : "";
  std::free(notices);
  // With no notice to show, this result falls through to the next test and ends in the message
  // about a missing default.
  if (rc == kLocateUntrusted && !passed_over.empty()) {
    MessageBoxText("Nothing was saved: " + passed_over);
    return;
  }
  // A failed search, an empty name and a name whose file is not there are treated alike: nothing
  // is created.
  if (rc != 0 || found[0] == '\0' || !Exists(AbsoluteOrRoot(found))) {
    MessageBoxText(MissingDefaultMessage(name));
    return;
  }
  // A file passed over is not the one written: the first save names the one that is.
  if (!passed_over.empty() && !default_named_) {
    if (MessageBox(passed_over + "The default profile edited here is " + AbsoluteOrRoot(found) +
                       ". Save it there?",
                   mfConfirmation | mfYesButton | mfNoButton) != cmYes) {
      return;
    }
    // Set only after a yes, so a refused question is asked again at the next save.
    default_named_ = true;
  }
  // The result is not needed, as SaveTo tells the user about its own failures.
  SaveTo(AbsoluteOrRoot(found), false);
}

void TunerApp::LoadProfile() {
  std::string name;
  if (!RunFileDialog(*this, "*.prf", "Load profile...", "~P~rofile name", kFileOpenButton, 100,
                     Tuner().StartDirectory, &name)) {
    return;
  }
  std::string path = name;
  // The name is tried as given first, so a file without the profile extension can be loaded; only
  // then is the completed name tried.
  if (!Exists(path)) path = ProfileFileName(name.c_str());
  if (!Exists(path)) {
    MessageBoxPrintf(1, "%s", "Cannot find profile\n");
    return;
  }
  // Asked after the file is known to exist, so a mistyped name does not raise the question about
  // unsaved edits.
  if (Tuner().ProfileModified &&
      MessageBox("The profile was changed. Load another one without saving?",
                 mfWarning | mfYesButton | mfNoButton) != cmYes) {
    return;
  }
  LoadFrom(path);
}

// Reads into a separate profile, so a failed read leaves the shown one as it was. profile_ and the
// controls change only after the read has succeeded.
void TunerApp::LoadFrom(const std::string& path) {
  Profile fresh{};
  if (SetProfileDefaults(fresh, Tuner().HomeDirectory.c_str()) != 0) {
    MessageBoxText("No memory for the profile.");
    return;
  }
  char buffer[512];
  // The reader gets a buffer it can write to, and the name left in it is the one remembered at the
  // end.
  std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
  ConfigProfileReadSettings settings{.set_id_run = Tuner().SetIdRun, .message = ProfileMessage};
  int rc = ReadProfile(buffer, sizeof buffer, nullptr, fresh, settings);
  // Results 0 and 16 both count as loaded; any other drops the new profile.
  if (rc != 0 && rc != 16) {
    FreeProfile(fresh);
    // The reader looks for the name with ".prf" when it has no extension: that is the name told.
    const std::string looked_for = AbsoluteOrRoot(ProfileFileName(path.c_str()));
    std::string problem = ProfileLoadProblem(rc, looked_for);
    MessageBoxText((problem.empty() ? "Cannot load profile " + looked_for + "." : problem) +
                   " The profile shown is not changed.");
    return;
  }
  // Swapping the contents keeps profile_ at the address the notebook was given in the constructor.
  // `fresh` now holds the old profile, which is what FreeProfile releases below.
  std::swap(profile_, fresh);
  ProfileToControls(pages_, profile_);
  FreeProfile(fresh);
  Tuner().ProfileModified = false;
  RememberProfileOnDisk(AbsoluteOrRoot(buffer));
}

void TunerApp::SaveAs() {
  std::string name;
  if (!RunFileDialog(*this, "*.prf", "Save profile...", "~P~rofile name", kFileSaveButton, 101,
                     Tuner().StartDirectory, &name)) {
    return;
  }
  // The extension is settled before the checks, so they and the question name the file that will
  // be written.
  std::string path = AbsoluteOrRoot(ProfileFileName(name.c_str()));
  // SaveTo checks this again; doing it here first avoids asking to overwrite a file that would
  // then be refused.
  if (std::string problem = RootWriteProblem(path); !problem.empty()) {
    MessageBoxText(problem);
    return;
  }
  if (Exists(path) &&
      MessageBox("Profile exist. Overwrite it?\n" + path, mfError | mfYesNoCancel) != cmYes) {
    return;
  }
  SaveTo(path, false);
}

// A call while a request is already set withdraws it. Otherwise the request is set only after the
// scan profile is written, so it never stands without its file. The quit event then passes through
// HandleEvent, where unsaved edits can still stop it and clear the request.
void TunerApp::ScanNow() {
  TunerState& t = Tuner();
  if (t.ScanRequested) {
    t.ScanRequested = false;
    return;
  }
  if (!SaveTo(t.ScanProfileName, true)) return;
  t.ScanRequested = true;
  PutEvent(CommandEvent(cmQuit));
}

// Leaving the dialog, or a name that cannot be found, leaves the list unchanged.
void TunerApp::AddFolder() {
  std::string name;
  if (!RunFolderDialog(*this, "Add folder", 102, Tuner().StartDirectory, &name)) return;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    MessageBoxPrintf(1, "Directory %s doun't exist\n", name.c_str());
    return;
  }
  pages_.list->AddObjectToList(false, nullptr, name.c_str(), kObjectSelected);
}

void TunerApp::Property() {
  std::string name;
  ScanLocation* location = pages_.list->GetSelected(&name);
  // Null means that nothing is selected, and the property window needs an entry to work on.
  if (location == nullptr) {
    MessageBox("I cant find selected objects.", mfError | mfOKButton);
    return;
  }
  RunPropertyWindow(*this, profile_, *location, ShownName(name.c_str()), *pages_.list);
}

// The seven boxes stand for the low seven bits of ShowBits, in the order they are added, so the
// list and the mask 0x7F have to change together.
void TunerApp::Showing() {
  auto dialog = std::make_unique<TDialog>(TRect{10, 5, 40, 19}, "Showing");
  auto box = std::make_unique<TCheckBox>(TRect{1, 1, 38, 14}, 2);
  for (const char* item :
       {"Sh~o~w clean object in the log", "S~h~ow pack info in the log",
        "Show ~p~assworded in the log", "Show ~s~uspicion in the log", "Show ~w~arning in the log",
        "Show ~c~orrupted in the log", "Show un~k~nown in the log"}) {
    box->AddItem(item);
  }
  box->SetValue(static_cast<std::uint16_t>(profile_.ShowBits & 0x7F));
  // Set after SetValue, so that filling in the present bits is not taken for an edit.
  box->on_change = []() { Tuner().ProfileModified = true; };
  TCheckBox* raw = dialog->Insert(std::move(box));
  dialog->Insert(std::make_unique<TButton>(TRect{5, 15, 12, 2}, "~A~ccept", cmOK, true));
  dialog->Insert(std::make_unique<TButton>(TRect{21, 15, 12, 2}, "Ca~n~cel", cmCancel));
  TGroup* kept = nullptr;
  // ExecView hands the dialog back through `kept`. It has to outlive the call because `raw` points
  // to a box inside it; `owner` deletes it when the method ends.
  int result = ExecView(std::move(dialog), &kept);
  std::unique_ptr<TGroup> owner(kept);
  // Bits above the seven are kept: 0x185 with the boxes at 0x03 gives 0x180 | 0x03 = 0x183.
  if (result == cmOK) profile_.ShowBits = (profile_.ShowBits & ~0x7Fu) | raw->value();
}

// The dialog opens in the report file's folder when its name contains a slash, otherwise in the
// start folder.
void TunerApp::ViewLog() {
  std::string folder = Tuner().StartDirectory;
  const char* report = profile_.ReportFileName;
  if (report != nullptr && std::strchr(report, '/') != nullptr) {
    std::string path = AbsoluteOrRoot(report);
    // The last slash is kept: "/var/log/scan.log" gives "/var/log/". The path is absolute, so a
    // slash is always found.
    folder = path.substr(0, path.rfind('/') + 1);
  }
  std::string name;
  if (!RunFileDialog(*this, "*.*", "Log file...", "~L~og file name", kFileOpenButton, 102, folder,
                     &name))
    return;
  if (!Exists(name)) {
    MessageBoxPrintf(1, "%s", "Cannot find log file\n");
    return;
  }
  RunLogViewer(*this, name);
}

void TunerApp::ShowAbout() {
  TRect area = desktop()->bounds();
  // Centred on the desktop: a width of 80 gives x = (80 - 62) / 2 = 9. On a smaller desktop the
  // offset stops at 0.
  auto dialog = std::make_unique<TDialog>(
      TRect{std::max(0, (area.w - 62) / 2), area.y + std::max(0, (area.h - 19) / 2), 62, 19},
      "About TEZ");
  const char* lines[] = {"Vexilor for Linux", "Copyright (C) Vexilor Lab",
                         "Version 3.0 build 135.3"};
  for (int i = 0; i < 3; ++i) {
    std::string text = lines[i];
    // Centres each line within 58 columns: a text of 17 characters starts at 2 + 20 = 22.
    int x = 2 + std::max(0, (58 - static_cast<int>(text.size())) / 2);
    dialog->Insert(
        std::make_unique<TStaticText>(TRect{x, 2 + i, static_cast<int>(text.size()), 1}, text));
  }
  dialog->Insert(std::make_unique<TButton>(TRect{26, 16, 11, 2}, "~O~k", cmOK, true));
  TGroup* kept = nullptr;
  ExecView(std::move(dialog), &kept);
  std::unique_ptr<TGroup> owner(kept);
}

// The order matters: posted messages first, then the question before quitting, then the base
// class, and last the commands of this program. An event dealt with here is set to evNothing so
// that nobody acts on it again.
void TunerApp::HandleEvent(TEvent& event) {
  // An OK command from a button carries no text; the pointer in `info` marks the messages posted
  // by the constructor.
  if (event.what == evCommand && (event.command == cmOK || event.command == cmShowNotice) &&
      event.info != nullptr) {
    // Takes over the string allocated when the event was posted.
    std::unique_ptr<std::string> text(static_cast<std::string*>(event.info));
    const bool notice = event.command == cmShowNotice;
    event.what = evNothing;
    if (notice) {
      MessageBox(text->substr(0, kMaxMessageLength), mfInformation | mfOKButton);
    } else {
      MessageBoxText(*text);
    }
    return;
  }
  // Asked before the base class sees the command, since afterwards it would be too late to stay.
  if (event.what == evCommand && event.command == cmQuit && Tuner().ProfileModified) {
    if (MessageBox("Quit program without saving?", mfWarning | mfYesNoCancel) != cmYes) {
      // Staying withdraws a scan request made on the way out.
      Tuner().ScanRequested = false;
      event.what = evNothing;
      return;
    }
  }
  TProgram::HandleEvent(event);
  // Whatever the base class has used up is no longer a command and stops here.
  if (event.what != evCommand) return;
  switch (event.command) {
    case cmSaveDefault:
      SaveDefault();
      break;
    case cmLoadProfile:
      LoadProfile();
      break;
    case cmSaveProfileAs:
      SaveAs();
      break;
    case cmViewLog:
      ViewLog();
      break;
    case cmUnixShell:
      Suspend();
      break;
    case cmScanNow:
    case cmScanNowToo:
      ScanNow();
      break;
    case cmAbout:
      ShowAbout();
      break;
    case cmLocationPage:
      // Page numbers count from 0 in the notebook's own order, so moving a page there means
      // changing the numbers in these cases.
      pages_.notebook->SelectPage(0);
      break;
    case cmOptionPage:
      pages_.notebook->SelectPage(1);
      break;
    case cmReportPage:
      pages_.notebook->SelectPage(2);
      break;
    case cmActionWithPage:
      pages_.notebook->SelectPage(3);
      break;
    case cmCustomizePage:
      pages_.notebook->SelectPage(4);
      break;
    case cmMailPage:
      pages_.notebook->SelectPage(5);
      break;
    case cmNextPage:
      pages_.notebook->NextPage();
      break;
    case cmPreviousPage:
      pages_.notebook->PreviousPage();
      break;
    case cmShowing:
      Showing();
      break;
    case cmProperty:
      Property();
      break;
    case cmAddFolder:
      AddFolder();
      break;
    default:
      // Returns without clearing the event, so an unknown command stays available to the caller.
      return;
  }
  event.what = evNothing;
}
