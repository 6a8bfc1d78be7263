#include "tuner/property_window.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "support/location.h"
#include "support/paths.h"
#include "tuner/empty_texts.h"
#include "tuner/file_dialogs.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/notebook.h"

namespace {

// The characters at which the readers split the exclude-folder line.
constexpr const char* kExcludeFolderSeparators = ";:, *";

const TPalette kPropertyButtonPalette = {41, 42, 43, 44, 45, 46, 47, 24};

std::uint16_t Bit(bool on, int bit) { return static_cast<std::uint16_t>(on ? 1u << bit : 0u); }

void TakeText(TInputLine* line, char** field) {
  char* copy = strdup(line->text().c_str());
  if (copy == nullptr) return;
  std::free(*field);
  *field = copy;
}

class TProperty : public TDialog {
 public:
  TProperty(TRect bounds, std::string title, PropertyControls& controls, TProgram& app)
      : TDialog(bounds, "Property for " + title), c_(controls), app_(app) {}
  // The window's pages and buttons name the program's colours themselves, as the main notebook's
  // do: the window passes them through instead of mapping them as a gray dialog would (which has
  // no colours at those numbers, and showed every control, hot letters included, in one colour).
  const TPalette& Palette() const override {
    static const TPalette kPassThrough;
    return kPassThrough;
  }
  void HandleEvent(TEvent& event) override {
    if (event.what == evKeyDown && event.key == kbEnter) {
      // Enter stays with the current control (an input line does not close the window).
      TGroup::HandleEvent(event);
      if (event.what == evKeyDown) event.what = evNothing;
      return;
    }
    TDialog::HandleEvent(event);
    if (event.what != evCommand) return;
    switch (event.command) {
      case cmAddExcludeMask:
      case cmAddExcludeDir: {
        std::string folder;
        if (AskFolder(&folder) && event.command == cmAddExcludeDir &&
            folder.find_first_of(kExcludeFolderSeparators) != std::string::npos) {
          // The readers would split the name into other folders: it is refused as the
          // Location page refuses it.
          MessageBoxText("The name " + ShownName(folder.c_str()) +
                         " cannot be kept in a profile (blanks, \";\", \":\", \",\" or \"*\" "
                         "split the exclude-folder line).");
          folder.clear();
        }
        if (!folder.empty()) {
          TInputLine* line = event.command == cmAddExcludeMask ? c_.exclude_mask : c_.exclude_dir;
          std::string text = line->text();
          line->SetText(text.empty() ? folder : text + " " + folder);
          Tuner().ProfileModified = true;
        }
        event.what = evNothing;
        return;
      }
      case cmPropertySaveAs: {
        event.what = evNothing;
        std::string folder;
        if (!TextsReadBack() || !AskFolder(&folder)) return;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) {
          // The window stays open: nothing the user set is lost.
          MessageBoxPrintf(1, "Directory %s doun't exist\n", folder.c_str());
          return;
        }
        save_as_folder_ = folder;
        EndModal(cmPropertySaveAs);
        return;
      }
      case cmDefault:
      case cmAcceptToAll:
        event.what = evNothing;
        if (TextsReadBack()) EndModal(event.command);
        return;
      default:
        return;
    }
  }
  // False after telling the texts that cannot be stored as they stand (the window stays open,
  // the fields showing what the profile would hold).
  bool TextsReadBack() {
    if (std::string wrong = ExcludeFolderProblem(); !wrong.empty()) {
      MessageBoxText(wrong + "\nNothing was stored.");
      c_.exclude_dir->Select();
      return false;
    }
    std::string message = RestoreEmptyPropertyTexts(c_, Tuner().HomeDirectory);
    if (message.empty()) return true;
    MessageBoxText(message + "\nNothing was stored.");
    return false;
  }
  // Why the exclude-folder line, as typed, would not exclude what it shows: the readers split it
  // at blanks, ";", ":", "," and "*" and compare each item with whole paths, so an item that is
  // not an absolute folder excludes nothing. Empty when it is fine or was not edited.
  std::string ExcludeFolderProblem() const {
    const std::string& text = c_.exclude_dir->text();
    if (text == loaded_exclude_dir_) return "";
    if (text.find('*') != std::string::npos) {
      return "The exclude-folder line " + ShownName(text.c_str()) +
             " cannot be kept in a profile: \"*\" is no wildcard there, the scanners split "
             "the line at it. Give each folder whole, from \"/\".";
    }
    std::size_t at = 0;
    while (at < text.size()) {
      at = text.find_first_not_of(kExcludeFolderSeparators, at);
      if (at == std::string::npos) break;
      std::size_t end = text.find_first_of(kExcludeFolderSeparators, at);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(at, end - at);
      if (item[0] != '/') {
        return "The exclude-folder item " + ShownName(item.c_str()) +
               " is not an absolute folder: the scanners split the line at blanks, \";\", "
               "\":\" and \",\" and would exclude nothing for it. Names the format cannot "
               "carry (blanks, \";\") cannot be kept in a profile; give each folder whole, from "
               "\"/\".";
      }
      at = end;
    }
    return "";
  }
  // Asks for a folder; false when cancelled.
  bool AskFolder(std::string* folder) {
    return RunFolderDialog(app_, "Add folder", 102, Tuner().StartDirectory, folder);
  }

  const std::string& save_as_folder() const { return save_as_folder_; }
  // Takes the exclude-folder line as the profile gave it (it is checked once changed).
  void Loaded() { loaded_exclude_dir_ = c_.exclude_dir->text(); }

 private:
  std::string loaded_exclude_dir_;
  PropertyControls& c_;
  TProgram& app_;
  std::string save_as_folder_;
};

template <typename V>
V* Changing(V* view) {
  view->on_change = []() { Tuner().ProfileModified = true; };
  return view;
}

}  // namespace

void PropertyFromLocation(PropertyControls& c, const ScanLocation& l) {
  c.objects->SetValue(static_cast<std::uint16_t>(
      Bit(l.Sectors, 0) | Bit(l.Files, 1) | Bit(l.Packed, 2) | Bit(l.Archives, 3) |
      Bit(l.MailBases, 4) | Bit(l.MailPlain, 5) | Bit(l.Embedded, 6)));
  c.file_mask->SetValue(l.FileMask <= 3 ? l.FileMask : 0);
  c.user_mask->SetText(l.UserMask != nullptr ? l.UserMask : "");
  c.exclude->SetValue((l.ExcludeFiles & 1) != 0 ? 1 : 0);
  c.exclude_mask->SetText(l.ExcludeMask != nullptr ? l.ExcludeMask : "");
  c.exclude_dir->SetText(l.ExcludeDir != nullptr ? l.ExcludeDir : "");
  c.action->SetValue(
      static_cast<std::uint16_t>(l.InfectedAction & 0x0F) <= 3 ? l.InfectedAction & 0x0F : 0);
  c.backup->SetValue(l.BackupInfected != 0 ? 1 : 0);
  c.impossible->SetValue((l.InfectedAction & 0x20) != 0 ? 1 : 0);
  c.impossible_pressed = false;
  c.options->SetValue(static_cast<std::uint16_t>(
      Bit(l.Warnings, 0) | Bit(l.CodeAnalyser, 1) | Bit(l.RedundantScan, 2) |
      Bit(l.SubDirectories, 3) | Bit((l.LinkFlags & kLinkCrossFs) != 0, 4)));
}

void PropertyToLocation(PropertyControls& c, ScanLocation& l) {
  std::uint16_t o = c.objects->value();
  l.Sectors = o & 1;
  l.Files = (o >> 1) & 1;
  l.Packed = (o >> 2) & 1;
  l.Archives = (o >> 3) & 1;
  l.MailBases = (o >> 4) & 1;
  l.MailPlain = (o >> 5) & 1;
  l.Embedded = (o >> 6) & 1;
  l.FileMask = static_cast<std::uint8_t>(c.file_mask->value());
  TakeText(c.user_mask, &l.UserMask);
  TakeText(c.exclude_mask, &l.ExcludeMask);
  TakeText(c.exclude_dir, &l.ExcludeDir);
  // The box is the mask bit; the folder bit follows the exclusions when the profile is written.
  l.ExcludeFiles = static_cast<std::uint8_t>((l.ExcludeFiles & ~1u) | (c.exclude->value() & 1));
  l.InfectedAction = static_cast<std::uint8_t>((l.InfectedAction & 0xF0) | c.action->value());
  l.BackupInfected = c.backup->value() & 1;
  // The if-impossible setting changes only when its buttons were pressed: the two items cannot
  // show all four values a profile may hold.
  if (c.impossible_pressed) {
    l.IfDisinfImpossible = c.impossible->value() == 1 ? 3 : 0;
    DeriveInfectedAction(&l);
    l.InfectedAction = static_cast<std::uint8_t>((l.InfectedAction & 0x0F) |
                                                 (c.impossible->value() == 1 ? 0x20 : 0x10));
  }
  std::uint16_t p = c.options->value();
  l.Warnings = p & 1;
  l.CodeAnalyser = (p >> 1) & 1;
  l.RedundantScan = (p >> 2) & 1;
  l.SubDirectories = (p >> 3) & 1;
  l.LinkFlags = static_cast<std::uint8_t>(((p >> 4) & 1) != 0 ? (l.LinkFlags | kLinkCrossFs)
                                                              : (l.LinkFlags & ~kLinkCrossFs));
}

void RunPropertyWindow(TProgram& app, Profile& profile, ScanLocation& location,
                       const std::string& name, TListViews& list) {
  PropertyControls c;
  // On a narrow screen the window is made narrower, below the menu bar; it takes its full size
  // when the screen grows.
  const int w = 78;
  auto window = std::make_unique<TProperty>(
      TRect{1, 1, std::max(24, std::min(w, app.screen().Width() - 1)), 23}, name, c, app);
  window->SetHome(TRect{1, 1, w, 23}, TRect{0, 0, 80, 25});
  auto book = std::make_unique<TNotebook>(TRect{1, 1, w - 2, 18});
  auto objects = std::make_unique<TPanel>(TRect{}, " O~b~jects ", 0);
  c.objects = Changing(objects->Insert(std::make_unique<TCheckBox>(TRect{2, 3, 28, 13}, 2)));
  for (const char* item : {"Se~c~tors", "F~i~les", "Pac~k~ed files", "Arc~h~ives",
                           "Mail ~d~atabases", "Plain ~m~ail formats", "Em~b~edded"}) {
    c.objects->AddItem(item);
  }
  c.file_mask = Changing(objects->Insert(std::make_unique<TRadioBattons>(TRect{31, 3, 24, 8}, 2)));
  for (const char* item : {"Sma~r~t", "~P~rograms", "All ~f~iles", "~U~ser defined"})
    c.file_mask->AddItem(item);
  c.user_mask = Changing(objects->Insert(std::make_unique<TInputLine>(TRect{36, 11, 36, 1}, 80)));
  c.exclude = Changing(objects->Insert(std::make_unique<TCheckBox>(TRect{31, 12, 24, 1}, 2)));
  c.exclude->AddItem("Exclud~e~ files");
  c.exclude_mask =
      Changing(objects->Insert(std::make_unique<TInputLine>(TRect{31, 13, 32, 1}, 511)));
  objects->Insert(std::make_unique<TButton>(TRect{64, 13, 8, 1}, "Add", cmAddExcludeMask));
  c.exclude_dir =
      Changing(objects->Insert(std::make_unique<TInputLine>(TRect{31, 15, 32, 1}, 511)));
  objects->Insert(std::make_unique<TButton>(TRect{64, 15, 8, 1}, "Add", cmAddExcludeDir));
  book->AddPage(std::move(objects), "FirstProp~b~");

  auto actions = std::make_unique<TPanel>(TRect{}, " Ac~t~ions ", 1);
  actions->Insert(std::make_unique<TStaticText>(TRect{2, 3, 30, 1}, "Infected action:"));
  c.action = Changing(actions->Insert(std::make_unique<TRadioBattons>(TRect{2, 4, 36, 8}, 2)));
  for (const char* item : {"~R~eport only", "~D~isplay Disinfect dialog",
                           "Disinf~e~ct automatically", "Delete object a~u~tomatically"}) {
    c.action->AddItem(item);
  }
  c.backup = Changing(actions->Insert(std::make_unique<TCheckBox>(TRect{2, 13, 30, 1}, 2)));
  c.backup->AddItem("Backup in~f~ected");
  actions->Insert(
      std::make_unique<TStaticText>(TRect{40, 3, 30, 1}, "If disinfection impossible:"));
  c.impossible = actions->Insert(std::make_unique<TRadioBattons>(TRect{40, 4, 32, 4}, 2));
  c.impossible->on_change = [&c]() {
    c.impossible_pressed = true;
    Tuner().ProfileModified = true;
  };
  c.impossible->AddItem("Report onl~y~");
  c.impossible->AddItem("Delete object automati~c~ally");
  book->AddPage(std::move(actions), "SecondProp~t~");

  auto options = std::make_unique<TPanel>(TRect{}, " ~O~ptions ", 2);
  c.options = Changing(options->Insert(std::make_unique<TCheckBox>(TRect{2, 3, 40, 10}, 2)));
  for (const char* item : {"~W~arning", "~C~ode analyser", "~R~edundant scan",
                           "Scan sub~d~irectories", "Cross files~y~stems"}) {
    c.options->AddItem(item);
  }
  book->AddPage(std::move(options), "TherdProp~O~");
  book->SelectPage(0);
  TNotebook* raw_book = window->Insert(std::move(book));
  int bx = 2;
  for (auto [title, command] : {std::pair{"~A~ccept", cmDefault},
                                {"Accept to a~l~l", cmAcceptToAll},
                                {"Save a~s~...", cmPropertySaveAs},
                                {"Ca~n~cel", cmCancel}}) {
    auto button =
        std::make_unique<TButton>(TRect{bx, 19, 17, 2}, title, command, command == cmDefault);
    button->SetPalette(kPropertyButtonPalette);
    window->Insert(std::move(button));
    bx += 18;
  }
  window->SetCurrent(raw_book);
  PropertyFromLocation(c, location);
  window->Loaded();

  TGroup* kept = nullptr;
  int result = app.ExecView(std::move(window), &kept);
  std::unique_ptr<TGroup> owner(kept);
  if (result == cmDefault) {
    PropertyToLocation(c, location);
  } else if (result == cmAcceptToAll) {
    for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) PropertyToLocation(c, *g);
  } else if (result == cmPropertySaveAs) {
    std::string folder = static_cast<TProperty*>(kept)->save_as_folder();
    PropertyToLocation(c, location);
    list.AddObjectToList(true, &location, folder.c_str(), kObjectSelected);
  }
}
