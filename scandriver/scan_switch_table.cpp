#include "scandriver/scan_switch_table.h"

#include <cstdlib>
#include <cstring>

#include "scandriver/profile_loader.h"
#include "support/profile_writer.h"
#include "support/text_helpers.h"

namespace {

// The character at `index` of the word, or NUL past its end.
char At(std::string_view text, std::size_t index) {
  return index < text.size() ? text[index] : '\0';
}

template <typename Fn>
void ForEachLocation(Profile& profile, Fn fn) {
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) fn(*g);
}

void SetLocationFlag(Profile& profile, std::uint8_t ScanLocation::*field, bool on) {
  ForEachLocation(profile, [field, on](ScanLocation& g) { g.*field = on ? 1 : 0; });
}

// Writes the entry's field: its plain setting, or the other one with "-".
void WriteField(const SwitchWord& word, Profile& profile) {
  const ScanSwitch& entry = *word.entry;
  const bool on = entry.plain_on != word.minus;
  const auto bit = static_cast<std::uint8_t>(entry.bit);
  switch (entry.field) {
    case SwitchField::kShowBit:
      profile.ShowBits = on ? profile.ShowBits | entry.bit : profile.ShowBits & ~entry.bit;
      return;
    case SwitchField::kProfileFlag:
      profile.*entry.profile_field = on ? 1 : 0;
      return;
    case SwitchField::kLocationFlag:
      SetLocationFlag(profile, entry.location_field, on);
      return;
    case SwitchField::kLocationBit:
      ForEachLocation(profile, [&entry, on, bit](ScanLocation& g) {
        std::uint8_t& value = g.*entry.location_field;
        value = static_cast<std::uint8_t>(on ? value | bit : value & ~bit);
      });
      return;
  }
}

// Replaces an owned text by a copy of `value`. Without memory the scanner leaves the field null,
// the editor keeps the old text.
void ReplaceText(char** field, const std::string& value, bool keep_without_memory) {
  char* copy = strdup(value.c_str());
  if (copy == nullptr && keep_without_memory) return;
  std::free(*field);
  *field = copy;
}

// A switch a program knows but takes no action on.
void Ignore(const SwitchWord&, Profile&, SwitchHost&) {}

// "*" scans every file; "*-" none.
void AllFiles(const SwitchWord& word, Profile& profile, SwitchHost&) {
  const bool off = word.minus;
  ForEachLocation(profile, [off](ScanLocation& g) {
    if (off) {
      g.Files = 0;
    } else {
      g.Files = 1;
      g.FileMask = 2;
    }
  });
}

void SetLowAction(Profile& profile, std::uint32_t action) {
  ForEachLocation(profile, [action](ScanLocation& g) {
    g.InfectedAction = static_cast<std::uint8_t>((g.InfectedAction & 0xF0) | action);
  });
}

// "-" and "E": the entry's action for infected objects.
void InfectedAction(const SwitchWord& word, Profile& profile, SwitchHost&) {
  SetLowAction(profile, word.entry->bit);
}

// "I0" to "I3"; "I2D" and "I2S" (the rule letter in this case only) also choose what happens
// when curing is impossible. The IfDisinfImpossible code is kept in step so that a rebuilt
// InfectedAction says the same.
void ScannerInfected(const SwitchWord& word, Profile& profile, SwitchHost&) {
  const char digit = At(word.text, 1);
  if (digit < '0' || digit > '3') return;
  SetLowAction(profile, static_cast<std::uint32_t>(digit - '0'));
  const char rule = At(word.text, 2);
  if (digit != '2' || (rule != 'D' && rule != 'S')) return;
  const std::uint8_t code = rule == 'D' ? 3 : 0;  // delete, keep
  ForEachLocation(profile, [code](ScanLocation& g) {
    g.IfDisinfImpossible = code;
    DeriveInfectedAction(&g);
  });
}

// The editor's "I": as the scanner's, the rule letter in either case and written straight into
// the high nibble.
void TunerInfected(const SwitchWord& word, Profile& profile, SwitchHost&) {
  const char digit = At(word.text, 1);
  if (digit < '0' || digit > '3') return;
  SetLowAction(profile, static_cast<std::uint32_t>(digit - '0'));
  const char rule = Upper(At(word.text, 2));
  if (digit != '2' || (rule != 'D' && rule != 'S')) return;
  const std::uint8_t high = rule == 'D' ? 0x20 : 0x10;
  ForEachLocation(profile, [high](ScanLocation& g) {
    g.InfectedAction = static_cast<std::uint8_t>((g.InfectedAction & 0x0F) | high);
  });
}

// "M" with anything but "D" or "P" after it: no memory scan, "-" or not.
void ClearLocationField(const SwitchWord& word, Profile& profile, SwitchHost&) {
  SetLocationFlag(profile, word.entry->location_field, false);
}

// The editor's "S": no sound, "-" or not.
void ClearProfileField(const SwitchWord& word, Profile& profile, SwitchHost&) {
  profile.*word.entry->profile_field = 0;
}

// "L", "LL", "LP": the entry's way of following symbolic links.
void LinkMode(const SwitchWord& word, Profile& profile, SwitchHost&) {
  const std::uint32_t mode = word.entry->bit;
  ForEachLocation(profile, [mode](ScanLocation& g) {
    g.LinkFlags = static_cast<std::uint8_t>((g.LinkFlags & ~kLinkSymlinksMask) | mode);
  });
}

// "B" and "P" skip a kind of sector in the run; "B-" and "P-" scan it and switch sector scanning
// on where the program allows it.
void SectorPass(const SwitchWord& word, Profile& profile, SwitchHost& host) {
  if (word.minus && host.SectorsAllowed()) SetLocationFlag(profile, &ScanLocation::Sectors, true);
  host.SetRun(static_cast<RunSwitch>(word.entry->bit), word.minus ? 0 : 1);
}

// "Y", "Z": the entry's run option, off with "-".
void RunOption(const SwitchWord& word, Profile&, SwitchHost& host) {
  host.SetRun(static_cast<RunSwitch>(word.entry->bit), word.minus ? 0 : 1);
}

// "F=": the named profile is read over the current settings.
void LoadProfile(const SwitchWord& word, Profile& profile, SwitchHost& host) {
  std::string name;
  if (SwitchValue(word, word.after, &name) && !name.empty()) host.LoadProfile(profile, name);
}

// "T=": the scanner's temporary folder, an empty one included.
void ScannerTempFolder(const SwitchWord& word, Profile& profile, SwitchHost& host) {
  std::string folder;
  if (SwitchValue(word, word.after, &folder)) host.SetTempFolder(profile, folder);
}

// The editor's "T=": a folder that is not empty becomes the profile's text as it stands.
void TunerTempFolder(const SwitchWord& word, Profile& profile, SwitchHost&) {
  std::string folder;
  if (SwitchValue(word, word.after, &folder) && !folder.empty()) {
    ReplaceText(&profile.TempPath, folder, true);
  }
}

// "@=": the list file.
void ListFile(const SwitchWord& word, Profile&, SwitchHost& host) {
  std::string path;
  if (SwitchValue(word, word.after, &path) && !path.empty()) host.ReadList(path);
}

// The scanner's report letters; returns whether the report must be restarted.
bool ScannerReportLetter(char letter, Profile& profile, bool* user) {
  switch (letter) {
    case '+':
      profile.ExtReport = 1;
      break;
    case '-':
      profile.ReportFlags = 0;
      return true;
    case 'A':
    case 'T':
      profile.Append = letter == 'A' ? 1 : 0;
      break;
    case 'U':
      profile.UserReport = 1;
      *user = true;
      return false;
    default:
      return false;
  }
  profile.ReportFlags = kReportOn;
  return true;
}

// "W": report letters up to the end of the word; "=" takes the rest as the report's name (the
// user report's after "U"); an empty or overlong name keeps the one there is.
void ScannerReport(const SwitchWord& word, Profile& profile, SwitchHost& host) {
  bool restart = false;
  bool user = false;
  for (std::size_t i = word.after; i < word.text.size(); ++i) {
    const char letter = Upper(word.text[i]);
    if (letter != '=') {
      restart = ScannerReportLetter(letter, profile, &user) || restart;
      continue;
    }
    std::string name;
    if (SwitchValue(word, i, &name) && !name.empty()) {
      ReplaceText(user ? &profile.UserReportName : &profile.ReportFileName, name, false);
      restart = restart || !user;
    }
    break;
  }
  if (restart) host.ReportChanged();
}

// The editor's "W": the report is on; "+"/"-" extended report on/off, "A"/"T" append/truncate,
// "=" a name up to the next "-".
void TunerReport(const SwitchWord& word, Profile& profile, SwitchHost&) {
  profile.ReportFlags = kReportOn;
  const std::string_view rest = word.text.substr(word.after);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = Upper(rest[i]);
    if (c == '+' || c == '-') profile.ExtReport = c == '+' ? 1 : 0;
    if (c == 'A' || c == 'T') profile.Append = c == 'A' ? 1 : 0;
    if (c != '=') continue;
    const std::size_t end = rest.find('-', i + 1);
    const std::string name(rest.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
    if (!name.empty()) ReplaceText(&profile.ReportFileName, name, true);
    i = end == std::string_view::npos ? rest.size() : end - 1;
  }
}

// "XF=": the masks, without braces, replace every group's exclude masks and switch mask
// exclusion on.
void ExcludeMasks(Profile& profile, std::string masks, bool keep_without_memory) {
  if (!masks.empty() && masks.front() == '{') masks.erase(0, 1);
  if (!masks.empty() && masks.back() == '}') masks.pop_back();
  ForEachLocation(profile, [&masks, keep_without_memory](ScanLocation& g) {
    g.ExcludeFiles = static_cast<std::uint8_t>(g.ExcludeFiles | 1);
    ReplaceText(&g.ExcludeMask, masks, keep_without_memory);
  });
}

void ScannerExcludeMasks(const SwitchWord& word, Profile& profile, SwitchHost&) {
  std::string masks;
  if (SwitchValue(word, word.after, &masks)) ExcludeMasks(profile, masks, false);
}

void TunerExcludeMasks(const SwitchWord& word, Profile& profile, SwitchHost&) {
  std::string masks;
  if (SwitchValue(word, word.after, &masks) && !masks.empty()) ExcludeMasks(profile, masks, true);
}

// Every group excludes folders; the first group's excluded objects are removed. Returns the first
// group, or null.
ScanLocation* StartFolderExclusion(Profile& profile) {
  ForEachLocation(profile, [](ScanLocation& g) {
    g.ExcludeFiles = static_cast<std::uint8_t>(g.ExcludeFiles | 2);
  });
  ScanLocation* first = profile.Groups;
  if (first != nullptr) RemoveLocationObjects(first, kObjectExcluded);
  return first;
}

// "XD=": the folders replace the first group's excluded objects; /proc stays excluded.
void ScannerExcludeFolders(const SwitchWord& word, Profile& profile, SwitchHost&) {
  std::string folders;
  if (!SwitchValue(word, word.after, &folders)) return;
  ScanLocation* first = StartFolderExclusion(profile);
  if (first == nullptr) return;
  char** items = nullptr;
  const int count = SplitList(folders.data(), ";:, {}", &items);
  for (int i = 0; i < count; ++i) {
    const std::size_t length = std::strlen(items[i]);
    if (length > 1 && items[i][length - 1] == '/') items[i][length - 1] = '\0';
    AddObject(first, items[i], kObjectExcluded);
  }
  std::free(items);
  AddObject(first, kProcFolder, kObjectExcluded);
}

// The editor's "XD=": folders split at "; ,{}" (a ":" stays in the name), each that the profile
// can carry excluded in the first group.
void TunerExcludeFolders(const SwitchWord& word, Profile& profile, SwitchHost&) {
  std::string folders;
  if (!SwitchValue(word, word.after, &folders) || folders.empty()) return;
  ScanLocation* first = StartFolderExclusion(profile);
  if (first == nullptr) return;
  std::string item;
  folders += ';';
  for (char c : folders) {
    if (std::strchr("; ,{}", c) == nullptr) {
      item += c;
      continue;
    }
    if (item.size() > 1 && item.back() == '/') item.pop_back();
    if (!item.empty() && ProfileObjectNameFits(item.c_str(), kObjectExcluded)) {
      (void)AddObject(first, item.c_str(), kObjectExcluded);
    }
    item.clear();
  }
}

// The value after "=" at `at`, of any length; false when there is none or it is empty.
bool WholeValue(std::string_view text, std::size_t at, std::string_view* value) {
  if (At(text, at) != '=' || at + 1 >= text.size()) return false;
  *value = text.substr(at + 1);
  return true;
}

// The command line's "?" and "-H".
void AskHelp(const SwitchWord&, Profile&, SwitchHost& host) { host.AskHelp(); }

// The command line's "VL" and "VL=file".
void ListNames(const SwitchWord& word, Profile&, SwitchHost& host) {
  std::string_view file;
  host.ListNames(WholeValue(word.text, word.after, &file) ? file : std::string_view());
}

// The command line's "@=list" and "@!=list"; the name may be of any length.
void LinuxListFile(const SwitchWord& word, Profile&, SwitchHost& host) {
  const bool remove = At(word.text, word.after) == '!';
  host.ListFileNamed(remove);
  std::string_view path;
  if (WholeValue(word.text, word.after + (remove ? 1 : 0), &path)) host.ReadList(std::string(path));
}

// The command line's "Y": no questions; a "-" anywhere after it asks them, an "S" anywhere gives
// the question option 2.
void LinuxAssumeYes(const SwitchWord& word, Profile&, SwitchHost& host) {
  std::uint8_t value = 1;
  for (char c : word.text.substr(word.after)) {
    if (c == '-') value = 0;
    if (c == 'S') value = 2;
  }
  host.SetRun(RunSwitch::kNoQuestions, value);
}

// The command line's "W": the report is on; "+"/"-" extended report on/off, "A"/"T"
// append/truncate, "=" the rest (not empty, of any length) as the report's name. The report is
// not restarted: the scanner starts it after its options.
void LinuxReport(const SwitchWord& word, Profile& profile, SwitchHost&) {
  profile.ReportFlags = kReportOn;
  for (std::size_t i = word.after; i < word.text.size(); ++i) {
    const char c = Upper(word.text[i]);
    if (c == '+' || c == '-') profile.ExtReport = c == '+' ? 1 : 0;
    if (c == 'A' || c == 'T') profile.Append = c == 'A' ? 1 : 0;
    if (c != '=') continue;
    std::string_view name;
    if (WholeValue(word.text, i, &name)) {
      ReplaceText(&profile.ReportFileName, std::string(name), false);
    }
    return;
  }
}

// "o{text}" or "o:text": the text becomes the object list.
void ObjectList(const SwitchWord& word, Profile&, SwitchHost& host) {
  const std::string_view rest = word.text.substr(word.after);
  if (At(rest, 0) == '{') {
    const std::size_t close = rest.find('}', 1);
    if (close != std::string_view::npos) host.SetObjectList(rest.substr(1, close - 1));
  } else if (At(rest, 0) == ':') {
    host.SetObjectList(rest.substr(1));
  }
}

constexpr std::uint8_t kTuner = kTunerReads;
constexpr std::uint8_t kLinux = kLinuxReads;
constexpr std::uint8_t kAll = kDaemonReads | kTunerReads | kLinuxReads;
constexpr std::uint8_t kScanners = kDaemonReads | kLinuxReads;
using F = SwitchField;
using L = ScanLocation;

constexpr std::uint32_t Run(RunSwitch which) { return static_cast<std::uint32_t>(which); }

// The lower-case names come before the same letter in upper case, which the programs that take
// either case would otherwise find first.
// clang-format off
constexpr ScanSwitch kScanSwitches[] = {
    {.name = "?", .forms = "?", .readers = kLinux, .apply = AskHelp},
    {.name = "1", .forms = "1 (taken, changes nothing)", .readers = kLinux, .apply = Ignore},
    {.name = "D", .forms = "D (taken, changes nothing)", .readers = kLinux, .apply = Ignore},
    {.name = "A", .forms = "A A-", .readers = kAll, .location_field = &L::Archives,
     .root_only = false},
    {.name = "U", .forms = "U U-", .readers = kAll, .location_field = &L::Packed,
     .root_only = false},
    {.name = "H", .forms = "H H-", .readers = kAll, .location_field = &L::CodeAnalyser,
     .root_only = false},
    {.name = "r", .forms = "r r- (TezLinux: nothing)", .readers = kScanners,
     .field = F::kProfileFlag, .profile_field = &Profile::Verbose, .plain_on = true,
     .linux_apply = Ignore, .root_only = false},
    {.name = "R", .forms = "R R-", .readers = kAll, .location_field = &L::SubDirectories,
     .root_only = false},
    {.name = "VL", .forms = "VL VL=file (the editor: nothing)", .readers = kTuner | kLinux,
     .tuner_apply = Ignore, .linux_apply = ListNames},
    {.name = "V", .forms = "V V-", .readers = kAll, .location_field = &L::RedundantScan,
     .plain_on = true, .root_only = false},
    {.name = "C", .forms = "C C-", .readers = kAll, .field = F::kLocationBit,
     .location_field = &L::LinkFlags, .bit = kLinkCrossFs, .root_only = false},
    {.name = "K", .forms = "K K-", .readers = kAll, .field = F::kShowBit, .bit = kShowPack,
     .root_only = false},
    {.name = "o", .forms = "o{list} o:list (TezLinux: nothing)", .readers = kScanners,
     .apply = ObjectList, .linux_apply = Ignore, .root_only = false},
    {.name = "O", .forms = "O O-", .readers = kAll, .field = F::kShowBit, .bit = kShowOk,
     .plain_on = true, .root_only = false},
    {.name = "*", .forms = "* *-", .readers = kAll, .apply = AllFiles, .root_only = false},
    {.name = "-H", .forms = "-H (TezLinux: help; the editor: nothing)", .readers = kTuner | kLinux,
     .tuner_apply = Ignore, .linux_apply = AskHelp},
    {.name = "-", .forms = "-", .readers = kAll, .bit = 2, .apply = InfectedAction},
    {.name = "E", .forms = "E", .readers = kAll, .bit = 3, .apply = InfectedAction},
    {.name = "I", .forms = "I0 I1 I2 I3 I2D I2S", .readers = kAll, .apply = ScannerInfected,
     .tuner_apply = TunerInfected, .peer_word = "I0"},
    {.name = "MD", .forms = "MD MD-", .readers = kAll, .location_field = &L::MailBases,
     .plain_on = true, .root_only = false},
    {.name = "MP", .forms = "MP MP-", .readers = kAll, .location_field = &L::MailPlain,
     .plain_on = true, .root_only = false},
    {.name = "M", .forms = "M", .readers = kAll, .location_field = &L::Memory,
     .apply = ClearLocationField, .root_only = false},
    {.name = "LL", .forms = "LL", .readers = kAll, .bit = 2, .apply = LinkMode,
     .root_only = false},
    {.name = "LP", .forms = "LP", .readers = kAll, .bit = 0, .apply = LinkMode,
     .root_only = false},
    {.name = "L", .forms = "L", .readers = kAll, .bit = 1, .apply = LinkMode,
     .root_only = false},
    {.name = "B", .forms = "B B-", .readers = kAll, .bit = Run(RunSwitch::kSkipBootSectors),
     .apply = SectorPass, .peer_word = "B"},
    {.name = "P", .forms = "P P-", .readers = kAll,
     .bit = Run(RunSwitch::kSkipMasterBootRecords), .apply = SectorPass, .peer_word = "P"},
    {.name = "SS", .forms = "SS (the editor: nothing)", .readers = kTuner, .apply = Ignore},
    {.name = "S", .forms = "S S- (the editor: S- as S)", .readers = kAll,
     .field = F::kProfileFlag, .profile_field = &Profile::Sound, .tuner_apply = ClearProfileField},
    {.name = "Y", .forms = "Y Y- (TezLinux also YS)", .readers = kAll,
     .bit = Run(RunSwitch::kNoQuestions), .apply = RunOption, .linux_apply = LinuxAssumeYes,
     .root_only = false},
    {.name = "Z", .forms = "Z Z-", .readers = kScanners, .bit = Run(RunSwitch::kNoAbort),
     .apply = RunOption, .root_only = false},
    {.name = "F", .forms = "F=profile", .readers = kAll, .apply = LoadProfile},
    {.name = "T", .forms = "T=folder", .readers = kAll, .apply = ScannerTempFolder,
     .tuner_apply = TunerTempFolder},
    {.name = "@", .forms = "@=list (TezLinux also @!=list)", .readers = kScanners,
     .apply = ListFile, .linux_apply = LinuxListFile},
    {.name = "W", .forms = "W+ W- WA WT WU W=name (letters combined)", .readers = kAll,
     .apply = ScannerReport, .tuner_apply = TunerReport, .linux_apply = LinuxReport,
     .names_service_report = true},
    {.name = "XF", .forms = "XF=masks", .readers = kAll, .apply = ScannerExcludeMasks,
     .tuner_apply = TunerExcludeMasks},
    {.name = "XD", .forms = "XD=folders", .readers = kAll, .apply = ScannerExcludeFolders,
     .tuner_apply = TunerExcludeFolders},
};
// clang-format on

bool NameStarts(std::string_view name, std::string_view word, bool any_case) {
  if (word.size() < name.size()) return false;
  if (word[0] != name[0] && !(any_case && Upper(word[0]) == name[0])) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (Upper(word[i]) != name[i]) return false;
  }
  return true;
}

// The entry's handler for the reading program, or null when the field is written.
SwitchFn HandlerFor(const ScanSwitch& entry, const SwitchReader& reader) {
  if (reader.bit == kTunerReads && entry.tuner_apply != nullptr) return entry.tuner_apply;
  if (reader.bit == kLinuxReads && entry.linux_apply != nullptr) return entry.linux_apply;
  return entry.apply;
}

// The word with its letters up to the first "=" upper-cased; a value keeps its case.
std::string UpperBeforeValue(std::string_view word) {
  std::string out(word);
  for (std::size_t i = 0; i < out.size() && out[i] != '='; ++i) out[i] = Upper(out[i]);
  return out;
}

}  // namespace

std::span<const ScanSwitch> ScanSwitches() { return kScanSwitches; }

const ScanSwitch* FindScanSwitch(std::string_view word, const SwitchReader& reader) {
  for (const ScanSwitch& entry : kScanSwitches) {
    if ((entry.readers & reader.bit) != 0 && NameStarts(entry.name, word, reader.any_case)) {
      return &entry;
    }
  }
  return nullptr;
}

bool IsDoubleDashSwitch(std::string_view arg, const SwitchReader& reader) {
  if (arg == "--") return true;
  const ScanSwitch* entry = arg.size() > 2 ? FindScanSwitch(arg.substr(1), reader) : nullptr;
  return entry != nullptr && std::strlen(entry->name) > 1;
}

void ApplySwitchWord(std::string_view word, const SwitchReader& reader, Profile& profile,
                     SwitchHost& host) {
  const ScanSwitch* entry = FindScanSwitch(word, reader);
  if (entry == nullptr) return;
  const std::string text = reader.upper_before_value ? UpperBeforeValue(word) : std::string(word);
  const std::size_t after = std::strlen(entry->name);
  const SwitchWord read{text, entry, &reader, after, At(text, after) == '-'};
  if (SwitchFn fn = HandlerFor(*entry, reader)) {
    fn(read, profile, host);
  } else {
    WriteField(read, profile);
  }
}

bool SwitchWordOpenToPeers(std::string_view word) {
  const ScanSwitch* entry = FindScanSwitch(word, kDaemonReader);
  if (entry == nullptr) return false;
  return !entry->root_only || (entry->peer_word != nullptr && word == entry->peer_word);
}

bool SwitchWordNamesServiceReport(std::string_view word) {
  const ScanSwitch* entry = FindScanSwitch(word, kDaemonReader);
  return entry != nullptr && entry->names_service_report &&
         word.find('=') != std::string_view::npos;
}

bool SwitchValue(const SwitchWord& word, std::size_t at, std::string* value) {
  if (At(word.text, at) != '=') return false;
  const std::string_view rest = word.text.substr(at + 1);
  if (rest.size() > word.reader->max_value) return false;
  value->assign(rest);
  return true;
}
