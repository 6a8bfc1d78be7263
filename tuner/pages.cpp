#include "tuner/pages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/location.h"
#include "support/profile_keys.h"

namespace {

constexpr int kNotebookWidth = 74;
constexpr int kNotebookHeight = 20;
constexpr int kRowStep = 2;

// The ExcludeFiles bit that makes the scanners skip excluded folders, and the separators of the
// folders in an ExcludeDir text.
constexpr std::uint8_t kExcludeFolders = 2;
constexpr const char* kExcludeFolderSeparators = ";:, *";

// The link modes behind the three radio items: "On the command line" follows the links named on
// the command line (mode 1), "All symbolic links" follows every link (mode 2), "Skip symbolic
// links" follows none (mode 0).
constexpr int kLinkModeOfItem[3] = {1, 2, 0};

int ItemOfLinkMode(int mode) {
  for (int i = 0; i < 3; ++i) {
    if (kLinkModeOfItem[i] == mode) return i;
  }
  return 2;
}

struct PageBuilder {
  TPanel* panel;
  const std::function<void()>& changed;

  template <typename V>
  V* Add(std::unique_ptr<V> view) {
    return panel->Insert(std::move(view));
  }
  TCheckBox* Box(TRect r, std::initializer_list<std::pair<const char*, int>> items) {
    auto box = std::make_unique<TCheckBox>(r, kRowStep);
    for (const auto& [text, extra] : items) box->AddItem(text, extra);
    box->on_change = changed;
    return Add(std::move(box));
  }
  TInputLine* Line(TRect r, std::size_t max, const char* label = nullptr, TRect label_bounds = {}) {
    auto line = std::make_unique<TInputLine>(r, max);
    line->on_change = changed;
    TInputLine* raw = Add(std::move(line));
    if (label != nullptr) Add(std::make_unique<TLabel>(label_bounds, label, raw));
    return raw;
  }
  NumberField Number(TRect r, std::size_t max, const char* name, bool octal, long minimum,
                     long maximum, bool no_allowed = false) {
    return NumberField{Line(r, max), name, octal, no_allowed, minimum, maximum};
  }
  void Text(TRect r, const char* text) { Add(std::make_unique<TStaticText>(r, text)); }
};

std::unique_ptr<TPanel> NewPage(const char* title, int index) {
  return std::make_unique<TPanel>(TRect{0, 0, kNotebookWidth, kNotebookHeight}, title, index);
}

void BuildActionBlock(PageBuilder& b, ActionControls& c, int x, const char* heading,
                      const char* copy, const char* with_path) {
  b.Text(TRect{x, 3, 33, 1}, heading);
  c.box = b.Box(TRect{x, 4, 34, 8}, {{copy, 2}, {with_path, 0}, {"Change extension to:", 0}});
  c.folder = b.Line(TRect{x + 4, 6, 29, 1}, 511);
  c.extension = b.Line(TRect{x + 26, 10, 8, 1}, 20);
  c.chown = b.Line(TRect{x + 10, 12, 23, 1}, kChownToSize - 1, "Chown to", TRect{x, 12, 10, 1});
  c.chmod = b.Number(TRect{x + 10, 14, 11, 1}, 9, "Chmod to", true, 0, kMaxProfileMode, true);
  b.Add(std::make_unique<TLabel>(TRect{x, 14, 10, 1}, "Chmod to", c.chmod.line));
}

void SetNumber(const NumberField& f, std::int32_t value) {
  char text[32];
  if (f.no_allowed && value == -1) {
    std::snprintf(text, sizeof text, "No");
  } else if (f.octal) {
    std::snprintf(text, sizeof text, "%" PRIo32, static_cast<std::uint32_t>(value));
  } else {
    std::snprintf(text, sizeof text, "%" PRId32, value);
  }
  f.line->SetText(text);
}

// The number of an edited field; false when its text is not a number within the field's range.
bool ParseNumber(const NumberField& f, std::int32_t* value) {
  const std::string& text = f.line->text();
  if (f.no_allowed && text.compare(0, 2, "No") == 0) {
    *value = -1;
    return true;
  }
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, f.octal ? 8 : 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || n < f.minimum || n > f.maximum) {
    return false;
  }
  *value = static_cast<std::int32_t>(n);
  return true;
}

void TakeNumber(const NumberField& f, std::int32_t* field) {
  std::int32_t value = 0;
  if (f.line->edited() && ParseNumber(f, &value)) *field = value;
}

void TakeText(TInputLine* line, char** field) {
  if (!line->edited()) return;
  char* copy = strdup(line->text().c_str());
  if (copy == nullptr) return;
  std::free(*field);
  *field = copy;
}

void TakeField(TInputLine* line, char* field, std::size_t size) {
  if (line->edited()) std::snprintf(field, size, "%s", line->text().c_str());
}

void SetByte(std::uint8_t* field, std::uint16_t value, int bit) { *field = (value >> bit) & 1; }

template <typename T>
void SetBit(T* word, T bits, std::uint16_t value, int bit) {
  *word = ((value >> bit) & 1) != 0 ? static_cast<T>(*word | bits) : static_cast<T>(*word & ~bits);
}

std::uint16_t Bits(std::initializer_list<bool> flags) {
  std::uint16_t value = 0;
  int i = 0;
  for (bool f : flags) value = static_cast<std::uint16_t>(value | (f ? 1u << i : 0u)), ++i;
  return value;
}

}  // namespace

std::unique_ptr<TNotebook> BuildMainNotebook(MainPages& pages, Profile* profile,
                                             const std::function<void()>& changed) {
  auto book = std::make_unique<TNotebook>(TRect{1, 1, kNotebookWidth, kNotebookHeight});
  pages.notebook = book.get();

  auto location = NewPage(" Loca~t~ion ", 0);
  {
    PageBuilder b{location.get(), changed};
    int w = kNotebookWidth;
    TScrollBar* bar = b.Add(std::make_unique<TScrollBar>(Bounds(3, 15, w / 2 + 3, 16)));
    pages.list = b.Add(std::make_unique<TListViews>(Bounds(3, 4, w / 2 + 3, 15), bar, 0));
    pages.list->on_change = changed;
    pages.list->SetProfile(profile);
    int bx = w * 6 / 10;
    b.Add(std::make_unique<TButton>(TRect{bx, kNotebookHeight * 65 / 100, 18, 2}, "~P~roperty",
                                    cmProperty));
    TButton* add = b.Add(std::make_unique<TButton>(TRect{bx, kNotebookHeight * 75 / 100, 18, 2},
                                                   "A~d~d folder", cmAddFolder));
    add->Select();
  }
  book->AddPage(std::move(location), "First~t~");

  auto options = NewPage(" ~O~ptions", 1);
  {
    PageBuilder b{options.get(), changed};
    b.Text(TRect{3, 3, 30, 1}, "Scan symbolic links:");
    auto radio = std::make_unique<TRadioBattons>(TRect{3, 4, 30, 6}, kRowStep);
    for (const char* item :
         {"On the c~o~mmand line", "All s~y~mbolic links", "S~k~ip symbolic links"}) {
      radio->AddItem(item);
    }
    radio->on_change = [&pages, changed]() {
      pages.links_pressed = true;
      changed();
    };
    pages.links = b.Add(std::move(radio));
    pages.options =
        b.Box(TRect{36, 4, 34, 4}, {{"Scan sub~d~irectories at end", 0}, {"Scan removable", 0}});
    pages.memory_files = b.Box(TRect{36, 8, 34, 2}, {{"Use memory f~i~les", 0}});
    pages.limit_mem =
        b.Number(TRect{27, 11, 21, 1}, 20, "Limit for mem. files", false, -1, INT32_MAX);
    b.Add(std::make_unique<TLabel>(TRect{3, 11, 24, 1},
                                   "Limit for mem. files:", pages.limit_mem.line));
    pages.mem_max =
        b.Number(TRect{27, 13, 21, 1}, 20, "Mem. files max. size", false, -1, INT32_MAX);
    b.Add(std::make_unique<TLabel>(TRect{3, 13, 24, 1},
                                   "Mem. files max. si~z~e:", pages.mem_max.line));
    pages.temp_path =
        b.Line(TRect{27, 15, 42, 1}, kTempPathSize - 1, "Temp ~p~ath:", TRect{3, 15, 24, 1});
  }
  book->AddPage(std::move(options), "second~O~");

  auto report = NewPage(" ~R~eport ", 2);
  {
    PageBuilder b{report.get(), changed};
    pages.report = b.Box(TRect{3, 3, 33, 14}, {{"~R~eport file", 2},
                                               {"Use s~y~slog", 0},
                                               {"Appen~d~", 0},
                                               {"Extended re~p~ort", 0},
                                               {"Limit si~z~e of report file", 2}});
    pages.report_name = b.Line(TRect{8, 5, 28, 1}, 511);
    pages.report_size = b.Number(TRect{8, 15, 12, 1}, 10, "Report file size", false, 0, INT32_MAX);
    b.Text(TRect{21, 15, 3, 1}, "kb");
    pages.report2 = b.Box(TRect{38, 3, 33, 10}, {{"Use CR", 2},
                                                 {"Report for each ob~j~ect", 0},
                                                 {"Use long str~i~ngs", 0},
                                                 {"User report", 0}});
    pages.create_flag =
        b.Number(TRect{62, 5, 8, 1}, 6, "Report create flag", true, 0, kMaxProfileMode);
    b.Add(std::make_unique<TLabel>(TRect{41, 5, 21, 1},
                                   "Report create flag:", pages.create_flag.line));
    pages.user_report_name = b.Line(TRect{43, 13, 27, 1}, 511);
    b.Add(std::make_unique<TButton>(TRect{40, 15, 14, 2}, "Showing", cmShowing));
  }
  book->AddPage(std::move(report), "Therd~R~");

  auto action = NewPage(" Action~W~ith ", 3);
  {
    PageBuilder b{action.get(), changed};
    BuildActionBlock(b, pages.actions[0], 2,
                     "Action with infected files:", "Copy to ~i~nfected folder",
                     "Cop~y~ with path");
    BuildActionBlock(b, pages.actions[1], 37,
                     "Action with suspicious files:", "Copy to sus~p~icious folder",
                     "Copy ~w~ith path");
  }
  book->AddPage(std::move(action), "Fourth~W~");

  auto customize = NewPage(" ~C~ustomize ", 4);
  {
    PageBuilder b{customize.get(), changed};
    pages.customize = b.Box(TRect{3, 3, 50, 14}, {{"Soun~d~ effect", 0},
                                                  {"Chec~k~ updates via:       days", 0},
                                                  {"Other messages", 0},
                                                  {"Redundant message", 0},
                                                  {"Delete all message", 0},
                                                  {"Exit on bad bases", 0},
                                                  {"Use extended exit ~c~ode", 0}});
    // The field stands between the label's colon and "days", five digits wide.
    pages.update_interval = b.Number(TRect{26, 5, 7, 1}, 6, "Check updates via", false, 0, 99999);
  }
  book->AddPage(std::move(customize), "Fifth~C~");

  auto mail = NewPage(" ~M~ail ", 5);
  {
    PageBuilder b{mail.get(), changed};
    pages.mail = b.Box(TRect{3, 3, 40, 6},
                       {{"Send ~m~ail", 0}, {"Send ma~i~l on each", 0}, {"Send mail at en~d~", 0}});
    pages.send_to = b.Line(TRect{8, 10, 44, 1}, 40, "To:", TRect{3, 10, 5, 1});
    pages.cc = b.Line(TRect{8, 12, 44, 1}, 40, "CC:", TRect{3, 12, 5, 1});
  }
  book->AddPage(std::move(mail), "Secondth~M~");
  book->SelectPage(0);
  return book;
}

void ProfileToControls(MainPages& pages, Profile& profile) {
  ScanLocation* first = profile.Groups;
  int mode = first != nullptr ? first->LinkFlags & kLinkSymlinksMask : 0;
  pages.links->SetValue(static_cast<std::uint16_t>(ItemOfLinkMode(mode)));
  pages.links_pressed = false;
  pages.options->SetValue(Bits({profile.ScanSubDirAtEnd != 0, profile.ScanRemovable != 0}));
  pages.memory_files->SetValue(Bits({profile.UseMemoryFiles != 0}));
  SetNumber(pages.limit_mem, profile.LimitForMemFiles);
  SetNumber(pages.mem_max, profile.MemFilesMaxSize);
  pages.temp_path->SetText(profile.TempPath != nullptr ? profile.TempPath : "");
  pages.report->SetValue(
      Bits({(profile.ReportFlags & kReportOn) != 0, (profile.ReportFlags & kReportSysLog) != 0,
            profile.Append != 0, profile.ExtReport != 0, profile.ReportFileLimit != 0}));
  pages.report_name->SetText(profile.ReportFileName != nullptr ? profile.ReportFileName : "");
  SetNumber(pages.report_size, profile.ReportFileSize);
  pages.report2->SetValue(Bits({profile.UseCR != 0, profile.RepForEachDisk != 0,
                                profile.LongStrings != 0, profile.UserReport != 0}));
  SetNumber(pages.create_flag, profile.RepCreateFlag);
  pages.user_report_name->SetText(profile.UserReportName != nullptr ? profile.UserReportName : "");
  for (int i = 0; i < 2; ++i) {
    const ActionBlock& a = profile.Actions[i];
    ActionControls& c = pages.actions[i];
    c.box->SetValue(Bits({a.Copy != 0, a.CopyWithPath != 0, a.ChangeExt != 0}));
    c.folder->SetText(a.Folder != nullptr ? a.Folder : "");
    c.extension->SetText(a.NewExtension != nullptr ? a.NewExtension : "");
    c.chown->SetText(a.ChownTo);
    SetNumber(c.chmod, a.ChModTo);
  }
  pages.customize->SetValue(Bits({profile.Sound != 0, profile.UpdateCheck != 0,
                                  (profile.MessageBits & kOtherMessages) != 0,
                                  (profile.MessageBits & kRedundantMessage) != 0,
                                  (profile.MessageBits & kDeleteAllMessage) != 0,
                                  profile.ExitOnBadBases != 0, profile.UseExtendedExitCode != 0}));
  SetNumber(pages.update_interval, profile.UpdateInterval);
  pages.mail->SetValue(
      Bits({profile.SendMail != 0, profile.SendOnEach != 0, profile.SendAtEnd != 0}));
  pages.send_to->SetText(profile.SendTo);
  pages.cc->SetText(profile.CC);
  pages.list->SetProfile(&profile);
}

std::string CheckControls(const MainPages& pages) {
  const NumberField* numbers[] = {
      &pages.limit_mem,        &pages.mem_max,          &pages.report_size,    &pages.create_flag,
      &pages.actions[0].chmod, &pages.actions[1].chmod, &pages.update_interval};
  for (const NumberField* f : numbers) {
    std::int32_t value = 0;
    if (f->line->edited() && !ParseNumber(*f, &value)) {
      return std::string("The value of \"") + f->name + "\" is not valid: " + f->line->text();
    }
  }
  return "";
}

void ControlsToProfile(MainPages& pages, Profile& profile) {
  if (pages.links_pressed && profile.Groups != nullptr) {
    int mode = kLinkModeOfItem[pages.links->value() % 3];
    for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
      g->LinkFlags = static_cast<std::uint8_t>((g->LinkFlags & ~kLinkSymlinksMask) | mode);
    }
  }
  SetByte(&profile.ScanSubDirAtEnd, pages.options->value(), 0);
  SetByte(&profile.ScanRemovable, pages.options->value(), 1);
  SetByte(&profile.UseMemoryFiles, pages.memory_files->value(), 0);
  TakeNumber(pages.limit_mem, &profile.LimitForMemFiles);
  TakeNumber(pages.mem_max, &profile.MemFilesMaxSize);
  TakeText(pages.temp_path, &profile.TempPath);
  std::uint16_t r = pages.report->value();
  SetBit<std::uint8_t>(&profile.ReportFlags, kReportOn, r, 0);
  SetBit<std::uint8_t>(&profile.ReportFlags, kReportSysLog, r, 1);
  SetByte(&profile.Append, r, 2);
  SetByte(&profile.ExtReport, r, 3);
  SetByte(&profile.ReportFileLimit, r, 4);
  TakeText(pages.report_name, &profile.ReportFileName);
  TakeNumber(pages.report_size, &profile.ReportFileSize);
  std::uint16_t r2 = pages.report2->value();
  SetByte(&profile.UseCR, r2, 0);
  SetByte(&profile.RepForEachDisk, r2, 1);
  SetByte(&profile.LongStrings, r2, 2);
  SetByte(&profile.UserReport, r2, 3);
  TakeNumber(pages.create_flag, &profile.RepCreateFlag);
  TakeText(pages.user_report_name, &profile.UserReportName);
  for (int i = 0; i < 2; ++i) {
    ActionBlock& a = profile.Actions[i];
    ActionControls& c = pages.actions[i];
    SetByte(&a.Copy, c.box->value(), 0);
    SetByte(&a.CopyWithPath, c.box->value(), 1);
    SetByte(&a.ChangeExt, c.box->value(), 2);
    TakeText(c.folder, &a.Folder);
    TakeText(c.extension, &a.NewExtension);
    TakeField(c.chown, a.ChownTo, sizeof a.ChownTo);
    TakeNumber(c.chmod, &a.ChModTo);
  }
  std::uint16_t cu = pages.customize->value();
  SetByte(&profile.Sound, cu, 0);
  SetByte(&profile.UpdateCheck, cu, 1);
  SetBit<std::uint32_t>(&profile.MessageBits, kOtherMessages, cu, 2);
  SetBit<std::uint32_t>(&profile.MessageBits, kRedundantMessage, cu, 3);
  SetBit<std::uint32_t>(&profile.MessageBits, kDeleteAllMessage, cu, 4);
  SetByte(&profile.ExitOnBadBases, cu, 5);
  SetByte(&profile.UseExtendedExitCode, cu, 6);
  TakeNumber(pages.update_interval, &profile.UpdateInterval);
  SetByte(&profile.SendMail, pages.mail->value(), 0);
  SetByte(&profile.SendOnEach, pages.mail->value(), 1);
  SetByte(&profile.SendAtEnd, pages.mail->value(), 2);
  TakeField(pages.send_to, profile.SendTo, 41);
  TakeField(pages.cc, profile.CC, 41);
  SetExcludeFolderBits(profile);
}

void SetExcludeFolderBits(Profile& profile) {
  // The scanners skip the excluded objects of every location while the location they walk under
  // has the folder bit set: an excluded object therefore needs the bit in every location.
  bool any_excluded = false;
  for (const ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      if ((o->Flags & kObjectExcluded) != 0) any_excluded = true;
    }
  }
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    const bool folders =
        g->ExcludeDir != nullptr &&
        g->ExcludeDir[std::strspn(g->ExcludeDir, kExcludeFolderSeparators)] != '\0';
    g->ExcludeFiles = static_cast<std::uint8_t>((g->ExcludeFiles & ~kExcludeFolders) |
                                                (folders || any_excluded ? kExcludeFolders : 0));
  }
}
